// The client against a bridge played by the test itself, byte by byte: what
// a real bridge might get wrong, and what the client must survive. The same
// bytes also go the long way, written by the relay's Windows half: what the
// relay passes on must leave the client just as well off.

#include "bridgelines.h"
#include "echolink/bridge/bridgeclient.h"
#include "echolink/bridge/bridgeprotocol.h"
#include "echolinkrecorder.h"
#include "simprocess.h"
#include "socketfolder.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Tests the bridge client against a peer the test plays itself, with each test run once per global
// Route row: directly on a Unix socket, or with the same bytes written into the relay's simulated
// Windows half. FakePeer owns either the listening socket and its acceptor thread or a SimProcess,
// and each of its methods first joins any pending thread before touching the connection.
// startSession builds a FakePeer, then calls connectEchoLinkBridge, then attaches an
// EchoLinkRecorder, so recording begins only once creation has returned. Tests then write lines
// and check the recorder log or the link's accessors, mostly with QTRY macros, since delivery
// happens in the event loop. Tests that rely on what only the direct route can show skip
// themselves on the relay route.
enum class Route { Direct, Relay };
Q_DECLARE_METATYPE(Route)

using namespace BridgeLines;

namespace {

// A listening socket whose single connection gets `greeting` as soon as it
// is accepted; the client connects from inside its constructor, so the
// accept runs on a thread. Later bytes are written from the test's thread.
// Through the relay, the bytes are what its Windows half writes instead, and
// the relay listens once they hold a full state.
class FakePeer {
public:
    FakePeer(const QString& path, QByteArray greeting, Route route = Route::Direct) {
        // In relay mode the greeting goes to the half before waiting, since the relay only starts
        // listening after it has seen a full state; without that wait the client's connect could
        // find no socket.
        if (route == Route::Relay) {
            relay_ = std::make_unique<SimProcess>(path, Peer::Relay);
            ok_ = relay_->launch();
            relay_->writeToHalf(greeting);
            ok_ = ok_ && relay_->waitForListening();
            return;
        }
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        // The path is copied without its terminator; the zero-initialised addr supplies it.
        std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
        // Short-circuiting means bind and listen run only on a valid descriptor; any failure
        // leaves ok_ false and no acceptor thread.
        ok_ = listenFd_ >= 0 &&
              ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(listenFd_, 4) == 0;
        if (!ok_)
            return;
        // The greeting is captured by value because the constructor returns before the thread uses
        // it.
        acceptor_ = std::thread([this, greeting] {
            pollfd pfd{listenFd_, POLLIN, 0};
            // Waits at most 5 s for the client; if none comes, fd_ stays -1.
            if (::poll(&pfd, 1, 5000) != 1)
                return;
            fd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            // An empty greeting means the connection is accepted but nothing is sent, which the
            // "says nothing" and "hangs up at once" rows rely on.
            if (fd_ >= 0 && !greeting.isEmpty())
                writeAll(fd_, greeting);
        });
    }
    ~FakePeer() {
        // Joining first keeps the threads from using fd_ or listenFd_ after they are closed.
        settle();
        if (fd_ >= 0)
            ::close(fd_);
        if (listenFd_ >= 0)
            ::close(listenFd_);
    }

    bool ok() const { return ok_; }

