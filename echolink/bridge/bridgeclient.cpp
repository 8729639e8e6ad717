/*
 * Opens the bridge's local socket and checks that its peer runs as the same user. It sends a
 * greeting and, inside the constructor, waits until a hello with the expected protocol major and
 * an accepted state arrive, or the startup deadline passes. After that, readyRead drives pump(),
 * which takes lines from the LineFramer, parses each as a JSON object and passes it to the handler
 * for the current phase. States update state_, which the query methods read, and events become
 * signals. When the peer closes, lines already received are still handled before the phase becomes
 * Lost and the queries throw.
 */
#include "echolink/bridge/bridgeclient.h"

#include "echolink/bridge/bridgeprotocol.h"
#include "echolink/bridge/bridgestate.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QPointer>

#include <optional>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcBridge, "cvn.bridge", QtWarningMsg)

namespace {

using namespace EchoLinkBridge;

// Logs the reason at info level and wraps it in the error for a component that could not be
// created, so each startup failure is both logged and thrown.
AutomationError nonRaggiungibile(const QString& motivo) {
    qCInfo(lcBridge).noquote() << "refused:" << motivo;
    return AutomationError(
        ErroreAutomazione::ComponenteNonCreato,
        QStringLiteral("EchoLink non è in esecuzione o non è raggiungibile: %1.").arg(motivo));
}

// The user the bridge runs as: another user's bridge could feed us anything.
std::optional<uid_t> peerUid(qintptr fd) {
#if defined(SO_PEERCRED)
    // A failing credentials call yields no uid, which the constructor turns into a refusal rather
    // than trusting the peer.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return std::nullopt;
    return cred.uid;
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(int(fd), &uid, &gid) != 0)
        return std::nullopt;
    return uid;
#endif
}

} // namespace

std::unique_ptr<EchoLink> connectEchoLinkBridge(const QString& socketPath) {
    return std::make_unique<EchoLinkBridgeClient>(socketPath);
}

EchoLinkBridgeClient::EchoLinkBridgeClient(const QString& socketPath, QObject* parent)
    : EchoLink(parent)
    , socket_(new QLocalSocket(this))
    , socketPath_(socketPath) {
    // One deadline covers connecting, the greeting and the first state together, so startup waits
    // at most StartupWaitMs in all.
    const QDeadlineTimer deadline(StartupWaitMs);
    // Bounds what Qt buffers for us; the rest waits in the kernel.
    socket_->setReadBufferSize(MaxLineBytes);
    socket_->connectToServer(socketPath);
    if (!socket_->waitForConnected(int(deadline.remainingTime())))
        throw nonRaggiungibile(QStringLiteral("nessun bridge risponde su %1").arg(socketPath));

    const auto uid = peerUid(socket_->socketDescriptor());
    if (!uid)
        throw nonRaggiungibile(
            QStringLiteral("impossibile verificare a chi appartiene il bridge su %1")
                .arg(socketPath));
    if (*uid != ::geteuid())
        throw nonRaggiungibile(
            QStringLiteral("il bridge su %1 appartiene a un altro utente (uid %2)")
                .arg(socketPath)
                .arg(*uid));

    // Nothing runs the event loop here, so flush pushes the client's hello out at once.
    socket_->write(compactLine(helloMessage(Field::Client, QStringLiteral("cvn-monitor"))));
    socket_->flush();

    // Each round handles the lines already arrived, then checks, in order, for a refusal, an
    // accepted state, a closed and empty socket, and the deadline. Only after those checks does it
    // block for more data.
    for (;;) {
        pump();
        if (!refusal_.isEmpty())
            throw nonRaggiungibile(refusal_);
        if (phase_ == Phase::Running)
            break;
        // A closed socket that still holds bytes is read to the end first, so a bridge that sends
        // hello and state and then closes still starts.
        if (socket_->state() != QLocalSocket::ConnectedState && socket_->bytesAvailable() == 0)
            throw nonRaggiungibile(
                QStringLiteral("il bridge su %1 ha chiuso la connessione").arg(socketPath));
        if (deadline.hasExpired())
            throw nonRaggiungibile(
                QStringLiteral(
                    "il bridge su %1 non ha inviato lo stato di EchoLink entro %2 secondi")
                    .arg(socketPath)
                    .arg(StartupWaitMs / 1000));
        socket_->waitForReadyRead(int(deadline.remainingTime()));
    }

    // From here on pump() no longer stops after the first state, and losing the socket can set the
    // phase to Lost.
    started_ = true;
    qCInfo(lcBridge).noquote() << "connected to" << socketPath;
    connect(socket_, &QLocalSocket::readyRead, this, &EchoLinkBridgeClient::pump);
    connect(socket_, &QLocalSocket::disconnected, this, &EchoLinkBridgeClient::onPeerGone);
    connect(socket_, &QLocalSocket::errorOccurred, this, [this] {
        if (socket_->state() != QLocalSocket::ConnectedState)
            onPeerGone();
    });
    // Events that came together with the first state reach the handlers the
    // caller connects right after creation.
    QMetaObject::invokeMethod(this, &EchoLinkBridgeClient::pump, Qt::QueuedConnection);
}

