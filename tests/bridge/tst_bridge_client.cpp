// The bridge client against a real bridge over a socket in a temp dir: the
// simulator, and the relay with a stand-in Windows half.

#include "bridgelines.h"
#include "echolink/bridge/bridgeclient.h"
#include "echolinkrecorder.h"
#include "simprocess.h"
#include "socketfolder.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

// Every test runs once for each row of initTestCase_data: against echolink-sim and against the
// relay.
class TstBridgeClient : public QObject {
    Q_OBJECT

private:
    SocketFolder tmp_;
    QString socketPath() const { return tmp_.socketPath(); }
    // Reads the global data column, so it is only valid while a test function is running.
    static Peer peer() {
        QFETCH_GLOBAL(Peer, peer);
        return peer;
    }

private slots:
    void initTestCase_data() {
        QTest::addColumn<Peer>("peer");
        QTest::newRow("echolink-sim") << Peer::Simulator;
        QTest::newRow("relay") << Peer::Relay;
    }

    // Gives each test a fresh socket folder, so a socket left behind by an earlier test cannot be
    // reached. A failure to renew fails the test.
    void init() { QVERIFY(tmp_.renew()); }

    void stateAndEventsArriveInOrder() {
        SimProcess sim(socketPath(), peer());
        QVERIFY(sim.start());
        sim.send("local QQ0DEM\nreceiving on\n");
        // Waiting for the command in the bridge's log before connecting means the client's first
        // state already includes the call sign and reception.
        QVERIFY(sim.waitForStderr(QStringLiteral("receiving on"), 5000));

        auto link = connectEchoLinkBridge(socketPath());
        QCOMPARE(link->LocalStation().Callsign, QStringLiteral("QQ0DEM"));
        QCOMPARE(link->Receiving(), true);
        QCOMPARE(link->ConnectionState(), 0);
        QCOMPARE(link->IsConnectedTo(QStringLiteral("*PORTEL*")), false);

        EchoLinkRecorder rec(link.get());
        // QQ1ABC is connected with no name or address, and the expected log shows both as empty
        // fields.
        sim.send("connect *PORTEL* \"Conferenza Portel\" 203.0.113.10\n"
                 "rx off\n"
                 "rx on\n"
                 "text \"*PORTEL*\\r->QQ1ABC Mario\\r*VESTORA* (QQ9XYZ-R Ripetitore Monte)\\r\"\n"
                 "rx off\n"
                 "tx on\nptt on\nptt off\ntx off\n"
                 "connect QQ1ABC\n"
                 "disconnect *PORTEL*\n"
                 "disconnect QQ1ABC\n");
        // Each entry is an event followed by the state the handler saw. *PORTEL*'s disconnect
        // still shows state=1 because QQ1ABC is still connected; only the last disconnect shows
        // state=0.
        const QStringList expected{
            "Connected *PORTEL*|Conferenza Portel|203.0.113.10 in=1 state=1",
            "RX 0 receiving=0",
            "RX 1 receiving=1",
            "text *PORTEL*\r->QQ1ABC Mario\r*VESTORA* (QQ9XYZ-R Ripetitore Monte)\r",
            "RX 0 receiving=0",
            "TX 1",
            "PTT 1",
            "PTT 0",
            "TX 0",
            "Connected QQ1ABC|| in=1 state=1",
            "Disconnected *PORTEL* in=0 state=1",
            "Disconnected QQ1ABC in=0 state=0",
        };
        QTRY_COMPARE_WITH_TIMEOUT(rec.log, expected, 5000);
        QCOMPARE(rec.texts(),
                 QStringList{"*PORTEL*\r->QQ1ABC Mario\r*VESTORA* (QQ9XYZ-R Ripetitore Monte)\r"});
        // The events must leave the local call sign as it was set before the client connected.
        QCOMPARE(link->LocalStation().Callsign, QStringLiteral("QQ0DEM"));
    }

