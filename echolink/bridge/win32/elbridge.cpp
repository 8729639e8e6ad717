// elbridge: holds EchoLink's automation object and writes EchoLink's state and
// events as protocol lines on standard output, for the relay that owns the
// socket (cvn-echolink-bridge). Plain Win32 and COM: it runs under Wine and on
// Windows alike. docs/echolink-bridge.md describes the lines and the exit statuses.

#include "common.h"
#include "echolinkobject.h"
#include "lines.h"
#include "sink.h"
#include "writer.h"

#include <windows.h>

#include <objbase.h>
#include <ocidl.h>
#include <shellapi.h>

#include <deque>
#include <string>
#include <vector>

using namespace elbridge;

namespace {

const int PollMs = 1000;

// What a step of the bridge came to: go on, try again later (EchoLink turns
// calls away while it shows a window of its own), or end with a status.
class Step {
public:
    static Step goOn() { return Step(Kind::GoOn); }
    static Step busy() { return Step(Kind::Busy); }
    Step(ElbridgeExit status) // NOLINT: a status is a step that ends
        : kind_(Kind::End)
        , status_(status) {}
    bool isBusy() const { return kind_ == Kind::Busy; }
    bool ends() const { return kind_ == Kind::End; }
    ElbridgeExit status() const { return status_; }

private:
    enum class Kind { GoOn, Busy, End };
    explicit Step(Kind kind)
        : kind_(kind) {}
    Kind kind_;
    ElbridgeExit status_ = ElbridgeExit::Failure;
};

// ---- Standard input: its end means the relay is gone ----
DWORD WINAPI watchStdin(void* eofEvent) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buf[256];
    DWORD n = 0;
    while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
    }
    SetEvent(static_cast<HANDLE>(eofEvent));
    return 0;
}

// ---- The bridge ----
class Bridge {
public:
    explicit Bridge(std::vector<std::u16string> conferences)
        : conferences_(std::move(conferences)) {}

    ElbridgeExit run();

private:
    Step obtain();
    Step subscribe();
    Step readAll(elbridge::State& s, bool rebuild);
    Step poll();
    Step handle(const Event& ev);
    ElbridgeExit failure(const char* what, HRESULT hr);
    ElbridgeExit closing();
    ElbridgeExit stdinClosed();
    void send(std::string line, const char* what);
    void sendState();

    std::vector<std::u16string> conferences_;
    EchoLinkObject echolink_;
    Writer out_;
    IConnectionPoint* point_ = nullptr;
    Sink* sink_ = nullptr;
    DWORD cookie_ = 0;
    std::deque<Event> events_;
    unsigned arrived_ = 0;
    elbridge::State state_;
    elbridge::State sent_;
    HANDLE stdinEof_ = nullptr;
    bool busyNoted_ = false;
};

ElbridgeExit Bridge::failure(const char* what, HRESULT hr) {
    if (serverGone(hr)) {
        note(std::string(what) + " failed with " + hex(hr) + ": EchoLink is gone");
        return ElbridgeExit::EchoLinkGone;
    }
    note(std::string(what) + " failed with " + hex(hr));
    return ElbridgeExit::Failure;
}

void Bridge::send(std::string line, const char* what) {
    if (line.size() - 1 > elbridge::MaxLineBytes) {
        note(std::string("dropped a ") + what + " of " + std::to_string(line.size() - 1) +
             " bytes: lines are limited to " + std::to_string(elbridge::MaxLineBytes));
        return;
    }
    out_.push(std::move(line));
}

void Bridge::sendState() {
    std::string line = elbridge::stateChangeLine(sent_, state_);
    if (line.empty())
        return;
    send(std::move(line), "state");
    sent_ = state_;
}

// Attaches to a running EchoLink when it announced itself, else creates the
// object, which starts EchoLink as on Windows. An announcement left behind by
// an EchoLink that died does not stop the creation.
Step Bridge::obtain() {
    IUnknown* unknown = nullptr;
    HRESULT hr = GetActiveObject(ClsidEchoLink, nullptr, &unknown);
    if (SUCCEEDED(hr)) {
        hr = echolink_.take(unknown);
        unknown->Release();
        if (SUCCEEDED(hr)) {
            if (verbose)
                note("attached to the running EchoLink");
            return Step::goOn();
        }
        note("the running EchoLink did not answer (" + hex(hr) + "), creating the object");
    }
    hr = CoCreateInstance(ClsidEchoLink, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                          reinterpret_cast<void**>(&unknown));
    if (serverGone(hr)) {
        // Wine keeps the class of an EchoLink that was killed registered for a
        // few seconds, and a process that met it cannot create the object.
        note("cannot create EchoLink's automation object: " + hex(hr) +
             " (an EchoLink that was killed is still registered; try again in a few seconds)");
        return ElbridgeExit::NoObject;
    }
    if (FAILED(hr)) {
        note("cannot create EchoLink's automation object: " + hex(hr) +
             (hr == REGDB_E_CLASSNOTREG ? " (not registered: is EchoLink installed in this "
                                          "Wine prefix?)"
                                        : ""));
        return ElbridgeExit::NoObject;
    }
    hr = echolink_.take(unknown);
    unknown->Release();
    if (FAILED(hr)) {
        note("EchoLink's object does not answer as expected: " + hex(hr));
        return serverGone(hr) ? ElbridgeExit::EchoLinkGone : ElbridgeExit::NoObject;
    }
    if (verbose)
        note("created EchoLink's automation object");
    return Step::goOn();
}