EchoLinkBridgeClient::~EchoLinkBridgeClient() {
    // Signals are cut first, so abort() cannot emit disconnected and run onPeerGone on an object
    // being destroyed.
    socket_->disconnect(this);
    socket_->abort();
}

bool EchoLinkBridgeClient::Receiving() {
    ensureLinked();
    return state_.receiving;
}

qint32 EchoLinkBridgeClient::ConnectionState() {
    ensureLinked();
    return state_.connectionState;
}

bool EchoLinkBridgeClient::IsConnectedTo(const QString& callsign) {
    ensureLinked();
    return state_.connections.contains(callsign);
}

EchoLinkStation EchoLinkBridgeClient::LocalStation() {
    ensureLinked();
    return EchoLinkStation{state_.localCallsign};
}

void EchoLinkBridgeClient::ensureLinked() const {
    if (phase_ == Phase::Lost)
        throw AutomationError(
            ErroreAutomazione::ServerNonDisponibile,
            QStringLiteral("Il computer server remoto non esiste o non è disponibile "
                           "(il collegamento con EchoLink tramite %1 si è interrotto)")
                .arg(socketPath_));
}

void EchoLinkBridgeClient::pump() {
    // A handler that spins an event loop must not see the next event inside
    // itself: lines wait until it returns, in order.
    if (pumping_ || phase_ == Phase::Lost)
        return;
    pumping_ = true;
    // If a signal handler deletes this client, the QPointer becomes null and the loop returns
    // without touching members.
    const QPointer<EchoLinkBridgeClient> self(this);
    bool drained = false;
    QByteArray line;
    // Before started_ is set, the loop ends as soon as the phase becomes Running. Example: hello,
    // state and an RX event arrive together; the constructor consumes hello and state, and RX is
    // emitted by the queued pump, after the caller has connected its handlers.
    while ((started_ || phase_ != Phase::Running) && refusal_.isEmpty()) {
        if (!nextLine(line)) {
            drained = true;
            break;
        }
        handleLine(line);
        if (!self)
            return; // deleted by a handler
    }
    pumping_ = false;
    // Loss is declared only after every received line has been handled, and never during creation,
    // where the constructor reports a closed bridge itself.
    if (drained && started_ && (peerGone_ || socket_->state() != QLocalSocket::ConnectedState)) {
        phase_ = Phase::Lost;
        qCInfo(lcBridge).noquote() << "the link through" << socketPath_ << "is lost";
        lines_.clear();
        socket_->abort();
    }
}

