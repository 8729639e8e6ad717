#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// A whole JSON number as an integer; nothing for 1.5, strings and the like.
std::optional<qint64> bridgeInteger(const QJsonValue& value);

// EchoLink's state as the bridge's `state` messages carry it.
struct BridgeState {
    // Which fields a message carried.
    enum Has : unsigned {
        HasReceiving = 1,
        HasConnectionState = 2,
        HasConnections = 4,
        HasLocalCallsign = 8,
        HasAll = 15,
    };

    bool receiving = false;
    qint32 connectionState = 0;
    QStringList connections;
    QString localCallsign;

    // Applies the fields a `state` message carries, all or nothing: a message
    // with any present field of the wrong type changes nothing, since a half
    // applied update would be a state EchoLink never had. Returns the fields
    // applied, or nothing when the message was refused.
    std::optional<unsigned> apply(const QJsonObject& msg);

    // A `state` message with the fields given, all of them by default.
    QJsonObject message(unsigned fields = HasAll) const;
};
