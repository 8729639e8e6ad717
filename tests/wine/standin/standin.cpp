// The stand-in: an out-of-process automation server that plays EchoLink for
// the Wine tests. Same class, interfaces, members and events as EchoLink's
// object; its state and events come from a script (README.md).

#include "echolink.h"
#include "script.h"

#include <windows.h>

#include <objbase.h>
#include <ocidl.h>
#include <oleauto.h>
#include <olectl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace {

using standin::Command;

// Opened in main when CVN_STANDIN_LOG names a file; otherwise log lines go to stderr only.
HANDLE logFile = INVALID_HANDLE_VALUE;
// Origin for the elapsed time in each log line; unsigned subtraction keeps it right across one
// wrap of GetTickCount.
DWORD startTicks = 0;

// Microseconds since 1970, on the clock Linux programs read too.
unsigned long long unixMicros() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    const unsigned long long t =
        (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // FILETIME counts 100 ns ticks since 1601; the constant moves the origin to 1970, and dividing
    // by 10 gives microseconds.
    return (t - 116444736000000000ULL) / 10;
}

void log(const std::string& text) {
    char head[64];
    const DWORD ms = GetTickCount() - startTicks;
    // 12345 ms since start prints "[  12.345]", then @ and the wall-clock microseconds, so lines
    // can be matched with Linux-side logs.
    std::snprintf(head, sizeof head, "standin: [%4lu.%03lu] @%llu ", ms / 1000UL, ms % 1000UL,
                  unixMicros());
    const std::string line = head + text + "\n";
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), DWORD(line.size()), &n, nullptr);
    if (logFile != INVALID_HANDLE_VALUE)
        WriteFile(logFile, line.data(), DWORD(line.size()), &n, nullptr);
}

std::string hex(HRESULT hr) {
    char buf[16];
    // Always eight hex digits, e.g. E_NOINTERFACE prints 0x80004002.
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
    return buf;
}

BSTR toBstr(const std::u16string& s) {
    // The explicit length keeps any embedded NULs; the caller owns the BSTR, passed on to a COM
    // client or freed by VariantClear in fire().
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.data()), UINT(s.size()));
}

std::wstring exePath() {
    wchar_t buf[MAX_PATH];
    // The path is cut at MAX_PATH characters; n is how many were copied.
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    return std::wstring(buf, n);
}

std::wstring guidText(REFGUID g) {
    wchar_t buf[64];
    StringFromGUID2(g, buf, 64);
    return buf;
}

std::wstring envVar(const wchar_t* name) {
    wchar_t buf[1024];
    const DWORD n = GetEnvironmentVariableW(name, buf, 1024);
    // An unset variable and a value of 1024 characters or more both give an empty string, so both
    // count as not given.
    return n > 0 && n < 1024 ? std::wstring(buf, n) : std::wstring();
}

// Loaded from the executable itself in main before any object exists; every Dispatched takes its
// type info from here in its constructor.
ITypeLib* typeLib = nullptr;

ITypeInfo* typeInfo(REFGUID g) {
    ITypeInfo* ti = nullptr;
    // Without a library this is null, and the object then answers GetTypeInfoCount with 0.
    if (typeLib)
        typeLib->GetTypeInfoOfGuid(g, &ti);
    return ti;
}

// ---- What EchoLink would know ----
struct Station {
    std::u16string local;
    bool receiving = false;
    std::vector<std::u16string> connections;
};
// Written only by Player::run and read by the COM getters, all on the main thread's apartment.
Station station;

