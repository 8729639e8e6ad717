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
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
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

// Connected, greeted, and then never reads a byte; -1 when the connect fails.
int idleClient(const QString& socketPath) {
    // The path is copied into sun_path as it is, with no terminating NUL beyond the zeroed rest of
    // addr; no byte is ever read, so the fd stays greeted-but-idle until the caller closes it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A field of /proc/PID/status, in kB.
qint64 statusKb(qint64 pid, const QByteArray& field) {
    // Returns -1 when the process is gone or /proc is unreadable; callers treat anything not above
    // zero as a failed reading.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l : status.readAll().split('\n'))
        if (l.startsWith(field + ':'))
            return l.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Busy for `us` microseconds: a handler slower than the relay.
void spin(int us) {
    QElapsedTimer t;
    t.start();
    // A busy wait rather than a sleep, so the handler really holds the event loop; 3000 us means
    // looping until 3,000,000 ns have passed.
    while (t.nsecsElapsed() < qint64(us) * 1000) {
    }
}

bool exists(const QString& path) {
    struct stat st {};
    // lstat, not stat: the socket file and the directory count as present even if they are
    // symlinks or sockets nobody listens on.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A client with the texts and events it got, in order.
struct Client {
    // Declared before recorder on purpose: members are built in declaration order, so recorder
    // receives the already connected link; swapping the two would hand it a null pointer.
    std::unique_ptr<EchoLink> link;
    EchoLinkRecorder recorder{link.get()};

    explicit Client(const QString& path)
        : link(connectEchoLinkBridge(path)) {}
    // True once a call on the link raises an automation error, which is how a dropped connection
    // shows through the client API.
    bool lost() {
        return errorOf([this] { link->Receiving(); }).has_value();
    }
};

} // namespace

class TstBridgeRelay : public QObject {
    Q_OBJECT

private:
    // Gives each test a fresh private directory whose socket path the relay must create; the tests
    // check that directory's mode and whether it exists.
    SocketFolder tmp_;
    QString dirPath() const { return tmp_.dirPath(); }
    QString socketPath() const { return tmp_.socketPath(); }

private slots:
    // QTest runs init before every test function and every data row, so no socket or directory
    // leaks from one case into the next.
    void init() { QVERIFY(tmp_.renew()); }

    void listensOnlyOnceTheStateIsWhole() {
        SimProcess relay(socketPath(), Peer::Relay);
        QVERIFY(relay.launch());
        // Only part of the state: receiving and connectionState arrive, but the relay must still
        // neither create the directory nor accept connections.
        relay.writeToHalf(hello +
                          R"({"type":"state","receiving":true,"connectionState":1})"
                          "\n" +
                          marker("1"));
        QVERIFY(relay.waitForStderr(QStringLiteral("# mark 1"), 5000));
        QVERIFY(!exists(dirPath()));
        // With nothing listening, connecting fails with ComponenteNonCreato, the same error a
        // client sees when no bridge runs at all.
        QCOMPARE(errorOf([&] { connectEchoLinkBridge(socketPath()); }),
                 std::optional<qint32>(ErroreAutomazione::ComponenteNonCreato));

        // Events before the state reach nobody; the state may come in pieces.
        relay.writeToHalf(textEvent("too early") +
                          R"({"type":"state","connections":["*PORTEL*"]})"
                          "\n" +
                          marker("2"));
        QVERIFY(relay.waitForStderr(QStringLiteral("# mark 2"), 5000));
        QVERIFY(!exists(socketPath()));

        // The last missing piece, localCallsign, completes the state; only now may the relay
        // create the 0700 directory and the 0600 socket.
        relay.writeToHalf(R"({"type":"state","localCallsign":"QQ0DEM"})"
                          "\n");
        QVERIFY(relay.waitForListening(5000));
        struct stat st {};
        QVERIFY(::lstat(QFile::encodeName(dirPath()).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        QVERIFY(::lstat(QFile::encodeName(socketPath()).constData(), &st) == 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(st.st_mode & 07777, mode_t(0600));

        // The client's first answers must come from the state merged from all three pieces, and
        // the text event sent before the state must never reach it.
        Client client(socketPath());
        QCOMPARE(client.link->Receiving(), true);
        QCOMPARE(client.link->ConnectionState(), 1);
        QVERIFY(client.link->IsConnectedTo(QStringLiteral("*PORTEL*")));
        QCOMPARE(client.link->LocalStation().Callsign, QStringLiteral("QQ0DEM"));
        QTest::qWait(100);
        QVERIFY(client.recorder.log.isEmpty());
    }

    // Each row gives what the half writes, extra relay arguments, the relay's expected exit code
    // and a phrase its log must hold; a half that dies before the state gives 2, a protocol or
    // start failure gives 1.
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
        // The half ends with its own status 3 here, yet the relay exits 2, because the state was
        // never whole and nobody was ever served.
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
        // Nothing is written: the relay fails before any half exists because the given wine path
        // cannot be started.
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
        // In every row the relay must end without ever having listened, and leave no directory
        // behind.
        QVERIFY(!relay.stderrText().contains(QStringLiteral("listening on")));
        QVERIFY(!exists(dirPath()));
    }

    // However the half ends once clients are served, the relay exits 3; the column only changes
    // what the log must say, including a clean status 0 that came without a Closing event.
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
        // An empty order means the half's output is closed rather than told to exit, which the
        // relay must treat like the half vanishing.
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
            // After the drop every call fails with ServerNonDisponibile, not ComponenteNonCreato,
            // since the client did connect before.
            QCOMPARE(errorOf([&] { c->link->ConnectionState(); }),
                     std::optional<qint32>(ErroreAutomazione::ServerNonDisponibile));
        }
    }

    // A Closing event followed by status 0 is the orderly end: the relay keeps serving the
    // connected client, refuses new ones, and exits 0 only after the last client disconnects.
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
        // waitForExit(500) must give -1: the relay is expected to still be running, held open by
        // the one connected client.
        QCOMPARE(relay.waitForExit(500), -1);

        QElapsedTimer clock;
        clock.start();
        client.link.reset();
        QCOMPARE(relay.waitForExit(5000), 0);
        // Releasing the link must end the relay promptly; under one second of wall clock, measured
        // from the reset.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(relay.stderrText().contains(QStringLiteral("the last client has let go")));
        QVERIFY(!exists(socketPath()));
    }

    void lateClientGetsTheMergedState() {
        SimProcess relay(socketPath(), Peer::Relay);
        QVERIFY(relay.start());
        Client first(socketPath());
        const QByteArray overlong = textEvent(QByteArray(70000, 'x'));
        // A merge of valid pieces, one ending in CRLF, followed by refused lines; a refused line
        // is dropped whole, so its valid-looking fields (receiving:false, connectionState:0) must
        // not leak into the state.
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
        // The exact count matters: a junk line accepted by mistake, or logged twice, changes it.
        QCOMPARE(relay.stderrText().count(QStringLiteral("ignored a line from elbridge")), 8);
        QVERIFY(relay.stderrText().contains(QStringLiteral("longer than 65536 bytes")));

        // Of all the events written, only the one after the junk reaches the client; the
        // 70000-byte text, over the 65536-byte limit, is dropped.
        QTRY_COMPARE_WITH_TIMEOUT(first.recorder.log, QStringList{"text after the junk"}, 5000);
        // Connecting only now, the late client must get the same merged state as the first one
        // instead of a replay of the events.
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
        // The recorder shows receiving=0 alongside the RX event, so the state line written before
        // it was applied first, in the order written.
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
        // The 3 ms pause per line keeps the pace within what the reading client can follow, so
        // only the idle socket falls behind.
        std::thread writer([&relay] {
            const QByteArray padding(64000, 'x');
            for (int i = 0; i < lines; ++i) {
                relay.writeToHalf(textEvent(QByteArray::number(i) + ' ' + padding));
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
        QEventLoop loop;
        // Quits as soon as the reader has all 300 lines; the 40 s single shot only bounds the test
        // if lines go missing.
        QObject::connect(reader.link.get(), &EchoLink::StationTextReceived, &loop, [&] {
            if (reader.recorder.log.size() == lines)
                loop.quit();
        });
        // The one that does not read holds the others back for 10 s before it is dropped.
        QTimer::singleShot(40000, &loop, &QEventLoop::quit);
        loop.exec();
        writer.join();
        QCOMPARE(reader.recorder.log.size(), lines);
        QVERIFY(reader.recorder.log.last().startsWith(QStringLiteral("text %1 ").arg(lines - 1)));
        // The relay must have logged giving up on the idle socket while the reading client stays
        // connected.
        QVERIFY(relay.waitForStderr(QStringLiteral("a client has not read"), 5000));
        QVERIFY(!reader.lost());
        ::close(stuck);
    }

    // The Windows half writing as fast as it can: 60 KB station texts, or RX
    // lines. Clients that never read must not make the relay grow with their
    // number, and the reading client, slower than the flood, is never dropped:
    // the relay makes the half wait instead. CVN_FLOOD_MS lengthens the flood
    // for a figure (60000: one minute).
    void aFloodDropsNoReaderAndBoundsMemory_data() {
        // Per row: how many connected clients never read, whether the flood is 60 KB texts or
        // batches of RX lines, and how long the reader's handler spins per event in microseconds.
        QTest::addColumn<int>("idle");
        QTest::addColumn<bool>("texts");
        QTest::addColumn<int>("handlerUs");
        QTest::newRow("a slow reader alone, 60 KB texts") << 0 << true << 3000;
        QTest::newRow("a slow reader alone, RX lines") << 0 << false << 40;
        QTest::newRow("60 idle clients, 60 KB texts") << 60 << true << 3000;
        QTest::newRow("300 idle clients, 60 KB texts") << 300 << true << 3000;
        QTest::newRow("300 idle clients, RX lines") << 300 << false << 10;
    }
    void aFloodDropsNoReaderAndBoundsMemory() {
        QFETCH(int, idle);
        QFETCH(bool, texts);
        QFETCH(int, handlerUs);
        // 3000 ms of flood unless CVN_FLOOD_MS asks for another length.
        const int floodMs = qEnvironmentVariableIsSet("CVN_FLOOD_MS")
                                ? qEnvironmentVariableIntValue("CVN_FLOOD_MS")
                                : 3000;
        SimProcess relay(socketPath(), Peer::Relay);
        QVERIFY(relay.start());
        std::vector<int> idlers;
        // The idle fds are closed on every way out, including a failed QVERIFY, which returns from
        // the function early.
        const auto closeIdlers = qScopeGuard([&idlers] {
            for (const int fd : idlers)
                ::close(fd);
        });
        for (int i = 0; i < idle; ++i) {
            idlers.push_back(idleClient(socketPath()));
            QVERIFY(idlers.back() >= 0);
        }
        // The reader's handlers run on this thread, so spin() slows the reading itself; got counts
        // each delivered text or RX.
        auto reader = connectEchoLinkBridge(socketPath());
        qint64 got = 0;
        QObject::connect(reader.get(), &EchoLink::StationTextReceived, reader.get(),
                         [&](const QString&) {
                             spin(handlerUs);
                             ++got;
                         });
        QObject::connect(reader.get(), &EchoLink::RX, reader.get(), [&](bool) {
            spin(handlerUs);
            ++got;
        });

        std::atomic<qint64> written{0};
        std::atomic<bool> writing{true};
        QElapsedTimer clock;
        clock.start();
        std::thread writer([&] {
            const QByteArray text = textEvent(QByteArray(60000, 'x'));
            QByteArray rx;
            // One batch of 1000 lines alternating on and off, starting with on since i=0 is even;
            // each write counts 1000 toward written.
            for (int i = 0; i < 1000; ++i)
                rx += i % 2 ? R"({"type":"event","event":"RX","on":false})"
                              "\n"
                            : R"({"type":"event","event":"RX","on":true})"
                              "\n";
            while (clock.elapsed() < floodMs) {
                relay.writeToHalf(texts ? text : rx);
                written += texts ? 1 : 1000;
            }
            writing = false;
        });
        QEventLoop loop;
        QTimer check;
        // Every 50 ms: done once the writer has stopped and the reader has every line written, or
        // at once if the reader was dropped; the single shot allows a minute beyond the flood.
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if ((!writing && got == written) || errorOf([&] { reader->Receiving(); }))
                loop.quit();
        });
        check.start(50);
        QTimer::singleShot(floodMs + 60000, &loop, &QEventLoop::quit);
        loop.exec();
        const qint64 tookMs = clock.elapsed();
        // Still writing after the loop means the writer is blocked on the FIFO; the FIFO's path is
        // the argument after --elbridge.
        if (writing) {
            // The relay stopped reading for good: empty the FIFO so that the
            // writer can end, and fail below.
            const QStringList args = relay.process().arguments();
            const QByteArray fifo = QFile::encodeName(args.value(args.indexOf("--elbridge") + 1));
            const int fd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            char buf[65536];
            // Non-blocking reads until the writer notices the time is up; an empty read just
            // sleeps 1 ms and tries again.
            while (writing)
                if (::read(fd, buf, sizeof buf) <= 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ::close(fd);
        }
        writer.join();
        // VmHWM is the relay's peak resident size in kB, read before the SimProcess is destroyed.
        const qint64 peakKb = statusKb(relay.process().processId(), "VmHWM");
        const qsizetype dropped = relay.stderrText().count(QStringLiteral("dropped"));
        qInfo("%d idle clients, %s for %d ms: %lld lines in %lld ms, all read by the reader: %s; "
              "%lld clients dropped; relay peak %lld kB",
              idle, texts ? "60 KB texts" : "RX lines", floodMs, qint64(written), tookMs,
              got == written ? "yes" : "no", qint64(dropped), peakKb);
        QVERIFY2(!errorOf([&] { reader->Receiving(); }), qPrintable(relay.stderrText()));
        QCOMPARE(got, qint64(written));
        // Each "dropped" in the log may only be an idle client; more than idle means the reader
        // was dropped too.
        QVERIFY(dropped <= idle);
        // Peak memory must stay under 256 * 1024 kB, i.e. 256 MiB, whatever the number of idle
        // clients.
        QVERIFY2(peakKb > 0 && peakKb < 256 * 1024, qPrintable(QString::number(peakKb)));
    }

    // A raw control byte inside a JSON string makes the line invalid JSON,
    // whatever a lenient parser makes of it; the log shows such bytes escaped,
    // with or without -v, and a NUL cuts nothing.
    void rawControlBytesNeverPassOn_data() {
        QTest::addColumn<QStringList>("extraArgs");
        QTest::newRow("quiet") << QStringList{};
        QTest::newRow("verbose") << QStringList{"-v"};
    }
    void rawControlBytesNeverPassOn() {
        QFETCH(QStringList, extraArgs);
        SimProcess relay(socketPath(), Peer::Relay);
        QVERIFY(relay.start(extraArgs));
        Client client(socketPath());
        // Five lines carry a raw control byte inside or between JSON tokens (NUL, BEL, ESC, tab
        // and a stray ESC between keys) and must all be refused; the order line holds raw bytes
        // only to test the log's escaping.
        relay.writeToHalf(textEvent(QByteArray("nul ") + '\0' + " inside") + textEvent("bell \a") +
                          textEvent("title \x1b]0;owned\a") + textEvent("tab \t") +
                          QByteArray("{\"type\":\"event\",\x1b\"event\":\"RX\",\"on\":true}\n") +
                          QByteArray("\x01say elbridge: raw \x1b[2J\a and ") + '\0' + " on\n" +
                          textEvent(R"(escaped \u001b and \u0000 pass)") + marker("end"));
        QVERIFY(relay.waitForStderr(QStringLiteral("# mark end"), 5000));
        QTRY_COMPARE_WITH_TIMEOUT(client.recorder.log,
                                  QStringList{QStringLiteral("text escaped \x1b and ") + QChar(0) +
                                              QStringLiteral(" pass")},
                                  5000);
        const QString log = relay.stderrText();
        // Five refusals, one per raw-control line, in both the quiet and the verbose run.
        QCOMPARE(log.count(QStringLiteral("(a raw control character)")), 5);
        QVERIFY2(log.contains(QStringLiteral(R"(nul \x00 inside)")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral(R"(title \x1b]0;owned\x07)")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("elbridge: raw \\x1b[2J\\x07 and \\x00 on\n")),
                 qPrintable(log));
        // No character below 0x20 other than a newline may reach the log, so nothing written by
        // the half can act on a terminal.
        for (const QChar c : log)
            QVERIFY2(c == QLatin1Char('\n') || c.unicode() >= 0x20, qPrintable(log));
    }

    // The relay's own limit for a Windows half that never brings EchoLink's
    // state: it ends the half and exits 2, socket never made.
    void aHalfThatNeverGetsThereIsEnded_data() {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QString>("childEnd");
        // The half's own end: status 4 when it stops as asked, "killed" when it ignores its input
        // and must be killed.
        QTest::newRow("silent") << QByteArray() << "ended with status 4";
        QTest::newRow("greets, never a state") << hello << "ended with status 4";
        QTest::newRow("only junk")
            << QByteArray("Wine says hello\nand more\n") << "ended with status 4";
        QTest::newRow("silent, not listening to its input") << QByteArray("\x01"
                                                                          "deaf\n")
                                                            << "killed";
    }
    void aHalfThatNeverGetsThereIsEnded() {
        QFETCH(QByteArray, written);
        QFETCH(QString, childEnd);
        SimProcess relay(socketPath(), Peer::Relay);
        QElapsedTimer clock;
        clock.start();
        // --start-limit 1 shortens the wait for the state to one second; 6000 ms leaves room for a
        // half that has to be killed.
        QVERIFY(relay.launch({"--start-limit", "1"}));
        relay.writeToHalf(written);
        QCOMPARE(relay.waitForExit(6000), 2);
        const qint64 ms = clock.elapsed();
        // The relay may not give up before its limit: at least 1000 ms must pass between launch
        // and exit.
        QVERIFY2(ms >= 1000, qPrintable(QString::number(ms)));
        const QString log = relay.stderrText();
        QVERIFY2(log.contains(QStringLiteral("has not brought EchoLink's state within 1 s")),
                 qPrintable(log));
        QVERIFY2(log.contains(childEnd), qPrintable(log));
        QVERIFY(!exists(dirPath()));
    }

    // Wine or a library may write on standard output before elbridge.exe
    // does: lines that are no message are noted and skipped; the first
    // message must be the greeting.
    void junkBeforeTheGreetingIsSkipped() {
        SimProcess relay(socketPath(), Peer::Relay);
        QVERIFY(relay.launch());
        relay.writeToHalf("fixme:ole:something\n\n[1, 2]\n{\"no\":\"type\"}\n" + hello +
                          portelState);
        QVERIFY(relay.waitForListening(5000));
        QCOMPARE(relay.stderrText().count(QStringLiteral("ignored a line from elbridge")), 3);
        Client client(socketPath());
        QVERIFY(client.link->IsConnectedTo(QStringLiteral("*PORTEL*")));
    }

    // The names the build was configured with reach the Windows half, which
    // otherwise asks EchoLink about its own built-in list.
    void theHalfIsToldTheConferences() {
        SimProcess relay(socketPath(), Peer::Relay);
        QVERIFY(relay.launch());
        // Asks fake-elbridge to echo its arguments to stderr, so the test sees what the relay
        // passed to the half.
        relay.writeToHalf("\x01"
                          "args\n");
        QVERIFY(relay.waitForStderr(QStringLiteral("fake-elbridge: args"), 5000));
        // CONFERENCES is a compile-time string literal; the trailing newline in the check makes
        // sure nothing follows the list.
        const QString expected = QStringLiteral("fake-elbridge: args --conferences " CONFERENCES);
        QVERIFY2(relay.stderrText().contains(expected + '\n'), qPrintable(relay.stderrText()));
    }

    // The relay's notes are Qt's logging category cvn.relay: its steps at
    // info, what -v adds at debug; QT_LOGGING_RULES wins over -v.
    void loggingRulesReachTheRelay_data() {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QStringList>("extraArgs");
        QTest::addColumn<bool>("steps");
        QTest::addColumn<bool>("lines");
        QTest::newRow("default") << QString() << QStringList{} << true << false;
        QTest::newRow("-v") << QString() << QStringList{"-v"} << true << true;
        QTest::newRow("debug by rule") << "cvn.relay.debug=true" << QStringList{} << true << true;
        QTest::newRow("off by rule, despite -v")
            << "cvn.relay.info=false;cvn.relay.debug=false" << QStringList{"-v"} << false << false;
    }
    void loggingRulesReachTheRelay() {
        QFETCH(QString, rules);
        QFETCH(QStringList, extraArgs);
        QFETCH(bool, steps);
        QFETCH(bool, lines);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The runner's own QT_LOGGING_RULES is removed first, so that only the row's rule, if any,
        // reaches the relay.
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        if (!rules.isEmpty())
            env.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
        SimProcess relay(socketPath(), Peer::Relay);
        relay.process().setProcessEnvironment(env);
        QVERIFY(relay.launch(extraArgs));
        relay.writeToHalf(hello + portelState);
        QTRY_VERIFY_WITH_TIMEOUT(exists(socketPath()), 5000);
        // The text event is a line from the half that only debug output echoes; the "done" line
        // marks that it has been handled.
        relay.writeToHalf(textEvent("seen") + "\x01say fake-elbridge: done\n");
        QVERIFY(relay.waitForStderr(QStringLiteral("fake-elbridge: done"), 5000));
        // A short wait lets any relay output still in flight after the marker reach stderrText.
        QTest::qWait(200);
        const QString log = relay.stderrText();
        // steps expects the info-level output (the prefixed lines, including "listening on");
        // lines expects the debug echo of the half's lines.
        QCOMPARE(log.contains(QStringLiteral("cvn-echolink-bridge: [   0.")), steps);
        QCOMPARE(log.contains(QStringLiteral("] listening on ")), steps);
        QCOMPARE(log.contains(QStringLiteral("] elbridge: {\"type\":\"event\"")), lines);
    }

    void signalsStopTheHalf_data() {
        QTest::addColumn<int>("signo");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<bool>("deaf");
        QTest::addColumn<QString>("childEnd");
        // The relay exits 0 on SIGTERM or SIGINT, before or after the state; a deaf half takes at
        // least 1.9 s because it must be killed, and a listening one ends in under 1.5 s.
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
        // The deaf order comes first, so the half already ignores its input when the signal
        // arrives; the marker shows both lines were read.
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
        // Even when stopped by a signal, the relay removes the socket and drops the connected
        // client.
        QVERIFY(!exists(socketPath()));
        if (client)
            QTRY_VERIFY_WITH_TIMEOUT(client->lost(), 5000);
    }

    void theHalfGetsWinesEnvironment_data() {
        QTest::addColumn<QStringList>("set");
        QTest::addColumn<QStringList>("expected");
        // With WINEPREFIX unset or empty the half gets @HOME@/.wine, replaced below by the test's
        // own HOME; WINEDEBUG and WINEDLLOVERRIDES get defaults too.
        QTest::newRow("nothing set") << QStringList{}
                                     << QStringList{"WINEPREFIX=@HOME@/.wine", "WINEDEBUG=-all",
                                                    "WINEDLLOVERRIDES=mscoree,mshtml="};
        QTest::newRow("empty prefix") << QStringList{"WINEPREFIX="}
                                      << QStringList{"WINEPREFIX=@HOME@/.wine", "WINEDEBUG=-all",
                                                     "WINEDLLOVERRIDES=mscoree,mshtml="};
        // Values set by the user pass through unchanged, including a space in the prefix.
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
        // An empty wine means no --wine argument, so the relay must take CVN_WINE from the
        // environment.
        relay.setWine(QString());
        relay.process().setProcessEnvironment(env);
        QVERIFY(relay.launch());
        relay.writeToHalf("\x01"
                          "env WINEPREFIX\n\x01"
                          "env WINEDEBUG\n\x01"
                          "env WINEDLLOVERRIDES\n");
        // WINEDLLOVERRIDES is asked for last, so seeing its answer means the other two have been
        // echoed already.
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
        // A copy of the relay in a fresh bin directory, so elbridge.exe can only be found relative
        // to that copy.
        const QString relayCopy = tmp_.filePath(QStringLiteral("bin/cvn-echolink-bridge"));
        QVERIFY(QDir().mkpath(tmp_.filePath(QStringLiteral("bin"))));
        QVERIFY(QFile::copy(QStringLiteral(RELAY), relayCopy));
        if (!place.isEmpty()) {
            // fake-elbridge plays what the file holds, then EchoLink vanishes.
            const QString path = tmp_.filePath(place);
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The state makes the relay listen; fake-elbridge then ends as EchoLink vanishing, so
            // the relay exits 3 rather than running on.
            file.write(hello + portelState);
        }
        QProcess relay;
        relay.start(relayCopy, {"--socket", socketPath(), "--wine", FAKE_ELBRIDGE});
        QVERIFY(relay.waitForFinished(5000));
        const QString log = QString::fromLocal8Bit(relay.readAllStandardError());
        if (place.isEmpty()) {
            // With no elbridge.exe in either place the relay exits 1 before starting any half.
            QCOMPARE(relay.exitCode(), 1);
            QVERIFY2(log.contains(QStringLiteral("elbridge.exe not found")), qPrintable(log));
            return;
        }
        QCOMPARE(relay.exitCode(), 3);
        // The log must name the resolved canonical path of the elbridge.exe that was found.
        QVERIFY2(log.contains(QStringLiteral("starting " FAKE_ELBRIDGE " ") +
                              QFileInfo(tmp_.filePath(place)).canonicalFilePath()),
                 qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("] listening on ")));
    }

    void aLiveBridgeIsLeftAlone() {
        // A bridge already serving the socket path: the relay reaches a whole state, finds the
        // socket alive, stops its half and exits 1.
        SimProcess sim(socketPath());
        QVERIFY(sim.start());
        SimProcess relay(socketPath(), Peer::Relay);
        QVERIFY(relay.launch());
        relay.writeToHalf(hello + portelState);
        QCOMPARE(relay.waitForExit(5000), 1);
        QVERIFY(relay.stderrText().contains(QStringLiteral("another bridge is already listening")));
        QVERIFY(relay.stderrText().contains(QStringLiteral("ended with status 4")));
        // The socket must still lead to the first bridge, so the relay neither removed nor
        // replaced it.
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
        // A bare event loop times each line exactly; the guard timer keeps a lost line from
        // hanging the test.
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
            // The clock restarts before each write, so handledAt is that line's trip from write to
            // handler in ns, stored in microseconds.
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
        // The only check: the median trip must stay under 100000 us, one tenth of a second; the
        // rest is printed only.
        QVERIFY(micros.at(micros.size() / 2) < 100000);
    }
};

QTEST_GUILESS_MAIN(TstBridgeRelay)
#include "tst_bridge_relay.moc"
