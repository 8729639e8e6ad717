#include "echolink/bridge/bridgestarter.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Watches a process that is not our child (a detached one is adopted by init):
// a pidfd where the kernel has them, else its entry in /proc.
class ProcessWatch {
public:
    explicit ProcessWatch(pid_t pid)
        : pid_(pid) {
#ifdef SYS_pidfd_open
        fd_ = int(::syscall(SYS_pidfd_open, pid, 0));
        if (fd_ < 0 && errno == ESRCH)
            ended_ = true;
#endif
    }
    ~ProcessWatch() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    // Ends the process: SIGTERM, so that it lets its own children go, then
    // SIGKILL when it has not ended within `graceMs`. Through the pidfd only
    // this process can receive them, never one that took its number.
    void end(int graceMs) {
        if (ended_ || !send(SIGTERM))
            return;
        if (!waitForEnd(graceMs))
            send(SIGKILL);
        waitForEnd(graceMs);
    }

    // Waits up to `ms`; true once the process has ended.
    bool waitForEnd(int ms) {
        if (ended_)
            return true;
        if (fd_ >= 0) {
            pollfd pfd{fd_, POLLIN, 0};
            ended_ = ::poll(&pfd, 1, ms) > 0;
            return ended_;
        }
        ::poll(nullptr, 0, ms);
        ended_ = !alive();
        return ended_;
    }

private:
    bool send(int signo) {
#ifdef SYS_pidfd_send_signal
        if (fd_ >= 0)
            return ::syscall(SYS_pidfd_send_signal, fd_, signo, nullptr, 0) == 0;
#endif
        // Without a pidfd the number is checked just before, as alive() does.
        return alive() && ::kill(pid_, signo) == 0;
    }

    bool alive() const {
        if (::kill(pid_, 0) != 0 && errno == ESRCH)
            return false;
        // A zombie nobody has reaped yet has ended too.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid_));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        return close < 0 || close + 2 >= text.size() ||
               (text[close + 2] != 'Z' && text[close + 2] != 'X');
    }

    pid_t pid_;
    int fd_ = -1;
    bool ended_ = false;
};

AutomationError withNote(const AutomationError& error, const QString& note) {
    return AutomationError(error.number(), error.description() + QLatin1Char(' ') + note);
}

} // namespace

std::unique_ptr<EchoLink> connectOrStartEchoLinkBridge(const QString& relayProgram,
                                                       const QString& socketPath, int patienceMs) {
    try {
        return connectEchoLinkBridge(socketPath);
    } catch (const AutomationError& error) {
        const QFileInfo relay(relayProgram);
        if (error.number() != ErroreAutomazione::ComponenteNonCreato || relayProgram.isEmpty() ||
            !relay.isFile() || !relay.isExecutable())
            throw;
    }

    QProcess process;
    process.setProgram(relayProgram);
    process.setArguments({QStringLiteral("--socket"), socketPath});
    process.setStandardInputFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid) || pid <= 0)
        return connectEchoLinkBridge(socketPath);

    ProcessWatch watch{pid_t(pid)};
    const QDeadlineTimer deadline(patienceMs);
    for (;;) {
        const bool ended = watch.waitForEnd(
            int(qBound<qint64>(0, deadline.remainingTime(), qint64(BridgeStartRetryMs))));
        try {
            return connectEchoLinkBridge(socketPath);
        } catch (const AutomationError& error) {
            if (ended)
                throw withNote(error, QStringLiteral("Il bridge avviato (%1) è terminato senza "
                                                     "rispondere: avviandolo a mano con -v si "
                                                     "vede perché.")
                                          .arg(relayProgram));
            if (deadline.hasExpired()) {
                // Left running it would hold EchoLink for a program that has
                // given up, and every new start would add another.
                watch.end(BridgeStopGraceMs);
                throw withNote(error, QStringLiteral("Il bridge avviato (%1) non ha risposto "
                                                     "entro %2 secondi.")
                                          .arg(relayProgram)
                                          .arg(patienceMs / 1000));
            }
        }
    }
}
