/*
 * Drives a bridge under test, either as echolink-sim fed scenario text on its standard input, or
 * as the relay whose Windows half is fake-elbridge reading a FIFO that this class makes and keeps
 * open. For the relay, send() parses each scenario line into a SimCommand. linesFor() updates the
 * mirrored station (local call, receiving, connections) and renders the JSON lines elbridge.exe
 * would write. ordersFor() then adds the fake's own lines for exiting or sleeping. The FIFO must
 * be made and opened before the process starts. The destructor closes it and stops the process
 * before the member QTemporaryDir removes the FIFO's folder.
 */
#include "simprocess.h"

#include "scenario.h"

#include "echolink/bridge/bridgeprotocol.h"
#include "echolink/bridge/bridgestate.h"
#include "echolink/bridge/wire.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray line(const QJsonObject& msg) {
    return EchoLinkBridge::compactLine(msg);
}

BridgeState stateOf(bool receiving, const QStringList& connections, const QString& local) {
    BridgeState s;
    s.receiving = receiving;
    s.connectionState = connections.isEmpty() ? 0 : 1;
    s.connections = connections;
    s.localCallsign = local;
    return s;
}

// Fields passed in keep their keys, while "type" and "event" overwrite any of the same name:
// event("RX", {{"on", true}}) gives {"on": true, "type": "event", "event": "RX"}.
QJsonObject event(const char* name, QJsonObject fields = {}) {
    fields.insert("type", "event");
    fields.insert("event", name);
    return fields;
}

// elbridge.exe ends after Closing; without it, EchoLink vanished.
QByteArray ordersFor(const SimCommand& c) {
    using K = SimCommand::Kind;
    // Only Closing, Exit and Wait give the fake anything beyond the played lines: an exit with
    // status 0 or 3, or a sleep of c.ms; every other kind adds nothing.
    switch (c.kind) {
    case K::Closing:
        return "\x01"
               "exit 0\n";
    case K::Exit:
        return "\x01"
               "exit 3\n";
    case K::Wait:
        return "\x01"
               "sleep " +
               QByteArray::number(c.ms) + "\n";
    default:
        return {};
    }
}

} // namespace

SimProcess::SimProcess(QString socketPath, Peer peer, Waiting waiting)
    : socketPath_(std::move(socketPath))
    , peer_(peer)
    , proc_(waiting)
    , wine_(QStringLiteral(FAKE_ELBRIDGE)) {
    // launch() reads the program back from process(), so the peer chosen here decides what runs.
    process().setProgram(peer == Peer::Relay ? QStringLiteral(RELAY)
                                             : QStringLiteral(ECHOLINK_SIM));
}

SimProcess::SimProcess(DefaultSocket where, Peer peer, Waiting waiting)
    : SimProcess(QString(), peer, waiting) {
    // Starts from the test's own environment, so only XDG_RUNTIME_DIR differs; socketPath_ stays
    // empty, so launch() never passes --socket.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), where.runtimeDir);
    process().setProcessEnvironment(env);
}

SimProcess::~SimProcess() {
    // Closing the FIFO first lets the fake see its input end, as when EchoLink vanishes, before
    // stop() sends SIGTERM.
    closeHalf();
    // Before the FIFO's folder goes.
    proc_.stop(5000);
}

bool SimProcess::start(const QStringList& extraArgs, bool withSocket) {
    if (!launch(extraArgs, withSocket))
        return false;
    // Hello and full state are written before waiting for "listening", so the relay finds an idle
    // EchoLink from its first read.
    if (peer_ == Peer::Relay)
        writeToHalf(line(EchoLinkBridge::helloMessage(EchoLinkBridge::Field::Bridge,
                                                      QStringLiteral("fake-elbridge"))) +
                    line(fullState()));
    return waitForListening();
}

bool SimProcess::waitForListening(int ms) {
    return waitForStderr(peer_ == Peer::Relay ? QStringLiteral("] listening on ")
                                              : QStringLiteral("echolink-sim: listening on"),
                         ms);
}