// An IDispatch answered from the type library, as EchoLink's own objects are.
template <class Interface> class Dispatched : public Interface {
public:
    explicit Dispatched(REFIID iid)
        : iid_(iid)
        , info_(typeInfo(iid)) {}
    virtual ~Dispatched() {
        if (info_)
            info_->Release();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // IUnknown and IDispatch both map to the Interface base, so the object's identity is one
        // pointer; other() lets a subclass add interfaces.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, iid_))
            *ppv = static_cast<Interface*>(this);
        else
            *ppv = other(riid);
        if (!*ppv)
            return E_NOINTERFACE;
        // The reference is taken through the pointer handed out, whichever base it points into.
        static_cast<IUnknown*>(*ppv)->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // refs_ starts at 1, so the creator owns a reference without calling AddRef; the last
        // Release deletes the object.
        const LONG r = InterlockedDecrement(&refs_);
        if (r == 0)
            delete this;
        return r;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = info_ ? 1 : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID, ITypeInfo** ti) override {
        if (i != 0 || !info_)
            return DISP_E_BADINDEX;
        info_->AddRef();
        *ti = info_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT n, LCID,
                                            DISPID* ids) override {
        // DispInvoke calls the vtable slots the type info describes, so the getters below must
        // keep the type library's order and signatures.
        return DispGetIDsOfNames(info_, names, n, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* ex, UINT* argErr) override {
        return DispInvoke(static_cast<Interface*>(this), info_, id, flags, params, result, ex,
                          argErr);
    }

protected:
    virtual void* other(REFIID) { return nullptr; }

private:
    LONG refs_ = 1;
    IID iid_;
    ITypeInfo* info_;
};

class LocalStationObject final : public Dispatched<IStandinStation> {
public:
    // get_LocalStation makes a new one per call, already holding the caller's reference; it reads
    // station.local when asked, not when made.
    LocalStationObject()
        : Dispatched(IID_IStandinStation) {}
    HRESULT STDMETHODCALLTYPE get_Callsign(BSTR* value) override {
        *value = toBstr(station.local);
        return S_OK;
    }
};

class EchoLinkObject;

class EventPoint final : public IConnectionPoint {
public:
    // The owner is not AddRef'd: the point is a member of it, and AddRef and Release below forward
    // to the owner's count.
    explicit EventPoint(IConnectionPointContainer* owner)
        : owner_(owner) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
            *ppv = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives as long as its object.
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
        *iid = DIID_DStandinEvents;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** c) override {
        owner_->AddRef();
        *c = owner_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        if (!sink || !cookie)
            return E_POINTER;
        // Asked for the event interface itself, as EchoLink's kind of server does.
        IDispatch* d = nullptr;
        // The reference from this QueryInterface is the one kept in sinks_, released only by
        // drop().
        const HRESULT hr = sink->QueryInterface(DIID_DStandinEvents, reinterpret_cast<void**>(&d));
        if (FAILED(hr)) {
            log("Advise refused: the sink does not answer for the event interface (" + hex(hr) +
                ")");
            return CONNECT_E_CANNOTCONNECT;
        }
        *cookie = ++lastCookie_;
        sinks_.push_back({*cookie, d});
        // Only Unadvise lowers this; sinks dropped by fire() still count.
        ++subscribed_;
        log("sink " + std::to_string(*cookie) + " advised");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        if (!drop(cookie))
            return CONNECT_E_NOCONNECTION;
        --subscribed_;
        log("sink " + std::to_string(cookie) + " unadvised");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

    std::size_t sinks() const { return sinks_.size(); }
    // Clients that subscribed and have not unsubscribed, the vanished ones included.
    int subscribed() const { return subscribed_; }

    // Calls every sink; one whose process is gone is dropped.
    void fire(DISPID id, std::vector<VARIANT> args) {
        // DISPPARAMS takes arguments last-first, so callers list them in the event's declared
        // order and they are reversed here.
        std::reverse(args.begin(), args.end());
        DISPPARAMS params = {args.empty() ? nullptr : args.data(), nullptr, UINT(args.size()), 0};
        // Iterates a copy, because drop() erases from sinks_ while the loop runs.
        const auto copy = sinks_;
        for (const auto& [cookie, sink] : copy) {
            // No result or exception info is asked for; any failed call, such as one to a client
            // whose process has gone, drops that sink.
            const HRESULT hr = sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                            &params, nullptr, nullptr, nullptr);
            if (FAILED(hr)) {
                log("sink " + std::to_string(cookie) + " failed with " + hex(hr) + ", dropped");
                drop(cookie);
            }
        }
        // The VARIANTs own their BSTRs and are cleared once every sink has been called.
        for (VARIANT& v : args)
            VariantClear(&v);
    }

private:
    bool drop(DWORD cookie) {
        for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
            if (it->first == cookie) {
                it->second->Release();
                sinks_.erase(it);
                return true;
            }
        }
        return false;
    }

    IConnectionPointContainer* owner_;
    std::vector<std::pair<DWORD, IDispatch*>> sinks_;
    DWORD lastCookie_ = 0;
    int subscribed_ = 0;
};

