#pragma once

// A process a test starts and always takes down again: only this QProcess is
// ever signalled or killed.
//
// Waiting on it either blocks on the child (quickest, for tests whose own
// process serves nothing) or keeps the test's event loop running in short
// steps, so that servers and clients living in the test's process go on
// answering meanwhile.

#include <QProcess>
#include <QString>

#include <functional>

enum class Waiting { Blocking, EventLoop };

class TestProcess {
public:
    explicit TestProcess(Waiting waiting = Waiting::Blocking);
    // Asked to end, killed if it does not.
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    QProcess& process() { return process_; }
    Waiting waiting() const { return waiting_; }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    qint64 pid() const { return process_.processId(); }

    // Started, or false after `ms`.
    bool start(const QString& program, const QStringList& args, int ms = 10000);
    // Writes `bytes` to its standard input and waits until they are out.
    void write(const QByteArray& bytes);

    // All it wrote on stderr so far; with merged channels, all its output.
    QString log();
    // Until its log holds `text` `count` times; false when it ended first.
    bool waitForLog(const QString& text, int ms, int count = 1);
    // Until `done` holds; false after `ms` or when it ended without it.
    bool waitUntil(const std::function<bool()>& done, int ms);
    // Exit code; -1 while still running after `ms`, -2 after a crash.
    int waitForExit(int ms);

    // SIGTERM, then SIGKILL after `graceMs`.
    void stop(int graceMs = 3000);
    void kill();
    void signal(int signo);

private:
    // One step of waiting, at most `ms`.
    void pause(int ms);

    Waiting waiting_;
    QProcess process_;
    QString log_;
};
