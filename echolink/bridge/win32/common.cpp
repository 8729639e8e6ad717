/*
 * Definitions behind the shared helpers: the class and event identifiers, notes written straight
 * to the standard error handle, and conversions of HRESULTs and COM strings into the forms the
 * notes and lines use.
 */
#include "common.h"

#include <cstdio>

namespace elbridge {

const CLSID ClsidEchoLink = {
    0xD1FB3C9A, 0xBB2D, 0x446A, {0xA7, 0x4A, 0xE7, 0x71, 0xF1, 0x34, 0xED, 0x56}};
const IID DiidEchoLinkEvents = {
    0x6F55F7AF, 0x8DA6, 0x400F, {0x96, 0xEB, 0xC3, 0x71, 0xF0, 0x31, 0x16, 0x11}};

bool verbose = false;

void note(const std::string& text) {
    const std::string line = "elbridge: " + text + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), DWORD(line.size()), &written, nullptr);
}

std::string hex(HRESULT hr) {
    char buf[16];
    // Always eight upper-case hex digits, so S_OK prints as 0x00000000.
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
    return buf;
}

bool serverGone(HRESULT hr) {
    return hr == HRESULT(0x800706BA) || hr == HRESULT(0x800706BE) || hr == HRESULT(0x80010108);
}

bool serverBusy(HRESULT hr) {
    return hr == RPC_E_CALL_REJECTED || hr == RPC_E_SERVERCALL_RETRYLATER;
}

std::u16string fromBstr(BSTR b) {
    // SysStringLen keeps embedded nulls, and a null BSTR counts as an empty string.
    return b ? std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b))
             : std::u16string();
}

std::u16string fromWide(const wchar_t* w) {
    return std::u16string(reinterpret_cast<const char16_t*>(w));
}

} // namespace elbridge
