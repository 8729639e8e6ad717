#pragma once

// Runs an EchoLink bridge for a test: echolink-sim, or the relay with
// fake-elbridge as its Windows half, fed through a FIFO: scenario commands are
// turned into the lines elbridge.exe would write for them. Only its own
// process is ever signalled or killed.

#include "testprocess.h"

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

struct SimCommand;

enum class Peer { Simulator, Relay };
Q_DECLARE_METATYPE(Peer)

// The bridge's socket where the program looks for it by default: in
// `runtimeDir`, given to the bridge as its XDG_RUNTIME_DIR.
struct DefaultSocket {
    QString runtimeDir;
};

class SimProcess {
public:
    // With --socket `socketPath`.
    explicit SimProcess(QString socketPath, Peer peer = Peer::Simulator,
                        Waiting waiting = Waiting::Blocking);
    explicit SimProcess(DefaultSocket where, Peer peer = Peer::Simulator,
                        Waiting waiting = Waiting::EventLoop);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    QProcess& process() { return proc_.process(); }
    const QString& socketPath() const { return socketPath_; }
    Peer peer() const { return peer_; }
    bool running() const { return proc_.running(); }
    // The relay's --wine; empty leaves it to the relay's default.
    void setWine(QString wine) { wine_ = std::move(wine); }

    // Started (with --socket unless `withSocket` is false or the socket is the
    // default one); true once it listens. The relay's Windows half first
    // reports an idle EchoLink, as the simulator starts.
    bool start(const QStringList& extraArgs = {}, bool withSocket = true);
    bool waitForListening(int ms = 10000);
    // Only starts the program: for the relay, its Windows half says nothing
    // until the test writes to it.
    bool launch(const QStringList& extraArgs = {}, bool withSocket = true);

    // Scenario commands; for the relay, the lines elbridge.exe would write,
    // each command followed by a line the relay rejects and logs, so that its
    // log shows the command once everything before it has been handled.
    void send(const QByteArray& commands);
    // Bytes for the Windows half to write, as they are (the relay only).
    void writeToHalf(const QByteArray& bytes);
    // The Windows half's input ends: it stops as when EchoLink vanishes.
    void closeHalf();

    // Until the bridge's stderr holds `text` `count` times.
    bool waitForStderr(const QString& text, int ms, int count = 1) {
        return proc_.waitForLog(text, ms, count);
    }
    // Exit code; -1 while still running after `ms`, -2 after a crash.
    int waitForExit(int ms) { return proc_.waitForExit(ms); }
    void signal(int signo) { proc_.signal(signo); }
    // Gone at once, as a crashed EchoLink.
    void kill() { proc_.kill(); }
    QString stderrText() { return proc_.log(); }

private:
    QJsonObject fullState() const;
    QJsonObject connectionsState() const;
    QByteArray linesFor(const SimCommand& c);

    QString socketPath_;
    Peer peer_;
    TestProcess proc_;

    QTemporaryDir fifoDir_;
    QString wine_;
    int half_ = -1;
    QString local_;
    bool receiving_ = false;
    QStringList connections_;
};
