// The relay between the Windows half and the bridge's clients, with
// fake-elbridge writing what the test tells it to: when it listens, what it
// passes on, what late clients see, and how each way of ending looks.

#include "bridgelines.h"
#include "echolink/bridge/bridgeclient.h"
#include "echolinkrecorder.h"
#include "simprocess.h"
#include "socketfolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace BridgeLines;

namespace {

// A line the relay refuses and logs: once the log shows it, everything the
// half wrote before it has been dealt with.
QByteArray marker(const QByteArray& name) {
    return "# mark " + name + "\n";
}

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A client with the texts and events it got, in order.
struct Client {
    std::unique_ptr<EchoLink> link;
    EchoLinkRecorder recorder{link.get()};

    explicit Client(const QString& path)
        : link(connectEchoLinkBridge(path)) {}
    bool lost() {
        return errorOf([this] { link->Receiving(); }).has_value();
    }
};

} // namespace

class TstBridgeRelay : public QObject {
    Q_OBJECT

private:
    SocketFolder tmp_;
    QString dirPath() const { return tmp_.dirPath(); }
    QString socketPath() const { return tmp_.socketPath(); }

private slots:
    void init() { QVERIFY(tmp_.renew()); }

    void listensOnlyOnceTheStateIsWhole() {
        SimProcess relay(socketPath(), Peer::Relay);
        QVERIFY(relay.launch());
        relay.writeToHalf(hello +
                          R"({"type":"state","receiving":true,"connectionState":1})"
                          "\n" +
                          marker("1"));
        QVERIFY(relay.waitForStderr(QStringLiteral("# mark 1"), 5000));
        QVERIFY(!exists(dirPath()));
        QCOMPARE(errorOf([&] { connectEchoLinkBridge(socketPath()); }),
                 std::optional<qint32>(ErroreAutomazione::ComponenteNonCreato));

        // Events before the state reach nobody; the state may come in pieces.
        relay.writeToHalf(textEvent("too early") +
                          R"({"type":"state","connections":["*PORTEL*"]})"
                          "\n" +
                          marker("2"));
        QVERIFY(relay.waitForStderr(QStringLiteral("# mark 2"), 5000));
        QVERIFY(!exists(socketPath()));

        relay.writeToHalf(R"({"type":"state","localCallsign":"QQ0DEM"})"
                          "\n");
        QVERIFY(relay.waitForListening(5000));
        struct stat st {};
        QVERIFY(::lstat(QFile::encodeName(dirPath()).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        QVERIFY(::lstat(QFile::encodeName(socketPath()).constData(), &st) == 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(st.st_mode & 07777, mode_t(0600));

        Client client(socketPath());
        QCOMPARE(client.link->Receiving(), true);
        QCOMPARE(client.link->ConnectionState(), 1);
        QVERIFY(client.link->IsConnectedTo(QStringLiteral("*PORTEL*")));
        QCOMPARE(client.link->LocalStation().Callsign, QStringLiteral("QQ0DEM"));
        QTest::qWait(100);
        QVERIFY(client.recorder.log.isEmpty());
    }

    void endsWhenTheHalfEndsBeforeTheState_data() {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QStringList>("extraArgs");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("complaint");
        const QStringList none;
        QTest::newRow("no automation object") << QByteArray("\x01"
                                                            "exit 2\n")
                                              << none << 2
                                              << "status 2: EchoLink's automation object could "
                                                 "not be obtained";
        QTest::newRow("greeting, then status 2") << hello + "\x01"
                                                            "exit 2\n"
                                                 << none << 2 << "ended with status 2";
        QTest::newRow("half a state, then EchoLink vanishes")
            << hello + R"({"type":"state","receiving":false})"
                       "\n\x01"
                       "exit 3\n"
            << none << 2 << "ended with status 3: EchoLink went away";
        QTest::newRow("crash before the state") << hello + "\x01"
                                                           "crash\n"
                                                << none << 2 << "elbridge crashed";
        QTest::newRow("no greeting first")
            << portelState << none << 1 << "elbridge did not start with a greeting";
        QTest::newRow("another major version") << QByteArray(R"({"type":"hello","protocol":2})"
                                                             "\n") +
                                                      portelState
                                               << none << 1 << "elbridge speaks protocol 2";
        QTest::newRow("no wine") << QByteArray() << QStringList{"--wine", "/nonexistent/wine"} << 1
                                 << "cannot start /nonexistent/wine";
    }
    void endsWhenTheHalfEndsBeforeTheState() {
        QFETCH(QByteArray, written);
        QFETCH(QStringList, extraArgs);
        QFETCH(int, exitCode);
        QFETCH(QString, complaint);
        SimProcess relay(socketPath(), Peer::Relay);
        QVERIFY(relay.launch(extraArgs));
        relay.writeToHalf(written);
        QCOMPARE(relay.waitForExit(5000), exitCode);
        QVERIFY2(relay.stderrText().contains(complaint), qPrintable(relay.stderrText()));
        QVERIFY(!relay.stderrText().contains(QStringLiteral("listening on")));
        QVERIFY(!exists(dirPath()));
    }

    void clientsAreDroppedWhenTheHalfVanishes_data() {
        QTest::addColumn<QByteArray>("order");
        QTest::addColumn<QString>("logged");
        QTest::newRow("status 3") << QByteArray("exit 3") << "status 3: EchoLink went away";
        QTest::newRow("status 1") << QByteArray("exit 1") << "status 1: it failed";
        QTest::newRow("status 0 without Closing") << QByteArray("exit 0") << "status 0";
        QTest::newRow("crash") << QByteArray("crash") << "elbridge crashed";
        QTest::newRow("output ends") << QByteArray() << "status 3";
    }
    void clientsAreDroppedWhenTheHalfVanishes() {
        QFETCH(QByteArray, order);
        QFETCH(QString, logged);
        SimProcess relay(socketPath(), Peer::Relay);
        QVERIFY(relay.start());
        Client first(socketPath());
        Client second(socketPath());
        relay.writeToHalf(textEvent("last words"));
        if (order.isEmpty())
            relay.closeHalf();
        else
            relay.writeToHalf("\x01" + order + "\n");
        QCOMPARE(relay.waitForExit(5000), 3);
        QVERIFY2(relay.stderrText().contains(logged), qPrintable(relay.stderrText()));
        QVERIFY(!exists(socketPath()));
        for (Client* c : {&first, &second}) {
            QTRY_VERIFY_WITH_TIMEOUT(c->lost(), 5000);
            // What came before still arrived; nothing was made up after it.
            QCOMPARE(c->recorder.log, QStringList{"text last words"});
            QCOMPARE(errorOf([&] { c->link->ConnectionState(); }),
                     std::optional<qint32>(ErroreAutomazione::ServerNonDisponibile));
        }
    }

    void closingKeepsTheClientsUntilTheyLetGo() {
        SimProcess relay(socketPath(), Peer::Relay);
        QVERIFY(relay.start());
        Client client(socketPath());
        relay.writeToHalf(R"({"type":"event","event":"Closing"})"
                          "\n\x01"
                          "exit 0\n");
        QTRY_COMPARE_WITH_TIMEOUT(client.recorder.log, QStringList{"Closing"}, 5000);
        QVERIFY(relay.waitForStderr(QStringLiteral("ended with status 0"), 5000));
        // Newcomers are turned away; the one connected still gets answers.
        QCOMPARE(errorOf([&] { connectEchoLinkBridge(socketPath()); }),
                 std::optional<qint32>(ErroreAutomazione::ComponenteNonCreato));
        QCOMPARE(client.link->ConnectionState(), 0);
        QCOMPARE(relay.waitForExit(500), -1);

        QElapsedTimer clock;
        clock.start();
        client.link.reset();
        QCOMPARE(relay.waitForExit(5000), 0);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(relay.stderrText().contains(QStringLiteral("the last client has let go")));
        QVERIFY(!exists(socketPath()));
    }

    void lateClientGetsTheMergedState() {
        SimProcess relay(socketPath(), Peer::Relay);
        QVERIFY(relay.start());
        Client first(socketPath());
        const QByteArray overlong = textEvent(QByteArray(70000, 'x'));
        relay.writeToHalf(
            R"({"type":"state","receiving":true})"
            "\n"
            R"({"type":"state","connectionState":7,"connections":["*PORTEL*","QQ1ABC"]})"
            "\r\n"
            R"({"type":"state","localCallsign":"QQ0DEM"})"
            "\n"
            // Refused: nothing of them may reach the state.
            R"({"type":"state","receiving":false,"localCallsign":7})"
            "\n"
            R"({"type":"state","connections":"QQ9BAD","connectionState":0})"
            "\n"
            R"({"type":"hello","protocol":1,"bridge":"again"})"
            "\n"
            "not json\n"
            R"(["state"])"
            "\n"
            R"({"receiving":false})"
            "\n"
            "\n" +
            overlong + textEvent("after the junk") + marker("end"));
        QVERIFY(relay.waitForStderr(QStringLiteral("# mark end"), 5000));
        QCOMPARE(relay.stderrText().count(QStringLiteral("ignored a line from elbridge")), 8);
        QVERIFY(relay.stderrText().contains(QStringLiteral("longer than 65536 bytes")));

        QTRY_COMPARE_WITH_TIMEOUT(first.recorder.log, QStringList{"text after the junk"}, 5000);
        Client late(socketPath());
        for (Client* c : {&first, &late}) {
            QCOMPARE(c->link->Receiving(), true);
            QCOMPARE(c->link->ConnectionState(), 7);
            QVERIFY(c->link->IsConnectedTo(QStringLiteral("QQ1ABC")));
            QVERIFY(c->link->IsConnectedTo(QStringLiteral("*PORTEL*")));
            QCOMPARE(c->link->LocalStation().Callsign, QStringLiteral("QQ0DEM"));
        }

        // From now on both get the same lines.
        relay.writeToHalf(R"({"type":"state","receiving":false})"
                          "\n"
                          R"({"type":"event","event":"RX","on":false})"
                          "\n");
        QTRY_COMPARE_WITH_TIMEOUT(late.recorder.log, QStringList{"RX 0 receiving=0"}, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(first.recorder.log,
                                  (QStringList{"text after the junk", "RX 0 receiving=0"}), 5000);
    }

    void aClientThatDoesNotReadHoldsUpNobody() {
        SimProcess relay(socketPath(), Peer::Relay);
        QVERIFY(relay.start());
        // Connected, greeted, and then never reads a byte.
        const int stuck = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPath());
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        QVERIFY(::connect(stuck, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
        Client reader(socketPath());

        // About 20 MiB: more than the relay keeps for a client that stopped reading.
        // About 19 MiB, more than the relay keeps for a client that stopped
        // reading, at a pace the reading one can follow. Written from another
        // thread: this one reads for the reading client, with no naps between
        // reads (QTRY_* would take one after each).
        constexpr int lines = 300;
        std::thread writer([&relay] {
            const QByteArray padding(64000, 'x');
            for (int i = 0; i < lines; ++i) {
                relay.writeToHalf(textEvent(QByteArray::number(i) + ' ' + padding));
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
        QEventLoop loop;
        QObject::connect(reader.link.get(), &EchoLink::StationTextReceived, &loop, [&] {
            if (reader.recorder.log.size() == lines)
                loop.quit();
        });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        writer.join();
        QCOMPARE(reader.recorder.log.size(), lines);
        QVERIFY(reader.recorder.log.last().startsWith(QStringLiteral("text %1 ").arg(lines - 1)));
        QVERIFY(relay.waitForStderr(QStringLiteral("a client has not read"), 5000));
        QVERIFY(!reader.lost());
        ::close(stuck);
    }

    void signalsStopTheHalf_data() {
        QTest::addColumn<int>("signo");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<bool>("deaf");
        QTest::addColumn<QString>("childEnd");
        QTest::newRow("SIGTERM") << int(SIGTERM) << true << false << "ended with status 4";
        QTest::newRow("SIGINT") << int(SIGINT) << true << false << "ended with status 4";
        QTest::newRow("SIGTERM before the state")
            << int(SIGTERM) << false << false << "ended with status 4";
        QTest::newRow("SIGTERM, half not listening to its input")
            << int(SIGTERM) << true << true << "killed";
    }
    void signalsStopTheHalf() {
        QFETCH(int, signo);
        QFETCH(bool, listening);
        QFETCH(bool, deaf);
        QFETCH(QString, childEnd);
        SimProcess relay(socketPath(), Peer::Relay);
        if (listening)
            QVERIFY(relay.start());
        else
            QVERIFY(relay.launch());
        std::unique_ptr<Client> client;
        if (listening)
            client = std::make_unique<Client>(socketPath());
        relay.writeToHalf(QByteArray(deaf ? "\x01"
                                            "deaf\n"
                                          : "") +
                          marker("ready"));
        QVERIFY(relay.waitForStderr(QStringLiteral("# mark ready"), 5000));
        QElapsedTimer clock;
        clock.start();
        relay.signal(signo);
        QCOMPARE(relay.waitForExit(6000), 0);
        QVERIFY2(relay.stderrText().contains(childEnd), qPrintable(relay.stderrText()));
        QVERIFY(relay.stderrText().contains(QStringLiteral("stopped by ") +
                                            (signo == SIGINT ? "SIGINT" : "SIGTERM")));
        if (deaf)
            QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
        else
            QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!exists(socketPath()));
        if (client)
            QTRY_VERIFY_WITH_TIMEOUT(client->lost(), 5000);
    }

    void theHalfGetsWinesEnvironment_data() {
        QTest::addColumn<QStringList>("set");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("nothing set") << QStringList{}
                                     << QStringList{"WINEPREFIX=@HOME@/.wine", "WINEDEBUG=-all",
                                                    "WINEDLLOVERRIDES=mscoree,mshtml="};
        QTest::newRow("empty prefix") << QStringList{"WINEPREFIX="}
                                      << QStringList{"WINEPREFIX=@HOME@/.wine", "WINEDEBUG=-all",
                                                     "WINEDLLOVERRIDES=mscoree,mshtml="};
        QTest::newRow("all set") << QStringList{"WINEPREFIX=/srv/echolink prefix", "WINEDEBUG=+ole",
                                                "WINEDLLOVERRIDES=ole32=b"}
                                 << QStringList{"WINEPREFIX=/srv/echolink prefix", "WINEDEBUG=+ole",
                                                "WINEDLLOVERRIDES=ole32=b"};
    }
    void theHalfGetsWinesEnvironment() {
        QFETCH(QStringList, set);
        QFETCH(QStringList, expected);
        const QString home = tmp_.filePath(QStringLiteral("home"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home);
        for (const QString& pair : set)
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        // Without --wine the relay takes CVN_WINE.
        env.insert(QStringLiteral("CVN_WINE"), QStringLiteral(FAKE_ELBRIDGE));
        SimProcess relay(socketPath(), Peer::Relay);
        relay.setWine(QString());
        relay.process().setProcessEnvironment(env);
        QVERIFY(relay.launch());
        relay.writeToHalf("\x01"
                          "env WINEPREFIX\n\x01"
                          "env WINEDEBUG\n\x01"
                          "env WINEDLLOVERRIDES\n");
        QVERIFY(relay.waitForStderr(QStringLiteral("fake-elbridge: WINEDLLOVERRIDES"), 5000));
        for (QString line : expected) {
            line.replace(QStringLiteral("@HOME@"), home);
            QVERIFY2(relay.stderrText().contains(QStringLiteral("fake-elbridge: ") + line + '\n'),
                     qPrintable(relay.stderrText()));
        }
    }

    void elbridgeIsFoundBesideTheRelay_data() {
        QTest::addColumn<QString>("place");
        QTest::newRow("beside it") << "bin/elbridge.exe";
        QTest::newRow("installed") << "libexec/cvn-monitor/elbridge.exe";
        QTest::newRow("nowhere") << QString();
    }
    void elbridgeIsFoundBesideTheRelay() {
        QFETCH(QString, place);
        const QString relayCopy = tmp_.filePath(QStringLiteral("bin/cvn-echolink-bridge"));
        QVERIFY(QDir().mkpath(tmp_.filePath(QStringLiteral("bin"))));
        QVERIFY(QFile::copy(QStringLiteral(RELAY), relayCopy));
        if (!place.isEmpty()) {
            // fake-elbridge plays what the file holds, then EchoLink vanishes.
            const QString path = tmp_.filePath(place);
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(hello + portelState);
        }
        QProcess relay;
        relay.start(relayCopy, {"--socket", socketPath(), "--wine", FAKE_ELBRIDGE});
        QVERIFY(relay.waitForFinished(5000));
        const QString log = QString::fromLocal8Bit(relay.readAllStandardError());
        if (place.isEmpty()) {
            QCOMPARE(relay.exitCode(), 1);
            QVERIFY2(log.contains(QStringLiteral("elbridge.exe not found")), qPrintable(log));
            return;
        }
        QCOMPARE(relay.exitCode(), 3);
        QVERIFY2(log.contains(QStringLiteral("starting " FAKE_ELBRIDGE " ") +
                              QFileInfo(tmp_.filePath(place)).canonicalFilePath()),
                 qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("] listening on ")));
    }

    void aLiveBridgeIsLeftAlone() {
        SimProcess sim(socketPath());
        QVERIFY(sim.start());
        SimProcess relay(socketPath(), Peer::Relay);
        QVERIFY(relay.launch());
        relay.writeToHalf(hello + portelState);
        QCOMPARE(relay.waitForExit(5000), 1);
        QVERIFY(relay.stderrText().contains(QStringLiteral("another bridge is already listening")));
        QVERIFY(relay.stderrText().contains(QStringLiteral("ended with status 4")));
        auto link = connectEchoLinkBridge(socketPath());
        QCOMPARE(link->LocalStation().Callsign, QString());
    }

    // Figures for the documentation: start to listening, one line's way from
    // the half to a client's handler, the relay's memory.
    void figures() {
        SimProcess relay(socketPath(), Peer::Relay);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(relay.start());
        const qint64 startMs = clock.elapsed();

        Client client(socketPath());
        qint64 handledAt = -1;
        QEventLoop loop; // QTRY_* would add its own 10 ms naps to the figure
        QObject::connect(client.link.get(), &EchoLink::StationTextReceived, &loop, [&] {
            handledAt = clock.nsecsElapsed();
            loop.quit();
        });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        QList<qint64> micros;
        for (int i = 0; i < 200; ++i) {
            handledAt = -1;
            clock.restart();
            relay.writeToHalf(textEvent(QByteArray::number(i)));
            guard.start(5000);
            loop.exec();
            QVERIFY(handledAt >= 0);
            micros.append(handledAt / 1000);
        }
        std::sort(micros.begin(), micros.end());
        QFile status(QStringLiteral("/proc/%1/status").arg(relay.process().processId()));
        QVERIFY(status.open(QIODevice::ReadOnly));
        QString rss;
        for (const QByteArray& l : status.readAll().split('\n'))
            if (l.startsWith("VmRSS:"))
                rss = QString::fromLatin1(l.mid(6).trimmed());
        qInfo("relay: listening %lld ms after start; line to handler: median %lld us, 95%% %lld "
              "us, max %lld us; RSS %s",
              startMs, micros.at(micros.size() / 2), micros.at(micros.size() * 95 / 100),
              micros.last(), qPrintable(rss));
        QVERIFY(micros.at(micros.size() / 2) < 100000);
    }
};

QTEST_GUILESS_MAIN(TstBridgeRelay)
#include "tst_bridge_relay.moc"
