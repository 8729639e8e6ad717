#pragma once

// The bridge's wire as the client, the relay and the simulator write and read
// it: where the socket lives, the greeting, compact JSON lines, and lines cut
// out of a byte stream. docs/echolink-bridge.md describes the protocol.

#include <QByteArray>
#include <QJsonObject>
#include <QLatin1StringView>
#include <QString>

// $XDG_RUNTIME_DIR/cvn-monitor/echolink.sock, else /tmp/cvn-monitor-<uid>/echolink.sock.
QString defaultBridgeSocketPath();

namespace EchoLinkBridge {

// One message as it goes on the wire: compact JSON and its LF.
QByteArray compactLine(const QJsonObject& msg);

// The greeting; `role` is Field::Bridge for a bridge, Field::Client for a client.
QJsonObject helloMessage(QLatin1StringView role, const QString& name);

// JSON allows no raw control character inside a string, and outside one only
// blanks; Qt's parser lets some through, so a line is checked first.
bool hasRawControls(const QByteArray& line);

// A line as a log shows it: its first 200 bytes, then its full length.
QString shortened(const QByteArray& line);

// Cuts LF-terminated lines out of a byte stream. A line longer than
// MaxLineBytes is discarded whole, up to and including its LF, so memory stays
// bounded by the limit plus what one read adds.
class LineFramer {
public:
    enum class Next {
        Line,     // `line` holds the next line, without its LF
        Overlong, // a line was found too long and is being dropped; `line` holds its start
        More,     // no whole line: append what the source has, then ask again
    };
    Next next(QByteArray& line);
    void append(const char* data, qsizetype size);
    void append(const QByteArray& bytes) { append(bytes.constData(), bytes.size()); }
    void clear();

private:
    QByteArray pending_;
    qsizetype pos_ = 0;     // where the lines not yet taken start
    bool skipping_ = false; // inside an overlong line, dropped up to its LF
};

} // namespace EchoLinkBridge
