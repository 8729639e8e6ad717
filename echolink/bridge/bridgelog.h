#pragma once

#include <QString>
#include <QtGlobal>

// One line on standard error, "PROGRAM: [   S.mmm] TEXT", the time since the
// bridge started. Tests and users read the simulator's and the relay's logs
// the same way.
void writeBridgeLog(const char* program, qint64 elapsedMs, const QString& text);
