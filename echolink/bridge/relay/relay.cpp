#include "relay.h"

#include "echolink/bridge/bridgelog.h"
#include "echolink/bridge/bridgeprotocol.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcessEnvironment>

#include <csignal>

using namespace EchoLinkBridge;

namespace {

// The program EchoLink leaves behind on Closing gets this long to let go.
constexpr int ClosingHoldMs = 5000;
// The Windows half gets this long to end by itself once its input is closed.
constexpr int ChildGraceMs = 2000;
// A client this far behind has stopped reading for good (hours of traffic);
// keeping its lines would only grow the relay without end.
constexpr qint64 MaxClientBacklog = 16 * 1024 * 1024;
// A Windows half that writes junk in a loop must not flood the log.
constexpr int MaxIgnoredLogged = 100;

QByteArray compact(const QJsonObject& msg) {
    return QJsonDocument(msg).toJson(QJsonDocument::Compact) + '\n';
}

QString shortened(const QByteArray& line) {
    constexpr qsizetype max = 200;
    QString text = QString::fromUtf8(line.left(max));
    if (line.size() > max)
        text += QStringLiteral("... (%1 bytes)").arg(line.size());
    return text;
}

QString childStatusMeaning(int code) {
    switch (code) {
    case 0:
        return QStringLiteral("EchoLink is closing");
    case 2:
        return QStringLiteral("EchoLink's automation object could not be obtained: is EchoLink "
                              "installed in this Wine prefix?");
    case 3:
        return QStringLiteral("EchoLink went away");
    case 4:
        return QStringLiteral("its input was closed");
    default:
        return QStringLiteral("it failed");
    }
}

} // namespace

Relay::Relay(RelayOptions options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options)) {
    clock_.start();
    closingTimer_.setSingleShot(true);
    closingTimer_.setTimerType(Qt::PreciseTimer); // a coarse one may cut the hold short
    killTimer_.setSingleShot(true);
    killTimer_.setTimerType(Qt::PreciseTimer);
    giveUpTimer_.setSingleShot(true);
    connect(&closingTimer_, &QTimer::timeout, this, [this] {
        log(QStringLiteral("closing: timeout, %1 client(s) still connected").arg(clients_.size()));
        finish(0);
    });
    connect(&killTimer_, &QTimer::timeout, this, [this] {
        log(QStringLiteral("elbridge still running %1 s after its input was closed: killed")
                .arg(ChildGraceMs / 1000));
        child_.kill();
    });
    connect(&giveUpTimer_, &QTimer::timeout, this, [this] {
        for (QLocalSocket* client : std::as_const(clients_)) {
            client->disconnect(this);
            client->abort();
            client->deleteLater();
        }
        clients_.clear();
        if (child_.state() != QProcess::NotRunning) {
            child_.kill();
            child_.waitForFinished(1000);
        }
        done();
    });

    child_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&child_, &QProcess::readyReadStandardOutput, this, &Relay::readChild);
    connect(&child_, &QProcess::finished, this, &Relay::onChildFinished);
    connect(&child_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        log(QStringLiteral("cannot start %1: %2").arg(options_.wine, child_.errorString()));
        finish(1);
    });
}

Relay::~Relay() {
    closeEndpoint();
    if (child_.state() != QProcess::NotRunning) {
        child_.kill();
        child_.waitForFinished(1000);
    }
}

void Relay::log(const QString& text) const {
    writeBridgeLog("cvn-echolink-bridge", clock_.elapsed(), text);
}

void Relay::start() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (env.value(QStringLiteral("WINEPREFIX")).isEmpty())
        env.insert(QStringLiteral("WINEPREFIX"), QDir::homePath() + QStringLiteral("/.wine"));
    if (!env.contains(QStringLiteral("WINEDEBUG")))
        env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // Without these Wine may stop to offer installing Mono or Gecko.
    if (!env.contains(QStringLiteral("WINEDLLOVERRIDES")))
        env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    child_.setProcessEnvironment(env);
    log(QStringLiteral("starting %1 %2 (WINEPREFIX=%3)")
            .arg(options_.wine, options_.elbridge, env.value(QStringLiteral("WINEPREFIX"))));
    child_.start(options_.wine, {options_.elbridge});
}

