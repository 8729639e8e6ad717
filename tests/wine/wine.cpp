/*
 * Locates Wine and the two Windows programs from build-time macros, and gives every Wine process
 * the same environment. Standin and Elbridge each wrap a TestProcess: the Standin is fed commands
 * on standard input and waited on through its stderr log, while Elbridge's standard output is kept
 * in `out_` and cut into lines on each read. Both destructors end a process still running, first
 * by asking it and then by killing it. settleAfterKill restarts the prefix's wine server after a
 * killed EchoLink.
 */
#include "wine.h"

#include <QJsonDocument>

namespace Wine {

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
    // Keeps Wine's own messages out of stderr, so the logs hold only the programs' lines.
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    // Removed so that a script or log file reaches only the process whose test inserts these
    // variables again.
    env.remove(QStringLiteral("CVN_STANDIN_SCRIPT"));
    env.remove(QStringLiteral("CVN_STANDIN_LOG"));
    return env;
}

// ---- Standin ----

Standin::Standin() {
    process_.process().setProcessEnvironment(environment());
}

Standin::~Standin() {
    // Closing revokes its class: killed, it would stay registered a while.
    if (process_.running()) {
        commands("closing 0\n");
        // Kills it if it has not ended within 5 s.
        if (!process_.process().waitForFinished(5000))
            process_.kill();
    }
}

bool Standin::start(const QString& scriptFile, const QString& exe) {
    const QString program = exe.isEmpty() ? standinExe() : exe;
    if (!process_.start(wine(), scriptFile.isEmpty()
                                    ? QStringList{program}
                                    : QStringList{program, windowsPath(scriptFile)}))
        return false;
    // The start only succeeds once the Standin has logged that it runs, within 30 s.
    return waitLog(QStringLiteral(" running"), 30000);
}

void Standin::commands(const QByteArray& lines) {
    process_.write(lines);
}

QString Standin::log() {
    return process_.log();
}

bool Standin::waitLog(const QString& text, int ms, int count) {
    return process_.waitForLog(text, ms, count);
}

void Standin::kill() {
    process_.kill();
}

int Standin::waitExit(int ms) {
    return process_.waitForExit(ms);
}

// ---- Elbridge ----

Elbridge::Elbridge() = default;

Elbridge::~Elbridge() {
    if (process_.running()) {
        // Its standard input closing is how it is asked to end.
        process_.process().closeWriteChannel();
        if (!process_.process().waitForFinished(3000))
            process_.kill();
    }
}

bool Elbridge::start(const QStringList& args, const QProcessEnvironment& env) {
    process_.process().setProcessEnvironment(env);
    return process_.start(wine(), QStringList{elbridgeExe()} + args);
}

QList<QByteArray> Elbridge::lines() {
    // Output is appended to `out_` and never cleared, so every call returns all lines from the
    // start. For example, "a\nb\nc" gives a and b, and c is kept for a later call.
    out_ += process_.process().readAllStandardOutput();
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
    // Each check reads the output again, so the wait ends as soon as the last of `count` lines is
    // complete.
    return process_.waitUntil([&] { return lines().size() >= count; }, ms);
}

QString Elbridge::errors() {
    return process_.log();
}

int Elbridge::waitExit(int ms) {
    return process_.waitForExit(ms);
}

bool settleAfterKill() {
    // Every process of the prefix was started by this run's tests.
    auto wineserver = [](const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(QStringLiteral(CVN_WINESERVER), args);
        // Only a normal exit is required, whatever its code.
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit;
    };
    // -k kills the server and its processes, -w waits until it is gone, and -p starts a new one
    // that stays up.
    return wineserver({QStringLiteral("-k")}) && wineserver({QStringLiteral("-w")}) &&
           wineserver({QStringLiteral("-p")});
}

} // namespace Wine
