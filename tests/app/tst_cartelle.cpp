// Where the program keeps its files: beside the executable when it has a
// folder of its own, in the user's data folder when it is installed.

#include "core/fileprogramma.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void scrivi(const QString& percorso, const QByteArray& dati = "PA M_SIC\r\n") {
    QDir().mkpath(QFileInfo(percorso).path());
    QFile f(percorso);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(dati);
}

int modo(const QString& percorso) {
    struct stat st {};
    if (::stat(QFile::encodeName(percorso).constData(), &st) != 0)
        return -1;
    return st.st_mode & 07777;
}

} // namespace

class TstCartelle : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cartellaPropria();
    void installato_data();
    void installato();
    void cartellaEsistente_data();
    void cartellaEsistente();
    void cartellaImpossibile();
    void datiInstallatiDellaBuild();

private:
    QTemporaryDir radice_;
    QByteArray xdgPrima_;
    QByteArray homePrima_;
    QString eseguibile() const { return radice_.filePath(QStringLiteral("usr/bin")); }
    QString installati() const { return radice_.filePath(QStringLiteral("usr/share/cvn-monitor")); }
    QString home() const { return radice_.filePath(QStringLiteral("home")); }
};

void TstCartelle::init() {
    xdgPrima_ = qgetenv("XDG_DATA_HOME");
    homePrima_ = qgetenv("HOME");
    QVERIFY(QDir().mkpath(eseguibile()));
    QVERIFY(QDir().mkpath(home()));
    qputenv("HOME", QFile::encodeName(home()));
    qunsetenv("XDG_DATA_HOME");
    scrivi(installati() + QStringLiteral("/pvmap.dat"));
}