class EchoLinkObject final : public Dispatched<IStandinEchoLink>, public IConnectionPointContainer {
public:
    EchoLinkObject()
        : Dispatched(IID_IStandinEchoLink)
        , events_(this) {}

    // Both bases declare IUnknown; these route both vtables to Dispatched's single count and
    // QueryInterface.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return Dispatched::QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Dispatched::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return Dispatched::Release(); }

    HRESULT STDMETHODCALLTYPE get_Receiving(VARIANT_BOOL* value) override {
        *value = station.receiving ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ConnectionState(LONG* value) override {
        *value = station.connections.empty() ? 0 : 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsConnectedTo(BSTR call, VARIANT_BOOL* value) override {
        // A null BSTR is read as an empty string, the usual Automation meaning of null.
        const std::u16string c(reinterpret_cast<const char16_t*>(call ? call : L""),
                               call ? SysStringLen(call) : 0);
        const bool yes = std::find(station.connections.begin(), station.connections.end(), c) !=
                         station.connections.end();
        *value = yes ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_LocalStation(IStandinStation** value) override {
        *value = new LocalStationObject;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** cp) override {
        if (!cp)
            return E_POINTER;
        *cp = nullptr;
        if (!IsEqualIID(riid, DIID_DStandinEvents))
            return CONNECT_E_NOCONNECTION;
        // A reference on the point is a reference on this object, so the caller's Release balances
        // it.
        events_.AddRef();
        *cp = &events_;
        return S_OK;
    }

    EventPoint& events() { return events_; }

protected:
    // Only the container is added; the cast moves the pointer to that base's vtable.
    void* other(REFIID riid) override {
        return IsEqualIID(riid, IID_IConnectionPointContainer)
                   ? static_cast<IConnectionPointContainer*>(this)
                   : nullptr;
    }

private:
    EventPoint events_;
};

// Made once in main before the class is registered and never deleted; the factory, the player and
// the event loop all use it.
EchoLinkObject* theObject = nullptr;
// Revoked on Closing, along with rotCookie, so no new client gets this EchoLink.
DWORD classCookie = 0;
DWORD rotCookie = 0;

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // A static object: the counts are constant and COM's references never delete it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // One EchoLink per machine: every creation gets the same object.
        return theObject->QueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// ---- Registration ----
bool setKey(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    HKEY k = nullptr;
    // Writes under HKEY_CLASSES_ROOT, creating the key if needed; failure stops registration.
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const LONG r = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  DWORD((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
}

int registerServer() {
    const std::wstring clsid = L"CLSID\\" + guidText(CLSID_StandinEchoLink);
    ITypeLib* tl = nullptr;
    // REGKIND_REGISTER loads the library embedded in this executable and registers it too.
    HRESULT hr = LoadTypeLibEx(exePath().c_str(), REGKIND_REGISTER, &tl);
    if (FAILED(hr)) {
        log("cannot register the type library: " + hex(hr));
        return 1;
    }
    // What the type library really holds, not what the IDL meant.
    TLIBATTR* attr = nullptr;
    // The library's id and each of the four GUIDs below must resolve; once `right` is false, the
    // remaining lookups are skipped.
    bool right = SUCCEEDED(tl->GetLibAttr(&attr)) && IsEqualGUID(attr->guid, LIBID_EchoLink);
    if (attr)
        tl->ReleaseTLibAttr(attr);
    for (const GUID* g : {&IID_IStandinEchoLink, &IID_IStandinStation, &DIID_DStandinEvents,
                          &CLSID_StandinEchoLink}) {
        ITypeInfo* ti = nullptr;
        right = right && SUCCEEDED(tl->GetTypeInfoOfGuid(*g, &ti));
        if (ti)
            ti->Release();
    }
    tl->Release();
    if (!right) {
        log("the type library does not hold the expected identifiers");
        return 1;
    }
    // The quoted path keeps spaces in it intact when COM starts this executable as a local server.
    const bool ok = setKey(clsid, nullptr, L"EchoLink automation stand-in") &&
                    setKey(clsid + L"\\LocalServer32", nullptr, L"\"" + exePath() + L"\"") &&
                    setKey(clsid + L"\\TypeLib", nullptr, guidText(LIBID_EchoLink));
    if (!ok) {
        log("cannot write the class's registry keys");
        return 1;
    }
    log("registered");
    return 0;
}

int unregisterServer() {
    // Results are ignored, so unregistering reports success even when nothing was registered.
    UnRegisterTypeLib(LIBID_EchoLink, 1, 0, LOCALE_NEUTRAL, SYS_WIN32);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + guidText(CLSID_StandinEchoLink)).c_str());
    log("unregistered");
    return 0;
}

// ---- Playing commands ----
VARIANT boolVariant(bool b) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BOOL;
    // Automation booleans are VARIANT_TRUE (-1) or VARIANT_FALSE, not 1 and 0.
    V_BOOL(&v) = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

VARIANT textVariant(const std::u16string& s) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    // The VARIANT owns the BSTR, which VariantClear in fire() frees.
    V_BSTR(&v) = toBstr(s);
    return v;
}

// Standard input, line by line, for a test that types commands.
CRITICAL_SECTION inputLock;
// Filled by the reader thread and taken whole by the main loop, both under inputLock.
std::deque<std::string> inputLines;
// Auto-reset: one wake takes the signal, and the main loop swaps out all queued lines, so lines
// set during one wake are not lost.
HANDLE inputReady = nullptr;

DWORD WINAPI readInput(void*) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string pending;
    char buf[4096];
    DWORD n = 0;
    // Reads until end of file or an error; text after the last newline is never queued.
    while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
        pending.append(buf, n);
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            EnterCriticalSection(&inputLock);
            inputLines.push_back(pending.substr(0, nl));
            LeaveCriticalSection(&inputLock);
            pending.erase(0, nl + 1);
            // Set after each line is queued; if it fires before the main loop waits, the event
            // stays signalled and still wakes it.
            SetEvent(inputReady);
        }
    }
    return 0;
}

