#pragma once

// The numbers both halves of the bridge must agree on: plain C++ without Qt,
// so that elbridge.exe (Windows, no Qt) includes it as the relay does.
// docs/echolink-bridge.md describes the protocol and the exit statuses.

#include <cstddef>

namespace EchoLinkBridge {

// A bridge speaking another major version is refused; a higher revision only
// adds optional fields or messages, which a client ignores.
inline constexpr int ProtocolMajor = 1;
inline constexpr int ProtocolRevision = 0;

// Longest line, the LF excluded. Longer lines are discarded whole.
inline constexpr std::ptrdiff_t MaxLineBytes = 64 * 1024;

// How elbridge.exe ends.
enum class ElbridgeExit : int {
    Closing = 0,      // EchoLink fired Closing; the line is out
    Failure = 1,      // bad arguments, output broken, an unexpected COM failure
    NoObject = 2,     // EchoLink's automation object could not be obtained
    EchoLinkGone = 3, // a call failed as it does once EchoLink's process is gone
    InputClosed = 4,  // the relay let go of it
};

struct ElbridgeExitMeaning {
    ElbridgeExit status;
    const char* meaning; // as the relay's log says it
};

inline constexpr ElbridgeExitMeaning ElbridgeExits[] = {
    {ElbridgeExit::Closing, "EchoLink is closing"},
    {ElbridgeExit::Failure, "it failed"},
    {ElbridgeExit::NoObject, "EchoLink's automation object could not be obtained: is EchoLink "
                             "installed in this Wine prefix?"},
    {ElbridgeExit::EchoLinkGone, "EchoLink went away"},
    {ElbridgeExit::InputClosed, "its input was closed"},
};

// What an exit status of elbridge.exe means; any status not listed is a failure.
inline const char* elbridgeExitMeaning(int code) {
    for (const ElbridgeExitMeaning& e : ElbridgeExits)
        if (int(e.status) == code)
            return e.meaning;
    return "it failed";
}

} // namespace EchoLinkBridge