void Relay::stop(int signo) {
    if (ending_)
        return;
    log(QStringLiteral("stopped by %1").arg(signo == SIGINT ? "SIGINT" : "SIGTERM"));
    finish(0);
}

void Relay::readChild() {
    while (!ending_) {
        const qsizetype nl = pending_.indexOf('\n');
        if (nl >= 0) {
            const bool keep = !skipping_ && nl <= MaxLineBytes;
            if (!keep && !skipping_)
                ignore(pending_.left(nl), QStringLiteral("longer than %1 bytes").arg(MaxLineBytes));
            skipping_ = false;
            const QByteArray line = keep ? pending_.left(nl) : QByteArray();
            pending_.remove(0, nl + 1);
            if (keep)
                handleLine(line);
            continue;
        }
        if (skipping_) {
            pending_.clear();
        } else if (pending_.size() > MaxLineBytes) {
            ignore(pending_, QStringLiteral("longer than %1 bytes").arg(MaxLineBytes));
            pending_.clear();
            skipping_ = true;
        }
        if (child_.bytesAvailable() <= 0)
            return;
        pending_ += child_.read(qMin<qint64>(child_.bytesAvailable(), 64 * 1024));
    }
}

void Relay::ignore(const QByteArray& line, const QString& why) {
    if (ignoredLogged_ > MaxIgnoredLogged)
        return;
    if (++ignoredLogged_ > MaxIgnoredLogged)
        log(QStringLiteral("too many lines from elbridge ignored: no longer logged"));
    else
        log(QStringLiteral("ignored a line from elbridge (%1): %2").arg(why, shortened(line)));
}

void Relay::handleLine(const QByteArray& raw) {
    // Text-mode output on Windows ends its lines with CR LF.
    const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
    if (line.trimmed().isEmpty())
        return;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        ignore(line, error.error != QJsonParseError::NoError ? error.errorString()
                                                             : QStringLiteral("not an object"));
        return;
    }
    const QJsonObject msg = doc.object();
    const QJsonValue typeValue = msg.value(Field::Type);
    if (!typeValue.isString()) {
        ignore(line, QStringLiteral("no type"));
        return;
    }
    const QString type = typeValue.toString();

    if (phase_ == Phase::AwaitHello) {
        const auto major = bridgeInteger(msg.value(Field::Protocol));
        if (type != Msg::Hello || !major) {
            log(QStringLiteral("elbridge did not start with a greeting: %1").arg(shortened(line)));
            finish(1);
            return;
        }
        if (*major != ProtocolMajor) {
            log(QStringLiteral("elbridge speaks protocol %1, this relay only %2")
                    .arg(*major)
                    .arg(ProtocolMajor));
            finish(1);
            return;
        }
        log(QStringLiteral("elbridge is up: %1").arg(shortened(line)));
        phase_ = Phase::AwaitState;
        return;
    }
    if (type == Msg::Hello) {
        ignore(line, QStringLiteral("a second greeting"));
        return;
    }
    if (type == Msg::State) {
        const auto applied = state_.apply(msg);
        if (!applied) {
            ignore(line, QStringLiteral("a state field of the wrong type"));
            return;
        }
        seen_ |= *applied;
        if (phase_ == Phase::AwaitState) {
            if (seen_ == BridgeState::HasAll)
                listen();
            return;
        }
    } else if (phase_ == Phase::AwaitState) {
        // Nobody is connected yet, and a client starts from the state anyway.
        if (options_.verbose)
            log(QStringLiteral("before EchoLink's state, dropped: %1").arg(shortened(line)));
        return;
    }
    if (options_.verbose)
        log(QStringLiteral("elbridge: %1").arg(shortened(line)));
    broadcast(line + '\n');
    if (type == Msg::Event && msg.value(Field::Event).toString() == Ev::Closing &&
        phase_ == Phase::Serving)
        beginClosing();
}

void Relay::listen() {
    QString error;
    if (!openEndpoint(options_.socketPath, endpoint_, &error)) {
        log(error);
        finish(1);
        return;
    }
    server_ = new QLocalServer(this);
    if (!server_->listen(qintptr(endpoint_.fd))) {
        log(QStringLiteral("cannot serve %1: %2").arg(endpoint_.path, server_->errorString()));
        finish(1);
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, &Relay::onNewConnection);
    phase_ = Phase::Serving;
    log(QStringLiteral("listening on %1").arg(endpoint_.path));
}

