/*
 * Writes log lines to standard error after turning control characters into \xNN, so each record
 * stays on one line.
 */
#include "echolink/bridge/bridgelog.h"

#include <cstdio>

QString escapedControls(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void writeBridgeLogLine(const QString& text) {
    const QByteArray line = (escapedControls(text) + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

// Elapsed time splits into right-aligned seconds and zero-padded milliseconds: 12345 ms becomes "[
// 12.345]", and 7 ms becomes "[   0.007]".
void writeBridgeLog(const char* program, qint64 elapsedMs, const QString& text) {
    writeBridgeLogLine(QStringLiteral("%1: [%2.%3] %4")
                           .arg(QLatin1StringView(program))
                           .arg(elapsedMs / 1000, 4)
                           .arg(elapsedMs % 1000, 3, 10, QLatin1Char('0'))
                           .arg(text));
}
