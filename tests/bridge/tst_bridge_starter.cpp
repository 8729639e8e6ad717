// Start-up starting the bridge when none answers: a stand-in relay, a shell
// script in a temporary directory, records how it was started and then runs
// the simulator, or does not.

#include "echolink/bridge/bridgestarter.h"
#include "socketfolder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// The result of one start attempt: either a link, or the AutomationError's number and description,
// plus the time taken, which the tests bound from both sides.
struct Outcome {
    std::unique_ptr<EchoLink> link;
    qint32 number = 0;
    QString description;
    qint64 ms = 0;
};

// Times connectOrStartEchoLinkBridge and turns an AutomationError into fields, so tests can assert
// on failures without their own try blocks; exceptions of other types still propagate.
Outcome connectOrStart(const QString& relay, const QString& socket, int patienceMs) {
    Outcome out;
    QElapsedTimer clock;
    clock.start();
    try {
        out.link = connectOrStartEchoLinkBridge(relay, socket, patienceMs);
    } catch (const AutomationError& e) {
        out.number = e.number();
        out.description = e.description();
    }
    // Elapsed time is read after the catch, so failing and succeeding calls are measured the same
    // way.
    out.ms = clock.elapsed();
    return out;
}

} // namespace

class TstBridgeStarter : public QObject {
    Q_OBJECT

private:
    // Renewed by init before every test function and data row, so the notes a relay writes (args,
    // session, pid, stdin) never carry over from an earlier run.
    SocketFolder tmp_;
    QString socketPath() const { return tmp_.socketPath(); }
    QString file(const QString& name) const { return tmp_.filePath(name); }

    // The stand-in relay: notes its arguments, session and standard input,
    // then runs `body`.
    QString writeRelay(const QByteArray& body, bool executable = true) {
        // The script always goes to the same path in the folder, so the "missing" row of
        // withoutARelayTheErrorComesAtOnce can name that path without writing anything there.
        const QString path = file(QStringLiteral("cvn-echolink-bridge"));
        QFile script(path);
        // On failure the returned path is empty, the same input as the "no name" row.
        if (!script.open(QIODevice::WriteOnly))
            return {};
        // The script changes to its own directory so its notes land beside it in the test folder;
        // field 6 of /proc/$$/stat is the session id, and readlink on fd 0 shows what standard
        // input was attached. A body that uses exec keeps the same pid, so the noted pid then
        // names the sleep or simulator that replaced the shell.
        script.write("#!/bin/sh\n"
                     "cd \"$(dirname \"$0\")\"\n"
                     "echo \"$@\" > args\n"
                     "cut -d' ' -f6 /proc/$$/stat > session\n"
                     "echo $$ > pid\n"
                     "readlink /proc/$$/fd/0 > stdin\n" +
                     body + "\n");
        script.close();
        // With executable false the file keeps default permissions, giving a relay that exists but
        // cannot be run.
        if (executable)
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // The state letter follows ") " after the command name; lastIndexOf is used because the name
    // itself may contain ')'. Example: "1234 (sleep) Z ..." gives close 11, and text[13] is 'Z',
    // so false. No stat file means false; unreadable text without ')' counts as alive.
    static bool alive(pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        return close < 0 || close + 2 >= text.size() || text[close + 2] != 'Z';
    }
    // A missing note gives an empty array, which compares unequal to any expected value rather
    // than failing to open.
    QByteArray noted(const QString& name) const {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    }

private slots:
    void init() { QVERIFY(tmp_.renew()); }

    void theStartedRelayIsWaitedFor() {
        // A relay needs a while before it listens (Wine, EchoLink starting),
        // then serves; this one ends by itself a little later.
        QFile scenario(file(QStringLiteral("short.scn")));
        QVERIFY(scenario.open(QIODevice::WriteOnly));
        // The wait keeps the simulator serving long enough for the connection; exit then ends it
        // so no process outlives the test.
        scenario.write("local QQ0DEM\nwait 3000\nexit\n");
        scenario.close();
        const QString relay =
            writeRelay("sleep 0.7\nexec " ECHOLINK_SIM " \"$@\" short.scn 2>/dev/null");

        const Outcome o = connectOrStart(relay, socketPath(), BridgeStartPatienceMs);
        QVERIFY2(o.link, qPrintable(o.description));
        QCOMPARE(o.link->LocalStation().Callsign, QStringLiteral("QQ0DEM"));
        // The lower bound shows the starter kept waiting through the 0.7 s sleep instead of
        // failing on the first refused connection.
        QVERIFY2(o.ms >= 600 && o.ms < 5000, qPrintable(QString::number(o.ms)));

        // encodeName gives the same bytes the shell echoed, so the starter must pass exactly
        // "--socket" and the path.
        QCOMPARE(noted(QStringLiteral("args")), "--socket " + QFile::encodeName(socketPath()));
        // Detached in a session of its own: it outlives the program.
        QVERIFY(!noted(QStringLiteral("session")).isEmpty());
        // getsid(0) is the test's own session; a different value means the relay was put in a new
        // session.
        QVERIFY(noted(QStringLiteral("session")).toLongLong() != ::getsid(0));
        QCOMPARE(noted(QStringLiteral("stdin")), QByteArray("/dev/null"));
    }

    void aRunningBridgeIsTakenAsItIs() {
        QFile scenario(file(QStringLiteral("short.scn")));
        QVERIFY(scenario.open(QIODevice::WriteOnly));
        scenario.write("local QQ0ABC\nwait 2000\nexit\n");
        scenario.close();
        QProcess sim;
        sim.start(QStringLiteral(ECHOLINK_SIM), {"--socket", socketPath(), file("short.scn")});
        QVERIFY(sim.waitForStarted());
        // Connecting only after the socket file exists ensures the starter finds a running bridge
        // and has no reason to start one.
        QTRY_VERIFY(QFile::exists(socketPath()));

        // This relay writes its args note if it is started at all, so the absent note below proves
        // it was not.
        const Outcome o = connectOrStart(writeRelay("exit 0"), socketPath(), 5000);
        QVERIFY2(o.link, qPrintable(o.description));
        QCOMPARE(o.link->LocalStation().Callsign, QStringLiteral("QQ0ABC"));
        QVERIFY(!QFile::exists(file(QStringLiteral("args")))); // nothing started
        QVERIFY(sim.waitForFinished(5000));
    }

    void aRelayThatEndsIsGivenUpAtOnce() {
        // The relay exits with status 2 after 0.3 s without ever listening.
        const QString relay = writeRelay("sleep 0.3\nexit 2");
        const Outcome o = connectOrStart(relay, socketPath(), BridgeStartPatienceMs);
        QVERIFY(!o.link);
        QCOMPARE(o.number, ErroreAutomazione::ComponenteNonCreato);
        QVERIFY2(o.description.startsWith(
                     QStringLiteral("EchoLink non è in esecuzione o non è raggiungibile")),
                 qPrintable(o.description));
        QVERIFY2(o.description.contains(QStringLiteral("è terminato senza rispondere")),
                 qPrintable(o.description));
        // The lower bound shows the exit after the 0.3 s sleep was what ended the attempt; the
        // upper bound shows the starter stopped once it saw the exit.
        QVERIFY2(o.ms >= 250 && o.ms < 2000, qPrintable(QString::number(o.ms)));
        // The args note proves the relay did run before it was given up.
        QVERIFY(QFile::exists(file(QStringLiteral("args"))));
    }

    void aSilentRelayIsGivenUpInTime_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("maxMs"); // the give-up and the relay's end
        // exec makes the noted pid that of sleep, which SIGTERM ends.
        QTest::newRow("ends on SIGTERM") << QByteArray("exec sleep 30") << 3000;
        // The grace second, then SIGKILL.
        QTest::newRow("ignores SIGTERM") << QByteArray("trap '' TERM\nexec sleep 30") << 4000;
    }

