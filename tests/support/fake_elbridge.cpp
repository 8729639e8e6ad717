// fake-elbridge CONTROL-FIFO [ARGUMENT...]
//
// Plays the Windows half of the bridge for the relay's tests, as the relay
// runs it in place of `wine elbridge.exe`: what the test writes into the FIFO
// comes out on standard output as it arrives, byte for byte. A line that
// starts with \x01 is an order for the fake itself instead:
//   \x01exit N     end now with status N
//   \x01sleep MS   wait before copying on
//   \x01deaf       stop watching standard input (only a kill ends it then)
//   \x01env NAME   write NAME=value (or NAME unset) on standard error
//   \x01args       write "fake-elbridge: args" and each ARGUMENT on standard error
//   \x01say TEXT   write TEXT on standard error, byte for byte
//   \x01crash      die of SIGABRT
// Like elbridge.exe it ends with status 4 when its standard input ends (the
// relay has let it go), and with status 3 when the FIFO ends (EchoLink went
// away without a word).

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

void writeAll(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::_Exit(1);
        data += n;
        size -= size_t(n);
    }
}

bool deaf = false;
int argCount = 0;
char** args = nullptr;

void obey(const std::string& order) {
    const auto arg = [&order](const char* word) -> const char* {
        const size_t len = std::strlen(word);
        return order.compare(0, len, word) == 0 ? order.c_str() + len : nullptr;
    };
    if (const char* n = arg("exit "))
        std::_Exit(std::atoi(n));
    if (const char* ms = arg("sleep "))
        ::usleep(useconds_t(std::atoi(ms)) * 1000);
    else if (order == "deaf")
        deaf = true;
    else if (const char* name = arg("env ")) {
        const char* value = std::getenv(name);
        if (value)
            std::fprintf(stderr, "fake-elbridge: %s=%s\n", name, value);
        else
            std::fprintf(stderr, "fake-elbridge: %s unset\n", name);
    } else if (order == "args") {
        std::string all = "fake-elbridge: args";
        for (int i = 0; i < argCount; ++i)
            all += std::string(" ") + args[i];
        std::fprintf(stderr, "%s\n", all.c_str());
    } else if (const char* text = arg("say ")) {
        std::fwrite(text, 1, order.size() - 4, stderr);
        std::fputc('\n', stderr);
    } else if (order == "crash")
        std::abort();
    else
        std::fprintf(stderr, "fake-elbridge: unknown order: %s\n", order.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fake-elbridge CONTROL-FIFO [ARGUMENT...]\n");
        return 1;
    }
    argCount = argc - 2;
    args = argv + 2;
    const int control = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (control < 0) {
        std::fprintf(stderr, "fake-elbridge: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    bool atLineStart = true;
    bool inOrder = false;
    std::string order;
    char buf[65536];
    for (;;) {
        pollfd fds[2] = {{control, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, deaf ? 1 : 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (!deaf && fds[1].revents != 0) {
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                std::fprintf(stderr, "fake-elbridge: input closed\n");
                return 4;
            }
        }
        if (fds[0].revents == 0)
            continue;
        const ssize_t n = ::read(control, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 3;
        // Copies runs of plain bytes at once; orders are cut out of the stream.
        ssize_t runStart = 0;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (inOrder) {
                if (c == '\n') {
                    inOrder = false;
                    atLineStart = true;
                    runStart = i + 1;
                    obey(order);
                    order.clear();
                } else {
                    order += c;
                }
                continue;
            }
            if (atLineStart && c == '\x01') {
                writeAll(buf + runStart, size_t(i - runStart));
                inOrder = true;
                continue;
            }
            atLineStart = c == '\n';
        }
        if (!inOrder)
            writeAll(buf + runStart, size_t(n - runStart));
    }
}
