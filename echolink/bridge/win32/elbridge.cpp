// elbridge: holds EchoLink's automation object and writes EchoLink's state and
// events as protocol lines on standard output, for the relay that owns the
// socket (cvn-echolink-bridge). Plain Win32 and COM: it runs under Wine and on
// Windows alike. docs/echolink-bridge.md describes the lines and the exit statuses.

#include "lines.h"

#include <windows.h>

#include <objbase.h>
#include <ocidl.h>
#include <oleauto.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace {

// EchoLink's automation class and its event interface.
const CLSID ClsidEchoLink = {
    0xD1FB3C9A, 0xBB2D, 0x446A, {0xA7, 0x4A, 0xE7, 0x71, 0xF1, 0x34, 0xED, 0x56}};
const IID DiidEchoLinkEvents = {
    0x6F55F7AF, 0x8DA6, 0x400F, {0x96, 0xEB, 0xC3, 0x71, 0xF0, 0x31, 0x16, 0x11}};

// Dispatch numbers of the events.
enum : DISPID {
    EvClosing = 1,
    EvRX = 4,
    EvTX = 5,
    EvPTT = 6,
    EvConnected = 7,
    EvDisconnected = 8,
    EvStationText = 11,
};

enum ExitStatus : int {
    ExitClosing = 0,
    ExitFailure = 1,
    ExitNoObject = 2,
    ExitGone = 3,
    ExitStdinClosed = 4,
};

const int PollMs = 1000;

bool verbose = false;

void note(const std::string& text) {
    const std::string line = "elbridge: " + text + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), DWORD(line.size()), &written, nullptr);
}

std::string hex(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
    return buf;
}

// The errors with which a call fails once EchoLink's process is gone.
bool serverGone(HRESULT hr) {
    return hr == HRESULT(0x800706BA) || hr == HRESULT(0x800706BE) || hr == HRESULT(0x80010108);
}

// A server showing a modal window turns calls away for a while.
bool serverBusy(HRESULT hr) {
    return hr == RPC_E_CALL_REJECTED || hr == RPC_E_SERVERCALL_RETRYLATER;
}

std::u16string fromBstr(BSTR b) {
    return b ? std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b))
             : std::u16string();
}

std::u16string fromWide(const wchar_t* w) {
    return std::u16string(reinterpret_cast<const char16_t*>(w));
}

std::string narrow(const std::u16string& s) {
    return elbridge::toUtf8(s);
}

// ---- Standard output, written by a thread of its own ----
// The COM thread only queues lines; a slow reader never holds up the apartment.
class Writer {
public:
    bool start() {
        InitializeCriticalSection(&lock_);
        wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        idle_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        failed_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        out_ = GetStdHandle(STD_OUTPUT_HANDLE);
        if (!wake_ || !idle_ || !failed_ || out_ == nullptr || out_ == INVALID_HANDLE_VALUE)
            return false;
        HANDLE t = CreateThread(nullptr, 0, &Writer::run, this, 0, nullptr);
        if (!t)
            return false;
        CloseHandle(t);
        return true;
    }

    void push(std::string line) {
        EnterCriticalSection(&lock_);
        lines_.push_back(std::move(line));
        ResetEvent(idle_);
        LeaveCriticalSection(&lock_);
        SetEvent(wake_);
    }

    // Waits until every queued line is out; false when the output broke or time ran out.
    bool drain(DWORD ms) {
        HANDLE h[] = {idle_, failed_};
        return WaitForMultipleObjects(2, h, FALSE, ms) == WAIT_OBJECT_0;
    }

    HANDLE failedEvent() const { return failed_; }

private:
    static DWORD WINAPI run(void* self) {
        static_cast<Writer*>(self)->loop();
        return 0;
    }

    void loop() {
        for (;;) {
            WaitForSingleObject(wake_, INFINITE);
            for (;;) {
                EnterCriticalSection(&lock_);
                if (lines_.empty()) {
                    SetEvent(idle_);
                    LeaveCriticalSection(&lock_);
                    break;
                }
                std::string line = std::move(lines_.front());
                lines_.pop_front();
                LeaveCriticalSection(&lock_);
                if (!writeAll(line)) {
                    SetEvent(failed_);
                    return;
                }
            }
        }
    }

