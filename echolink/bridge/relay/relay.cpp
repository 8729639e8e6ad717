#include "relay.h"

#include "echolink/bridge/bridgelog.h"
#include "echolink/bridge/bridgeprotocol.h"
#include "echolink/bridge/bridgeserver.h"
#include "echolink/bridge/wire.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QProcessEnvironment>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using namespace EchoLinkBridge;

Q_LOGGING_CATEGORY(lcRelay, "cvn.relay", QtInfoMsg)

namespace {

// The program EchoLink leaves behind on Closing gets this long to let go.
constexpr int ClosingHoldMs = 5000;
// The Windows half gets this long to end by itself once its input is closed.
constexpr int ChildGraceMs = 2000;
// What one read takes from the Windows half's pipe.
constexpr size_t ReadChunk = 64 * 1024;
// A line of the Windows half's standard error longer than this is cut.
constexpr qsizetype MaxErrorLine = 4096;
// A Windows half that writes junk in a loop must not flood the log.
constexpr int MaxIgnoredLogged = 100;

} // namespace

Relay::Relay(RelayOptions options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options)) {
    clients_ = new BridgeServer(
        QStringLiteral("cvn-echolink-bridge"), [this] { return state_.message(); },
        [this](const QString& text) { log(text); },
        lcRelay().isDebugEnabled() ? BridgeServer::Log([this](const QString& t) { detail(t); })
                                   : BridgeServer::Log(),
        this);
    // While a client that reads is far behind, the child's pipe is left
    // unread, and the child waits.
    connect(clients_, &BridgeServer::behindChanged, this, [this](bool behind) {
        if (outNotifier_)
            outNotifier_->setEnabled(!behind && !ending_);
        if (!behind)
            QMetaObject::invokeMethod(this, &Relay::readChild, Qt::QueuedConnection);
    });
    connect(clients_, &BridgeServer::clientGone, this, &Relay::maybeDone);
    connect(clients_, &BridgeServer::closed, this, [this] { finish(0); });

    killTimer_.setSingleShot(true);
    killTimer_.setTimerType(Qt::PreciseTimer);
    giveUpTimer_.setSingleShot(true);
    startTimer_.setSingleShot(true);
    startTimer_.setTimerType(Qt::PreciseTimer);
    connect(&startTimer_, &QTimer::timeout, this, [this] {
        log(QStringLiteral("elbridge has not brought EchoLink's state within %1 s: giving up")
                .arg(options_.startLimitMs / 1000.0));
        finish(2);
    });
    connect(&killTimer_, &QTimer::timeout, this, [this] {
        log(QStringLiteral("elbridge still running %1 s after its input was closed: killed")
                .arg(ChildGraceMs / 1000));
        child_.kill();
    });
    connect(&giveUpTimer_, &QTimer::timeout, this, [this] {
        clients_->dropAll(false);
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
    qCInfo(lcRelay).noquote() << text;
}

void Relay::detail(const QString& text) const {
    qCDebug(lcRelay).noquote() << text;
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
    using Next = LineFramer::Next;
    QByteArray line;
    while (!ending_ && (draining_ || !clients_->behind())) {
        const Next next = lines_.next(line);
        if (next == Next::Line) {
            handleLine(line);
            continue;
        }
        if (next == Next::Overlong) {
            ignore(line, QStringLiteral("longer than %1 bytes").arg(MaxLineBytes));
            continue;
        }
        if (outFd_ < 0)
            return;
        char buf[ReadChunk];
        const ssize_t n = ::read(outFd_, buf, sizeof buf);
        if (n > 0)
            lines_.append(buf, n);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            closeChildOutput(); // its end: from now on only the child's exit matters
        else if (errno != EINTR)
            return;
    }
    if (outNotifier_)
        outNotifier_->setEnabled(false);
}

void Relay::closeChildOutput() {
    if (outNotifier_) {
        outNotifier_->setEnabled(false);
        outNotifier_->deleteLater();
        outNotifier_ = nullptr;
    }
    if (outFd_ >= 0)
        ::close(outFd_);
    outFd_ = -1;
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
    if (hasRawControls(line)) {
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
        if (lcRelay().isDebugEnabled())
            detail(QStringLiteral("before EchoLink's state, dropped: %1").arg(shortened(line)));
        return;
    }
    if (lcRelay().isDebugEnabled())
        detail(QStringLiteral("elbridge: %1").arg(shortened(line)));
    clients_->broadcast(line + '\n');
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
    clients_->serve(server_);
    startTimer_.stop();
    phase_ = Phase::Serving;
    log(QStringLiteral("listening on %1").arg(endpoint_.path));
}

void Relay::beginClosing() {
    // EchoLink is going: no new clients; those connected get a few seconds to let go.
    phase_ = Phase::Closing;
    closeEndpoint();
    clients_->holdForClosing(ClosingHoldMs);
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
                                  .arg(QLatin1StringView(elbridgeExitMeaning(code)));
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
    startTimer_.stop();
    closeEndpoint();
    // Lines already queued still reach each client, then its connection closes.
    clients_->letGo();
    if (child_.state() != QProcess::NotRunning) {
        child_.closeWriteChannel(); // elbridge ends when its input does
        killTimer_.start(ChildGraceMs);
    }
    giveUpTimer_.start(ChildGraceMs + 1000);
    maybeDone();
}

void Relay::maybeDone() {
    if (!ending_ || clients_->clientCount() > 0 || child_.state() != QProcess::NotRunning)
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
