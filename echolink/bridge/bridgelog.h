#pragma once

#include <QString>
#include <QtGlobal>

// One line on standard error, "PROGRAM: [   S.mmm] TEXT", the time since the
// bridge started. Tests and users read the simulator's and the relay's logs
// the same way. Control characters in TEXT are written as \xNN: what a peer
// sent must not reach a terminal as commands, nor a NUL cut the line.
void writeBridgeLog(const char* program, qint64 elapsedMs, const QString& text);

// TEXT as one line of its own, with the same escaping.
void writeBridgeLogLine(const QString& text);

// TEXT with every C0 and C1 control character and DEL as \xNN.
QString escapedControls(const QString& text);