    // A relay that never listens is given up, and ended: no relay is left
    // behind for each start.
    void aSilentRelayIsGivenUpInTime() {
        QFETCH(QByteArray, body);
        QFETCH(int, maxMs);
        const QString relay = writeRelay(body);
        // Patience of 2000 ms, which the expected "2 secondi" text reflects.
        const Outcome o = connectOrStart(relay, socketPath(), 2000);
        QVERIFY(!o.link);
        QCOMPARE(o.number, ErroreAutomazione::ComponenteNonCreato);
        QVERIFY2(o.description.contains(QStringLiteral("non ha risposto entro 2 secondi")),
                 qPrintable(o.description));
        // The 50 ms slack below 2000 allows for timer granularity.
        QVERIFY2(o.ms >= 1950 && o.ms < maxMs, qPrintable(QString::number(o.ms)));
        const pid_t pid = pid_t(noted(QStringLiteral("pid")).toInt());
        QVERIFY(pid > 1);
        qInfo("given up after %lld ms, the relay ended", o.ms);
        // Ended: gone, or a zombie its new parent has not reaped yet.
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 2000);
    }

    void withoutARelayTheErrorComesAtOnce_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("no such file") << "missing";
        QTest::newRow("not executable") << "plain";
        QTest::newRow("a directory") << "directory";
        // The relay path stays an empty QString in this row.
        QTest::newRow("no name") << "";
    }
    void withoutARelayTheErrorComesAtOnce() {
        QFETCH(QString, what);
        QString relay;
        if (what == QLatin1String("missing"))
            relay = file(QStringLiteral("cvn-echolink-bridge"));
        else if (what == QLatin1String("plain"))
            relay = writeRelay("exit 0", false);
        else if (what == QLatin1String("directory"))
            relay = tmp_.path();
        const Outcome o = connectOrStart(relay, socketPath(), BridgeStartPatienceMs);
        QVERIFY(!o.link);
        QCOMPARE(o.number, ErroreAutomazione::ComponenteNonCreato);
        // Nothing was started, so the description must not contain "avviato".
        QVERIFY2(!o.description.contains(QStringLiteral("avviato")), qPrintable(o.description));
        // The failure must be found before any waiting for a socket.
        QVERIFY2(o.ms < 500, qPrintable(QString::number(o.ms)));
        QVERIFY(!QFile::exists(file(QStringLiteral("args"))));
    }
};

QTEST_GUILESS_MAIN(TstBridgeStarter)
#include "tst_bridge_starter.moc"
