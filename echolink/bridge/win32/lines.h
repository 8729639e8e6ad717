#pragma once

// The protocol lines elbridge writes, and the state they describe. Plain C++
// without Windows headers, so that the native test suite checks them too.
// docs/echolink-bridge.md describes the protocol.

#include "echolink/bridge/wirelimits.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace elbridge {

// Longest line, the LF excluded; a longer one is never written.
inline constexpr std::size_t MaxLineBytes = std::size_t(EchoLinkBridge::MaxLineBytes);

struct State {
    bool receiving = false;
    std::int32_t connectionState = 0;
    std::vector<std::u16string> connections;
    std::u16string localCallsign;
};

// UTF-16 as COM strings hold it, to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text);
// A JSON string literal, quotes included. Control characters are escaped, so
// no line break ever reaches the output raw; everything else is kept.
std::string jsonString(std::u16string_view text);

// Each line ends with LF.
std::string helloLine();
std::string fullStateLine(const State& s);
// Only the fields of `now` that differ from `before`; empty when none does.
std::string stateChangeLine(const State& before, const State& now);
std::string closingLine();
// event is "RX", "TX" or "PTT".
std::string switchLine(const char* event, bool on);
std::string connectedLine(std::u16string_view call, std::u16string_view name,
                          std::u16string_view addr);
std::string disconnectedLine(std::u16string_view call);
std::string stationTextLine(std::u16string_view text);

// The list as the events say: a station is listed once, in the order it came.
// Both return whether the list changed.
bool addConnection(State& s, const std::u16string& call);
bool removeConnection(State& s, const std::u16string& call);

// The names to ask EchoLink about when the list has to be rebuilt: the
// conferences, then every station already listed, each once.
std::vector<std::u16string> namesToCheck(const State& s,
                                         const std::vector<std::u16string>& conferences);

} // namespace elbridge
