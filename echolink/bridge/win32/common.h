#pragma once

// What the parts of elbridge share: EchoLink's identifiers, the diagnostics on
// standard error, and the conversions of COM's strings and errors.

#include "echolink/bridge/wirelimits.h"
#include "lines.h"

#include <windows.h>

#include <oleauto.h>

#include <string>

namespace elbridge {

using EchoLinkBridge::ElbridgeExit;

// EchoLink's automation class and its event interface.
extern const CLSID ClsidEchoLink;
extern const IID DiidEchoLinkEvents;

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

// -v: also report how the object was obtained and every event.
extern bool verbose;

// One line on standard error, "elbridge: TEXT".
void note(const std::string& text);
std::string hex(HRESULT hr);

// The errors with which a call fails once EchoLink's process is gone.
bool serverGone(HRESULT hr);
// A server showing a modal window turns calls away for a while.
bool serverBusy(HRESULT hr);

std::u16string fromBstr(BSTR b);
std::u16string fromWide(const wchar_t* w);
inline std::string narrow(const std::u16string& s) {
    return toUtf8(s);
}

} // namespace elbridge
