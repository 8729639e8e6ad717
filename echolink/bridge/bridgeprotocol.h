#pragma once

// Names and limits of the bridge protocol, shared by the client, the relay
// and the simulator so that every side spells the messages the same way.
// docs/echolink-bridge.md describes the protocol.

#include "echolink/bridge/wirelimits.h"

#include <QString>
#include <QtGlobal>

namespace EchoLinkBridge {

// How long creation may wait for the greeting and the first state: it runs at
// program start, before any window is shown.
inline constexpr int StartupWaitMs = 2000;

namespace Msg {
inline constexpr QLatin1StringView Hello{"hello"};
inline constexpr QLatin1StringView State{"state"};
inline constexpr QLatin1StringView Event{"event"};
} // namespace Msg

namespace Field {
inline constexpr QLatin1StringView Type{"type"};
// hello
inline constexpr QLatin1StringView Protocol{"protocol"};
inline constexpr QLatin1StringView Revision{"revision"};
inline constexpr QLatin1StringView Bridge{"bridge"};
inline constexpr QLatin1StringView Client{"client"};
// state
inline constexpr QLatin1StringView Receiving{"receiving"};
inline constexpr QLatin1StringView ConnectionState{"connectionState"};
inline constexpr QLatin1StringView Connections{"connections"};
inline constexpr QLatin1StringView LocalCallsign{"localCallsign"};
// event
inline constexpr QLatin1StringView Event{"event"};
inline constexpr QLatin1StringView On{"on"};
inline constexpr QLatin1StringView Call{"call"};
inline constexpr QLatin1StringView Name{"name"};
inline constexpr QLatin1StringView Addr{"addr"};
inline constexpr QLatin1StringView Text{"text"};
} // namespace Field

namespace Ev {
inline constexpr QLatin1StringView Closing{"Closing"};
inline constexpr QLatin1StringView RX{"RX"};
inline constexpr QLatin1StringView TX{"TX"};
inline constexpr QLatin1StringView PTT{"PTT"};
inline constexpr QLatin1StringView Connected{"Connected"};
inline constexpr QLatin1StringView Disconnected{"Disconnected"};
inline constexpr QLatin1StringView StationTextReceived{"StationTextReceived"};
} // namespace Ev

} // namespace EchoLinkBridge