void Relay::onNewConnection() {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
        if (phase_ != Phase::Serving || ending_) {
            client->abort();
            client->deleteLater();
            continue;
        }
        client->setParent(this); // outlives the server, which goes first on Closing
        clients_.append(client);
        if (options_.verbose)
            log(QStringLiteral("client connected (%1 in all)").arg(clients_.size()));
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            // Only the client's greeting is expected; the rest is ignored.
            const QByteArray data = client->readAll();
            if (options_.verbose)
                log(QStringLiteral("client says: %1").arg(shortened(data.trimmed())));
        });
        connect(client, &QLocalSocket::disconnected, this,
                [this, client] { onClientGone(client); });
        client->write(compact(QJsonObject{{Field::Type, Msg::Hello},
                                          {Field::Protocol, ProtocolMajor},
                                          {Field::Revision, ProtocolRevision},
                                          {Field::Bridge, QStringLiteral("cvn-echolink-bridge")}}));
        client->write(compact(state_.message()));
    }
}

void Relay::onClientGone(QLocalSocket* client) {
    if (!clients_.removeOne(client))
        return;
    client->deleteLater();
    if (options_.verbose)
        log(QStringLiteral("client gone (%1 left)").arg(clients_.size()));
    if (ending_) {
        maybeDone();
    } else if (phase_ == Phase::Closing && clients_.isEmpty()) {
        log(QStringLiteral("closing: the last client has let go"));
        finish(0);
    }
}

void Relay::broadcast(const QByteArray& line) {
    const auto clients = clients_;
    for (QLocalSocket* client : clients) {
        client->write(line);
        if (client->bytesToWrite() > MaxClientBacklog) {
            log(QStringLiteral("a client has not read %1 bytes: dropped")
                    .arg(client->bytesToWrite()));
            clients_.removeOne(client);
            client->disconnect(this);
            client->abort();
            client->deleteLater();
        }
    }
}

void Relay::beginClosing() {
    // EchoLink is going: no new clients; those connected get a few seconds to let go.
    phase_ = Phase::Closing;
    closeEndpoint();
    if (clients_.isEmpty()) {
        finish(0);
        return;
    }
    closingTimer_.start(ClosingHoldMs);
}

void Relay::closeEndpoint() {
    if (server_) {
        server_->close();
        server_->deleteLater();
        server_ = nullptr;
    }
    removeEndpoint(endpoint_);
    endpoint_ = Endpoint{};
}

void Relay::onChildFinished(int code, QProcess::ExitStatus status) {
    if (!ending_)
        readChild(); // what it wrote before it ended still counts; a partial last line does not
    const QString how = status == QProcess::CrashExit
                            ? QStringLiteral("elbridge crashed")
                            : QStringLiteral("elbridge ended with status %1: %2")
                                  .arg(code)
                                  .arg(childStatusMeaning(code));
    log(how);
    killTimer_.stop();
    if (ending_) {
        maybeDone();
        return;
    }
    if (phase_ == Phase::Closing)
        return; // the clients are let go by the closing rules
    // EchoLink is gone without Closing: the clients find out by the link dropping.
    finish(seen_ == BridgeState::HasAll ? 3 : 2);
}

void Relay::finish(int code) {
    if (ending_)
        return;
    ending_ = true;
    exitCode_ = code;
    closingTimer_.stop();
    closeEndpoint();
    // Lines already queued still reach each client, then its connection closes.
    const auto clients = clients_;
    for (QLocalSocket* client : clients) {
        disconnect(client, &QLocalSocket::readyRead, this, nullptr);
        client->disconnectFromServer();
    }
    if (child_.state() != QProcess::NotRunning) {
        child_.closeWriteChannel(); // elbridge ends when its input does
        killTimer_.start(ChildGraceMs);
    }
    giveUpTimer_.start(ChildGraceMs + 1000);
    maybeDone();
}

void Relay::maybeDone() {
    if (!ending_ || !clients_.isEmpty() || child_.state() != QProcess::NotRunning)
        return;
    giveUpTimer_.stop();
    killTimer_.stop();
    // From the event loop: the caller may still be inside a signal.
    QMetaObject::invokeMethod(this, &Relay::done, Qt::QueuedConnection);
}

void Relay::done() {
    if (done_)
        return;
    done_ = true;
    emit finished(exitCode_);
}
