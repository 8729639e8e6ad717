// cvn-tempo-finestra [--dimensioni WxH] [--entro SECONDI] [--termina TERM|USR1] -- COMMAND [ARG
// ...]
//
// Starts COMMAND on the X display in $DISPLAY and times it from just before
// its start to the moment its window is mapped and to the first drawing into
// that window, then kills it and prints one line:
//
//   mappa_ms=<ms> disegno_ms=<ms> picco_kb=<KiB> cpu_ms=<ms>
//
// The program under test is not changed and learns nothing of the
// measurement: the end points are the X server's own events (MapNotify on the
// root window, then a DAMAGE report on the new window), seen as they happen
// rather than polled. picco_kb and cpu_ms are the kernel's accounting of the
// killed child (wait4), the same figures GNU time prints as %M and %U+%S.
//
// --termina TERM or USR1 ends the child with that signal instead of SIGKILL: a
// program run under valgrind then writes its profile, which stops at the first
// frame. cvn-monitor ends cleanly on SIGTERM, so its profile would also count
// the shutdown; it leaves SIGUSR1 at its default, fatal action.
//
// Exit status: 0 measured; 1 the window did not appear in time or the
// command ended first; 2 bad arguments or no display.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double adessoMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

[[noreturn]] void uso(const char* motivo) {
    std::fprintf(
        stderr,
        "cvn-tempo-finestra: %s\n"
        "usage: cvn-tempo-finestra [--dimensioni WxH] [--entro SECONDI] [--termina TERM|USR1] "
        "-- COMMAND [ARG ...]\n",
        motivo);
    std::exit(2);
}

struct Dimensioni {
    int larghezza = 0;
    int altezza = 0;
};

int segnaleFine = SIGKILL;

// Ends the child and returns its accounting; the child is ours alone.
rusage termina(pid_t figlio, int* stato) {
    kill(figlio, segnaleFine);
    rusage uso{};
    while (wait4(figlio, stato, 0, &uso) < 0 && errno == EINTR) {
    }
    return uso;
}

double msDi(const timeval& t) {
    return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0;
}

} // namespace