class Player {
public:
    // For typed commands, the main loop appends each parsed line here, and play() picks it up.
    std::vector<Command> script;
    bool fromScript = false;
    std::size_t next = 0;
    // A tick deadline, compared by signed difference so a GetTickCount wrap does not break it.
    DWORD waitUntil = 0;
    bool waiting = false;
    bool waitingForSink = false;
    bool closingDown = false;
    DWORD closingUntil = 0;

    // Plays what is due; returns how long the loop may sleep.
    DWORD play() {
        for (;;) {
            if (closingDown) {
                // After Closing, the process ends once every sink has gone or c.ms has passed,
                // checking every 100 ms and playing nothing more.
                if (theObject->events().sinks() == 0 || LONG(GetTickCount() - closingUntil) >= 0) {
                    log("closed");
                    ExitProcess(0);
                }
                return 100;
            }
            if (waiting) {
                // With waitUntil at tick 1000 and now 400, left is 600 and the loop sleeps that
                // long.
                const LONG left = LONG(waitUntil - GetTickCount());
                if (left > 0)
                    return DWORD(left);
                waiting = false;
            }
            if (waitingForSink) {
                // Advised holds the script until at least one sink is connected, checking every 50
                // ms.
                if (theObject->events().sinks() == 0)
                    return 50;
                waitingForSink = false;
            }
            // Nothing left: the loop sleeps until a message or a typed line wakes it.
            if (next >= script.size())
                return INFINITE;
            // next moves on before run, so a Repeat that sets it to 0 starts again from the first
            // command.
            const Command c = script[next++];
            run(c);
        }
    }

private:
    void run(const Command& c) {
        Station& s = station;
        EventPoint& ev = theObject->events();
        // args[0] only for kinds that carry a call; for the rest, an empty string is looked up and
        // the result is unused.
        const auto listed = std::find(s.connections.begin(), s.connections.end(),
                                      c.args.empty() ? std::u16string() : c.args[0]);
        // A duplicate Connect or an unknown Disconnect is logged and ignored: the station is
        // unchanged and no event fires.
        if (c.kind == Command::Kind::Connect && listed != s.connections.end()) {
            log(c.source + "  (already connected: nothing happens)");
            return;
        }
        if (c.kind == Command::Kind::Disconnect && listed == s.connections.end()) {
            log(c.source + "  (not connected: nothing happens)");
            return;
        }
        // Logged before the event goes out: the time stamp is when it was fired.
        log(c.source);
        switch (c.kind) {
        case Command::Kind::Local:
            s.local = c.args[0];
            break;
        case Command::Kind::Receiving:
            s.receiving = c.on;
            break;
        case Command::Kind::Connect:
            s.connections.push_back(c.args[0]);
            // args always holds three entries for Connect, since parseLine fills missing ones with
            // empty strings.
            ev.fire(7, {textVariant(c.args[0]), textVariant(c.args[1]), textVariant(c.args[2])});
            break;
        case Command::Kind::Disconnect:
            // Nothing between the lookup and here touches connections, so the iterator found above
            // is still valid.
            s.connections.erase(listed);
            ev.fire(8, {textVariant(c.args[0])});
            break;
        case Command::Kind::Rx:
            s.receiving = c.on;
            ev.fire(4, {boolVariant(c.on)});
            break;
        case Command::Kind::Tx:
            ev.fire(5, {boolVariant(c.on)});
            break;
        case Command::Kind::Ptt:
            ev.fire(6, {boolVariant(c.on)});
            break;
        case Command::Kind::Text:
            ev.fire(11, {textVariant(c.text)});
            break;
        case Command::Kind::Closing:
            // Fired before revoking, so current sinks hear of it; play() then waits for them as
            // closingDown says.
            ev.fire(1, {});
            // Nobody new gets this EchoLink any more.
            CoRevokeClassObject(classCookie);
            RevokeActiveObject(rotCookie, nullptr);
            closingDown = true;
            closingUntil = GetTickCount() + DWORD(c.ms);
            break;
        case Command::Kind::Wait:
            waiting = true;
            waitUntil = GetTickCount() + DWORD(c.ms);
            break;
        case Command::Kind::Repeat:
            // Only a script file loops; for typed commands Repeat does nothing.
            if (fromScript)
                next = 0;
            break;
        case Command::Kind::Exit:
            // Gone at once, as a crashed EchoLink: nobody is told.
            TerminateProcess(GetCurrentProcess(), 0);
            break;
        case Command::Kind::Advised:
            waitingForSink = true;
            break;
        }
    }
};

