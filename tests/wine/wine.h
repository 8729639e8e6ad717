#pragma once

// The pieces of a Wine test: the run's private prefix (made by prefix.sh as a
// ctest fixture), the stand-in EchoLink and elbridge.exe, each run under Wine
// by the test. Only processes started here are ever signalled.

#include "testprocess.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace Wine {

// The environment every Wine program of the tests gets: the run's prefix,
// quiet Wine, no Mono or Gecko prompts, and where the stand-in logs.
QProcessEnvironment environment();
QString wine();
QString prefix();
QString standinExe();
QString elbridgeExe();
// A Linux path as Windows programs under Wine see it.
QString windowsPath(const QString& path);

// After an EchoLink was killed, Wine keeps its class registered and creating
// the object fails for a while: the prefix's wine server is started anew.
bool settleAfterKill();

// The stand-in EchoLink: a script file, or commands written to its standard
// input. It logs every command it plays (with its time stamp) on stderr.
class Standin {
public:
    Standin();
    ~Standin();
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    // Started and registered as the running EchoLink; `exe` is a renamed copy.
    bool start(const QString& scriptFile = {}, const QString& exe = {});
    void commands(const QByteArray& lines);
    bool waitLog(const QString& text, int ms, int count = 1);
    QString log();
    // Gone at once, as a crashed EchoLink (see settleAfterKill).
    void kill();
    int waitExit(int ms);
    qint64 pid() const { return process_.pid(); }

private:
    TestProcess process_{Waiting::EventLoop};
};

// elbridge.exe with its standard input open and its output collected.
class Elbridge {
public:
    Elbridge();
    ~Elbridge();
    Elbridge(const Elbridge&) = delete;
    Elbridge& operator=(const Elbridge&) = delete;

    bool start(const QStringList& args = {}, const QProcessEnvironment& env = environment());
    // Complete lines written so far, raw (LF removed).
    QList<QByteArray> lines();
    QList<QJsonObject> objects();
    bool waitLines(int count, int ms);
    QString errors();
    void closeStdin() { process_.process().closeWriteChannel(); }
    // Exit status; -1 when still running after `ms`, -2 after a crash.
    int waitExit(int ms);
    qint64 pid() const { return process_.pid(); }

private:
    TestProcess process_{Waiting::EventLoop};
    QByteArray out_;
};

} // namespace Wine