    // After the client's creation: the greeting has gone out.
    void write(const QByteArray& bytes) {
        // Joining the acceptor makes fd_ valid and the greeting already sent, so later bytes
        // always follow it; this blocks until the client has connected or the 5 s poll ran out.
        settle();
        if (relay_)
            relay_->writeToHalf(bytes);
        else
            writeAll(fd_, bytes);
    }
    // For more than the socket buffer holds: the client reads on this
    // thread, so the writing must happen on another.
    void writeInPieces(const QByteArray& bytes, int pieces) {
        settle();
        writer_ = std::thread([this, bytes, pieces] {
            // The +1 keeps the step at least 1 and the count at most `pieces`: 100 bytes in 7
            // pieces gives step 15, chunks starting at 0, 15, … 90, the last one 10 bytes.
            const qsizetype step = bytes.size() / pieces + 1;
            for (qsizetype at = 0; at < bytes.size(); at += step) {
                if (relay_)
                    relay_->writeToHalf(bytes.mid(at, step));
                else
                    writeAll(fd_, bytes.mid(at, step));
                ::usleep(1000);
            }
        });
    }
    void close() {
        settle();
        if (relay_)
            relay_->closeHalf(); // EchoLink vanishes: the relay hangs up
        else
            ::close(fd_);
        // Reset so the destructor does not close the same descriptor a second time.
        fd_ = -1;
    }
    // The first line the client sent.
    QByteArray readLine() {
        settle();
        QByteArray got;
        char c = 0;
        pollfd pfd{fd_, POLLIN, 0};
        // Reads one byte at a time so nothing past the newline is consumed; it stops on newline,
        // end of file, a read error or 2 s of silence, and the newline is not kept.
        while (::poll(&pfd, 1, 2000) == 1 && ::read(fd_, &c, 1) == 1 && c != '\n')
            got += c;
        return got;
    }

private:
    void settle() {
        if (acceptor_.joinable())
            acceptor_.join();
        if (writer_.joinable())
            writer_.join();
    }
    // Loops because send may take only part of the buffer; MSG_NOSIGNAL makes a write to a hung-up
    // client fail with an error instead of raising SIGPIPE, and any failure ends the write
    // silently.
    static void writeAll(int fd, const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += n;
        }
    }

    // When set, every write and close goes to the relay half instead of fd_.
    std::unique_ptr<SimProcess> relay_;
    int listenFd_ = -1;
    // Set by the acceptor thread; other methods read it only after settle() has joined that
    // thread.
    int fd_ = -1;
    bool ok_ = false;
    std::thread acceptor_;
    std::thread writer_;
};

// What a failed creation reported, and how long after the call started.
struct Refusal {
    qint32 number = 0;
    QString description;
    qint64 ms = 0;
};

// Times one creation; if nothing is thrown the link is dropped at once and number 0 with an empty
// description comes back, so the callers' comparison with ComponenteNonCreato fails.
Refusal createExpectingFailure(const QString& path) {
    QElapsedTimer clock;
    clock.start();
    try {
        connectEchoLinkBridge(path);
    } catch (const AutomationError& e) {
        return {e.number(), e.description(), clock.elapsed()};
    }
    return {0, QString(), clock.elapsed()};
}

} // namespace

class TstBridgePeer : public QObject {
    Q_OBJECT

private:
    // init() renews this before every test, and path() names the socket inside it.
    SocketFolder tmp_;
    QString path() const { return tmp_.filePath(QStringLiteral("echolink.sock")); }
    static Route route() {
        // Reads the Route of the global row from initTestCase_data that is running now.
        QFETCH_GLOBAL(Route, route);
        return route;
    }

    // A client past its start, with every signal it gave recorded.
    struct Session {
        std::unique_ptr<FakePeer> peer;
        std::unique_ptr<EchoLink> link;
        std::unique_ptr<EchoLinkRecorder> recorder;
    };
    std::unique_ptr<Session> startSession(const QByteArray& greeting = hello + portelState) {
        auto s = std::make_unique<Session>();
        s->peer = std::make_unique<FakePeer>(path(), greeting, route());
        // A null session makes the caller's QVERIFY(s) fail instead of a later dereference
        // crashing.
        if (!s->peer->ok())
            return nullptr;
        s->link = connectEchoLinkBridge(path());
        // Attached only after creation has returned, so the log holds just what the link emitted
        // afterwards.
        s->recorder = std::make_unique<EchoLinkRecorder>(s->link.get());
        return s;
    }

private slots:
    void initTestCase_data() {
        // Every test slot runs once per row here.
        QTest::addColumn<Route>("route");
        QTest::newRow("direct") << Route::Direct;
        QTest::newRow("through the relay") << Route::Relay;
    }

    void init() { QVERIFY(tmp_.renew()); }

