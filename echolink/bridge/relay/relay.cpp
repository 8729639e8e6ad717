#include "relay.h"

#include "echolink/bridge/bridgelog.h"
#include "echolink/bridge/bridgeprotocol.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using namespace EchoLinkBridge;

namespace {

// The program EchoLink leaves behind on Closing gets this long to let go.
constexpr int ClosingHoldMs = 5000;
// The Windows half gets this long to end by itself once its input is closed.
constexpr int ChildGraceMs = 2000;
// The lines the slowest client has yet to take are kept once for all clients.
// When one falls this far behind (hours of ordinary traffic, a second of a
// flood) the relay stops reading the Windows half's pipe, which in turn
// makes the Windows half wait, until every client still reading is below
// ResumeBacklog again.
constexpr qint64 MaxClientBacklog = 4 * 1024 * 1024;
constexpr qint64 ResumeBacklog = MaxClientBacklog / 2;
// A client that has taken nothing for this long while lines waited for it no
// longer holds the others back, and is dropped once MaxClientBacklog waits.
constexpr qint64 StalledMs = 10000;
// Each client's socket gets lines from the history only while it holds less
// than this, so that a client costs a few kilobytes however far behind it is.
constexpr qint64 FeedBytes = 16 * 1024;
// With the history shared, each client costs at most FeedBytes plus one line;
// this caps their sum too.
constexpr int MaxClients = 1000;
constexpr int ReviewEveryMs = 250;
// What a held line costs beyond its bytes, so that a flood of short lines is
// bounded as well as one of long ones.
constexpr qint64 LineOverhead = 64;
// What one read takes from the Windows half's pipe.
constexpr size_t ReadChunk = 64 * 1024;
// A line of the Windows half's standard error longer than this is cut.
constexpr qsizetype MaxErrorLine = 4096;
// A Windows half that writes junk in a loop must not flood the log.
constexpr int MaxIgnoredLogged = 100;

QByteArray compact(const QJsonObject& msg) {
    return QJsonDocument(msg).toJson(QJsonDocument::Compact) + '\n';
}

// JSON allows no raw control character inside a string; outside one only
// blanks. QJsonDocument lets some through, and a client must not get them.
bool noRawControls(const QByteArray& line) {
    bool inString = false;
    bool escaped = false;
    for (const char ch : line) {
        const auto c = static_cast<unsigned char>(ch);
        if (inString) {
            if (c < 0x20)
                return false;
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c < 0x20 && c != ' ' && c != '\t' && c != '\r') {
            return false;
        }
    }
    return true;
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
    startTimer_.setSingleShot(true);
    reviewTimer_.setInterval(ReviewEveryMs);
    connect(&reviewTimer_, &QTimer::timeout, this, &Relay::reviewBacklogs);
    connect(&startTimer_, &QTimer::timeout, this, [this] {
        log(QStringLiteral("elbridge has not brought EchoLink's state within %1 s: giving up")
                .arg(options_.startLimitMs / 1000.0));
        finish(2);
    });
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
        for (const auto& client : clients_) {
            client->socket->disconnect(this);
            client->socket->abort();
            client->socket->deleteLater();
        }
        clients_.clear();
        if (child_.state() != QProcess::NotRunning) {
            child_.kill();
            child_.waitForFinished(1000);
        }
        done();
    });

    // Standard output goes to a pipe of the relay's own, which it can leave
    // unread while clients catch up; QProcess would read it all into memory.
    child_.setStandardOutputFile(QProcess::nullDevice());
    connect(&child_, &QProcess::readyReadStandardError, this, &Relay::readChildErrors);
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
    if (outFd_ >= 0)
        ::close(outFd_);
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
    log(QStringLiteral("starting %1 %2 --conferences %3 (WINEPREFIX=%4)")
            .arg(options_.wine, options_.elbridge, options_.conferences,
                 env.value(QStringLiteral("WINEPREFIX"))));
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        log(QStringLiteral("cannot make a pipe: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        finish(1);
        return;
    }
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    const int writeEnd = fds[1];
    child_.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
    outFd_ = fds[0];
    outNotifier_ = new QSocketNotifier(qintptr(outFd_), QSocketNotifier::Read, this);
    connect(outNotifier_, &QSocketNotifier::activated, this, &Relay::readChild);
    startTimer_.start(options_.startLimitMs);
    QStringList args{options_.elbridge};
    if (!options_.conferences.isEmpty())
        args << QStringLiteral("--conferences") << options_.conferences;
    child_.start(options_.wine, args);
    ::close(writeEnd);
}

