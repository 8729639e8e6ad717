#include "wine.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QTest>

namespace Wine {

namespace {

constexpr int stepMs = 20;

void stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning)
        return;
    p.kill();
    p.waitForFinished(5000);
}

int exitStatus(QProcess& p, int ms) {
    const QDeadlineTimer deadline(ms);
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(stepMs);
    if (p.state() != QProcess::NotRunning)
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}

} // namespace

QString wine() {
    return QStringLiteral(CVN_WINE);
}

QString prefix() {
    return QStringLiteral(CVN_WINE_PREFIX);
}

QString standinExe() {
    return QStringLiteral(CVN_STANDIN_EXE);
}

QString elbridgeExe() {
    return QStringLiteral(CVN_ELBRIDGE_EXE);
}

QString windowsPath(const QString& path) {
    return QStringLiteral("Z:") + QString(path).replace(u'/', u'\\');
}

QProcessEnvironment environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), prefix());
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    env.remove(QStringLiteral("CVN_STANDIN_SCRIPT"));
    env.remove(QStringLiteral("CVN_STANDIN_LOG"));
    return env;
}

// ---- Standin ----

Standin::Standin() {
    process_.setProcessEnvironment(environment());
}

Standin::~Standin() {
    // Closing revokes its class: killed, it would stay registered a while.
    if (process_.state() != QProcess::NotRunning) {
        commands("closing 0\n");
        if (!process_.waitForFinished(5000))
            stop(process_);
    }
}

bool Standin::start(const QString& scriptFile, const QString& exe) {
    const QString program = exe.isEmpty() ? standinExe() : exe;
    process_.start(wine(), scriptFile.isEmpty() ? QStringList{program}
                                                : QStringList{program, windowsPath(scriptFile)});
    if (!process_.waitForStarted(10000))
        return false;
    return waitLog(QStringLiteral(" running"), 30000);
}

void Standin::commands(const QByteArray& lines) {
    process_.write(lines);
    process_.waitForBytesWritten(2000);
}

QString Standin::log() {
    log_ += QString::fromUtf8(process_.readAllStandardError());
    return log_;
}

bool Standin::waitLog(const QString& text, int ms, int count) {
    const QDeadlineTimer deadline(ms);
    for (;;) {
        if (log().count(text) >= count)
            return true;
        if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
            return log().count(text) >= count;
        QTest::qWait(stepMs);
    }
}

void Standin::kill() {
    stop(process_);
}

int Standin::waitExit(int ms) {
    return exitStatus(process_, ms);
}

// ---- Elbridge ----

Elbridge::Elbridge() = default;

Elbridge::~Elbridge() {
    if (process_.state() != QProcess::NotRunning) {
        // Its standard input closing is how it is asked to end.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000))
            stop(process_);
    }
}

bool Elbridge::start(const QStringList& args, const QProcessEnvironment& env) {
    process_.setProcessEnvironment(env);
    process_.start(wine(), QStringList{elbridgeExe()} + args);
    return process_.waitForStarted(10000);
}

QList<QByteArray> Elbridge::lines() {
    out_ += process_.readAllStandardOutput();
    QList<QByteArray> l = out_.split('\n');
    l.removeLast(); // the unfinished rest
    return l;
}

QList<QJsonObject> Elbridge::objects() {
    QList<QJsonObject> o;
    for (const QByteArray& line : lines())
        o.append(QJsonDocument::fromJson(line).object());
    return o;
}

bool Elbridge::waitLines(int count, int ms) {
    const QDeadlineTimer deadline(ms);
    while (lines().size() < count) {
        if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
            return lines().size() >= count;
        QTest::qWait(stepMs);
    }
    return true;
}

QString Elbridge::errors() {
    err_ += QString::fromUtf8(process_.readAllStandardError());
    return err_;
}

int Elbridge::waitExit(int ms) {
    return exitStatus(process_, ms);
}

bool settleAfterKill() {
    // Every process of the prefix was started by this run's tests.
    auto wineserver = [](const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(QStringLiteral(CVN_WINESERVER), args);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit;
    };
    return wineserver({QStringLiteral("-k")}) && wineserver({QStringLiteral("-w")}) &&
           wineserver({QStringLiteral("-p")});
}

} // namespace Wine