    // Each pair is a scenario argument and the text the handler must receive. Escapes inside
    // quotes are decoded, an unquoted word arrives as written, and "" arrives as an empty text.
    void stationTextsArriveExactly() {
        // As written in a scenario, and as the handler must receive it.
        const QList<std::pair<QByteArray, QString>> cases{
            {R"("a\rb")", "a\rb"},
            {R"("\r\r")", "\r\r"},
            {R"("x\ny\tz")", "x\ny\tz"},
            {"\"back\\\\slash \\\"quoted\\\"\"", "back\\slash \"quoted\""},
            {R"("")", ""},
            {R"("Città, perché: €")", QStringLiteral("Città, perché: €")},
            {R"(unquoted)", "unquoted"},
            {R"("*PORTEL*\rConferenza Portel\r\r->QQ1ABC Mario\rQQ5XYZ-L Link Colle\r*VESTORA* (QQ9XYZ-R Ripetitore Monte)\r")",
             "*PORTEL*\rConferenza Portel\r\r->QQ1ABC Mario\rQQ5XYZ-L Link Colle\r"
             "*VESTORA* (QQ9XYZ-R Ripetitore Monte)\r"},
        };
        SimProcess sim(socketPath(), peer());
        QVERIFY(sim.start());
        auto link = connectEchoLinkBridge(socketPath());
        EchoLinkRecorder rec(link.get());
        QStringList expected;
        for (const auto& [written, text] : cases) {
            sim.send("text " + written + "\n");
            expected.append(text);
        }
        // Waits for the count first, then compares index by index, so a mismatch reports which
        // case failed.
        QTRY_COMPARE_WITH_TIMEOUT(rec.texts().size(), expected.size(), 5000);
        for (qsizetype i = 0; i < expected.size(); ++i)
            QCOMPARE(rec.texts().at(i), expected.at(i));
    }