void Relay::stop(int signo) {
    if (ending_)
        return;
    log(QStringLiteral("stopped by %1").arg(signo == SIGINT ? "SIGINT" : "SIGTERM"));
    finish(0);
}

void Relay::readChild() {
    while (!ending_ && (draining_ || !paused_)) {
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
        if (outFd_ < 0)
            return;
        char buf[ReadChunk];
        const ssize_t n = ::read(outFd_, buf, sizeof buf);
        if (n > 0) {
            pending_.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // Its end: from now on only the child's exit matters.
        outNotifier_->setEnabled(false);
        outNotifier_->deleteLater();
        outNotifier_ = nullptr;
        ::close(outFd_);
        outFd_ = -1;
        return;
    }
    if (outNotifier_)
        outNotifier_->setEnabled(!paused_ && !ending_);
}

void Relay::readChildErrors() {
    errPending_ += child_.readAllStandardError();
    for (;;) {
        qsizetype nl = errPending_.indexOf('\n');
        if (nl < 0 && errPending_.size() < MaxErrorLine && child_.state() != QProcess::NotRunning)
            return;
        if (nl < 0 && errPending_.isEmpty())
            return;
        if (nl < 0 || nl > MaxErrorLine)
            nl = qMin(errPending_.size(), MaxErrorLine);
        QByteArray line = errPending_.left(nl);
        errPending_.remove(0, qMin(errPending_.size(), nl + 1));
        if (line.endsWith('\r'))
            line.chop(1);
        // Passed on as it came, but a terminal must not take its bytes as commands.
        writeBridgeLogLine(QString::fromUtf8(line));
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
    if (!noRawControls(line)) {
        ignore(line, QStringLiteral("a raw control character"));
        return;
    }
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
        // Lines that are no message at all were noted and skipped above; the
        // first message must be the greeting.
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
    startTimer_.stop();
    phase_ = Phase::Serving;
    log(QStringLiteral("listening on %1").arg(endpoint_.path));
}

void Relay::onNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (phase_ != Phase::Serving || ending_ || clients_.size() >= size_t(MaxClients)) {
            if (clients_.size() >= size_t(MaxClients))
                log(QStringLiteral("%1 clients already: a new one turned away").arg(MaxClients));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(this); // outlives the server, which goes first on Closing
        auto client = std::make_unique<Client>();
        Client* c = client.get();
        c->socket = socket;
        c->next = historyFirst_ + qint64(history_.size());
        c->handed = appended_;
        c->lastTaken = clock_.elapsed();
        clients_.push_back(std::move(client));
        if (options_.verbose)
            log(QStringLiteral("client connected (%1 in all)").arg(clients_.size()));
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only the client's greeting is expected; the rest is ignored.
            const QByteArray data = socket->readAll();
            if (options_.verbose)
                log(QStringLiteral("client says: %1").arg(shortened(data.trimmed())));
        });
        connect(socket, &QLocalSocket::bytesWritten, this, [this, c] {
            c->lastTaken = clock_.elapsed();
            const bool first = c->next == historyFirst_;
            feed(c); // may let it go, and `c` with it
            if (first)
                trimHistory();
            if (paused_)
                reviewBacklogs();
        });
        connect(socket, &QLocalSocket::disconnected, this,
                [this, socket] { onClientGone(socket); });
        socket->write(compact(QJsonObject{{Field::Type, Msg::Hello},
                                          {Field::Protocol, ProtocolMajor},
                                          {Field::Revision, ProtocolRevision},
                                          {Field::Bridge, QStringLiteral("cvn-echolink-bridge")}}));
        socket->write(compact(state_.message()));
    }
}

void Relay::onClientGone(QLocalSocket* socket) {
    const auto it = std::find_if(clients_.begin(), clients_.end(),
                                 [socket](const auto& c) { return c->socket == socket; });
    if (it == clients_.end())
        return;
    clients_.erase(it);
    socket->disconnect(this);
    socket->deleteLater();
    trimHistory();
    if (options_.verbose)
        log(QStringLiteral("client gone (%1 left)").arg(clients_.size()));
    if (ending_) {
        maybeDone();
    } else if (phase_ == Phase::Closing && clients_.empty()) {
        log(QStringLiteral("closing: the last client has let go"));
        finish(0);
    } else if (paused_) {
        reviewBacklogs();
    }
}

