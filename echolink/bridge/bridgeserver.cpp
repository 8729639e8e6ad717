#include "echolink/bridge/bridgeserver.h"

#include "echolink/bridge/bridgeprotocol.h"
#include "echolink/bridge/wire.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <algorithm>

using namespace EchoLinkBridge;

namespace {

// The lines the slowest client has yet to take are held once for all
// clients. When one that still reads falls this far behind (hours of ordinary
// traffic, a second of a flood), the bridge is behind: its source waits until
// every client still reading is below ResumeBacklog again.
constexpr qint64 MaxClientBacklog = 4 * 1024 * 1024;
constexpr qint64 ResumeBacklog = MaxClientBacklog / 2;
// What a held line costs beyond its bytes, so that a flood of short lines is
// bounded as well as one of long ones.
constexpr qint64 LineOverhead = 64;
// A client that has taken nothing for this long while lines waited for it no
// longer holds the others back, and is dropped once MaxClientBacklog waits.
constexpr qint64 StalledMs = 10000;
// Each client's socket gets lines from the history only while it holds less
// than this, so that a client costs a few kilobytes however far behind it is.
constexpr qint64 FeedBytes = 16 * 1024;
// With the history shared, each client costs at most FeedBytes plus one line;
// this caps their sum too.
constexpr std::size_t MaxClients = 1000;
constexpr int ReviewEveryMs = 250;

} // namespace

BridgeServer::BridgeServer(QString name, StateSource state, Log note, Log detail, QObject* parent)
    : QObject(parent)
    , name_(std::move(name))
    , state_(std::move(state))
    , log_(std::move(note))
    , detail_(std::move(detail)) {
    clock_.start();
    reviewTimer_.setInterval(ReviewEveryMs);
    connect(&reviewTimer_, &QTimer::timeout, this, &BridgeServer::reviewBacklogs);
    closingTimer_.setSingleShot(true);
    closingTimer_.setTimerType(Qt::PreciseTimer); // a coarse one may cut the hold short
    connect(&closingTimer_, &QTimer::timeout, this, [this] {
        log_(QStringLiteral("closing: timeout, %1 client(s) still connected").arg(clients_.size()));
        closing_ = false;
        emit closed();
    });
}

BridgeServer::~BridgeServer() {
    for (const auto& c : clients_)
        c->socket->disconnect(this);
}

void BridgeServer::serve(QLocalServer* server) {
    server_ = server;
    connect(server, &QLocalServer::newConnection, this, &BridgeServer::onNewConnection);
    connect(server, &QObject::destroyed, this, [this] { server_ = nullptr; });
}

void BridgeServer::onNewConnection() {
    while (QLocalSocket* socket = server_ ? server_->nextPendingConnection() : nullptr) {
        if (!accepting_ || clients_.size() >= MaxClients) {
            if (accepting_)
                log_(QStringLiteral("%1 clients already: a new one turned away").arg(MaxClients));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(this); // outlives the server, which may go first on Closing
        auto client = std::make_unique<Client>();
        Client* c = client.get();
        c->socket = socket;
        c->next = historyEnd();
        c->handed = appended_;
        c->lastTaken = clock_.elapsed();
        clients_.push_back(std::move(client));
        if (detail_)
            detail_(QStringLiteral("client connected (%1 in all)").arg(clients_.size()));
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only the client's greeting is expected; the rest is ignored.
            const QByteArray data = socket->readAll();
            if (detail_)
                detail_(QStringLiteral("client says: %1").arg(shortened(data.trimmed())));
        });
        connect(socket, &QLocalSocket::bytesWritten, this, [this, c] {
            c->lastTaken = clock_.elapsed();
            const bool oldest = c->next == historyFirst_;
            feed(c); // may let it go, and `c` with it
            if (oldest)
                trimHistory();
            if (behind_)
                reviewBacklogs();
        });
        connect(socket, &QLocalSocket::disconnected, this,
                [this, socket] { onClientGone(socket); });
        socket->write(compactLine(helloMessage(Field::Bridge, name_)));
        socket->write(compactLine(state_()));
    }
}

void BridgeServer::onClientGone(QLocalSocket* socket) {
    const auto it = std::find_if(clients_.begin(), clients_.end(),
                                 [socket](const auto& c) { return c->socket == socket; });
    if (it == clients_.end())
        return;
    clients_.erase(it);
    socket->disconnect(this);
    socket->deleteLater();
    trimHistory();
    if (detail_)
        detail_(QStringLiteral("client gone (%1 left)").arg(clients_.size()));
    if (closing_ && clients_.empty()) {
        log_(QStringLiteral("closing: the last client has let go"));
        closing_ = false;
        closingTimer_.stop();
        emit closed();
    } else if (behind_) {
        reviewBacklogs();
    }
    emit clientGone();
}

