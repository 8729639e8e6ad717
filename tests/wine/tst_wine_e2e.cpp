// The whole chain under Wine: the stand-in EchoLink, elbridge.exe, the relay
// and the real program (cvn-monitor-e2e) read through its probe. The relay
// and elbridge.exe lie beside the program, as an installation puts them, and
// the program starts them itself.

#include "e2e.h"
#include "wine.h"

#include "echolink/processes.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <ctime>

using namespace E2e;

class TstWineE2e : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void followsEchoLink();
    void startsEchoLinkWhenNotRunning();
    void echoLinkCloses();
    void latencyAndMemory();
};

namespace {

// Standin commands that set the local callsign and connect one conference; several tests start
// from this state.
const QByteArray conPortel = "local QQ0DEM\n"
                             "connect *PORTEL* \"Conferenza Portel\" 203.0.113.10\n";

// The whole caption the program must show in LblInfo4 after EchoLink closes. It is compared whole,
// CR LF pairs included.
const QString messaggio2 =
    QStringLiteral("Il software principale EchoLink \u00e9 stato chiuso, \u00e9 andato in errore "
                   "oppure \u00e9 rimasto in memoria in forma non corretta.\r\n\r\n"
                   "Questo programmino verr\u00e0 terminato tra qualche secondo...");

// Builds a standin "text" command whose CR-separated station text has riga as its fourth field.
// The \\r pairs reach the standin as backslash-r escapes, which it turns into real CRs.
QByteArray testoParla(const QByteArray& riga) {
    return "text \"*PORTEL*\\rConferenza Portel\\r\\r" + riga +
           "\\rQQ0DEM Demo\\r*VESTORA* (QQ9XYZ-R Ripetitore Monte)\\r\"\n";
}

// The program with the relay and elbridge.exe beside it.
bool preparaAccanto(Programma& p) {
    // Both files are copied under the names the program looks for beside itself. QFile::copy fails
    // if a file of that name already exists.
    return QFile::copy(QStringLiteral(CVN_RELAY), p.file(QStringLiteral("cvn-echolink-bridge"))) &&
           QFile::copy(Wine::elbridgeExe(), p.file(QStringLiteral("elbridge.exe")));
}

// The relay's socket under the program's runtime directory. When the socket is gone, the test
// knows the relay has ended.
bool socketPresente(Programma& p) {
    return QFile::exists(p.runtime() + QStringLiteral("/cvn-monitor/echolink.sock"));
}

// Wall-clock microseconds. The arrival times taken here are later subtracted from the @ times in
// the standin's log, so both must come from the same real-time clock.
qint64 oraMicro() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Reads the VmRSS value, in KiB, from /proc. For example, "VmRSS:\t  12345 kB" becomes "12345 kB"
// after mid(6) and trimming, and the first word gives 12345. It returns 0 if the process is gone
// or has no such line.
qint64 rssKiB(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& riga : f.readAll().split('\n'))
        if (riga.startsWith("VmRSS:"))
            return riga.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Processes of this user running in the run's Wine prefix, with their RSS.
QMap<QString, qint64> processiDelPrefisso() {
    QMap<QString, qint64> r;
    // The trailing NUL ends the entry in the NUL-separated environ. Without it, a prefix path that
    // is only the start of a longer one would also match.
    const QByteArray segno = "WINEPREFIX=" + Wine::prefix().toLocal8Bit() + '\0';
    for (const QString& voce : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numero = false;
        const qint64 pid = voce.toLongLong(&numero);
        QFile env(QStringLiteral("/proc/%1/environ").arg(voce));
        // Skips /proc entries that are not pids, such as "self", and processes whose environ
        // cannot be read.
        if (!numero || !env.open(QIODevice::ReadOnly) || !env.readAll().contains(segno))
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(voce));
        comm.open(QIODevice::ReadOnly);
        // The key is "comm/pid", so processes with the same name stay separate in the map and are
        // listed sorted by name.
        r.insert(QString::fromLocal8Bit(comm.readAll()).trimmed() + u'/' + voce, rssKiB(pid));
    }
    return r;
}

} // namespace

// Copies the Wine variables into the test's own environment, so the program started by Programma
// inherits them and passes them on to the relay. CVN_WINE carries the wine path.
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
    // Waits until the conference is connected before starting the program, so it starts in normal
    // mode.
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
    // Four ticks must leave the program running. The fifth is sent with invia, and then the
    // program's exit code and message are awaited.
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
    // The standin reads this script from CVN_STANDIN_SCRIPT. The path is given in Windows form
    // because the standin runs under Wine.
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
    // Unset before the check, so the variable is cleared even when the start fails and later
    // tests' standins do not run this script.
    qunsetenv("CVN_STANDIN_SCRIPT");
    QVERIFY2(avviato, qPrintable(p.descrizione()));
    // Checked right after avvia returns, without waiting: normal mode must already hold by then.
    QCOMPARE(campo(p.stato(), "modoInfo").toInt(), 0);
    E2E_ATTENDI(p, caption(s, 3) == "Attuale Link Radio in TX: QQ5XYZ-L", 10000);
    E2E_ATTENDI(p, campo(s, "LblInfo4.caption").toString() == messaggio2, 10000);
}