    bool writeAll(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            DWORD n = 0;
            if (!WriteFile(out_, data.data() + done, DWORD(data.size() - done), &n, nullptr) ||
                n == 0)
                return false;
            done += n;
        }
        return true;
    }

    CRITICAL_SECTION lock_{};
    std::deque<std::string> lines_;
    HANDLE wake_ = nullptr;
    HANDLE idle_ = nullptr;
    HANDLE failed_ = nullptr;
    HANDLE out_ = nullptr;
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

// ---- The event sink ----
struct Event {
    DISPID id = 0;
    bool on = false;
    std::u16string a, b, c;
};

// Called by EchoLink on this apartment's thread while it pumps messages, also
// from inside a call of ours: it only takes note, the main loop does the rest.
class Sink final : public IDispatch {
public:
    explicit Sink(std::deque<Event>& queue, unsigned& arrived)
        : queue_(queue)
        , arrived_(arrived) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, DiidEchoLinkEvents)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG r = InterlockedDecrement(&refs_);
        if (r == 0)
            delete this;
        return r;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        if (n)
            *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                     EXCEPINFO*, UINT*) override {
        Event ev;
        ev.id = id;
        bool ok = true;
        switch (id) {
        case EvClosing:
            break;
        case EvRX:
        case EvTX:
        case EvPTT:
            ok = boolArg(params, 0, ev.on);
            break;
        case EvConnected:
            ok = textArg(params, 0, ev.a, false);
            ok = ok && textArg(params, 1, ev.b, true) && textArg(params, 2, ev.c, true);
            break;
        case EvDisconnected:
        case EvStationText:
            ok = textArg(params, 0, ev.a, false);
            break;
        default:
            return S_OK; // events nobody forwards
        }
        if (!ok) {
            note("event " + std::to_string(id) + " with unusable arguments, dropped");
            return S_OK;
        }
        queue_.push_back(std::move(ev));
        ++arrived_;
        return S_OK;
    }

private:
    // The i-th declared parameter: arguments arrive last first.
    static VARIANT* arg(DISPPARAMS* p, UINT i) {
        if (!p || i >= p->cArgs || !p->rgvarg)
            return nullptr;
        return &p->rgvarg[p->cArgs - 1 - i];
    }
    static bool boolArg(DISPPARAMS* p, UINT i, bool& out) {
        VARIANT* v = arg(p, i);
        VARIANT b;
        VariantInit(&b);
        if (!v || FAILED(VariantChangeType(&b, v, 0, VT_BOOL)))
            return false;
        out = V_BOOL(&b) != VARIANT_FALSE;
        return true;
    }
    static bool textArg(DISPPARAMS* p, UINT i, std::u16string& out, bool optional) {
        VARIANT* v = arg(p, i);
        if (!v)
            return optional;
        VARIANT s;
        VariantInit(&s);
        if (FAILED(VariantChangeType(&s, v, 0, VT_BSTR)))
            return false;
        out = fromBstr(V_BSTR(&s));
        VariantClear(&s);
        return true;
    }

    LONG refs_ = 1;
    std::deque<Event>& queue_;
    unsigned& arrived_;
};

// ---- EchoLink's object, by member name ----
class EchoLinkObject {
public:
    ~EchoLinkObject() { clear(); }

    void clear() {
        if (disp_)
            disp_->Release();
        disp_ = nullptr;
    }

    bool holds() const { return disp_ != nullptr; }
    IDispatch* get() const { return disp_; }

    // Takes `unknown` if it answers to every member used; hr says why not.
    HRESULT take(IUnknown* unknown) {
        IDispatch* d = nullptr;
        HRESULT hr = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
        if (FAILED(hr))
            return hr;
        const wchar_t* names[] = {L"Receiving", L"ConnectionState", L"IsConnectedTo",
                                  L"LocalStation"};
        DISPID* ids[] = {&receiving_, &connectionState_, &isConnectedTo_, &localStation_};
        for (int i = 0; i < 4; ++i) {
            hr = idOf(d, names[i], *ids[i]);
            if (FAILED(hr)) {
                note(std::string("no member ") + narrow(fromWide(names[i])) + ": " + hex(hr));
                d->Release();
                return hr;
            }
        }
        clear();
        disp_ = d;
        return S_OK;
    }

    HRESULT receiving(bool& out) {
        VARIANT v;
        HRESULT hr = call(disp_, receiving_, nullptr, 0, VT_BOOL, v);
        if (SUCCEEDED(hr))
            out = V_BOOL(&v) != VARIANT_FALSE;
        return hr;
    }