    // Three ways for the bridge to end: its own exit command, SIGTERM, and SIGKILL. For the exit
    // command no signal is sent.
    void everyCallFailsWith462OnceTheBridgeIsGone_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<int>("signo");
        QTest::newRow("exit command") << QByteArray("exit\n") << 0;
        QTest::newRow("SIGTERM") << QByteArray() << int(SIGTERM);
        QTest::newRow("SIGKILL, a crash") << QByteArray() << int(SIGKILL);
    }
    void everyCallFailsWith462OnceTheBridgeIsGone() {
        QFETCH(QByteArray, command);
        QFETCH(int, signo);
        SimProcess sim(socketPath(), peer());
        QVERIFY(sim.start());
        sim.send("local QQ0DEM\nconnect *PORTEL*\n");
        QVERIFY(sim.waitForStderr(QStringLiteral("connect *PORTEL*"), 5000));
        auto link = connectEchoLinkBridge(socketPath());
        EchoLinkRecorder rec(link.get());
        QVERIFY(link->IsConnectedTo(QStringLiteral("*PORTEL*")));

        // What was played before the end still arrives, before the loss.
        sim.send("rx on\n" + command);
        // A signal is sent only once the RX event has been recorded; otherwise the kill could race
        // the rx line.
        if (signo != 0) {
            QVERIFY(sim.waitForStderr(QStringLiteral("rx on"), 5000));
            QTRY_COMPARE_WITH_TIMEOUT(rec.log, QStringList{"RX 1 receiving=1"}, 5000);
            sim.signal(signo);
        }
        // Polls until a call reports an error. errorOf yields the error number, or nothing when
        // the call returns normally.
        QTRY_VERIFY_WITH_TIMEOUT(errorOf([&] { link->Receiving(); }).has_value(), 5000);
        // Losing the bridge must add nothing to the recorder's log.
        QCOMPARE(rec.log, QStringList{"RX 1 receiving=1"});

        const QList<std::function<void()>> operations{
            [&] { link->Receiving(); },
            [&] { link->ConnectionState(); },
            [&] { link->IsConnectedTo(QStringLiteral("*PORTEL*")); },
            [&] { link->LocalStation(); },
        };
        // Each accessor must throw AutomationError with ServerNonDisponibile and a non-empty
        // description; returning normally fails the test.
        for (const auto& op : operations) {
            try {
                op();
                QFAIL("an operation answered after the bridge had gone");
            } catch (const AutomationError& e) {
                QCOMPARE(e.number(), ErroreAutomazione::ServerNonDisponibile);
                QVERIFY(ErroreAutomazione::echoLinkScomparso(e.number()));
                QVERIFY(!e.description().isEmpty());
            }
        }
    }

    void closingThenTheProgramLetsGo() {
        SimProcess sim(socketPath(), peer());
        QVERIFY(sim.start());
        sim.send("local QQ0DEM\n");
        QVERIFY(sim.waitForStderr(QStringLiteral("local QQ0DEM"), 5000));
        std::unique_ptr<EchoLink> link = connectEchoLinkBridge(socketPath());
        QString seenInHandler;
        QElapsedTimer sinceClosing;
        // The program answers Closing by releasing the object from inside the handler.
        QObject::connect(link.get(), &EchoLink::Closing, link.get(), [&] {
            seenInHandler = link->LocalStation().Callsign;
            sinceClosing.start();
            link.reset();
        });
        // The bridge is told to wait up to 8000 ms. The 3000 ms check below therefore proves the
        // exit came from the client letting go, not from that wait running out.
        sim.send("closing 8000\n");
        QTRY_VERIFY_WITH_TIMEOUT(!link, 5000);
        QCOMPARE(seenInHandler, QStringLiteral("QQ0DEM"));
        QCOMPARE(sim.waitForExit(5000), 0);
        QVERIFY2(sinceClosing.elapsed() < 3000, "the simulator waited for its timeout");
        QVERIFY(sim.stderrText().contains(QStringLiteral("the last client has let go")));
        // Once the bridge has ended, its socket file must be gone.
        QVERIFY(!QFile::exists(socketPath()));
    }

    void closingTimesOutWhenTheProgramHoldsOn() {
        SimProcess sim(socketPath(), peer());
        QVERIFY(sim.start());
        auto link = connectEchoLinkBridge(socketPath());
        EchoLinkRecorder rec(link.get());
        QElapsedTimer clock;
        clock.start();
        // The relay holds on for a fixed time; the simulator as long as told.
        const int holdMs = peer() == Peer::Relay ? 5000 : 300;
        sim.send("closing 300\n");
        QTRY_COMPARE_WITH_TIMEOUT(rec.log, QStringList{"Closing"}, 5000);
        QCOMPARE(sim.waitForExit(holdMs + 5000), 0);
        // The elapsed time must be at least the hold, which shows the bridge waited for the client
        // that never let go. The bridge's stderr is printed on failure.
        QVERIFY2(clock.elapsed() >= holdMs, qPrintable(sim.stderrText()));
        QTRY_COMPARE_WITH_TIMEOUT(errorOf([&] { link->ConnectionState(); }),
                                  std::optional<qint32>(ErroreAutomazione::ServerNonDisponibile),
                                  5000);
    }

    void everyClientGetsTheStateAndTheEvents() {
        SimProcess sim(socketPath(), peer());
        QVERIFY(sim.start());
        auto first = connectEchoLinkBridge(socketPath());
        EchoLinkRecorder firstRec(first.get());
        sim.send("local QQ0DEM\nconnect *PORTEL*\nrx on\n");
        // Two entries are expected: the Connected event and the RX event. Setting the local call
        // sign adds nothing to the log.
        QTRY_COMPARE_WITH_TIMEOUT(firstRec.log.size(), 2, 5000);

        // A latecomer starts from the state as it is now.
        auto second = connectEchoLinkBridge(socketPath());
        QCOMPARE(second->LocalStation().Callsign, QStringLiteral("QQ0DEM"));
        QVERIFY(second->IsConnectedTo(QStringLiteral("*PORTEL*")));
        QCOMPARE(second->ConnectionState(), 1);
        QVERIFY(second->Receiving());
        EchoLinkRecorder secondRec(second.get());

        sim.send("rx off\ndisconnect *PORTEL*\n");
        const QStringList tail{"RX 0 receiving=0", "Disconnected *PORTEL* in=0 state=0"};
        QTRY_COMPARE_WITH_TIMEOUT(secondRec.log, tail, 5000);
        // The first client gets the same tail after its two earlier entries.
        QTRY_COMPARE_WITH_TIMEOUT(firstRec.log.mid(2), tail, 5000);
    }

    void shippedScenariosPlayToTheirEnd_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("endsWithClosing");
        QTest::newRow("closing.scn") << "closing.scn" << true;
        QTest::newRow("vanish.scn") << "vanish.scn" << false;
    }
    void shippedScenariosPlayToTheirEnd() {
        QFETCH(QString, file);
        QFETCH(bool, endsWithClosing);
        // Scenario files are only passed to the simulator.
        if (peer() == Peer::Relay)
            QSKIP("scenario files are the simulator's");
        SimProcess sim(socketPath(), peer());
        // The scenario path is appended as an extra argument after --socket.
        QVERIFY(sim.start({QStringLiteral(SCENARIO_DIR "/") + file}));
        auto link = connectEchoLinkBridge(socketPath());
        EchoLinkRecorder rec(link.get());
        bool portelDuringRx = false;
        // Records whether *PORTEL* is already connected when reception turns on, which checks that
        // the state arrives before the RX event.
        QObject::connect(link.get(), &EchoLink::RX, link.get(), [&](bool on) {
            if (on)
                portelDuringRx = link->IsConnectedTo(QStringLiteral("*PORTEL*"));
        });
        QCOMPARE(link->LocalStation().Callsign, QStringLiteral("QQ0DEM"));

        // closing.scn must end in a Closing event. vanish.scn ends with the bridge gone, seen when
        // Receiving throws. Both get 20 s.
        if (endsWithClosing)
            QTRY_VERIFY_WITH_TIMEOUT(rec.log.contains("Closing"), 20000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(errorOf([&] { link->Receiving(); }).has_value(), 20000);
        QVERIFY(rec.log.contains("RX 1 receiving=1"));
        QVERIFY(portelDuringRx);
        const QStringList texts = rec.texts();
        QVERIFY(!texts.isEmpty());
        for (const QString& text : texts)
            QVERIFY2(text.contains(QStringLiteral("*VESTORA* (")), qPrintable(text));
        // Releasing the link lets the simulator finish with exit code 0.
        link.reset();
        QCOMPARE(sim.waitForExit(10000), 0);
    }

    void noBridgeGives429() {
        if (peer() == Peer::Relay)
            QSKIP("no bridge at all: once is enough");
        QElapsedTimer clock;
        clock.start();
        try {
            // The socket path is inside a folder that does not exist. The call must fail with
            // ComponenteNonCreato, and the elapsed time must stay under one second.
            connectEchoLinkBridge(tmp_.filePath(QStringLiteral("nobody/echolink.sock")));
            QFAIL("created without a bridge");
        } catch (const AutomationError& e) {
            QCOMPARE(e.number(), ErroreAutomazione::ComponenteNonCreato);
            QVERIFY(e.description().startsWith(
                QStringLiteral("EchoLink non è in esecuzione o non è raggiungibile")));
        }
        QVERIFY(clock.elapsed() < 1000);
    }

    void bridgeOfAnotherUserIsRefused() {
        if (peer() == Peer::Relay)
            QSKIP("the simulator plays the other user's bridge");
        // Only root can run the child as another user.
        if (::geteuid() != 0)
            QSKIP("needs root to run the simulator as another user");
        constexpr uid_t nobody = 65534;
        // The other user runs a copy of the simulator from a folder it can
        // reach, whatever the modes of the build tree and of $TMPDIR: both
        // folders are made under /tmp.
        const auto raggiungibile = [](const char* nome) {
            // Mode 0711 lets other users pass through the folder without listing it.
            auto d = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/") + QLatin1String(nome) +
                                                     QStringLiteral("-XXXXXX"));
            if (!d->isValid() || ::chmod(QFile::encodeName(d->path()).constData(), 0711) != 0)
                d.reset();
            return d;
        };
        const auto programmi = raggiungibile("cvn-sim");
        const auto radice = raggiungibile("cvn-bridge");
        QVERIFY(programmi && radice);
        const QString copia = programmi->filePath(QStringLiteral("echolink-sim"));
        QVERIFY(QFile::copy(QStringLiteral(ECHOLINK_SIM), copia));
        QVERIFY(::chmod(QFile::encodeName(copia).constData(), 0755) == 0);
        // The other user must reach its own 0700 directory inside ours.
        const QByteArray dir = QFile::encodeName(radice->filePath(QStringLiteral("cvn")));
        // A 0700 folder owned by nobody is where the other user's bridge creates its socket.
        QVERIFY(::mkdir(dir.constData(), 0700) == 0);
        QVERIFY(::chown(dir.constData(), nobody, nobody) == 0);
        const QString socket = radice->filePath(QStringLiteral("cvn/echolink.sock"));

        SimProcess sim(socket, peer());
        sim.process().setProgram(copia);
        // Runs in the child before exec. The group is dropped before the user, because once the
        // user is dropped the group can no longer be changed. If either call fails, the child
        // exits with 99 and start returns false.
        sim.process().setChildProcessModifier([] {
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(99);
        });
        QVERIFY2(sim.start(), qPrintable(sim.stderrText()));
        try {
            // The client must refuse a socket owned by another user, and its description must say
            // so.
            connectEchoLinkBridge(socket);
            QFAIL("accepted a bridge run by another user");
        } catch (const AutomationError& e) {
            QCOMPARE(e.number(), ErroreAutomazione::ComponenteNonCreato);
            QVERIFY2(e.description().contains(QStringLiteral("appartiene a un altro utente")),
                     qPrintable(e.description()));
        }
    }
};

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TstBridgeClient)
#include "tst_bridge_client.moc"
