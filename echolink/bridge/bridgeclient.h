#pragma once

#include "echolink/bridge/bridgestate.h"
#include "echolink/bridge/wire.h"
#include "echolink/echolink.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <memory>

// The client's side of the bridge: info for connecting, refusals and the link
// lost, debug for every line it ignores. Off unless QT_LOGGING_RULES turns it
// on ("cvn.bridge.debug=true" turns on both).
Q_DECLARE_LOGGING_CATEGORY(lcBridge)

class QJsonObject;
class QLocalSocket;

// Connects to the bridge that runs beside EchoLink; throws AutomationError(429)
// when there is none, it belongs to another user or it does not answer.
std::unique_ptr<EchoLink>
connectEchoLinkBridge(const QString& socketPath = defaultBridgeSocketPath());

// EchoLink's automation object seen through the bridge's local socket.
// Creation waits briefly for the greeting and the first state; afterwards
// nothing blocks: the operations answer from the latest state received and
// the events are emitted in arrival order, each after the state that came
// before it. Once the link is lost every operation throws AutomationError(462).
class EchoLinkBridgeClient final : public EchoLink {
    Q_OBJECT
public:
    explicit EchoLinkBridgeClient(const QString& socketPath, QObject* parent = nullptr);
    ~EchoLinkBridgeClient() override;

    bool Receiving() override;
    qint32 ConnectionState() override;
    bool IsConnectedTo(const QString& callsign) override;
    EchoLinkStation LocalStation() override;

private:
    enum class Phase { AwaitHello, AwaitState, Running, Lost };

    void pump();
    bool nextLine(QByteArray& line);
    void handleLine(const QByteArray& line);
    void handleHello(const QJsonObject& msg);
    bool applyState(const QJsonObject& msg);
    void emitEvent(const QJsonObject& msg);
    void onPeerGone();
    void ensureLinked() const;

    QLocalSocket* socket_ = nullptr;
    QString socketPath_;
    Phase phase_ = Phase::AwaitHello;
    QString refusal_; // set while starting when the bridge must be refused

    EchoLinkBridge::LineFramer lines_;
    bool started_ = false;  // creation is over: events may be emitted
    bool pumping_ = false;  // a handler is running: later lines wait for it
    bool peerGone_ = false; // the socket closed; lost once the lines are used up

    BridgeState state_;
};
