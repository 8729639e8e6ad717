#pragma once

// Runs the echolink-sim binary for a test and always takes it down again:
// only this QProcess is ever signalled or killed.

#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

#include <functional>

#include <csignal>

class SimProcess {
public:
    explicit SimProcess(QString socketPath)
        : socketPath_(std::move(socketPath)) {
        proc_.setProgram(QStringLiteral(ECHOLINK_SIM));
        proc_.setReadChannel(QProcess::StandardError);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    ~SimProcess() {
        if (proc_.state() == QProcess::NotRunning)
            return;
        proc_.terminate();
        if (!proc_.waitForFinished(3000)) {
            proc_.kill();
            proc_.waitForFinished(3000);
        }
    }

    QProcess& process() { return proc_; }
    const QString& socketPath() const { return socketPath_; }

    // Started with --socket; true once it listens.
    bool start(const QStringList& extraArgs = {}, bool withSocket = true) {
        QStringList args;
        if (withSocket)
            args << QStringLiteral("--socket") << socketPath_;
        proc_.setArguments(args + extraArgs);
        proc_.start();
        if (!proc_.waitForStarted(5000))
            return false;
        return waitForStderr(QStringLiteral("echolink-sim: listening on"), 10000);
    }

    void send(const QByteArray& commands) {
        proc_.write(commands);
        proc_.waitForBytesWritten(2000);
    }

    // Waits until the simulator's stderr holds `text` `count` times.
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
    QString socketPath_;
    QProcess proc_;
    QString stderr_;
};