Step Bridge::subscribe() {
    IConnectionPointContainer* container = nullptr;
    HRESULT hr = echolink_.get()->QueryInterface(IID_IConnectionPointContainer,
                                                 reinterpret_cast<void**>(&container));
    if (SUCCEEDED(hr)) {
        hr = container->FindConnectionPoint(DiidEchoLinkEvents, &point_);
        container->Release();
    }
    if (SUCCEEDED(hr)) {
        sink_ = new Sink(events_, arrived_);
        hr = point_->Advise(sink_, &cookie_);
    }
    if (FAILED(hr)) {
        note("cannot subscribe to EchoLink's events: " + hex(hr));
        return serverGone(hr) ? ElbridgeExit::EchoLinkGone : ElbridgeExit::NoObject;
    }
    return Step::goOn();
}

// Reads the three polled values into `s`; with `rebuild` also asks about every
// name the connections list may hold.
Step Bridge::readAll(elbridge::State& s, bool rebuild) {
    HRESULT hr = echolink_.connectionState(s.connectionState);
    if (SUCCEEDED(hr))
        hr = echolink_.localCallsign(s.localCallsign);
    if (SUCCEEDED(hr))
        hr = echolink_.receiving(s.receiving);
    if (FAILED(hr))
        return serverBusy(hr) ? Step::busy() : Step(failure("reading EchoLink's state", hr));
    if (!rebuild)
        return Step::goOn();
    std::vector<std::u16string> now;
    for (const std::u16string& name : elbridge::namesToCheck(s, conferences_)) {
        bool yes = false;
        hr = echolink_.isConnectedTo(name, yes);
        if (FAILED(hr))
            return serverBusy(hr) ? Step::busy() : Step(failure("IsConnectedTo", hr));
        if (yes)
            now.push_back(name);
    }
    s.connections = now;
    return Step::goOn();
}

// Values read while an event came in may predate it: the event wins, and the
// next poll reads again.
Step Bridge::poll() {
    const unsigned before = arrived_;
    elbridge::State s = state_;
    Step r = readAll(s, false);
    if (r.isBusy()) {
        if (!busyNoted_)
            note("EchoLink is busy and turns calls away; polling again later");
        busyNoted_ = true;
        return Step::goOn();
    }
    if (r.ends())
        return r;
    if (s.connectionState != state_.connectionState) {
        // Connections may have changed without an event.
        r = readAll(s, true);
        if (r.isBusy())
            return Step::goOn();
        if (r.ends())
            return r;
    }
    if (arrived_ != before)
        return Step::goOn();
    busyNoted_ = false;
    state_ = s;
    sendState();
    return Step::goOn();
}

Step Bridge::handle(const Event& ev) {
    if (verbose)
        note("event " + std::to_string(ev.id));
    switch (ev.id) {
    case EvClosing:
        return closing();
    case EvRX:
        state_.receiving = ev.on;
        sendState();
        send(elbridge::switchLine("RX", ev.on), "RX");
        break;
    case EvTX:
        send(elbridge::switchLine("TX", ev.on), "TX");
        break;
    case EvPTT:
        send(elbridge::switchLine("PTT", ev.on), "PTT");
        break;
    case EvConnected:
    case EvDisconnected: {
        if (ev.id == EvConnected)
            elbridge::addConnection(state_, ev.a);
        else
            elbridge::removeConnection(state_, ev.a);
        std::int32_t cs = 0;
        const HRESULT hr = echolink_.connectionState(cs);
        if (FAILED(hr) && !serverBusy(hr))
            return failure("ConnectionState", hr);
        // With later events queued, the value read may already be theirs: it is
        // taken only where it cannot undo this event; the poll settles the rest.
        const bool firstConnection = ev.id == EvConnected && state_.connectionState == 0;
        if (SUCCEEDED(hr) && (events_.empty() || firstConnection))
            state_.connectionState = cs;
        // Right after a Connected EchoLink is connected, whatever a later
        // Disconnected already made it answer: the program checks it then.
        if (ev.id == EvConnected && state_.connectionState == 0)
            state_.connectionState = 1;
        sendState();
        send(ev.id == EvConnected ? elbridge::connectedLine(ev.a, ev.b, ev.c)
                                  : elbridge::disconnectedLine(ev.a),
             ev.id == EvConnected ? "Connected" : "Disconnected");
        break;
    }
    case EvStationText:
        send(elbridge::stationTextLine(ev.a), "StationTextReceived");
        break;
    default:
        break;
    }
    return Step::goOn();
}

