// The whole chain under Wine: the stand-in EchoLink, elbridge.exe, the relay
// and the real program (cvn-monitor-e2e) read through its probe. The relay
// and elbridge.exe lie beside the program, as an installation puts them, and
// the program starts them itself.

#include "e2e.h"
#include "wine.h"

#include "echolink/processi.h"

#include <QFile>
#include <QtTest>

using namespace E2e;

class TstWineE2e : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void followsEchoLink();
    void startsEchoLinkWhenNotRunning();
    void echoLinkCloses();
};

namespace {

const QByteArray conPortel = "local QQ0DEM\n"
                             "connect *PORTEL* \"Conferenza Portel\" 203.0.113.10\n";

const QString messaggio2 =
    QStringLiteral("Il software principale EchoLink \u00e9 stato chiuso, \u00e9 andato in errore "
                   "oppure \u00e9 rimasto in memoria in forma non corretta.\r\n\r\n"
                   "Questo programmino verr\u00e0 terminato tra qualche secondo...");

QByteArray testoParla(const QByteArray& riga) {
    return "text \"*PORTEL*\\rConferenza Portel\\r\\r" + riga +
           "\\rQQ0DEM Demo\\r*VESTORA* (QQ9XYZ-R Ripetitore Monte)\\r\"\n";
}

// The program with the relay and elbridge.exe beside it.
bool preparaAccanto(Programma& p) {
    return QFile::copy(QStringLiteral(CVN_RELAY), p.file(QStringLiteral("cvn-echolink-bridge"))) &&
           QFile::copy(Wine::elbridgeExe(), p.file(QStringLiteral("elbridge.exe")));
}

bool socketPresente(Programma& p) {
    return QFile::exists(p.runtime() + QStringLiteral("/cvn-monitor/echolink.sock"));
}

} // namespace

void TstWineE2e::initTestCase() {
    // What the relay and Wine find in the environment the program passes on.
    const QProcessEnvironment env = Wine::environment();
    for (const char* nome : {"WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES"})
        qputenv(nome, env.value(QString::fromLatin1(nome)).toLocal8Bit());
    qputenv("CVN_WINE", Wine::wine().toLocal8Bit());
}

void TstWineE2e::followsEchoLink() {
    Wine::Standin standin;
    QVERIFY2(standin.start(), qPrintable(standin.log()));
    standin.commands(conPortel);
    QVERIFY(standin.waitLog(QStringLiteral("connect *PORTEL*"), 10000));

    ServerWeb server;
    QVERIFY(server.avvia());
    Programma p;
    QVERIFY(preparaAccanto(p));
    QElapsedTimer avvio;
    avvio.start();
    QVERIFY2(p.avvia(), qPrintable(p.descrizione()));
    E2E_ATTENDI(p, campo(s, "modoInfo").toInt() == 0 && campo(s, "confCollegata") == "*PORTEL*",
                10000);
    qInfo("window in normal mode %lld ms after the program started its bridge", avvio.elapsed());

    // A station talks: receive indicator and talker line from the station text.
    standin.commands("rx on\n" + testoParla("->QQ1ABC Mario"));
    E2E_ATTENDI(p, !nascosta(s, 0) && caption(s, 0) == "QQ1ABC su Conf. *PORTEL*", 5000);
    QCOMPARE(caption(p.stato(), 3), QStringLiteral("Attuale User in TX: QQ1ABC"));
    standin.commands("rx off\n");
    E2E_ATTENDI(p, nascosta(s, 0) && caption(s, 3) == "Ultimo User in TX: QQ1ABC", 5000);

    // The local station transmits.
    standin.commands("tx on\n");
    E2E_ATTENDI(p, campo(s, "nominativoTX") == "QQ0DEM", 5000);
    standin.commands("tx off\n");

    // Disconnected shows the information text; Connected brings the normal mode back.
    standin.commands("disconnect *PORTEL*\n");
    E2E_ATTENDI(p, campo(s, "modoInfo").toInt() == 1, 5000);
    standin.commands("connect *PORTEL* \"Conferenza Portel\" 203.0.113.10\n");
    E2E_ATTENDI(p, campo(s, "modoInfo").toInt() == 0, 5000);

    // EchoLink vanishes: the bridge goes, and the fifth minute's check ends the program.
    standin.kill();
    QTRY_VERIFY_WITH_TIMEOUT(!socketPresente(p), 10000);
    for (int minuto = 1; minuto <= 4; ++minuto)
        E2E_ESEGUI(p, "tick Timer6");
    QVERIFY(p.inEsecuzione());
    p.invia(QStringLiteral("tick Timer6"));
    QCOMPARE(p.attendiUscita(5000), 0);
    QVERIFY2(p.errori().contains(QStringLiteral("EchoLink is gone")), qPrintable(p.errori()));
    QVERIFY(Wine::settleAfterKill());
}

