/*
 * Decodes and encodes the bridge's `state` messages. apply() first checks the type of every field
 * the message carries, then writes them into BridgeState and reports with Has bits which ones
 * came; message() goes the other way and emits only the fields selected. bridgeInteger is the
 * shared number check, since JSON gives every number as a double.
 */
#include "echolink/bridge/bridgestate.h"

#include "echolink/bridge/bridgeprotocol.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

using namespace EchoLinkBridge;

std::optional<qint64> bridgeInteger(const QJsonValue& v) {
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // A fraction is refused because floor changes it, and NaN is refused because it equals
    // nothing: 3.0 gives 3, while 1.5 or NaN give nothing.
    if (d != std::floor(d) || d < double(std::numeric_limits<qint64>::min()) ||
        d > double(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return qint64(d);
}

std::optional<unsigned> BridgeState::apply(const QJsonObject& msg) {
    const QJsonValue receivingValue = msg.value(Field::Receiving);
    const QJsonValue stateValue = msg.value(Field::ConnectionState);
    const QJsonValue connectionsValue = msg.value(Field::Connections);
    const QJsonValue callsignValue = msg.value(Field::LocalCallsign);

    if (!receivingValue.isUndefined() && !receivingValue.isBool())
        return std::nullopt;
    std::optional<qint64> state;
    if (!stateValue.isUndefined()) {
        state = bridgeInteger(stateValue);
        // The field is a qint32, so a wider value is refused rather than wrapped: 2147483648
        // (2^31) makes the whole message refused.
        if (!state || *state < std::numeric_limits<qint32>::min() ||
            *state > std::numeric_limits<qint32>::max())
            return std::nullopt;
    }
    // The list is built apart from `connections`, so a non-string element at any position leaves
    // the old list whole.
    QStringList list;
    if (!connectionsValue.isUndefined()) {
        if (!connectionsValue.isArray())
            return std::nullopt;
        for (const QJsonValue& v : connectionsValue.toArray()) {
            if (!v.isString())
                return std::nullopt;
            list.append(v.toString());
        }
    }
    if (!callsignValue.isUndefined() && !callsignValue.isString())
        return std::nullopt;

    // Reached only when every present field passed its check, so none of these writes can stop
    // halfway.
    unsigned applied = 0;
    if (!receivingValue.isUndefined()) {
        receiving = receivingValue.toBool();
        applied |= HasReceiving;
    }
    if (state) {
        connectionState = qint32(*state);
        applied |= HasConnectionState;
    }
    if (!connectionsValue.isUndefined()) {
        connections = list;
        applied |= HasConnections;
    }
    if (!callsignValue.isUndefined()) {
        localCallsign = callsignValue.toString();
        applied |= HasLocalCallsign;
    }
    // A message with none of the four fields yields 0, an empty set, not a refusal.
    return applied;
}

QJsonObject BridgeState::message(unsigned fields) const {
    // The type is always set, so message(0) is a bare `state` message.
    QJsonObject msg{{Field::Type, Msg::State}};
    if (fields & HasReceiving)
        msg.insert(Field::Receiving, receiving);
    if (fields & HasConnectionState)
        msg.insert(Field::ConnectionState, connectionState);
    if (fields & HasConnections)
        msg.insert(Field::Connections, QJsonArray::fromStringList(connections));
    if (fields & HasLocalCallsign)
        msg.insert(Field::LocalCallsign, localCallsign);
    return msg;
}