bool readFile(const std::wstring& path, std::string& out) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    char buf[8192];
    DWORD n = 0;
    // Reads until ReadFile returns 0 bytes; a read error still returns true with whatever was
    // read.
    while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0)
        out.append(buf, n);
    CloseHandle(f);
    return true;
}

std::string narrow(const std::wstring& w) {
    std::string s;
    for (const wchar_t c : w)
        s += c < 0x80 ? char(c) : '?';
    return s;
}

} // namespace

int main() {
    startTicks = GetTickCount();
    int argc = 0;
    // Freed with LocalFree once the arguments are read.
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // A bare argument below replaces this, and a later one replaces an earlier one.
    std::wstring scriptPath = envVar(L"CVN_STANDIN_SCRIPT");
    const std::wstring logPath = envVar(L"CVN_STANDIN_LOG");
    if (!logPath.empty())
        logFile = CreateFileW(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, 0, nullptr);
    bool embedding = false, reg = false, unreg = false;
    // Any other argument starting with - or / prints the usage and exits with 2.
    for (int i = 1; argv && i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"/RegServer" || a == L"-RegServer")
            reg = true;
        else if (a == L"/UnregServer" || a == L"-UnregServer")
            unreg = true;
        else if (a == L"-Embedding" || a == L"/Embedding")
            embedding = true;
        else if (!a.empty() && a[0] != L'-' && a[0] != L'/')
            scriptPath = a;
        else {
            log("usage: standin.exe [/RegServer | /UnregServer | -Embedding | SCRIPT]");
            return 2;
        }
    }
    LocalFree(argv);

    // A single-threaded apartment: incoming COM calls arrive as window messages, which the loop
    // below dispatches.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    // With both flags, registration wins.
    if (reg || unreg) {
        const int r = reg ? registerServer() : unregisterServer();
        CoUninitialize();
        return r;
    }

    Player player;
    if (!scriptPath.empty()) {
        std::string text, error;
        if (!readFile(scriptPath, text)) {
            log("cannot read " + narrow(scriptPath));
            return 2;
        }
        std::string name = narrow(scriptPath);
        // Keeps what follows the last separator; with none, npos + 1 is 0 and the whole name
        // stays.
        name = name.substr(name.find_last_of("\\/") + 1);
        if (!standin::parseScript(text, name, player.script, error)) {
            log(error);
            return 2;
        }
        player.fromScript = true;
    }

    // REGKIND_NONE loads without registering; this must precede making theObject, whose
    // constructor reads typeLib.
    HRESULT hr = LoadTypeLibEx(exePath().c_str(), REGKIND_NONE, &typeLib);
    if (FAILED(hr)) {
        log("cannot load the type library: " + hex(hr));
        return 1;
    }
    // Made before the class object is registered, so CreateInstance always finds it.
    theObject = new EchoLinkObject;
    // Static, so it outlives every client reference handed out.
    static Factory factory;
    hr = CoRegisterClassObject(CLSID_StandinEchoLink, &factory, CLSCTX_LOCAL_SERVER,
                               REGCLS_MULTIPLEUSE, &classCookie);
    if (FAILED(hr)) {
        log("CoRegisterClassObject failed: " + hex(hr));
        return 1;
    }
    // Failure here is only logged: clients can still reach the object through the class factory.
    // ACTIVEOBJECT_STRONG keeps a reference on theObject.
    hr = RegisterActiveObject(static_cast<IStandinEchoLink*>(theObject), CLSID_StandinEchoLink,
                              ACTIVEOBJECT_STRONG, &rotCookie);
    if (FAILED(hr))
        log("RegisterActiveObject failed: " + hex(hr));
    log(std::string("running") + (embedding ? " (started by COM)" : "") +
        (player.fromScript ? ", playing " + narrow(scriptPath) : ""));

    InitializeCriticalSection(&inputLock);
    inputReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Standard input is read only when no script was given and COM did not start the process.
    if (!player.fromScript && !embedding) {
        HANDLE t = CreateThread(nullptr, 0, readInput, nullptr, 0, nullptr);
        if (t)
            CloseHandle(t);
    }

    for (;;) {
        const DWORD sleep = player.play();
        // Wakes on a typed line, on any window message, including ones already seen but not yet
        // removed, or after play()'s delay.
        const DWORD w =
            MsgWaitForMultipleObjectsEx(1, &inputReady, sleep, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (w == WAIT_OBJECT_0) {
            EnterCriticalSection(&inputLock);
            std::deque<std::string> lines;
            // Swapped out under the lock so parsing runs without holding it.
            lines.swap(inputLines);
            LeaveCriticalSection(&inputLock);
            for (const std::string& line : lines) {
                Command c;
                std::string error;
                const standin::Parse p = standin::parseLine(line, c, error);
                if (p == standin::Parse::Error)
                    log("<stdin>: " + error + ": " + line);
                else if (p == standin::Parse::Command) {
                    c.source = "<stdin>: " + c.source;
                    player.script.push_back(c);
                }
            }
        }
        MSG msg;
        // Drains every message, which runs the COM calls waiting for this apartment before play()
        // runs again.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}