// EchoLink is shutting down: no call goes to it any more (it may hang while it
// ends), the last line goes out, and the process ends holding the object.
ElbridgeExit Bridge::closing() {
    out_.push(elbridge::closingLine());
    if (!out_.drain(5000)) {
        note("the Closing line could not be written");
        return ElbridgeExit::Failure;
    }
    if (verbose)
        note("EchoLink is closing");
    return ElbridgeExit::Closing;
}

ElbridgeExit Bridge::stdinClosed() {
    if (verbose)
        note("standard input closed: letting go of EchoLink");
    if (point_) {
        point_->Unadvise(cookie_);
        point_->Release();
        point_ = nullptr;
    }
    echolink_.clear();
    return ElbridgeExit::InputClosed;
}

ElbridgeExit Bridge::run() {
    if (!out_.start()) {
        note("standard output is not usable");
        return ElbridgeExit::Failure;
    }
    stdinEof_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in && in != INVALID_HANDLE_VALUE) {
        HANDLE t = CreateThread(nullptr, 0, watchStdin, stdinEof_, 0, nullptr);
        if (t)
            CloseHandle(t);
    }

    Step r = obtain();
    if (r.ends())
        return r.status();
    r = subscribe();
    if (r.ends())
        return r.status();
    send(elbridge::helloLine(), "hello");
    for (int attempt = 0;; ++attempt) {
        r = readAll(state_, true);
        if (!r.isBusy())
            break;
        if (attempt == 0)
            note("EchoLink is busy and turns calls away; waiting");
        Sleep(200);
    }
    if (r.ends())
        return r.status();
    send(elbridge::fullStateLine(state_), "state");
    sent_ = state_;

    DWORD nextPoll = GetTickCount() + PollMs;
    for (;;) {
        while (!events_.empty()) {
            const Event ev = std::move(events_.front());
            events_.pop_front();
            r = handle(ev);
            if (r.ends())
                return r.status();
        }
        const DWORD now = GetTickCount();
        if (LONG(now - nextPoll) >= 0) {
            r = poll();
            if (r.ends())
                return r.status();
            nextPoll = GetTickCount() + PollMs;
            continue;
        }
        HANDLE waits[] = {stdinEof_, out_.failedEvent()};
        const DWORD w = MsgWaitForMultipleObjectsEx(2, waits, DWORD(LONG(nextPoll - now)),
                                                    QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (w == WAIT_OBJECT_0)
            return stdinClosed();
        if (w == WAIT_OBJECT_0 + 1) {
            note("standard output is closed");
            return ElbridgeExit::Failure;
        }
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

void usage() {
    note("usage: elbridge.exe [--conferences NAME,NAME,...] [-v]");
}

} // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::u16string> conferences = {u"*VESTORA*", u"*PORTEL*", u"*MONTARGO*"};
    for (int i = 1; argv && i < argc; ++i) {
        const std::u16string a = fromWide(argv[i]);
        if (a == u"-v" || a == u"--verbose") {
            verbose = true;
        } else if (a == u"--conferences" && i + 1 < argc) {
            conferences.clear();
            std::u16string list = fromWide(argv[++i]);
            std::size_t start = 0;
            for (;;) {
                const std::size_t comma = list.find(u',', start);
                const std::u16string name = list.substr(start, comma - start);
                if (!name.empty())
                    conferences.push_back(name);
                if (comma == std::u16string::npos)
                    break;
                start = comma + 1;
            }
        } else {
            usage();
            return int(ElbridgeExit::Failure);
        }
    }
    LocalFree(argv);

    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        note("cannot initialise COM: " + hex(hr));
        return int(ElbridgeExit::Failure);
    }
    Bridge bridge(std::move(conferences));
    const ElbridgeExit status = bridge.run();
    // Nothing is released on the other paths: EchoLink is closing or gone,
    // and a call into it now could hang.
    ExitProcess(UINT(status));
}