void TstCartelle::cleanup() {
    QDir(radice_.path()).removeRecursively();
    QDir().mkpath(radice_.path());
    qputenv("HOME", homePrima_);
    if (xdgPrima_.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", xdgPrima_);
}

// The build tree, an unpacked copy: everything stays in the executable's folder,
// and the user's data folder is not even made.
void TstCartelle::cartellaPropria() {
    scrivi(eseguibile() + QStringLiteral("/pvmap.dat"));
    const auto c = FileProgramma::cartelle(eseguibile(), installati());
    QCOMPARE(c.programma, eseguibile());
    QVERIFY(c.disponibile);
    QCOMPARE(c.fileProvince, eseguibile() + QStringLiteral("/pvmap.dat"));
    QVERIFY(!QFileInfo::exists(home() + QStringLiteral("/.local")));
}

void TstCartelle::installato_data() {
    QTest::addColumn<QString>("xdgDataHome"); // relative to the test's root; null: unset
    QTest::addColumn<QString>("attesa");      // the user's data folder, relative to the root
    QTest::addColumn<bool>("tabellaPropria"); // the user put a province table there
    QTest::newRow("default") << QString() << "home/.local/share/cvn-monitor" << false;
    QTest::newRow("XDG_DATA_HOME") << "dati"
                                   << "dati/cvn-monitor" << false;
    QTest::newRow("XDG_DATA_HOME deep") << "a/b/c"
                                        << "a/b/c/cvn-monitor" << false;
    QTest::newRow("own table") << "dati"
                               << "dati/cvn-monitor" << true;
    // Relative or empty values are not valid and fall back to the default.
    QTest::newRow("relative") << "#dati"
                              << "home/.local/share/cvn-monitor" << false;
    QTest::newRow("empty") << ""
                           << "home/.local/share/cvn-monitor" << false;
}

// Installed: nothing beside the executable. Every folder made on the way is
// the user's alone.
void TstCartelle::installato() {
    QFETCH(QString, xdgDataHome);
    QFETCH(QString, attesa);
    QFETCH(bool, tabellaPropria);
    if (xdgDataHome.startsWith(u'#'))
        qputenv("XDG_DATA_HOME", xdgDataHome.mid(1).toUtf8());
    else if (!xdgDataHome.isNull())
        qputenv(
            "XDG_DATA_HOME",
            QFile::encodeName(xdgDataHome.isEmpty() ? QString() : radice_.filePath(xdgDataHome)));
    const QString utente = radice_.filePath(attesa);
    if (tabellaPropria)
        scrivi(utente + QStringLiteral("/pvmap.dat"));

    const auto c = FileProgramma::cartelle(eseguibile(), installati());
    QCOMPARE(c.programma, utente);
    QVERIFY(c.disponibile);
    QVERIFY(QFileInfo(utente).isDir());
    if (!tabellaPropria) {
        for (QString d = utente; d != radice_.path() && d != home(); d = QFileInfo(d).path())
            QCOMPARE(modo(d), 0700);
    }
    QCOMPARE(c.fileProvince,
             (tabellaPropria ? utente : installati()) + QStringLiteral("/pvmap.dat"));
    // A second start finds the folder made.
    QCOMPARE(FileProgramma::cartelle(eseguibile(), installati()).programma, utente);
}

void TstCartelle::cartellaEsistente_data() {
    QTest::addColumn<int>("modoPrima");
    QTest::addColumn<bool>("collegamento"); // the data folder's name is a link to the folder
    QTest::addColumn<bool>("altrui");       // the folder belongs to another user
    QTest::newRow("0777") << 0777 << false << false;
    QTest::newRow("0750") << 0750 << false << false;
    QTest::newRow("0700") << 0700 << false << false;
    QTest::newRow("link to a 0755 folder") << 0755 << true << false;
    QTest::newRow("another user's 0755 folder") << 0755 << false << true;
    QTest::newRow("link to another user's 0777 folder") << 0777 << true << true;
}

// The folder holds what the program reads and trusts: a folder the user owns
// is made private, one of another user is refused and left as it is.
void TstCartelle::cartellaEsistente() {
    QFETCH(int, modoPrima);
    QFETCH(bool, collegamento);
    QFETCH(bool, altrui);
    const QString utente = home() + QStringLiteral("/.local/share/cvn-monitor");
    const QString vera = collegamento ? radice_.filePath(QStringLiteral("altrove/dati")) : utente;
    QVERIFY(QDir().mkpath(vera));
    QVERIFY(QDir().mkpath(QFileInfo(utente).path()));
    if (collegamento)
        QVERIFY(QFile::link(vera, utente));
    QVERIFY(::chmod(QFile::encodeName(vera).constData(), mode_t(modoPrima)) == 0);
    if (altrui) {
        // Only root can give a folder away; anyone else finds one of root's.
        if (::geteuid() == 0)
            QVERIFY(::chown(QFile::encodeName(vera).constData(), 65534, 65534) == 0);
        else
            QSKIP("giving a folder to another user needs root");
    }
    const auto c = FileProgramma::cartelle(eseguibile(), installati());
    QCOMPARE(c.programma, utente);
    QCOMPARE(c.disponibile, !altrui);
    QCOMPARE(c.altroProprietario, altrui);
    QCOMPARE(modo(vera), altrui ? modoPrima : 0700);
    QCOMPARE(QFileInfo(utente).isSymLink(), collegamento);
}

// A data folder that cannot be made is reported, not silently used.
void TstCartelle::cartellaImpossibile() {
    scrivi(radice_.filePath(QStringLiteral("file")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(radice_.filePath(QStringLiteral("file"))));
    const auto c = FileProgramma::cartelle(eseguibile(), installati());
    QVERIFY(!c.disponibile);
    QCOMPARE(c.programma, radice_.filePath(QStringLiteral("file/cvn-monitor")));
}

void TstCartelle::datiInstallatiDellaBuild() {
    const QString dati = FileProgramma::cartellaDatiInstallati();
    QVERIFY(QDir::isAbsolutePath(dati));
    QVERIFY(dati.endsWith(QStringLiteral("/share/cvn-monitor")));
}

QTEST_GUILESS_MAIN(TstCartelle)
#include "tst_cartelle.moc"