bool EchoLinkBridgeClient::nextLine(QByteArray& line) {
    for (;;) {
        const LineFramer::Next next = lines_.next(line);
        if (next == LineFramer::Next::Line)
            return true;
        if (next == LineFramer::Next::Overlong) {
            qCDebug(lcBridge) << "ignored a line over" << MaxLineBytes << "bytes";
            continue;
        }
        // With no complete line in the framer, up to 16 KiB more moves from the socket; false
        // means neither holds a complete line.
        const qint64 available = socket_->bytesAvailable();
        if (available <= 0)
            return false;
        lines_.append(socket_->read(qMin<qint64>(available, 16 * 1024)));
    }
}

void EchoLinkBridgeClient::handleLine(const QByteArray& line) {
    if (hasRawControls(line)) {
        qCDebug(lcBridge) << "ignored a line with a raw control character:" << line.left(200);
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qCDebug(lcBridge) << "ignored a line that is no JSON object:" << line.left(200);
        return;
    }
    const QJsonObject msg = doc.object();
    const QString type = msg.value(Field::Type).toString();

    // Messages the phase does not expect are ignored: an event before the first state, or a hello
    // while running, changes nothing.
    switch (phase_) {
    case Phase::AwaitHello:
        if (type == Msg::Hello)
            handleHello(msg);
        break;
    case Phase::AwaitState:
        if (type == Msg::State && applyState(msg))
            phase_ = Phase::Running;
        break;
    case Phase::Running:
        if (type == Msg::State)
            applyState(msg);
        else if (type == Msg::Event)
            emitEvent(msg);
        break;
    case Phase::Lost:
        break;
    }
}

void EchoLinkBridgeClient::handleHello(const QJsonObject& msg) {
    const auto major = bridgeInteger(msg.value(Field::Protocol));
    // A hello without an integer protocol is ignored and the phase stays AwaitHello, so startup
    // ends at the deadline.
    if (!major)
        return;
    if (*major != ProtocolMajor) {
        refusal_ = QStringLiteral("il bridge su %1 usa la versione %2 del protocollo, questo "
                                  "programma conosce solo la versione %3")
                       .arg(socketPath_)
                       .arg(*major)
                       .arg(ProtocolMajor);
        return;
    }
    phase_ = Phase::AwaitState;
}

bool EchoLinkBridgeClient::applyState(const QJsonObject& msg) {
    if (state_.apply(msg))
        return true;
    qCDebug(lcBridge) << "ignored a state with a field of the wrong type:" << msg;
    return false;
}

void EchoLinkBridgeClient::emitEvent(const QJsonObject& msg) {
    const QString event = msg.value(Field::Event).toString();
    // An absent optional field passes and leaves `out` empty, while a present one must be a
    // string. A Connected event with call "X" and no name emits "X", "", ""; with name 3 the event
    // is dropped.
    const auto optionalString = [&msg](QLatin1StringView field, QString& out) {
        const QJsonValue v = msg.value(field);
        if (v.isUndefined())
            return true;
        out = v.toString();
        return v.isString();
    };

    if (event == Ev::Closing) {
        emit Closing();
    } else if (event == Ev::RX || event == Ev::TX || event == Ev::PTT) {
        const QJsonValue on = msg.value(Field::On);
        if (!on.isBool())
            return;
        if (event == Ev::RX)
            emit RX(on.toBool());
        else if (event == Ev::TX)
            emit TX(on.toBool());
        else
            emit PTT(on.toBool());
    } else if (event == Ev::Connected) {
        const QJsonValue call = msg.value(Field::Call);
        QString name, addr;
        if (!call.isString() || !optionalString(Field::Name, name) ||
            !optionalString(Field::Addr, addr))
            return;
        emit Connected(call.toString(), name, addr);
    } else if (event == Ev::Disconnected) {
        const QJsonValue call = msg.value(Field::Call);
        if (call.isString())
            emit Disconnected(call.toString());
    } else if (event == Ev::StationTextReceived) {
        const QJsonValue text = msg.value(Field::Text);
        if (text.isString())
            emit StationTextReceived(text.toString());
    }
}

void EchoLinkBridgeClient::onPeerGone() {
    // If pump() is already running, it returns at once; the running loop sees peerGone_ once it
    // drains and declares the link lost.
    peerGone_ = true;
    pump();
}