    HRESULT connectionState(std::int32_t& out) {
        VARIANT v;
        HRESULT hr = call(disp_, connectionState_, nullptr, 0, VT_I4, v);
        if (SUCCEEDED(hr))
            out = V_I4(&v);
        return hr;
    }

    HRESULT isConnectedTo(const std::u16string& call, bool& out) {
        VARIANT a;
        VariantInit(&a);
        V_VT(&a) = VT_BSTR;
        V_BSTR(&a) =
            SysAllocStringLen(reinterpret_cast<const OLECHAR*>(call.data()), UINT(call.size()));
        VARIANT v;
        HRESULT hr = EchoLinkObject::call(disp_, isConnectedTo_, &a, 1, VT_BOOL, v);
        VariantClear(&a);
        if (SUCCEEDED(hr))
            out = V_BOOL(&v) != VARIANT_FALSE;
        return hr;
    }

    HRESULT localCallsign(std::u16string& out) {
        VARIANT station;
        HRESULT hr = call(disp_, localStation_, nullptr, 0, VT_DISPATCH, station);
        if (FAILED(hr))
            return hr;
        IDispatch* s = V_DISPATCH(&station);
        if (!s)
            return E_POINTER;
        DISPID id = 0;
        hr = idOf(s, L"Callsign", id);
        VARIANT v;
        if (SUCCEEDED(hr))
            hr = call(s, id, nullptr, 0, VT_BSTR, v);
        if (SUCCEEDED(hr)) {
            out = fromBstr(V_BSTR(&v));
            VariantClear(&v);
        }
        VariantClear(&station);
        return hr;
    }

private:
    static HRESULT idOf(IDispatch* d, const wchar_t* name, DISPID& id) {
        LPOLESTR n = const_cast<LPOLESTR>(name);
        return d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
    }

    // A property read or a method call, as late binding makes it; the result
    // converted to `type`. An exception's own code is returned as the error.
    static HRESULT call(IDispatch* d, DISPID id, VARIANT* args, UINT n, VARTYPE type,
                        VARIANT& out) {
        VariantInit(&out);
        DISPPARAMS params = {args, nullptr, n, 0};
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO ex{};
        UINT argErr = 0;
        HRESULT hr =
            d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                      &params, &result, &ex, &argErr);
        if (hr == DISP_E_EXCEPTION) {
            if (ex.pfnDeferredFillIn)
                ex.pfnDeferredFillIn(&ex);
            if (FAILED(ex.scode))
                hr = ex.scode;
            SysFreeString(ex.bstrSource);
            SysFreeString(ex.bstrDescription);
            SysFreeString(ex.bstrHelpFile);
        }
        if (SUCCEEDED(hr))
            hr = VariantChangeType(&out, &result, 0, type);
        VariantClear(&result);
        return hr;
    }

    IDispatch* disp_ = nullptr;
    DISPID receiving_ = 0, connectionState_ = 0, isConnectedTo_ = 0, localStation_ = 0;
};

// ---- The bridge ----
class Bridge {
public:
    explicit Bridge(std::vector<std::u16string> conferences)
        : conferences_(std::move(conferences)) {}

