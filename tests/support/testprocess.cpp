/*
 * Wraps one QProcess with stderr as its read channel and accumulates what it writes there in log_.
 * Each wait loops over pause() until a condition holds, a deadline passes or the child ends.
 * pause() either blocks in QProcess or runs the event loop through QTest::qWait, as chosen at
 * construction.
 */
#include "testprocess.h"

#include <QDeadlineTimer>
#include <QTest>

#include <algorithm>
#include <climits>

#include <csignal>

namespace {

// Steps short enough that a server in the test's process answers promptly.
constexpr int eventLoopStepMs = 20;
// Caps waitForReadyRead, so a blocking wait checks its condition and deadline again at least every
// 50 ms.
constexpr int blockingStepMs = 50;

} // namespace

TestProcess::TestProcess(Waiting waiting)
    : waiting_(waiting) {
    // Makes waitForReadyRead in pause() wake on stderr output, which is what waitForLog looks for.
    process_.setReadChannel(QProcess::StandardError);
}

TestProcess::~TestProcess() {
    stop(5000);
}

bool TestProcess::start(const QString& program, const QStringList& args, int ms) {
    process_.start(program, args);
    return process_.waitForStarted(ms);
}

void TestProcess::write(const QByteArray& bytes) {
    process_.write(bytes);
    process_.waitForBytesWritten(2000);
}

QString TestProcess::log() {
    // readAll drains the pipe, so log_ keeps everything read so far and each call adds only what
    // is new.
    log_ += QString::fromUtf8(process_.readAllStandardError());
    if (process_.processChannelMode() == QProcess::MergedChannels)
        log_ += QString::fromUtf8(process_.readAllStandardOutput());
    return log_;
}

bool TestProcess::waitForLog(const QString& text, int ms, int count) {
    return waitUntil([&] { return log().count(text) >= count; }, ms);
}

bool TestProcess::waitUntil(const std::function<bool()>& done, int ms) {
    const QDeadlineTimer deadline(ms);
    for (;;) {
        if (done())
            return true;
        // One last check after the deadline or the child's end, so output written just before it
        // exited still counts.
        if (deadline.hasExpired() || !running())
            return done();
        pause(int(std::min<qint64>(deadline.remainingTime(), INT_MAX)));
    }
}

int TestProcess::waitForExit(int ms) {
    if (waiting_ == Waiting::Blocking) {
        if (running())
            process_.waitForFinished(ms);
    } else {
        const QDeadlineTimer deadline(ms);
        while (running() && !deadline.hasExpired())
            pause(int(deadline.remainingTime()));
    }
    if (running())
        return -1;
    // Collects the final stderr before the exit status is read, so the log is complete afterwards.
    log();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -2;
}

void TestProcess::stop(int graceMs) {
    if (!running())
        return;
    process_.terminate();
    if (!process_.waitForFinished(graceMs))
        kill();
}

void TestProcess::kill() {
    if (!running())
        return;
    process_.kill();
    process_.waitForFinished(5000);
}

void TestProcess::signal(int signo) {
    if (running() && pid() > 0)
        ::kill(pid_t(pid()), signo);
}

void TestProcess::pause(int ms) {
    if (waiting_ == Waiting::Blocking) {
        log(); // what is already there must not end the wait at once
        process_.waitForReadyRead(std::clamp(ms, 0, blockingStepMs));
    } else
        QTest::qWait(std::clamp(ms, 1, eventLoopStepMs));
}
