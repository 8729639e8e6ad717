#pragma once

// Serving the clients of the bridge socket, as every bridge in this
// repository does it (docs/echolink-bridge.md, sections 4, 5 and 11.2): the
// greeting and the current state to each newcomer, what clients send read and
// thrown away, every line to every client in order, the hold after Closing,
// and the bounds on what clients that read slowly or not at all may cost.

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QLocalServer;
class QLocalSocket;

class BridgeServer : public QObject {
    Q_OBJECT
public:
    using Log = std::function<void(const QString&)>;
    using StateSource = std::function<QJsonObject()>;

    // `name` goes into the greeting; `state` gives the full state for a
    // newcomer. `note` gets what is always logged; `detail`, when given,
    // clients coming and going, what they say, and the source made to wait.
    BridgeServer(QString name, StateSource state, Log note, Log detail, QObject* parent = nullptr);
    ~BridgeServer() override;

    // Serves the connections `server` accepts, until it goes.
    void serve(QLocalServer* server);

    // To every client, after whatever it has not taken yet. `line` ends with LF.
    void broadcast(const QByteArray& line);
    void broadcast(const QJsonObject& msg);

    // A client that still reads is far behind: whoever feeds broadcast()
    // should wait for behindChanged(false).
    bool behind() const { return behind_; }

    // EchoLink is closing: newcomers are turned away, and closed() comes once
    // the last client has let go or `holdMs` have passed.
    void holdForClosing(int holdMs);
    // No more newcomers; each client gets what is queued for it, then its
    // connection closes.
    void letGo();
    // Every connection closed now; with `flush`, what the sockets hold is
    // written first.
    void dropAll(bool flush);

    std::size_t clientCount() const { return clients_.size(); }

signals:
    void behindChanged(bool behind);
    void clientGone();
    void closed();

private:
    // One client's place in the history: every line from `next` on is still
    // to be handed to its socket.
    struct Client {
        QLocalSocket* socket = nullptr;
        qint64 next = 0;
        qint64 handed = 0;    // what the lines handed over count, from the start
        qint64 lastTaken = 0; // when it last took bytes, or began to have some waiting
        bool letGo = false;
    };

    void onNewConnection();
    void onClientGone(QLocalSocket* socket);
    void feed(Client* client);
    qint64 backlog(const Client* client) const { return appended_ - client->handed; }
    qint64 historyEnd() const { return historyFirst_ + qint64(history_.size()); }
    bool holds(const Client* client) const;
    void trimHistory();
    void reviewBacklogs();
    void dropClient(Client* client, const QString& why);
    bool has(const Client* client) const;

    QString name_;
    StateSource state_;
    Log log_;
    Log detail_;
    QElapsedTimer clock_;
    QLocalServer* server_ = nullptr;
    bool accepting_ = true;
    bool closing_ = false;
    bool behind_ = false;

    // Lines for the clients, held once however many clients still need them.
    std::deque<QByteArray> history_;
    qint64 historyFirst_ = 0; // number of history_.front()
    qint64 appended_ = 0;     // what the lines ever added count
    std::vector<std::unique_ptr<Client>> clients_;
    QTimer reviewTimer_;
    QTimer closingTimer_;
};
