/*
 * Implements the Qt side of the wire: the socket path, compact JSON lines, the greeting,
 * shortening for logs, a scan for raw control bytes, and LineFramer's cutting of lines. LineFramer
 * keeps unread bytes in pending_, with pos_ marking where the untaken part starts. It compacts the
 * buffer only when no whole line remains. skipping_ carries the discard of an overlong line across
 * calls to next.
 */
#include "echolink/bridge/wire.h"

#include "echolink/bridge/bridgeprotocol.h"

#include <QJsonDocument>

#include <unistd.h>

QString defaultBridgeSocketPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/cvn-monitor/echolink.sock");
    // The effective uid keeps each user's fallback apart, e.g. /tmp/cvn-monitor-1000/echolink.sock
    // for uid 1000.
    return QStringLiteral("/tmp/cvn-monitor-%1/echolink.sock").arg(::geteuid());
}

namespace EchoLinkBridge {

QByteArray compactLine(const QJsonObject& msg) {
    return QJsonDocument(msg).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject helloMessage(QLatin1StringView role, const QString& name) {
    return QJsonObject{{Field::Type, Msg::Hello},
                       {Field::Protocol, ProtocolMajor},
                       {Field::Revision, ProtocolRevision},
                       {role, name}};
}

QString shortened(const QByteArray& line) {
    constexpr qsizetype max = 200;
    // Cutting at 200 bytes may split a UTF-8 sequence; fromUtf8 shows the broken tail as
    // replacement characters.
    QString text = QString::fromUtf8(line.left(max));
    if (line.size() > max)
        text += QStringLiteral("... (%1 bytes)").arg(line.size());
    return text;
}

bool hasRawControls(const QByteArray& line) {
    bool inString = false;
    bool escaped = false;
    for (const char ch : line) {
        const auto c = static_cast<unsigned char>(ch);
        if (inString) {
            if (c < 0x20)
                return true;
            // escaped covers exactly the one byte after a backslash. For example, in "a\"b" the
            // second quote does not close the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c < 0x20 && c != '\t' && c != '\r') {
            return true;
        }
    }
    return false;
}

LineFramer::Next LineFramer::next(QByteArray& line) {
    for (;;) {
        const qsizetype nl = pending_.indexOf('\n', pos_);
        if (nl < 0)
            break;
        const qsizetype start = pos_;
        pos_ = nl + 1;
        if (skipping_) {
            // The first LF after an overlong start ends the dropped line, and the next line begins
            // after it.
            skipping_ = false;
            continue;
        }
        line = pending_.mid(start, nl - start);
        // A line found whole is judged by its length alone. For example, 70000 bytes before the LF
        // give Overlong with the whole line in `line`, and nothing is skipped afterwards.
        return nl - start <= MaxLineBytes ? Next::Line : Next::Overlong;
    }
    // Taken lines are dropped from the front only here, once no LF is left after pos_.
    pending_.remove(0, pos_);
    pos_ = 0;
    if (skipping_) {
        // While still inside an overlong line, its bytes are thrown away as they arrive, so
        // pending_ does not grow.
        pending_.clear();
    } else if (pending_.size() > MaxLineBytes) {
        line = pending_;
        pending_.clear();
        skipping_ = true;
        return Next::Overlong;
    }
    return Next::More;
}

void LineFramer::append(const char* data, qsizetype size) {
    pending_.append(data, size);
}

void LineFramer::clear() {
    pending_.clear();
    pos_ = 0;
    skipping_ = false;
}

} // namespace EchoLinkBridge