void TstWineE2e::startsEchoLinkWhenNotRunning() {
    // EchoLink is not running: the program starts the relay, which starts
    // elbridge.exe, whose creation of the object starts EchoLink.
    QTemporaryDir cartella;
    const QString script = cartella.filePath(QStringLiteral("avvio.scn"));
    QFile f(script);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(conPortel + "advised\nwait 1500\nrx on\n" + testoParla("->QQ5XYZ-L Link Colle") +
            "wait 500\nrx off\nwait 500\nclosing 3000\n");
    f.close();
    qputenv("CVN_STANDIN_SCRIPT", Wine::windowsPath(script).toLocal8Bit());

    ServerWeb server;
    QVERIFY(server.avvia());
    Programma p;
    QVERIFY(preparaAccanto(p));
    const bool avviato = p.avvia();
    qunsetenv("CVN_STANDIN_SCRIPT");
    QVERIFY2(avviato, qPrintable(p.descrizione()));
    QCOMPARE(campo(p.stato(), "modoInfo").toInt(), 0);
    E2E_ATTENDI(p, caption(s, 3) == "Attuale Link Radio in TX: QQ5XYZ-L", 10000);
    E2E_ATTENDI(p, campo(s, "LblInfo4.caption").toString() == messaggio2, 10000);
}

void TstWineE2e::echoLinkCloses() {
    // The program ends every echolink.exe of this user: only when the test's
    // own stand-in, named so, is the only one.
    if (!processiDellUtente(QStringLiteral("echolink.exe")).isEmpty())
        QSKIP("an echolink.exe of this user is already running");
    QTemporaryDir cartella;
    const QString copia = cartella.filePath(QStringLiteral("echolink.exe"));
    QVERIFY(QFile::copy(Wine::standinExe(), copia));

    Wine::Standin standin;
    QVERIFY2(standin.start({}, copia), qPrintable(standin.log()));
    standin.commands(conPortel);
    ServerWeb server;
    QVERIFY(server.avvia());
    Programma p;
    QVERIFY(preparaAccanto(p));
    QVERIFY2(p.avvia(), qPrintable(p.descrizione()));

    // EchoLink closes but stays in memory.
    QElapsedTimer tempo;
    tempo.start();
    standin.commands("closing 60000\n");
    E2E_ATTENDI(p, campo(s, "LblInfo4.caption").toString() == messaggio2, 5000);
    QVERIFY(!campo(p.stato(), "enabled").toBool());

    // Two seconds later the program ends it.
    QCOMPARE(standin.waitExit(10000), -2);
    const qint64 fine = tempo.elapsed();
    qInfo("Closing fired; echolink.exe ended after %lld ms", fine);
    QVERIFY2(fine >= 1500 && fine <= 6000, qPrintable(QString::number(fine)));
    QCOMPARE(p.attendiUscita(25000), 0);
    QVERIFY(!socketPresente(p));
    QVERIFY(Wine::settleAfterKill());
}

QTEST_GUILESS_MAIN(TstWineE2e)
#include "tst_wine_e2e.moc"
