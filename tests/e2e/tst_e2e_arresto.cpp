#include "e2e.h"

#include <QtTest>

using namespace E2e;

// The two ways the program stops without being asked: EchoLink gone without
// a word (noticed at the supervisor's fifth tick, the program ends at once),
// and a station the program refuses to serve (a stop message, then the end
// fifteen seconds later).
class TstE2eArresto : public QObject {
    Q_OBJECT

private slots:
    void echoLinkScomparso_data();
    void echoLinkScomparso();
    void stazioneRifiutata();
};

namespace {

QString messaggio(int codice) {
    const QString fine =
        QStringLiteral("\r\n\r\nQuesto programmino verr\u00e0 terminato tra qualche secondo...");
    if (codice == 1)
        return QStringLiteral("Questo programmino di supporto \u00e8 stato concepito e realizzato "
                              "per l'utilizzo come User EchoLink:\r\nutilizzandolo su un Link "
                              "Radio (-L o -R) risulterebbe superfluo e inutile.") +
               fine;
    return QStringLiteral("Per utilizzare questo programmino la Conferenza dove sei connesso deve "
                          "essere connessa sulla Conferenza base *VESTORA*") +
           fine;
}

} // namespace

void TstE2eArresto::echoLinkScomparso_data() {
    QTest::addColumn<bool>("ucciso");
    QTest::newRow("simulator killed") << true;
    QTest::newRow("simulator drops its clients and exits") << false;
}

void TstE2eArresto::echoLinkScomparso() {
    QFETCH(bool, ucciso);
    Impianto impianto;
    QVERIFY2(impianto.avvia(), qPrintable(impianto.programma.descrizione()));
    Programma& p = impianto.programma;
    const QJsonObject prima = p.stato();

    if (ucciso) {
        impianto.simulatore.kill();
    } else {
        impianto.simulatore.send("exit\n");
        QCOMPARE(impianto.simulatore.waitForExit(5000), 0);
    }
    // Nothing tells the program: it goes on as it was.
    QTest::qWait(500);
    QVERIFY(p.inEsecuzione());
    QCOMPARE(p.stato(), prima);

    // The first four ticks ask EchoLink nothing; the fifth checks it.
    for (int minuto = 1; minuto <= 4; ++minuto) {
        E2E_ESEGUI(p, "tick Timer6");
        QCOMPARE(campo(p.stato(), "contaMinuti").toInt(), minuto);
        QCOMPARE(campo(p.stato(), "modoInfo").toInt(), 0);
    }
    E2E_ATTENDI(p, cicloFinito(s), 10000);
    QElapsedTimer tempo;
    tempo.start();
    p.invia(QStringLiteral("tick Timer6"));
    QCOMPARE(p.attendiUscita(5000), 0);
    qInfo("ended %lld ms after the fifth tick was handed to the probe", tempo.elapsed());
    QVERIFY2(tempo.elapsed() < 3000, qPrintable(QString::number(tempo.elapsed())));
}