bool SimProcess::launch(const QStringList& extraArgs, bool withSocket) {
    QStringList args;
    // An empty socketPath_, as from the DefaultSocket constructor, never passes --socket, whatever
    // withSocket says.
    if (withSocket && !socketPath_.isEmpty())
        args << QStringLiteral("--socket") << socketPath_;
    if (peer_ == Peer::Relay) {
        const QString fifo = fifoDir_.filePath(QStringLiteral("elbridge.fifo"));
        const QByteArray name = QFile::encodeName(fifo);
        // mkfifo fails when the file already exists, so a second launch() on the same object
        // returns false here.
        if (!fifoDir_.isValid() || ::mkfifo(name.constData(), 0600) != 0)
            return false;
        // Read and write: opening never waits, and the fake sees the end
        // of its input only when the test closes this.
        half_ = ::open(name.constData(), O_RDWR | O_CLOEXEC);
        if (half_ < 0)
            return false;
        if (!wine_.isEmpty())
            args << QStringLiteral("--wine") << wine_;
        args << QStringLiteral("--elbridge") << fifo;
    }
    // Socket options come first, then the relay's, with extraArgs last.
    return proc_.start(process().program(), args + extraArgs, 5000);
}

void SimProcess::send(const QByteArray& commands) {
    // The simulator parses scenario text itself, so it goes to its standard input unchanged.
    if (peer_ == Peer::Simulator) {
        proc_.write(commands);
        return;
    }
    for (const QByteArray& text : commands.split('\n')) {
        SimCommand c;
        QString error;
        // Blank, comment and unparsable lines produce nothing, and the parse error is dropped.
        if (parseSimCommand(QString::fromUtf8(text), c, &error) != SimParse::Command)
            continue;
        writeToHalf(linesFor(c) + "# played: " + text + "\n" + ordersFor(c));
    }
}

void SimProcess::writeToHalf(const QByteArray& bytes) {
    qsizetype done = 0;
    // Short writes are resumed from `done` and EINTR is retried; any other failure, or a write of
    // zero, stops quietly, and after closeHalf() nothing is written.
    while (half_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(half_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

void SimProcess::closeHalf() {
    if (half_ >= 0)
        ::close(half_);
    // Reset even when it was already closed, so the destructor's call after a test's closeHalf()
    // closes nothing twice.
    half_ = -1;
}

QJsonObject SimProcess::fullState() const {
    // Every field of the mirrored state, where connectionsState() below sends only the connection
    // state and the list.
    return stateOf(receiving_, connections_, local_).message();
}

QJsonObject SimProcess::connectionsState() const {
    return stateOf(receiving_, connections_, local_)
        .message(BridgeState::HasConnectionState | BridgeState::HasConnections);
}

// What elbridge.exe writes when EchoLink does what the command plays, each
// state carrying only what changed.
QByteArray SimProcess::linesFor(const SimCommand& c) {
    using K = SimCommand::Kind;
    // Each branch updates the mirror before rendering, so a later fullState() reflects every
    // command played.
    switch (c.kind) {
    case K::Local:
        local_ = c.args.at(0);
        return line({{"type", "state"}, {"localCallsign", local_}});
    case K::Receiving:
        receiving_ = c.on;
        return line({{"type", "state"}, {"receiving", c.on}});
    case K::Connect:
        if (connections_.contains(c.args.at(0)))
            return {};
        connections_.append(c.args.at(0));
        return line(connectionsState()) + line(event("Connected", {{"call", c.args.at(0)},
                                                                   {"name", c.args.at(1)},
                                                                   {"addr", c.args.at(2)}}));
    case K::Disconnect:
        // removeAll returns how many it removed; 0 means the call was not connected, so nothing is
        // written.
        if (!connections_.removeAll(c.args.at(0)))
            return {};
        return line(connectionsState()) + line(event("Disconnected", {{"call", c.args.at(0)}}));
    case K::Rx:
        receiving_ = c.on;
        // Rx both changes the receiving state and reports an RX event, whereas Receiving only
        // changes state and Tx and Ptt only report events.
        return line({{"type", "state"}, {"receiving", c.on}}) + line(event("RX", {{"on", c.on}}));
    case K::Tx:
        return line(event("TX", {{"on", c.on}}));
    case K::Ptt:
        return line(event("PTT", {{"on", c.on}}));
    case K::Text:
        return line(event("StationTextReceived", {{"text", c.text}}));
    case K::Closing:
        return line(event("Closing"));
    // These yield no lines of their own: Wait and Exit act through ordersFor(), and Repeat has no
    // effect on the relay.
    case K::Wait:
    case K::Repeat:
    case K::Exit:
        break;
    }
    return {};
}
