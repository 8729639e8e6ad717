#pragma once

#include "scenario.h"

#include "echolink/bridge/bridgestate.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

class BridgeServer;
class QLocalServer;

// Plays EchoLink for every client of the bridge socket: greeting and current
// state to each newcomer, then every change to all of them, each state update
// before the event it belongs to.
class Simulator : public QObject {
    Q_OBJECT
public:
    Simulator(QLocalServer* server, QString sourceName, bool verbose, QObject* parent = nullptr);

    // A scenario file is played once loaded; commands typed on standard input
    // are appended as they come.
    void load(const QList<SimCommand>& commands);
    void append(const SimCommand& command);
    void setInteractive(bool interactive) { interactive_ = interactive; }

signals:
    // The simulator is done (exit, closing, or the end of the world).
    void finished(int code);

private:
    void play();
    // Returns a note for the log when the command changes nothing.
    QString execute(const SimCommand& c);
    void startClosing(int ms);
    void vanish();
    void log(const QString& what) const;

    void broadcastState();
    void broadcastEvent(QLatin1StringView name, QJsonObject fields = {});

    BridgeServer* clients_;
    QString sourceName_;
    bool verbose_;
    bool interactive_ = false;
    QElapsedTimer clock_;

    QList<SimCommand> script_;
    qsizetype next_ = 0;
    bool waiting_ = false;
    bool waitedThisPass_ = false;
    bool closing_ = false;
    QTimer timer_;

    BridgeState state_; // connectionState follows the list: 1 while it is not empty
};