void TstWineE2e::echoLinkCloses() {
    // The program ends every echolink.exe of this user: only when the test's
    // own stand-in, named so, is the only one.
    if (!userProcessesNamed(QStringLiteral("echolink.exe")).isEmpty())
        QSKIP("an echolink.exe of this user is already running");
    QTemporaryDir cartella;
    // The copy is named echolink.exe so that it is the process the program ends.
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
    // The window of 1500 to 6000 ms around the expected two seconds allows for Wine's start and
    // stop times.
    QVERIFY2(fine >= 1500 && fine <= 6000, qPrintable(QString::number(fine)));
    QCOMPARE(p.attendiUscita(25000), 0);
    QVERIFY(!socketPresente(p));
    QVERIFY(Wine::settleAfterKill());
}

void TstWineE2e::latencyAndMemory() {
    // From the stand-in firing an event to its line on the relay's socket.
    Wine::Standin standin;
    QVERIFY2(standin.start(), qPrintable(standin.log()));
    standin.commands(conPortel);
    CartellaPrivata runtime;
    const QString socket = runtime.filePath(QStringLiteral("cvn/echolink.sock"));
    QProcess relay;
    relay.setProcessEnvironment(Wine::environment());
    relay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    relay.start(QStringLiteral(CVN_RELAY),
                {QStringLiteral("--socket"), socket, QStringLiteral("--wine"), Wine::wine(),
                 QStringLiteral("--elbridge"), Wine::elbridgeExe()});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 20000);
    QLocalSocket client;
    client.connectToServer(socket);
    QVERIFY(client.waitForConnected(5000));
    client.write("{\"type\":\"hello\",\"protocol\":1,\"revision\":0,\"client\":\"test\"}\n");

    // 100 pairs of "rx on" and "rx off" 20 ms apart, so 200 RX events are expected.
    constexpr int volte = 100;
    QByteArray comandi;
    for (int i = 0; i < volte; ++i)
        comandi += "rx on\nwait 20\nrx off\nwait 20\n";
    standin.commands(comandi);
    QList<qint64> arrivi;
    QByteArray resto;
    QDeadlineTimer scadenza(30000);
    // Each read is timestamped once, so all lines that arrive together share that arrival time.
    while (arrivi.size() < 2 * volte && !scadenza.hasExpired()) {
        if (!client.waitForReadyRead(100))
            continue;
        const qint64 adesso = oraMicro();
        resto += client.readAll();
        qsizetype fine;
        // Parses each complete line and leaves a partial line in resto until the rest of it
        // arrives.
        while ((fine = resto.indexOf('\n')) >= 0) {
            const QJsonObject o = QJsonDocument::fromJson(resto.left(fine)).object();
            resto.remove(0, fine + 1);
            if (o.value("event") == QLatin1String("RX"))
                arrivi.append(adesso);
        }
    }
    QCOMPARE(arrivi.size(), 2 * volte);

    // The stand-in logs each command with its time just before firing it.
    QVERIFY(standin.waitLog(QStringLiteral("<stdin>: rx off"), 10000, volte));
    QList<qint64> spari;
    // "rx o" matches both "rx on" and "rx off" in log order. The i-th firing pairs with the i-th
    // arrival, which the two size checks keep aligned.
    static const QRegularExpression riga(QStringLiteral("@(\\d+) <stdin>: rx o"));
    auto it = riga.globalMatch(standin.log());
    while (it.hasNext())
        spari.append(it.next().captured(1).toLongLong());
    QCOMPARE(spari.size(), 2 * volte);
    QList<double> ritardi;
    for (int i = 0; i < spari.size(); ++i)
        ritardi.append((arrivi.at(i) - spari.at(i)) / 1000.0);
    std::sort(ritardi.begin(), ritardi.end());
    // With 200 delays, the median is index 100, the 95th percentile is index 190, and the maximum
    // is the last.
    qInfo("event to socket over %d events: median %.2f ms, 95th percentile %.2f ms, max %.2f ms",
          int(ritardi.size()), ritardi.at(ritardi.size() / 2),
          ritardi.at(ritardi.size() * 95 / 100), ritardi.last());

    const QMap<QString, qint64> processi = processiDelPrefisso();
    qint64 totale = 0;
    for (auto p = processi.begin(); p != processi.end(); ++p) {
        qInfo("RSS %-28s %6lld KiB", qPrintable(p.key()), p.value());
        totale += p.value();
    }
    qInfo("RSS of the prefix's processes: %lld KiB; relay: %lld KiB", totale,
          rssKiB(relay.processId()));
    // Checked after the numbers are printed, so they are shown even when the check fails.
    QVERIFY2(ritardi.last() < 1000, "an event was held back");

    relay.terminate();
    QVERIFY(relay.waitForFinished(10000));
    // After terminate, the relay must end with exit code 0.
    QCOMPARE(relay.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TstWineE2e)
#include "tst_wine_e2e.moc"
