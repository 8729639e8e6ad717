/*
 * Turns the chosen signals into a Qt signal. The handler writes the signal's number as one byte
 * into a socket pair, and a notifier on the other end reads that byte in the event loop and emits
 * received. If the pair cannot be made, no handler is installed and ok() stays false.
 */
#include "echolink/bridge/stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int signo) {
    // errno is saved and restored because write may change it under the code the signal
    // interrupted.
    const int saved = errno;
    const char byte = char(signo);
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

StopSignals::StopSignals(QObject* parent, QList<int> signos)
    : QObject(parent)
    , signos_(std::move(signos)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char signo = 0;
        if (::read(signalPipe[0], &signo, 1) == 1)
            emit received(signo);
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int signo : std::as_const(signos_))
        ::sigaction(signo, &sa, nullptr);
}

StopSignals::~StopSignals() {
    for (const int signo : std::as_const(signos_))
        ::signal(signo, SIG_DFL);
}