void Relay::broadcast(const QByteArray& line) {
    const qint64 now = clock_.elapsed();
    for (const auto& c : clients_)
        if (c->next == historyFirst_ + qint64(history_.size()) && c->socket->bytesToWrite() == 0)
            c->lastTaken = now; // it starts waiting only now
    history_.push_back(line);
    appended_ += line.size() + LineOverhead;
    bool behind = false;
    std::vector<Client*> stalled;
    for (const auto& c : clients_) {
        feed(c.get());
        if (backlog(c.get()) >= MaxClientBacklog) {
            if (holds(c.get()))
                behind = true;
            else
                stalled.push_back(c.get());
        }
    }
    for (Client* c : stalled)
        dropClient(c, QStringLiteral("has not read for %1 s with %2 bytes waiting")
                          .arg(StalledMs / 1000)
                          .arg(backlog(c)));
    trimHistory();
    if (behind && !paused_) {
        paused_ = true;
        reviewTimer_.start();
        if (options_.verbose)
            log(QStringLiteral("a client is %1 bytes behind: elbridge waits")
                    .arg(MaxClientBacklog));
    }
}

void Relay::feed(Client* c) {
    const qint64 end = historyFirst_ + qint64(history_.size());
    while (c->next < end && c->socket->bytesToWrite() < FeedBytes) {
        const QByteArray& line = history_[size_t(c->next - historyFirst_)];
        c->socket->write(line);
        c->handed += line.size() + LineOverhead;
        ++c->next;
    }
    if (c->letGo && c->next == end) {
        c->letGo = false;
        c->socket->disconnectFromServer(); // after what is queued; may end `c` at once
    }
}

bool Relay::holds(const Client* c) const {
    return backlog(c) >= ResumeBacklog && clock_.elapsed() - c->lastTaken < StalledMs;
}

void Relay::trimHistory() {
    qint64 oldest = historyFirst_ + qint64(history_.size());
    for (const auto& c : clients_)
        oldest = qMin(oldest, c->next);
    while (historyFirst_ < oldest) {
        history_.pop_front();
        ++historyFirst_;
    }
}

void Relay::reviewBacklogs() {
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
    if (hold || !paused_)
        return;
    paused_ = false;
    reviewTimer_.stop();
    if (options_.verbose)
        log(QStringLiteral("the clients have caught up: reading elbridge again"));
    if (outNotifier_)
        outNotifier_->setEnabled(true);
    QMetaObject::invokeMethod(this, &Relay::readChild, Qt::QueuedConnection);
}

void Relay::dropClient(Client* c, const QString& why) {
    const auto it =
        std::find_if(clients_.begin(), clients_.end(), [c](const auto& p) { return p.get() == c; });
    if (it == clients_.end())
        return;
    log(QStringLiteral("a client %1: dropped").arg(why));
    QLocalSocket* socket = c->socket;
    clients_.erase(it);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    trimHistory();
}

void Relay::beginClosing() {
    // EchoLink is going: no new clients; those connected get a few seconds to let go.
    phase_ = Phase::Closing;
    closeEndpoint();
    if (clients_.empty()) {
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
    readChildErrors();
    if (!ending_) {
        // What it wrote before it ended still counts, even while clients are
        // behind (the pipe holds little); a partial last line does not.
        draining_ = true;
        readChild();
    }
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
    startTimer_.stop();
    reviewTimer_.stop();
    closeEndpoint();
    // Lines already queued still reach each client, then its connection closes.
    std::vector<Client*> clients;
    for (const auto& c : clients_)
        clients.push_back(c.get());
    for (Client* c : clients) {
        if (std::none_of(clients_.begin(), clients_.end(),
                         [c](const auto& p) { return p.get() == c; }))
            continue;
        disconnect(c->socket, &QLocalSocket::readyRead, this, nullptr);
        c->letGo = true;
        feed(c);
    }
    if (child_.state() != QProcess::NotRunning) {
        child_.closeWriteChannel(); // elbridge ends when its input does
        killTimer_.start(ChildGraceMs);
    }
    giveUpTimer_.start(ChildGraceMs + 1000);
    maybeDone();
}

void Relay::maybeDone() {
    if (!ending_ || !clients_.empty() || child_.state() != QProcess::NotRunning)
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
