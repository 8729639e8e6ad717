#include "e2e.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

#include <csignal>

using namespace E2e;

// The register of the real program: what a run beside the simulator leaves
// in it, and a kill -9 in the middle of a transmission that costs that
// transmission alone and never the file.
class TstE2eRegistro : public QObject {
    Q_OBJECT

private slots:
    void killDuranteUnaTrasmissione();
    void chiusuraNormale();
};

namespace {

// A connection of the test's own on the program's file.
class Lettore {
public:
    explicit Lettore(const QString& percorso) {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nome_);
        d.setDatabaseName(percorso);
        d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        d.open();
    }
    ~Lettore() {
        QSqlDatabase::database(nome_, false).close();
        QSqlDatabase::removeDatabase(nome_);
    }
    QStringList righe(const QString& sql) {
        QSqlQuery q(QSqlDatabase::database(nome_, false));
        QStringList r;
        if (!q.exec(sql))
            return {QStringLiteral("error")};
        while (q.next()) {
            QStringList campi;
            for (int i = 0; i < q.record().count(); ++i)
                campi << q.value(i).toString();
            r << campi.join(u'|');
        }
        return r;
    }
    QString valore(const QString& sql) { return righe(sql).value(0); }

private:
    const QString nome_ = QStringLiteral("lettore-e2e");
};

const QByteArray intestazione = "text \"*PORTEL*\\rConferenza Portel\\r\\r";
const QByteArray coda = "\\rQQ0DEM Demo\\r*VESTORA* (QQ9XYZ-R Ripetitore Monte)\\r\"\n";

// The talker named, shown, then silent again.
bool parla(Impianto& i, const QByteArray& riga, const QString& rx, bool finisce) {
    i.simulatore.send("rx on\n" + intestazione + riga + coda);
    if (!i.programma.attendi(
            [&](const QJsonObject& s) { return !nascosta(s, 0) && caption(s, 0) == rx; }, 5000))
        return false;
    if (!finisce)
        return true;
    i.simulatore.send("rx off\n");
    return i.programma.attendi([](const QJsonObject& s) { return nascosta(s, 0); }, 5000);
}

} // namespace

void TstE2eRegistro::killDuranteUnaTrasmissione() {
    Impianto impianto;
    QVERIFY2(impianto.avvia(), qPrintable(impianto.programma.descrizione()));
    Programma& p = impianto.programma;
    const QString file = p.file(QStringLiteral("registro.sqlite"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(file), 10000);

    QVERIFY(impianto.scaricaArchivio());
    QVERIFY(parla(impianto, "->QQ1ABC Mario", QStringLiteral("QQ1ABC su Conf. *PORTEL*"), true));
    QVERIFY(parla(impianto, "->QQ5XYZ-L Link Colle", QStringLiteral("QQ5XYZ-L su Conf. *PORTEL*"),
                  true));
    // The next one is on the air when the program is killed.
    QVERIFY(parla(impianto, "->QQ2DEF Lucia", QStringLiteral("QQ2DEF su Conf. *PORTEL*"), false));

    const QStringList campione = nominativiCampione();
    const int stazioni = int(QSet<QString>(campione.cbegin(), campione.cend()).size());
    {
        Lettore l(file);
        // Written in the background: waited for, then the program is killed.
        QTRY_COMPARE_WITH_TIMEOUT(l.valore(QStringLiteral("SELECT count(*) FROM trasmissioni")),
                                  QStringLiteral("2"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(
            l.valore(QStringLiteral("SELECT count(*) FROM presenze WHERE aperta = 1")),
            QString::number(stazioni), 10000);
    }
    QVERIFY(::kill(pid_t(p.pid()), SIGKILL) == 0);
    QCOMPARE(p.attendiUscita(5000), -2);

    Lettore l(file);
    QCOMPARE(l.valore(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    QCOMPARE(l.righe(QStringLiteral("SELECT nominativo, tipo, conferenza, operatore, qth, "
                                    "frequenza, durata > 0 FROM trasmissioni ORDER BY inizio")),
             (QStringList{"QQ1ABC|0|*PORTEL*|Mario Bellini|Torino (TO)||1",
                          "QQ5XYZ-L|1|*PORTEL*|Gruppo Radio Monte Serra|Monte Serra (PI)|"
                          "145.2875 Mhz Tono 94.8|1"}));
    QCOMPARE(l.valore(QStringLiteral("SELECT count(*) FROM presenze")), QString::number(stazioni));
    // The run ends at its last sign of life; it never reached its end.
    QCOMPARE(l.righe(QStringLiteral("SELECT conclusa, fine >= inizio FROM esecuzioni")),
             QStringList{"0|1"});
    QCOMPARE(l.righe(QStringLiteral("SELECT conferenza FROM collegamenti")),
             QStringList{"*PORTEL*"});
}

void TstE2eRegistro::chiusuraNormale() {
    Impianto impianto;
    QVERIFY2(impianto.avvia(), qPrintable(impianto.programma.descrizione()));
    Programma& p = impianto.programma;
    const QString file = p.file(QStringLiteral("registro.sqlite"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(file), 10000);
    QVERIFY(parla(impianto, "->QQ1ABC Mario", QStringLiteral("QQ1ABC su Conf. *PORTEL*"), false));
    // The exit icon ends the program, and with it the transmission on the air.
    p.invia(QStringLiteral("click ImageIcon 0"));
    QCOMPARE(p.attendiUscita(10000), 0);

    Lettore l(file);
    QCOMPARE(l.valore(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    QCOMPARE(l.righe(QStringLiteral("SELECT nominativo FROM trasmissioni")), QStringList{"QQ1ABC"});
    QCOMPARE(l.righe(QStringLiteral("SELECT conclusa FROM esecuzioni")), QStringList{"1"});
}

QTEST_GUILESS_MAIN(TstE2eRegistro)
#include "tst_e2e_registro.moc"