    void defaultSocketPath_data() {
        QTest::addColumn<QByteArray>("runtimeDir");
        QTest::addColumn<QString>("expected");
        const QString fallback =
            QStringLiteral("/tmp/cvn-monitor-%1/echolink.sock").arg(::geteuid());
        QTest::newRow("XDG_RUNTIME_DIR set")
            << QByteArray("/run/user/1000") << "/run/user/1000/cvn-monitor/echolink.sock";
        // An empty variable must give the same path as an unset one.
        QTest::newRow("XDG_RUNTIME_DIR empty") << QByteArray("") << fallback;
        QTest::newRow("XDG_RUNTIME_DIR unset") << QByteArray() << fallback;
    }
    void defaultSocketPath() {
        if (route() == Route::Relay)
            QSKIP("no bridge involved");
        QFETCH(QByteArray, runtimeDir);
        QFETCH(QString, expected);
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        // qgetenv returns empty both for unset and for set-but-empty, so whether it was set is
        // asked separately in order to restore it exactly.
        const bool wasSet = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        // A null array (the "unset" row) is told apart from an empty one (the "empty" row) here.
        if (runtimeDir.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", runtimeDir);
        const QString got = defaultBridgeSocketPath();
        // The environment is restored before the comparison because a failing QCOMPARE returns
        // from the function at once.
        if (wasSet)
            qputenv("XDG_RUNTIME_DIR", saved);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(got, expected);
    }

    void startWithoutStateTimesOut_data() {
        QTest::addColumn<QByteArray>("greeting");
        QTest::newRow("says nothing") << QByteArray();
        QTest::newRow("hello only") << hello;
        QTest::newRow("hello and events, no state")
            << hello + R"({"type":"event","event":"RX","on":true})"
                       "\n";
        QTest::newRow("state without hello") << portelState;
        QTest::newRow("hello without a protocol number")
            << QByteArray(R"({"type":"hello","protocol":"1"})"
                          "\n") +
                   portelState;
        // A state without its newline is not yet a line.
        QTest::newRow("half a line") << hello + portelState.left(20);
    }
    void startWithoutStateTimesOut() {
        if (route() == Route::Relay)
            QSKIP("the relay listens only once it has the state");
        QFETCH(QByteArray, greeting);
        FakePeer peer(path(), greeting);
        QVERIFY(peer.ok());
        const Refusal r = createExpectingFailure(path());
        QCOMPARE(r.number, ErroreAutomazione::ComponenteNonCreato);
        QVERIFY2(r.description.contains(QStringLiteral("entro 2 secondi")),
                 qPrintable(r.description));
        // The 2 s limit in the message must be the one actually waited for: 1900 to 4000 ms allows
        // for scheduling.
        QVERIFY2(r.ms >= 1900 && r.ms < 4000, qPrintable(QString::number(r.ms)));
    }

    void startRefusedAtOnce_data() {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<bool>("closeAfter");
        QTest::addColumn<QString>("reason");
        QTest::newRow("newer major version")
            << QByteArray(R"({"type":"hello","protocol":2,"revision":0})"
                          "\n") +
                   portelState
            << false << "versione 2 del protocollo";
        // A version mismatch in either direction refuses the start, naming the version the peer
        // sent.
        QTest::newRow("older major version") << QByteArray(R"({"type":"hello","protocol":0})"
                                                           "\n") +
                                                    portelState
                                             << false << "versione 0 del protocollo";
        QTest::newRow("peer hangs up after hello") << hello << true << "ha chiuso la connessione";
        QTest::newRow("peer hangs up at once")
            << QByteArray() << true << "ha chiuso la connessione";
    }
    void startRefusedAtOnce() {
        if (route() == Route::Relay)
            QSKIP("the relay answers with its own greeting");
        QFETCH(QByteArray, greeting);
        QFETCH(bool, closeAfter);
        QFETCH(QString, reason);
        // Hanging up is the peer's own thread's business: arrange it up front.
        FakePeer peer(path(), greeting);
        QVERIFY(peer.ok());
        std::thread closer;
        if (closeAfter)
            closer = std::thread([&peer] { peer.close(); });
        const Refusal r = createExpectingFailure(path());
        if (closer.joinable())
            closer.join();
        QCOMPARE(r.number, ErroreAutomazione::ComponenteNonCreato);
        QVERIFY2(r.description.contains(reason), qPrintable(r.description));
        // Well below the 2 s timeout, so the refusal came from the version or the hang-up and not
        // from waiting.
        QVERIFY2(r.ms < 1500, qPrintable(QString::number(r.ms)));
    }

    void clientGreetsTheBridge() {
        if (route() == Route::Relay)
            QSKIP("the Windows half never hears from clients");
        auto s = startSession();
        QVERIFY(s);
        // The client's first line, parsed as JSON; a bad line gives an empty object and the
        // comparisons below fail.
        const QJsonObject hello = QJsonDocument::fromJson(s->peer->readLine()).object();
        QCOMPARE(hello.value("type").toString(), QStringLiteral("hello"));
        QCOMPARE(hello.value("protocol").toInt(), EchoLinkBridge::ProtocolMajor);
        QCOMPARE(hello.value("client").toString(), QStringLiteral("cvn-monitor"));
    }

    void linesAroundTheFirstStateAreSortedOut() {
        if (route() == Route::Relay)
            QSKIP("the relay listens only once it has the state");
        // Events before the first state have no state to go with and are
        // dropped; those that came with it reach handlers connected after creation.
        auto s =
            startSession(hello + textEvent("too early") + portelState + textEvent("with state") +
                         R"({"type":"event","event":"RX","on":true})"
                         "\n");
        QVERIFY(s);
        QCOMPARE(s->link->LocalStation().Callsign, QStringLiteral("QQ0DEM"));
        QCOMPARE(s->link->ConnectionState(), 1);
        QVERIFY(s->link->IsConnectedTo(QStringLiteral("*PORTEL*")));
        // Right after creation nothing has been emitted yet; the events that came with the first
        // state follow from the event loop.
        QVERIFY(s->recorder->log.isEmpty());
        // "too early" preceded the state and is dropped; the RX event reports receiving=0 because
        // the state it came with had receiving false.
        QTRY_COMPARE(s->recorder->log, (QStringList{"text with state", "RX 1 receiving=0"}));
    }

    void operationsNeverWaitOnASilentBridge() {
        auto s = startSession();
        QVERIFY(s);
        QElapsedTimer clock;
        clock.start();
        // Four thousand calls in under 200 ms means the answers come from the cached state, with
        // no round trip to the bridge.
        for (int i = 0; i < 1000; ++i) {
            s->link->Receiving();
            s->link->ConnectionState();
            s->link->IsConnectedTo(QStringLiteral("*VESTORA*"));
            s->link->LocalStation();
        }
        QVERIFY2(clock.elapsed() < 200, qPrintable(QString::number(clock.elapsed())));
        // Lets queued socket work run once, to show that the cached state stays as it was.
        QTest::qWait(100);
        QCOMPARE(s->link->LocalStation().Callsign, QStringLiteral("QQ0DEM"));
    }

    void junkIsIgnoredAndTheLinkStays_data() {
        QTest::addColumn<QByteArray>("junk");
        QTest::newRow("not JSON") << QByteArray("hello there");
        QTest::newRow("truncated JSON") << QByteArray(R"({"type":"event","event":"RX",)");
        QTest::newRow("JSON array") << QByteArray(R"(["type","event"])");
        QTest::newRow("JSON string") << QByteArray(R"("state")");
        QTest::newRow("empty line") << QByteArray("");
        QTest::newRow("blanks") << QByteArray(" \t \r");
        // The length is given because construction from a C string alone would stop at the first
        // NUL.
        QTest::newRow("NUL bytes") << QByteArray("\0\0{}", 4);
        QTest::newRow("invalid UTF-8") << QByteArray(
            "{\"type\":\"event\",\"event\":\"StationTextReceived\",\"text\":\"\xff\xfe\"}");
        QTest::newRow("no type") << QByteArray(R"({"event":"RX","on":true})");
        QTest::newRow("type not a string") << QByteArray(R"({"type":3,"event":"RX","on":true})");
        QTest::newRow("unknown type") << QByteArray(R"({"type":"weather","sky":"clear"})");
        QTest::newRow("unknown event") << QByteArray(R"({"type":"event","event":"Sunrise"})");
        QTest::newRow("event in lower case")
            << QByteArray(R"({"type":"event","event":"rx","on":true})");
        QTest::newRow("RX without on") << QByteArray(R"({"type":"event","event":"RX"})");
        QTest::newRow("RX on as a string")
            << QByteArray(R"({"type":"event","event":"RX","on":"true"})");
        QTest::newRow("RX on as a number") << QByteArray(R"({"type":"event","event":"RX","on":1})");
        QTest::newRow("Connected without call")
            << QByteArray(R"({"type":"event","event":"Connected","name":"x"})");
        QTest::newRow("Connected name not a string")
            << QByteArray(R"({"type":"event","event":"Connected","call":"QQ1ABC","name":7})");
        QTest::newRow("Disconnected call null")
            << QByteArray(R"({"type":"event","event":"Disconnected","call":null})");
        QTest::newRow("text not a string")
            << QByteArray(R"({"type":"event","event":"StationTextReceived","text":["a"]})");
        QTest::newRow("receiving as a string")
            << QByteArray(R"({"type":"state","receiving":"yes","localCallsign":"QQ9BAD"})");
        QTest::newRow("connectionState fractional")
            << QByteArray(R"({"type":"state","connectionState":1.5,"localCallsign":"QQ9BAD"})");
        // 4294967296 is 2 to the 32nd, one past the 32-bit unsigned range.
        QTest::newRow("connectionState beyond 32 bits") << QByteArray(
            R"({"type":"state","connectionState":4294967296,"localCallsign":"QQ9BAD"})");
        QTest::newRow("connections not an array")
            << QByteArray(R"({"type":"state","connections":"*VESTORA*","localCallsign":"QQ9BAD"})");
        QTest::newRow("connections holding a number") << QByteArray(
            R"({"type":"state","connections":["*VESTORA*",5],"localCallsign":"QQ9BAD"})");
        QTest::newRow("localCallsign not a string")
            << QByteArray(R"({"type":"state","localCallsign":42,"receiving":true})");
        // After the start, another hello is neither fatal nor acted on.
        QTest::newRow("a second hello, newer") << QByteArray(R"({"type":"hello","protocol":9})");
    }
    void junkIsIgnoredAndTheLinkStays() {
        QFETCH(QByteArray, junk);
        auto s = startSession();
        QVERIFY(s);
        s->peer->write(junk + "\n" + textEvent("after"));
        // The log must be exactly this, proving that the junk emitted nothing and that reading
        // picked up again at the next newline.
        QTRY_COMPARE(s->recorder->log, QStringList{"text after"});
        // Nothing of a rejected state line was applied.
        QCOMPARE(s->link->LocalStation().Callsign, QStringLiteral("QQ0DEM"));
        QCOMPARE(s->link->Receiving(), false);
        QCOMPARE(s->link->ConnectionState(), 1);
        QVERIFY(s->link->IsConnectedTo(QStringLiteral("*PORTEL*")));
        QVERIFY(!s->link->IsConnectedTo(QStringLiteral("*VESTORA*")));
    }

    void crBeforeLfIsAccepted() {
        auto s = startSession();
        QVERIFY(s);
        QByteArray crlf = textEvent("crlf");
        // textEvent ends with '\n', so this turns its ending into "\r\n".
        crlf.insert(crlf.size() - 1, '\r');
        s->peer->write(crlf +
                       R"({"type":"state","connectionState":1.0,"receiving":true})"
                       "\r\n" +
                       textEvent("lf"));
        QTRY_COMPARE(s->recorder->log, (QStringList{"text crlf", "text lf"}));
        QCOMPARE(s->link->Receiving(), true);
    }

    void lineLengthLimit_data() {
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<int>("pieces");
        QTest::addColumn<bool>("delivered");
        constexpr qsizetype max = EchoLinkBridge::MaxLineBytes;
        QTest::newRow("exactly the limit") << max << 1 << true;
        QTest::newRow("exactly the limit, in pieces") << max << 7 << true;
        QTest::newRow("one byte over") << max + 1 << 1 << false;
        QTest::newRow("one byte over, in pieces") << max + 1 << 7 << false;
        QTest::newRow("four MiB") << qsizetype(4) * 1024 * 1024 << 64 << false;
    }
    void lineLengthLimit() {
        QFETCH(qsizetype, length);
        QFETCH(int, pieces);
        QFETCH(bool, delivered);
        auto s = startSession();
        QVERIFY(s);
        // A valid event padded with trailing blanks (still valid JSON) to `length` bytes.
        QByteArray line = textEvent("long");
        line.chop(1);
        // Padding with spaces keeps the JSON valid, so only the length decides whether the line is
        // delivered.
        line += QByteArray(length - line.size(), ' ');
        // The limit counts the bytes before the newline: max plus '\n' is delivered, max+1 plus
        // '\n' is not.
        QCOMPARE(line.size(), length);
        line += '\n';
        // The line after an over-long one must still arrive, so the reader skips to the next
        // newline instead of giving up.
        s->peer->writeInPieces(line + textEvent("next"), pieces);
        const QStringList expected =
            delivered ? QStringList{"text long", "text next"} : QStringList{"text next"};
        QTRY_COMPARE(s->recorder->log, expected);
        QCOMPARE(s->link->LocalStation().Callsign, QStringLiteral("QQ0DEM"));
    }

    void partialStateKeepsTheOtherFields() {
        auto s = startSession();
        QVERIFY(s);
        s->peer->write(R"({"type":"state","receiving":true})"
                       "\n" +
                       textEvent("1") +
                       R"({"type":"state","connections":[]})"
                       "\n" +
                       textEvent("2"));
        // Both states precede the second text on the wire, so they have been applied once two
        // texts are logged.
        QTRY_COMPARE(s->recorder->log.size(), 2);
        QCOMPARE(s->link->Receiving(), true);
        QCOMPARE(s->link->ConnectionState(), 1);
        QCOMPARE(s->link->LocalStation().Callsign, QStringLiteral("QQ0DEM"));
        // An empty connections array clears the list, while the fields the line leaves out keep
        // their earlier values.
        QVERIFY(!s->link->IsConnectedTo(QStringLiteral("*PORTEL*")));
    }

    void isConnectedToIsExact_data() {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("connected");
        QTest::newRow("same") << "*PORTEL*" << true;
        QTest::newRow("lower case") << "*portel*" << false;
        QTest::newRow("without asterisks") << "PORTEL" << false;
        QTest::newRow("trailing blank") << "*PORTEL* " << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("another conference") << "*VESTORA*" << false;
    }
    void isConnectedToIsExact() {
        QFETCH(QString, asked);
        QFETCH(bool, connected);
        auto s = startSession();
        QVERIFY(s);
        QCOMPARE(s->link->IsConnectedTo(asked), connected);
    }

    void stateIsAppliedBeforeItsEvent() {
        auto s = startSession();
        QVERIFY(s);
        // All in one write: the order on the wire alone decides.
        s->peer->write(
            R"({"type":"state","connectionState":1,"connections":["*PORTEL*","QQ1ABC"]})"
            "\n"
            R"({"type":"event","event":"Connected","call":"QQ1ABC","name":"Mario","addr":"198.51.100.7"})"
            "\n"
            R"({"type":"state","receiving":true})"
            "\n"
            R"({"type":"event","event":"RX","on":true})"
            "\n"
            R"({"type":"state","connections":["*PORTEL*"]})"
            "\n"
            R"({"type":"event","event":"Disconnected","call":"QQ1ABC"})"
            "\n"
            R"({"type":"event","event":"Connected","call":"QQ2DEF"})"
            "\n");
        // The in= and state= parts are read from the link while each signal is handled: in=1 for
        // QQ1ABC shows that the state just before it was applied first. A Connected line without
        // name or addr gives empty fields.
        QTRY_COMPARE(
            s->recorder->log,
            (QStringList{"Connected QQ1ABC|Mario|198.51.100.7 in=1 state=1", "RX 1 receiving=1",
                         "Disconnected QQ1ABC in=0 state=1", "Connected QQ2DEF|| in=0 state=1"}));
    }

    void aHandlerSpinningAnEventLoopIsNotInterrupted_data() {
        QTest::addColumn<bool>("withFirstState");
        QTest::newRow("event read from the socket") << false;
        QTest::newRow("event that came with the first state") << true;
    }
    void aHandlerSpinningAnEventLoopIsNotInterrupted() {
        QFETCH(bool, withFirstState);
        if (withFirstState && route() == Route::Relay)
            QSKIP("lines before the relay listens reach nobody");
        const QByteArray rxOn = R"({"type":"event","event":"RX","on":true})"
                                "\n";
        auto s = startSession(hello + portelState + (withFirstState ? rxOn : QByteArray()));
        QVERIFY(s);
        QStringList order;
        EchoLink* link = s->link.get();
        // The link is the context object, so the connection goes away with it.
        QObject::connect(link, &EchoLink::RX, link, [&](bool on) {
            order.append(QStringLiteral("RX %1 begins").arg(on));
            if (on) {
                // More arrives while the handler shows, say, a message box.
                s->peer->write(textEvent("meanwhile") +
                               R"({"type":"event","event":"RX","on":false})"
                               "\n");
                // A nested loop stands in for a modal dialog; the expected order shows that no
                // further signal is emitted until this handler has returned.
                QEventLoop loop;
                QTimer::singleShot(300, &loop, &QEventLoop::quit);
                loop.exec();
            }
            order.append(QStringLiteral("RX %1 ends").arg(on));
        });
        QObject::connect(link, &EchoLink::StationTextReceived, link,
                         [&](const QString& t) { order.append("text " + t); });
        if (!withFirstState)
            s->peer->write(rxOn);
        QTRY_COMPARE(order, (QStringList{"RX 1 begins", "RX 1 ends", "text meanwhile",
                                         "RX 0 begins", "RX 0 ends"}));
    }

    void aHandlerMayDestroyTheObject() {
        auto s = startSession();
        QVERIFY(s);
        QStringList after;
        EchoLink* link = s->link.get();
        // Destroys the link from inside one of its own signal handlers.
        QObject::connect(link, &EchoLink::Closing, link, [&] { s->link.reset(); });
        QObject::connect(link, &EchoLink::StationTextReceived, link,
                         [&](const QString& t) { after.append(t); });
        s->peer->write(R"({"type":"event","event":"Closing"})"
                       "\n" +
                       textEvent("late"));
        // After 100 more ms, no handler may have been called for "late", which was already queued
        // behind Closing.
        QTRY_VERIFY(!s->link);
        QTest::qWait(100);
        QVERIFY(after.isEmpty());
    }

    void linesBeforeTheHangUpStillCount() {
        auto s = startSession();
        QVERIFY(s);
        // The last line has no newline and stops mid-value.
        s->peer->write(textEvent("last words") +
                       R"({"type":"state","receiving":true})"
                       "\n" +
                       R"({"type":"event","event":"RX","on":tr)");
        s->peer->close();
        // Lines that arrived before the hang-up are still delivered.
        QTRY_VERIFY(!s->recorder->log.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                try {
                    s->link->Receiving();
                    return false;
                } catch (const AutomationError& e) {
                    return e.number() == ErroreAutomazione::ServerNonDisponibile;
                }
            }(),
            5000);
        // The half line at the end is not an event.
        QCOMPARE(s->recorder->log, QStringList{"text last words"});
    }
};

// Runs the tests under a QCoreApplication; the .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TstBridgePeer)
#include "tst_bridge_peer.moc"
