/*
 * Receives EchoLink's automation events through IDispatch::Invoke and turns each forwarded one
 * into an Event appended to a queue its owner shares, raising a shared counter as well. Only the
 * DISPIDs listed in Invoke's switch are kept. Any other DISPID, and any event whose arguments
 * cannot be converted, is answered with S_OK and dropped, so EchoLink never sees a failure. Invoke
 * reads arguments through arg, which maps declared positions onto the reversed rgvarg array, and
 * converts them with VariantChangeType. The queue and the counter are held by reference, so they
 * must outlive the sink, which deletes itself on its last Release.
 */
#pragma once

// The sink for EchoLink's events.

#include "common.h"

#include <deque>
#include <string>

namespace elbridge {

// One forwarded event. `on` carries the RX, TX or PTT flag, `a` holds the callsign or the text,
// and `b` and `c` hold Connected's name and address; fields an event does not use stay empty.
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
        // Besides IUnknown and IDispatch, the sink also answers for EchoLink's event interface, so
        // it can be advised on that interface.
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
            // Connected needs its callsign. Name and address may be absent and then stay empty,
            // but one that is present and cannot be converted drops the whole event.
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
        // The counter rises only after a successful push, one step for each queued event.
        ++arrived_;
        return S_OK;
    }

private:
    // The i-th declared parameter: arguments arrive last first.
    static VARIANT* arg(DISPPARAMS* p, UINT i) {
        if (!p || i >= p->cArgs || !p->rgvarg)
            return nullptr;
        // Example: with cArgs 3, declared parameter 0 is rgvarg[2] and parameter 2 is rgvarg[0].
        return &p->rgvarg[p->cArgs - 1 - i];
    }
    static bool boolArg(DISPPARAMS* p, UINT i, bool& out) {
        VARIANT* v = arg(p, i);
        VARIANT b;
        VariantInit(&b);
        // VariantChangeType also accepts numbers or strings and turns them into VT_BOOL. A VT_BOOL
        // holds no resource, so b needs no VariantClear.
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
        // This frees the BSTR that the conversion allocated, after its text has been copied into
        // out.
        VariantClear(&s);
        return true;
    }

    // The count starts at 1, so the creator already owns one reference and balances it with
    // Release.
    LONG refs_ = 1;
    std::deque<Event>& queue_;
    unsigned& arrived_;
};

} // namespace elbridge