int main(int argc, char* argv[]) {
    Dimensioni cercate;
    double entroMs = 30000.0;
    int primo = 1;
    for (; primo < argc; ++primo) {
        const std::string a = argv[primo];
        if (a == "--") {
            ++primo;
            break;
        }
        if (a == "--dimensioni" && primo + 1 < argc) {
            if (std::sscanf(argv[++primo], "%dx%d", &cercate.larghezza, &cercate.altezza) != 2)
                uso("--dimensioni takes WIDTHxHEIGHT");
        } else if (a == "--entro" && primo + 1 < argc) {
            entroMs = std::atof(argv[++primo]) * 1000.0;
            if (entroMs <= 0)
                uso("--entro takes a number of seconds");
        } else if (a == "--termina" && primo + 1 < argc) {
            const std::string nome = argv[++primo];
            if (nome == "TERM")
                segnaleFine = SIGTERM;
            else if (nome == "USR1")
                segnaleFine = SIGUSR1;
            else
                uso("--termina takes TERM or USR1");
        } else {
            uso(("unknown argument " + a).c_str());
        }
    }
    if (primo >= argc)
        uso("no command");

    int numeroSchermo = 0;
    xcb_connection_t* x = xcb_connect(nullptr, &numeroSchermo);
    if (const int errore = xcb_connection_has_error(x)) {
        std::fprintf(stderr,
                     "cvn-tempo-finestra: cannot open the display in $DISPLAY (XCB error %d, %s)\n",
                     errore, std::strerror(errno));
        return 2;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x));
    for (int i = 0; i < numeroSchermo && it.rem; ++i)
        xcb_screen_next(&it);
    const xcb_window_t radice = it.data->root;

    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(x, &xcb_damage_id);
    if (!damage || !damage->present)
        uso("the X server has no DAMAGE extension");
    // The extension answers nothing until its version has been asked.
    std::free(xcb_damage_query_version_reply(
        x, xcb_damage_query_version(x, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr));

    const uint32_t maschera = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, radice, XCB_CW_EVENT_MASK, &maschera);
    // A round trip, so that the selection is in force before the child starts.
    std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));

    const int fd = xcb_get_file_descriptor(x);
    fcntl(fd, F_SETFD, FD_CLOEXEC);

    const double inizio = adessoMs();
    const pid_t figlio = fork();
    if (figlio < 0) {
        std::perror("cvn-tempo-finestra: fork");
        return 2;
    }
    if (figlio == 0) {
        execvp(argv[primo], argv + primo);
        std::fprintf(stderr, "cvn-tempo-finestra: cannot run %s: %s\n", argv[primo],
                     std::strerror(errno));
        _exit(127);
    }

    // Top-level windows seen so far, by id, with their latest size.
    std::map<xcb_window_t, Dimensioni> finestre;
    xcb_window_t bersaglio = XCB_NONE;
    double mappa = -1.0;
    double disegno = -1.0;
    const auto adatta = [&](const Dimensioni& d) {
        return cercate.larghezza == 0 ||
               (d.larghezza == cercate.larghezza && d.altezza == cercate.altezza);
    };

    while (disegno < 0) {
        const double resta = inizio + entroMs - adessoMs();
        if (resta <= 0) {
            int stato = 0;
            termina(figlio, &stato);
            std::fprintf(stderr, "cvn-tempo-finestra: no %s window within %.0f s\n",
                         mappa < 0 ? "mapped" : "drawn", entroMs / 1000.0);
            return 1;
        }
        // The child is watched between events: a short wait costs nothing,
        // since an event wakes the poll at once.
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, int(std::min(resta, 10.0)) + 1);
        int stato = 0;
        if (waitpid(figlio, &stato, WNOHANG) == figlio) {
            std::fprintf(stderr, "cvn-tempo-finestra: %s ended before its window was %s\n",
                         argv[primo], mappa < 0 ? "mapped" : "drawn");
            return 1;
        }
        if (xcb_connection_has_error(x)) {
            termina(figlio, &stato);
            std::fprintf(stderr, "cvn-tempo-finestra: lost the display\n");
            return 1;
        }
        while (xcb_generic_event_t* e = xcb_poll_for_event(x)) {
            const double ora = adessoMs();
            const uint8_t tipo = e->response_type & 0x7f;
            if (tipo == XCB_CREATE_NOTIFY) {
                const auto* c = reinterpret_cast<xcb_create_notify_event_t*>(e);
                if (c->parent == radice && !c->override_redirect) {
                    finestre[c->window] = {c->width, c->height};
                    // Watched from its creation: its first drawing comes only
                    // after it is mapped, well after this request.
                    xcb_damage_create(x, xcb_generate_id(x), c->window,
                                      XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
                    xcb_flush(x);
                }
            } else if (tipo == XCB_CONFIGURE_NOTIFY) {
                const auto* c = reinterpret_cast<xcb_configure_notify_event_t*>(e);
                if (auto f = finestre.find(c->window); f != finestre.end())
                    f->second = {c->width, c->height};
            } else if (tipo == XCB_MAP_NOTIFY) {
                const auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
                auto f = finestre.find(m->window);
                if (mappa < 0 && f != finestre.end() && adatta(f->second)) {
                    mappa = ora;
                    bersaglio = m->window;
                }
            } else if (tipo == damage->first_event + XCB_DAMAGE_NOTIFY) {
                const auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(e);
                if (mappa >= 0 && d->drawable == bersaglio && disegno < 0)
                    disegno = ora;
            }
            // Errors (a window gone before it could be watched) are not ours.
            std::free(e);
        }
    }

    int stato = 0;
    const rusage conti = termina(figlio, &stato);
    xcb_disconnect(x);
    std::printf("mappa_ms=%.1f disegno_ms=%.1f picco_kb=%ld cpu_ms=%.0f\n", mappa - inizio,
                disegno - inizio, conti.ru_maxrss, msDi(conti.ru_utime) + msDi(conti.ru_stime));
    return 0;
}
