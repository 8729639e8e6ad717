#include "echolink/bridge/bridgelog.h"

#include <cstdio>

void writeBridgeLog(const char* program, qint64 elapsedMs, const QString& text) {
    const QByteArray line = QStringLiteral("%1: [%2.%3] %4\n")
                                .arg(QLatin1StringView(program))
                                .arg(elapsedMs / 1000, 4)
                                .arg(elapsedMs % 1000, 3, 10, QLatin1Char('0'))
                                .arg(text)
                                .toLocal8Bit();
    std::fputs(line.constData(), stderr);
}
