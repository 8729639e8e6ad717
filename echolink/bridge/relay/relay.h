#pragma once

#include "echolink/bridge/bridgestate.h"
#include "echolink/bridge/endpoint.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QTimer>

class QLocalServer;
class QLocalSocket;

struct RelayOptions {
    QString socketPath;
    QString wine;     // the program that runs the Windows half
    QString elbridge; // the Windows half, handed to `wine` as its one argument
    bool verbose = false;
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
    void handleLine(const QByteArray& line);
    void ignore(const QByteArray& line, const QString& why);
    void onChildFinished(int code, QProcess::ExitStatus status);
    void listen();
    void onNewConnection();
    void onClientGone(QLocalSocket* client);
    void broadcast(const QByteArray& line);
    void beginClosing();
    void closeEndpoint();
    void finish(int code);
    void maybeDone();
    void done();
    void log(const QString& text) const;

    RelayOptions options_;
    QElapsedTimer clock_;
    QProcess child_;
    Phase phase_ = Phase::AwaitHello;
    bool ending_ = false;
    bool done_ = false;
    int exitCode_ = 0;

    QByteArray pending_;    // the child's output not yet cut into lines
    bool skipping_ = false; // inside an overlong line, dropped up to its LF
    int ignoredLogged_ = 0;

    BridgeState state_;
    unsigned seen_ = 0; // fields of the state received so far

    Endpoint endpoint_;
    QLocalServer* server_ = nullptr;
    QList<QLocalSocket*> clients_;
    QTimer closingTimer_;
    QTimer killTimer_;
    QTimer giveUpTimer_;
};
