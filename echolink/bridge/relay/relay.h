#pragma once

#include "echolink/bridge/bridgestate.h"
#include "echolink/bridge/endpoint.h"
#include "echolink/bridge/wire.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QProcess>
#include <QTimer>

// The relay's notes: info for every step, debug for every line and client
// (-v, or QT_LOGGING_RULES="cvn.relay.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcRelay)

class BridgeServer;
class QLocalServer;
class QSocketNotifier;

struct RelayOptions {
    QString socketPath;
    QString wine;     // the program that runs the Windows half
    QString elbridge; // the Windows half, handed to `wine` with its own arguments
    // The names elbridge.exe asks EchoLink's IsConnectedTo about, comma-separated.
    QString conferences;
    // A Windows half that has not brought EchoLink's full state by then is ended.
    int startLimitMs = 60000;
};

// The Linux half of the bridge to EchoLink under Wine. The Windows half holds
// EchoLink's automation object and writes the protocol's lines on its standard
// output; the relay checks them, keeps the state they add up to, and serves
// every client of the socket: greeting and current state on arrival, then each
// line as it comes. It listens only once EchoLink's first full state is in, so
// that without EchoLink there is no socket at all.
class Relay : public QObject {
    Q_OBJECT
public:
    explicit Relay(RelayOptions options, QObject* parent = nullptr);
    ~Relay() override;

    void start();
    // SIGINT or SIGTERM: the Windows half is asked to go, the socket removed.
    void stop(int signo);

signals:
    // Everything is released; the process may end with `code`.
    void finished(int code);

private:
    enum class Phase { AwaitHello, AwaitState, Serving, Closing };

    void readChild();
    void readChildErrors();
    void closeChildOutput();
    void handleLine(const QByteArray& line);
    void ignore(const QByteArray& line, const QString& why);
    void onChildFinished(int code, QProcess::ExitStatus status);
    void listen();
    void beginClosing();
    void closeEndpoint();
    void finish(int code);
    void maybeDone();
    void done();
    void log(const QString& text) const;
    void detail(const QString& text) const;

    RelayOptions options_;
    QProcess child_;
    Phase phase_ = Phase::AwaitHello;
    bool ending_ = false;
    bool done_ = false;
    int exitCode_ = 0;

    int outFd_ = -1; // the child's standard output, read only while clients keep up
    QSocketNotifier* outNotifier_ = nullptr;
    bool draining_ = false; // the child has ended: what it left in the pipe is read whatever
    EchoLinkBridge::LineFramer lines_;
    QByteArray errPending_; // the child's standard error not yet cut into lines
    int ignoredLogged_ = 0;

    BridgeState state_;
    unsigned seen_ = 0; // fields of the state received so far

    Endpoint endpoint_;
    QLocalServer* server_ = nullptr;
    BridgeServer* clients_ = nullptr;
    QTimer killTimer_;
    QTimer giveUpTimer_;
    QTimer startTimer_;
};
