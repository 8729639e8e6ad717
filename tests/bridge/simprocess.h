#pragma once

// Runs a bridge for a test and always takes it down again: only this QProcess
// is ever signalled or killed. The bridge is either echolink-sim, or the relay
// with fake-elbridge as its Windows half, fed through a FIFO: scenario
// commands are turned into the lines elbridge.exe would write for them.

#include "scenario.h"

#include "echolink/bridge/bridgeprotocol.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

enum class Peer { Simulator, Relay };
Q_DECLARE_METATYPE(Peer)

class SimProcess {
public:
    explicit SimProcess(QString socketPath, Peer peer = Peer::Simulator)
        : socketPath_(std::move(socketPath))
        , peer_(peer) {
        proc_.setProgram(peer == Peer::Relay ? QStringLiteral(RELAY)
                                             : QStringLiteral(ECHOLINK_SIM));
        proc_.setReadChannel(QProcess::StandardError);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    ~SimProcess() {
        closeHalf();
        if (proc_.state() == QProcess::NotRunning)
            return;
        proc_.terminate();
        if (!proc_.waitForFinished(5000)) {
            proc_.kill();
            proc_.waitForFinished(3000);
        }
    }

    QProcess& process() { return proc_; }
    const QString& socketPath() const { return socketPath_; }
    Peer peer() const { return peer_; }
    // The relay's --wine; empty leaves it to the relay's default.
    void setWine(QString wine) { wine_ = std::move(wine); }

    // Started with --socket; true once it listens. The relay's Windows half
    // first reports an idle EchoLink, as the simulator starts.
    bool start(const QStringList& extraArgs = {}, bool withSocket = true) {
        if (!launch(extraArgs, withSocket))
            return false;
        if (peer_ == Peer::Relay)
            writeToHalf(line(QJsonObject{{"type", "hello"},
                                         {"protocol", 1},
                                         {"revision", 0},
                                         {"bridge", "fake-elbridge"}}) +
                        line(fullState()));
        return waitForListening();
    }

    bool waitForListening(int ms = 10000) {
        return waitForStderr(peer_ == Peer::Relay ? QStringLiteral("] listening on ")
                                                  : QStringLiteral("echolink-sim: listening on"),
                             ms);
    }

    // Only starts the program: for the relay, its Windows half says nothing
    // until the test writes to it.
    bool launch(const QStringList& extraArgs = {}, bool withSocket = true) {
        QStringList args;
        if (withSocket)
            args << QStringLiteral("--socket") << socketPath_;
        if (peer_ == Peer::Relay) {
            const QString fifo = fifoDir_.filePath(QStringLiteral("elbridge.fifo"));
            const QByteArray name = QFile::encodeName(fifo);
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
        proc_.setArguments(args + extraArgs);
        proc_.start();
        return proc_.waitForStarted(5000);
    }

    // Scenario commands; for the relay, the lines elbridge.exe would write,
    // each command followed by a line the relay rejects and logs, so that its
    // log shows the command once everything before it has been handled.
    void send(const QByteArray& commands) {
        if (peer_ == Peer::Simulator) {
            proc_.write(commands);
            proc_.waitForBytesWritten(2000);
            return;
        }
        for (const QByteArray& text : commands.split('\n')) {
            SimCommand c;
            QString error;
            if (parseSimCommand(QString::fromUtf8(text), c, &error) != SimParse::Command)
                continue;
            writeToHalf(linesFor(c) + "# played: " + text + "\n" + ordersFor(c));
        }
    }

    // Bytes for the Windows half to write, as they are (the relay only).
    void writeToHalf(const QByteArray& bytes) {
        qsizetype done = 0;
        while (half_ >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(half_, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += n;
        }
    }
    // The Windows half's input ends: it stops as when EchoLink vanishes.
    void closeHalf() {
        if (half_ >= 0)
            ::close(half_);
        half_ = -1;
    }

    // Waits until the bridge's stderr holds `text` `count` times.
    bool waitForStderr(const QString& text, int ms, int count = 1) {
        const QDeadlineTimer deadline(ms);
        for (;;) {
            stderr_ += QString::fromLocal8Bit(proc_.readAllStandardError());
            if (stderr_.count(text) >= count)
                return true;
            if (deadline.hasExpired() || proc_.state() == QProcess::NotRunning)
                return false;
            proc_.waitForReadyRead(int(qMin<qint64>(50, deadline.remainingTime())));
        }
    }

    // Exit code, or -1 when it is still running after `ms`.
    int waitForExit(int ms) {
        if (proc_.state() != QProcess::NotRunning && !proc_.waitForFinished(ms))
            return -1;
        stderr_ += QString::fromLocal8Bit(proc_.readAllStandardError());
        return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
    }

    void signal(int signo) {
        if (proc_.processId() > 0)
            ::kill(pid_t(proc_.processId()), signo);
    }

    QString stderrText() {
        stderr_ += QString::fromLocal8Bit(proc_.readAllStandardError());
        return stderr_;
    }

private:
    static QByteArray line(const QJsonObject& msg) {
        return QJsonDocument(msg).toJson(QJsonDocument::Compact) + '\n';
    }
    QJsonObject fullState() const {
        return QJsonObject{{"type", "state"},
                           {"receiving", receiving_},
                           {"connectionState", connections_.isEmpty() ? 0 : 1},
                           {"connections", QJsonArray::fromStringList(connections_)},
                           {"localCallsign", local_}};
    }
    QJsonObject connectionsState() const {
        return QJsonObject{{"type", "state"},
                           {"connectionState", connections_.isEmpty() ? 0 : 1},
                           {"connections", QJsonArray::fromStringList(connections_)}};
    }
    static QJsonObject event(const char* name, QJsonObject fields = {}) {
        fields.insert("type", "event");
        fields.insert("event", name);
        return fields;
    }

    // What elbridge.exe writes when EchoLink does what the command plays,
    // each state carrying only what changed.
    QByteArray linesFor(const SimCommand& c) {
        using K = SimCommand::Kind;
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
            if (!connections_.removeAll(c.args.at(0)))
                return {};
            return line(connectionsState()) + line(event("Disconnected", {{"call", c.args.at(0)}}));
        case K::Rx:
            receiving_ = c.on;
            return line({{"type", "state"}, {"receiving", c.on}}) +
                   line(event("RX", {{"on", c.on}}));
        case K::Tx:
            return line(event("TX", {{"on", c.on}}));
        case K::Ptt:
            return line(event("PTT", {{"on", c.on}}));
        case K::Text:
            return line(event("StationTextReceived", {{"text", c.text}}));
        case K::Closing:
            return line(event("Closing"));
        case K::Wait:
        case K::Repeat:
        case K::Exit:
            break;
        }
        return {};
    }
    // elbridge.exe ends after Closing; without it, EchoLink vanished.
    static QByteArray ordersFor(const SimCommand& c) {
        using K = SimCommand::Kind;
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

    QString socketPath_;
    Peer peer_;
    QProcess proc_;
    QString stderr_;

    QTemporaryDir fifoDir_;
    QString wine_ = QStringLiteral(FAKE_ELBRIDGE);
    int half_ = -1;
    QString local_;
    bool receiving_ = false;
    QStringList connections_;
};
