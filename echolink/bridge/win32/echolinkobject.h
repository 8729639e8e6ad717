/*
 * Wraps EchoLink's IDispatch and owns one reference to it, which clear() and the destructor
 * release. take() looks up the dispatch numbers of the four members once, and only then swaps the
 * new pointer in. The accessors pass those numbers to call(), which invokes the member late-bound
 * and converts the result to the type each accessor reads. Every accessor returns the HRESULT and
 * writes its out value only on success.
 */
#pragma once

// EchoLink's automation object, its members found by name.

#include "common.h"

#include <cstdint>
#include <string>

namespace elbridge {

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
        // At the first name that does not resolve, a note names it and the new reference is
        // released. disp_ is replaced only after all four names resolve, and clear() first drops
        // any object held before.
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
        // The length is passed explicitly, so the BSTR copies the whole string, embedded nulls
        // included. VariantClear below frees it whatever the call returned.
        V_BSTR(&a) =
            SysAllocStringLen(reinterpret_cast<const OLECHAR*>(call.data()), UINT(call.size()));
        VARIANT v;
        // The class name is needed here because the parameter named call hides the static member.
        HRESULT hr = EchoLinkObject::call(disp_, isConnectedTo_, &a, 1, VT_BOOL, v);
        VariantClear(&a);
        if (SUCCEEDED(hr))
            out = V_BOOL(&v) != VARIANT_FALSE;
        return hr;
    }

    HRESULT localCallsign(std::u16string& out) {
        VARIANT station;
        // LocalStation yields a second dispatch object. Its Callsign member is looked up by name
        // on every call, because that dispatch number is not cached.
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
        // Releases the station object after Callsign, whether the lookup or the read failed or
        // succeeded.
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
        // Only positional arguments, n of them, taken from args; there are no named arguments.
        DISPPARAMS params = {args, nullptr, n, 0};
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO ex{};
        UINT argErr = 0;
        HRESULT hr =
            d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                      &params, &result, &ex, &argErr);
        // When the member raises an exception, a deferred fill-in is run first so that scode is
        // set. A failing scode then replaces DISP_E_EXCEPTION, and the three strings EXCEPINFO
        // owns are freed.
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

} // namespace elbridge
