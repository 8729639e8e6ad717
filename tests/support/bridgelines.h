#pragma once

// What a bridge writes, as the bridge tests feed it to a client or to the
// relay, and the error number a client's call ends with.

#include "echolink/echolink.h"

#include <QByteArray>

#include <functional>
#include <optional>

namespace BridgeLines {

inline const QByteArray hello = R"({"type":"hello","protocol":1,"revision":0,"bridge":"test"})"
                                "\n";
// EchoLink at rest: QQ0DEM connected to *PORTEL*.
inline const QByteArray portelState =
    R"({"type":"state","receiving":false,"connectionState":1,"connections":["*PORTEL*"],"localCallsign":"QQ0DEM"})"
    "\n";

inline QByteArray textEvent(const QByteArray& text) {
    return R"({"type":"event","event":"StationTextReceived","text":")" + text + "\"}\n";
}

} // namespace BridgeLines

// The number of the AutomationError `call` throws, none when it succeeds.
inline std::optional<qint32> errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const AutomationError& e) {
        return e.number();
    }
    return std::nullopt;
}
