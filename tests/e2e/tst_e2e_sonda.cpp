#include "e2e.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace E2e;

// The test probe stays off unless its folder is a real folder of this user
// that nobody else can enter: a folder the probe refuses is neither written
// nor read, and the program runs as a user's would.
class TstE2eSonda : public QObject {
    Q_OBJECT

private slots:
    void cartellaRifiutata_data();
    void cartellaRifiutata();
    void cartellaScambiata();
};

void TstE2eSonda::cartellaRifiutata_data() {
    QTest::addColumn<QString>("caso");
    // The one accepted: the command is played and ends the program.
    QTest::newRow("private folder (0700)") << "0700";
    QTest::newRow("folder open to others (0755)") << "0755";
    QTest::newRow("folder open to the group (0750)") << "0750";
    QTest::newRow("symbolic link to a private folder") << "link";
    QTest::newRow("a file") << "file";
    QTest::newRow("no such folder") << "assente";
    QTest::newRow("empty") << "vuoto";
}

void TstE2eSonda::cartellaRifiutata() {
    QFETCH(QString, caso);
    ServerWeb server;
    QVERIFY(server.avvia());
    Programma p;
    SimProcess sim{DefaultSocket{p.runtime()}};
    QVERIFY(inPortel(sim));

    // A private folder, where an active probe would find a command that ends
    // the program; the folder given to the program is this one or leads here.
    CartellaPrivata privata;
    QTemporaryDir altrove;
    const QString bersaglio = privata.path();
    QString indicata = bersaglio;
    if (caso == u"0755" || caso == u"0750") {
        QFile::setPermissions(bersaglio, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ReadGroup | QFile::ExeGroup |
                                             (caso == u"0755" ? QFile::ReadOther | QFile::ExeOther
                                                              : QFile::Permissions()));
    } else if (caso == u"link") {
        indicata = altrove.filePath(QStringLiteral("sonda"));
        QVERIFY(QFile::link(bersaglio, indicata));
    } else if (caso == u"file") {
        indicata = altrove.filePath(QStringLiteral("sonda"));
        QFile f(indicata);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (caso == u"assente") {
        indicata = altrove.filePath(QStringLiteral("manca"));
    } else if (caso == u"vuoto") {
        indicata.clear();
    }
    const QString comandi = QDir(bersaglio).filePath(QStringLiteral("comandi"));
    QFile f(comandi);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("click ImageIcon 0\n");
    f.close();

    p.usaSonda(indicata);
    QVERIFY(p.avvia(false));
    // Loaded: it fetched the node database. Then time for many probe ticks.
    QTRY_COMPARE_WITH_TIMEOUT(server.richieste(QStringLiteral("dbcvn.dat")), 1, 10000);
    if (caso == u"0700") {
        QCOMPARE(p.attendiUscita(5000), 0);
        QVERIFY(!QFile::exists(comandi));
        QVERIFY(QFile::exists(QDir(bersaglio).filePath(QStringLiteral("stato.json"))));
        return;
    }
    QTest::qWait(1000);
    QVERIFY(p.inEsecuzione());
    QVERIFY(QFile::exists(comandi));
    QCOMPARE(QDir(bersaglio).entryList(QDir::Files), QStringList{QStringLiteral("comandi")});
    QVERIFY(!QFile::exists(QDir(altrove.path()).filePath(QStringLiteral("manca"))));
}

void TstE2eSonda::cartellaScambiata() {
    // Someone who can rename the probe folder's parent moves it away once the
    // program runs, and puts a folder of theirs at the old path, with a
    // command that would end the program. The probe keeps to the folder it
    // opened, under its new name.
    ServerWeb server;
    QVERIFY(server.avvia());
    Programma p;
    SimProcess sim{DefaultSocket{p.runtime()}};
    QVERIFY(inPortel(sim));

    CartellaPrivata base;
    QDir radice(base.path());
    QVERIFY(radice.mkpath(QStringLiteral("genitore/sonda")));
    const QString sonda = radice.filePath(QStringLiteral("genitore/sonda"));
    QVERIFY(QFile::setPermissions(sonda, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    p.usaSonda(sonda);
    QVERIFY(p.avvia(false));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir(sonda).filePath(QStringLiteral("stato.json"))),
                             20000);

    QVERIFY(radice.rename(QStringLiteral("genitore"), QStringLiteral("spostato")));
    QVERIFY(radice.mkpath(QStringLiteral("genitore/sonda")));
    QVERIFY(QFile::setPermissions(sonda, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const auto scriviComando = [](const QString& cartella, const QByteArray& comando) {
        QFile f(QDir(cartella).filePath(QStringLiteral("comandi")));
        return f.open(QIODevice::WriteOnly) && f.write(comando) == comando.size();
    };
    QVERIFY(scriviComando(sonda, "click ImageIcon 0\n"));
    const QString vera = radice.filePath(QStringLiteral("spostato/sonda"));
    QVERIFY(scriviComando(vera, "grab prova.png\n"));

    // The folder it opened still answers: the picture lands there.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir(vera).filePath(QStringLiteral("prova.png"))), 5000);
    QTest::qWait(1000);
    QVERIFY(p.inEsecuzione());
    QCOMPARE(QDir(sonda).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("comandi")});
}

QTEST_GUILESS_MAIN(TstE2eSonda)
#include "tst_e2e_sonda.moc"
