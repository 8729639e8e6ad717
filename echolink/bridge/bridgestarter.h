#pragma once

#include "echolink/bridge/bridgeclient.h"

// How long start-up waits for a bridge it started: enough for Wine to create
// a new prefix and for EchoLink to start.
inline constexpr int BridgeStartPatienceMs = 20000;
inline constexpr int BridgeStartRetryMs = 200;
// How long a started bridge that never answered gets to end on SIGTERM
// before it is killed.
inline constexpr int BridgeStopGraceMs = 1000;

// Connects to the bridge like connectEchoLinkBridge(). When none answers and
// `relayProgram` is an executable file, starts it detached in a session of its
// own, so that it lives as long as EchoLink does and later programs attach to
// it, then tries again every BridgeStartRetryMs until it answers, the started
// program ends, or `patienceMs` pass; then ends the program it started and
// throws the last AutomationError(429).
std::unique_ptr<EchoLink>
connectOrStartEchoLinkBridge(const QString& relayProgram,
                             const QString& socketPath = defaultBridgeSocketPath(),
                             int patienceMs = BridgeStartPatienceMs);