void TstE2eArresto::stazioneRifiutata() {
    // The cases run side by side, each program with its own simulator, to
    // share the fifteen seconds of waiting.
    ServerWeb server;
    QVERIFY(server.avvia());
    struct Caso {
        const char* nome;
        int messaggio;
        std::unique_ptr<Programma> programma = std::make_unique<Programma>();
        std::unique_ptr<SimProcess> simulatore =
            std::make_unique<SimProcess>(DefaultSocket{programma->runtime()});
        qint64 messaggioMs = -1; // when the message was shown, by the clock below
        qint64 uscitaMs = -1;
    };
    Caso casi[3] = {{"link station at start (link-station.scn)", 1},
                    {"call sign turned into a link, seen at the fifth tick", 1},
                    {"conference without *VESTORA* in its text", 3}};
    Caso& allAvvio = casi[0];
    Caso& alQuintoMinuto = casi[1];
    Caso& senzaVestora = casi[2];

    QVERIFY(allAvvio.simulatore->start({scenario(QStringLiteral("link-station.scn"))}));
    QVERIFY(allAvvio.simulatore->waitForStderr(QStringLiteral("connect *PORTEL*"), 5000));
    for (Caso* c : {&alQuintoMinuto, &senzaVestora}) {
        QVERIFY(c->simulatore->start());
        c->simulatore->send("local QQ0DEM\nconnect *PORTEL* \"Conferenza Portel\" 203.0.113.10\n");
        QVERIFY(c->simulatore->waitForStderr(QStringLiteral("connect *PORTEL*"), 5000));
    }
    QElapsedTimer orologio;
    orologio.start();
    for (Caso& c : casi) {
        // Refused while loading: its message is as old as its start.
        if (&c == &allAvvio)
            c.messaggioMs = orologio.elapsed();
        QVERIFY2(c.programma->avvia(), qPrintable(c.nome + c.programma->descrizione()));
    }
    QCOMPARE(campo(allAvvio.programma->stato(), "mioNominativo").toString(),
             QStringLiteral("QQ7AB-L"));

    // The call sign changes under a running program: only the fifth tick's
    // check looks at it again.
    Programma& tardi = *alQuintoMinuto.programma;
    alQuintoMinuto.simulatore->send("local QQ7AB-L\n");
    QVERIFY(alQuintoMinuto.simulatore->waitForStderr(QStringLiteral("local QQ7AB-L"), 5000));
    for (int minuto = 1; minuto <= 5; ++minuto) {
        QVERIFY2(tardi.esegui(QStringLiteral("tick Timer6")), qPrintable(tardi.descrizione()));
        const bool mostrato = campo(tardi.stato(), "LblInfo4.caption").toString() == messaggio(1);
        QCOMPARE(mostrato, minuto == 5);
    }
    alQuintoMinuto.messaggioMs = orologio.elapsed();

    senzaVestora.simulatore->send(
        "rx on\ntext \"*PORTEL*\\rConferenza Portel\\r\\r->QQ1ABC Mario\\rQQ0DEM Demo\\r\"\n");
    QVERIFY2(senzaVestora.programma->attendi(
                 [&](const QJsonObject& s) {
                     return campo(s, "LblInfo4.caption").toString() == messaggio(3);
                 },
                 5000),
             qPrintable(senzaVestora.programma->descrizione()));
    senzaVestora.messaggioMs = orologio.elapsed();

    for (Caso& c : casi) {
        const QJsonObject s = c.programma->stato();
        QVERIFY2(campo(s, "LblInfo4.caption").toString() == messaggio(c.messaggio),
                 qPrintable(c.nome + c.programma->descrizione()));
        QCOMPARE(campo(s, "LblInfo4.color").toString(), QStringLiteral("#ff0000"));
        QVERIFY(!campo(s, "LblInfo4.hidden").toBool());
        QCOMPARE(campo(s, "modoInfo").toInt(), 1);
        QVERIFY(!campo(s, "timer.Timer6").toBool());
        QVERIFY(!campo(s, "timer.TimerR").toBool());
        QVERIFY(campo(s, "timer.TimerEsci").toBool());
        QCOMPARE(numeroRighe(s), 0);
        QVERIFY(campo(s, "ImageIcon.1.hidden").toBool());
    }

    // Each ends fifteen seconds after its message, with status 0.
    while (orologio.elapsed() < 40000) {
        bool tutti = true;
        for (Caso& c : casi) {
            if (c.uscitaMs < 0 && !c.programma->inEsecuzione())
                c.uscitaMs = orologio.elapsed();
            tutti = tutti && c.uscitaMs >= 0;
        }
        if (tutti)
            break;
        QTest::qWait(25);
    }
    for (Caso& c : casi) {
        QVERIFY2(c.uscitaMs >= 0, c.nome);
        QCOMPARE(c.programma->attendiUscita(0), 0);
        const qint64 dopo = c.uscitaMs - c.messaggioMs;
        qInfo("%s: ended %lld ms after its message", c.nome, dopo);
        // 15 s on a coarse timer, which may fire up to 5% early.
        QVERIFY2(dopo >= 13500 && dopo <= 18000,
                 qPrintable(QStringLiteral("%1: %2 ms").arg(QLatin1String(c.nome)).arg(dopo)));
    }
}

QTEST_GUILESS_MAIN(TstE2eArresto)
#include "tst_e2e_arresto.moc"