    int run();

private:
    int obtain();
    int subscribe();
    int readAll(elbridge::State& s, bool rebuild);
    int poll();
    int handle(const Event& ev);
    int failure(const char* what, HRESULT hr);
    int closing();
    int stdinClosed();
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

int Bridge::failure(const char* what, HRESULT hr) {
    if (serverGone(hr)) {
        note(std::string(what) + " failed with " + hex(hr) + ": EchoLink is gone");
        return ExitGone;
    }
    note(std::string(what) + " failed with " + hex(hr));
    return ExitFailure;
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
int Bridge::obtain() {
    IUnknown* unknown = nullptr;
    HRESULT hr = GetActiveObject(ClsidEchoLink, nullptr, &unknown);
    if (SUCCEEDED(hr)) {
        hr = echolink_.take(unknown);
        unknown->Release();
        if (SUCCEEDED(hr)) {
            if (verbose)
                note("attached to the running EchoLink");
            return -1;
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
        return ExitNoObject;
    }
    if (FAILED(hr)) {
        note("cannot create EchoLink's automation object: " + hex(hr) +
             (hr == REGDB_E_CLASSNOTREG ? " (not registered: is EchoLink installed in this "
                                          "Wine prefix?)"
                                        : ""));
        return ExitNoObject;
    }
    hr = echolink_.take(unknown);
    unknown->Release();
    if (FAILED(hr)) {
        note("EchoLink's object does not answer as expected: " + hex(hr));
        return serverGone(hr) ? ExitGone : ExitNoObject;
    }
    if (verbose)
        note("created EchoLink's automation object");
    return -1;
}

int Bridge::subscribe() {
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
        return serverGone(hr) ? ExitGone : ExitNoObject;
    }
    return -1;
}

// Reads the three polled values into `s`; with `rebuild` also asks about every
// name the connections list may hold.
int Bridge::readAll(elbridge::State& s, bool rebuild) {
    HRESULT hr = echolink_.connectionState(s.connectionState);
    if (SUCCEEDED(hr))
        hr = echolink_.localCallsign(s.localCallsign);
    if (SUCCEEDED(hr))
        hr = echolink_.receiving(s.receiving);
    if (FAILED(hr))
        return serverBusy(hr) ? -2 : failure("reading EchoLink's state", hr);
    if (!rebuild)
        return -1;
    std::vector<std::u16string> now;
    for (const std::u16string& name : elbridge::namesToCheck(s, conferences_)) {
        bool yes = false;
        hr = echolink_.isConnectedTo(name, yes);
        if (FAILED(hr))
            return serverBusy(hr) ? -2 : failure("IsConnectedTo", hr);
        if (yes)
            now.push_back(name);
    }
    s.connections = now;
    return -1;
}

// Values read while an event came in may predate it: the event wins, and the
// next poll reads again.
int Bridge::poll() {
    const unsigned before = arrived_;
    elbridge::State s = state_;
    int r = readAll(s, false);
    if (r == -2) {
        if (!busyNoted_)
            note("EchoLink is busy and turns calls away; polling again later");
        busyNoted_ = true;
        return -1;
    }
    if (r >= 0)
        return r;
    if (s.connectionState != state_.connectionState) {
        // Connections may have changed without an event.
        r = readAll(s, true);
        if (r == -2)
            return -1;
        if (r >= 0)
            return r;
    }
    if (arrived_ != before)
        return -1;
    busyNoted_ = false;
    state_ = s;
    sendState();
    return -1;
}

int Bridge::handle(const Event& ev) {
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
    return -1;
}

// EchoLink is shutting down: no call goes to it any more (it may hang while it
// ends), the last line goes out, and the process ends holding the object.
int Bridge::closing() {
    out_.push(elbridge::closingLine());
    if (!out_.drain(5000)) {
        note("the Closing line could not be written");
        return ExitFailure;
    }
    if (verbose)
        note("EchoLink is closing");
    return ExitClosing;
}

int Bridge::stdinClosed() {
    if (verbose)
        note("standard input closed: letting go of EchoLink");
    if (point_) {
        point_->Unadvise(cookie_);
        point_->Release();
        point_ = nullptr;
    }
    echolink_.clear();
    return ExitStdinClosed;
}

int Bridge::run() {
    if (!out_.start()) {
        note("standard output is not usable");
        return ExitFailure;
    }
    stdinEof_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in && in != INVALID_HANDLE_VALUE) {
        HANDLE t = CreateThread(nullptr, 0, watchStdin, stdinEof_, 0, nullptr);
        if (t)
            CloseHandle(t);
    }

    int r = obtain();
    if (r != -1)
        return r;
    r = subscribe();
    if (r >= 0)
        return r;
    send(elbridge::helloLine(), "hello");
    for (int attempt = 0;; ++attempt) {
        r = readAll(state_, true);
        if (r != -2)
            break;
        if (attempt == 0)
            note("EchoLink is busy and turns calls away; waiting");
        Sleep(200);
    }
    if (r >= 0)
        return r;
    send(elbridge::fullStateLine(state_), "state");
    sent_ = state_;

    DWORD nextPoll = GetTickCount() + PollMs;
    for (;;) {
        while (!events_.empty()) {
            const Event ev = std::move(events_.front());
            events_.pop_front();
            r = handle(ev);
            if (r >= 0)
                return r;
        }
        const DWORD now = GetTickCount();
        if (LONG(now - nextPoll) >= 0) {
            r = poll();
            if (r >= 0)
                return r;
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
            return ExitFailure;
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
            return ExitFailure;
        }
    }
    LocalFree(argv);

    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        note("cannot initialise COM: " + hex(hr));
        return ExitFailure;
    }
    Bridge bridge(std::move(conferences));
    const int status = bridge.run();
    // Nothing is released on the other paths: EchoLink is closing or gone,
    // and a call into it now could hang.
    ExitProcess(UINT(status));
}