void BridgeServer::broadcast(const QJsonObject& msg) {
    broadcast(compactLine(msg));
}

void BridgeServer::broadcast(const QByteArray& line) {
    const qint64 now = clock_.elapsed();
    for (const auto& c : clients_)
        if (c->next == historyEnd() && c->socket->bytesToWrite() == 0)
            c->lastTaken = now; // it starts waiting only now
    history_.push_back(line);
    appended_ += line.size() + LineOverhead;
    bool far = false;
    std::vector<Client*> stalled;
    for (const auto& c : clients_) {
        feed(c.get());
        if (backlog(c.get()) >= MaxClientBacklog) {
            if (holds(c.get()))
                far = true;
            else
                stalled.push_back(c.get());
        }
    }
    for (Client* c : stalled)
        dropClient(c, QStringLiteral("has not read for %1 s with %2 bytes waiting")
                          .arg(StalledMs / 1000)
                          .arg(backlog(c)));
    trimHistory();
    if (far && !behind_) {
        behind_ = true;
        reviewTimer_.start();
        if (detail_)
            detail_(QStringLiteral("a client is %1 bytes behind: the source waits")
                        .arg(MaxClientBacklog));
        emit behindChanged(true);
    }
}

void BridgeServer::feed(Client* c) {
    const qint64 end = historyEnd();
    while (c->next < end && c->socket->bytesToWrite() < FeedBytes) {
        const QByteArray& line = history_[std::size_t(c->next - historyFirst_)];
        c->socket->write(line);
        c->handed += line.size() + LineOverhead;
        ++c->next;
    }
    if (c->letGo && c->next == end) {
        c->letGo = false;
        c->socket->disconnectFromServer(); // after what is queued; may end `c` at once
    }
}

bool BridgeServer::holds(const Client* c) const {
    return backlog(c) >= ResumeBacklog && clock_.elapsed() - c->lastTaken < StalledMs;
}

void BridgeServer::trimHistory() {
    qint64 oldest = historyEnd();
    for (const auto& c : clients_)
        oldest = qMin(oldest, c->next);
    while (historyFirst_ < oldest) {
        history_.pop_front();
        ++historyFirst_;
    }
}

void BridgeServer::reviewBacklogs() {
    std::vector<Client*> stalled;
    bool hold = false;
    for (const auto& c : clients_) {
        if (holds(c.get()))
            hold = true;
        else if (backlog(c.get()) >= MaxClientBacklog)
            stalled.push_back(c.get());
    }
    for (Client* c : stalled)
        dropClient(c, QStringLiteral("has not read for %1 s with %2 bytes waiting")
                          .arg(StalledMs / 1000)
                          .arg(backlog(c)));
    if (hold || !behind_)
        return;
    behind_ = false;
    reviewTimer_.stop();
    if (detail_)
        detail_(QStringLiteral("the clients have caught up: the source goes on"));
    emit behindChanged(false);
}

bool BridgeServer::has(const Client* c) const {
    return std::any_of(clients_.begin(), clients_.end(),
                       [c](const auto& p) { return p.get() == c; });
}

void BridgeServer::dropClient(Client* c, const QString& why) {
    const auto it =
        std::find_if(clients_.begin(), clients_.end(), [c](const auto& p) { return p.get() == c; });
    if (it == clients_.end())
        return;
    log_(QStringLiteral("a client %1: dropped").arg(why));
    QLocalSocket* socket = c->socket;
    clients_.erase(it);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    trimHistory();
}

void BridgeServer::holdForClosing(int holdMs) {
    accepting_ = false;
    closing_ = true;
    if (clients_.empty()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!closing_)
                    return;
                closing_ = false;
                emit closed();
            },
            Qt::QueuedConnection);
        return;
    }
    closingTimer_.start(holdMs);
}

void BridgeServer::letGo() {
    accepting_ = false;
    closing_ = false;
    closingTimer_.stop();
    reviewTimer_.stop();
    std::vector<Client*> clients;
    for (const auto& c : clients_)
        clients.push_back(c.get());
    for (Client* c : clients) {
        if (!has(c))
            continue;
        disconnect(c->socket, &QLocalSocket::readyRead, this, nullptr);
        c->letGo = true;
        feed(c);
    }
}

void BridgeServer::dropAll(bool flush) {
    accepting_ = false;
    closing_ = false;
    closingTimer_.stop();
    reviewTimer_.stop();
    const auto clients = std::move(clients_);
    clients_.clear();
    for (const auto& c : clients) {
        c->socket->disconnect(this);
        if (flush) {
            for (qint64 i = c->next; i < historyEnd(); ++i)
                c->socket->write(history_[std::size_t(i - historyFirst_)]);
            c->socket->flush(); // what was already sent still arrives
        }
        c->socket->abort();
        c->socket->deleteLater();
    }
    history_.clear();
    historyFirst_ = appended_ = 0;
}
