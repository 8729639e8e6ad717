#include "simulator.h"

#include "echolink/bridge/bridgelog.h"
#include "echolink/bridge/bridgeprotocol.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>


using namespace EchoLinkBridge;

namespace {
// A scenario that repeats without ever waiting would flood the clients.
constexpr int RepeatPauseMs = 1000;
} // namespace

Simulator::Simulator(QLocalServer* server, QString sourceName, bool verbose, QObject* parent)
    : QObject(parent)
    , server_(server)
    , sourceName_(std::move(sourceName))
    , verbose_(verbose) {
    clock_.start();
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer); // a coarse timer may end a wait early
    connect(server_, &QLocalServer::newConnection, this, &Simulator::onNewConnection);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (closing_) {
            log(QStringLiteral("closing: timeout, %1 client(s) still connected")
                    .arg(clients_.size()));
            emit finished(0);
            return;
        }
        waiting_ = false;
        play();
    });
}

void Simulator::load(const QList<SimCommand>& commands) {
    script_ = commands;
    next_ = 0;
    // Played from the event loop, so that finished() is heard.
    QMetaObject::invokeMethod(this, &Simulator::play, Qt::QueuedConnection);
}

void Simulator::append(const SimCommand& command) {
    script_.append(command);
    play();
}

void Simulator::log(const QString& what) const {
    writeBridgeLog("echolink-sim", clock_.elapsed(), what);
}

void Simulator::onNewConnection() {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
        if (closing_) {
            // EchoLink is shutting down: no new automation clients.
            client->abort();
            client->deleteLater();
            continue;
        }
        clients_.append(client);
        if (verbose_)
            log(QStringLiteral("client connected (%1 in all)").arg(clients_.size()));
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            // Only the client's greeting is expected; the rest is ignored.
            const QByteArray data = client->readAll();
            if (verbose_)
                log(QStringLiteral("client says: %1").arg(QString::fromUtf8(data).trimmed()));
        });
        connect(client, &QLocalSocket::disconnected, this, [this, client] {
            clients_.removeAll(client);
            client->deleteLater();
            if (verbose_)
                log(QStringLiteral("client gone (%1 left)").arg(clients_.size()));
            if (closing_ && clients_.isEmpty()) {
                log(QStringLiteral("closing: the last client has let go"));
                emit finished(0);
            }
        });
        send(client, QJsonObject{{Field::Type, Msg::Hello},
                                 {Field::Protocol, ProtocolMajor},
                                 {Field::Revision, ProtocolRevision},
                                 {Field::Bridge, QStringLiteral("echolink-sim")}});
        send(client, stateMessage());
    }
}

void Simulator::play() {
    while (!waiting_ && !closing_ && next_ < script_.size()) {
        const SimCommand c = script_.at(next_++);
        const QString note = execute(c);
        const QString where =
            c.line > 0 ? QStringLiteral("%1:%2: ").arg(sourceName_).arg(c.line) : QString();
        log(where + c.source + (note.isEmpty() ? QString() : QStringLiteral("  (%1)").arg(note)));
    }
    if (interactive_ && next_ > 0) {
        script_.remove(0, next_);
        next_ = 0;
    }
}

QString Simulator::execute(const SimCommand& c) {
    using K = SimCommand::Kind;
    switch (c.kind) {
    case K::Local:
        localCallsign_ = c.args.at(0);
        broadcastState();
        break;
    case K::Receiving:
        receiving_ = c.on;
        broadcastState();
        break;
    case K::Connect:
        // EchoLink cannot connect twice to one station; this also lets a
        // repeated scenario start with its connect lines.
        if (connections_.contains(c.args.at(0)))
            return QStringLiteral("already connected: nothing happens");
        connections_.append(c.args.at(0));
        broadcastState();
        broadcastEvent(Ev::Connected, {{Field::Call, c.args.at(0)},
                                       {Field::Name, c.args.at(1)},
                                       {Field::Addr, c.args.at(2)}});
        break;
    case K::Disconnect:
        if (!connections_.removeAll(c.args.at(0)))
            return QStringLiteral("not connected: nothing happens");
        broadcastState();
        broadcastEvent(Ev::Disconnected, {{Field::Call, c.args.at(0)}});
        break;
    case K::Rx:
        receiving_ = c.on;
        broadcastState();
        broadcastEvent(Ev::RX, {{Field::On, c.on}});
        break;
    case K::Tx:
        broadcastEvent(Ev::TX, {{Field::On, c.on}});
        break;
    case K::Ptt:
        broadcastEvent(Ev::PTT, {{Field::On, c.on}});
        break;
    case K::Text:
        broadcastEvent(Ev::StationTextReceived, {{Field::Text, c.text}});
        break;
    case K::Closing:
        startClosing(c.ms);
        break;
    case K::Wait:
        waiting_ = true;
        waitedThisPass_ = true;
        timer_.start(c.ms);
        break;
    case K::Repeat:
        if (interactive_)
            return QStringLiteral("ignored: only a scenario file can be repeated");
        next_ = 0;
        if (!waitedThisPass_) {
            waiting_ = true;
            timer_.start(RepeatPauseMs);
        }
        waitedThisPass_ = false;
        break;
    case K::Exit:
        vanish();
        break;
    }
    return {};
}

void Simulator::startClosing(int ms) {
    broadcastEvent(Ev::Closing);
    closing_ = true;
    if (clients_.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this] { emit finished(0); }, Qt::QueuedConnection);
        return;
    }
    timer_.start(ms);
}

void Simulator::vanish() {
    // EchoLink crashed: no Closing, the sockets just drop.
    closing_ = true;
    timer_.stop();
    const auto clients = clients_;
    clients_.clear();
    for (QLocalSocket* client : clients) {
        client->disconnect(this);
        client->flush(); // what was already played still arrives
        client->abort();
        client->deleteLater();
    }
    QMetaObject::invokeMethod(
        this, [this] { emit finished(0); }, Qt::QueuedConnection);
}

QJsonObject Simulator::stateMessage() const {
    return QJsonObject{{Field::Type, Msg::State},
                       {Field::Receiving, receiving_},
                       {Field::ConnectionState, connections_.isEmpty() ? 0 : 1},
                       {Field::Connections, QJsonArray::fromStringList(connections_)},
                       {Field::LocalCallsign, localCallsign_}};
}

void Simulator::send(QLocalSocket* client, const QJsonObject& msg) {
    client->write(QJsonDocument(msg).toJson(QJsonDocument::Compact) + '\n');
}

void Simulator::broadcast(const QJsonObject& msg) {
    const QByteArray line = QJsonDocument(msg).toJson(QJsonDocument::Compact) + '\n';
    for (QLocalSocket* client : std::as_const(clients_))
        client->write(line);
}

void Simulator::broadcastEvent(QLatin1StringView name, QJsonObject fields) {
    fields.insert(Field::Type, Msg::Event);
    fields.insert(Field::Event, name);
    broadcast(fields);
}
