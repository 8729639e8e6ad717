#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One line of a scenario, already checked. The syntax is in README.md.
struct SimCommand {
    enum class Kind {
        Local,      // local CALL
        Receiving,  // receiving on|off
        Connect,    // connect CALL [NAME] [ADDR]
        Disconnect, // disconnect CALL
        Rx,         // rx on|off
        Tx,         // tx on|off
        Ptt,        // ptt on|off
        Text,       // text "..."
        Closing,    // closing [MS]
        Wait,       // wait MS
        Repeat,     // repeat
        Exit,       // exit
    };

    Kind kind = Kind::Wait;
    QStringList args; // Local: call; Connect: call, name, addr; Disconnect: call
    bool on = false;
    int ms = 0;
    QString text;
    QString source; // the line as written, for the log
    int line = 0;
};

inline constexpr int DefaultClosingMs = 5000;
inline constexpr int MaxWaitMs = 24 * 3600 * 1000;

// Splits a line into words. A word in double quotes may hold blanks and the
// escapes \r \n \t \\ \"; a word without quotes is taken as written.
// Returns false with *error set on an unterminated quote or a bad escape.
bool splitSimWords(const QString& line, QStringList& words, QString* error);

enum class SimParse { Nothing, Command, Error };

// Nothing for a blank line or a # comment.
SimParse parseSimCommand(const QString& line, SimCommand& out, QString* error);

// A whole scenario file; on failure *error names the line.
bool parseSimScenario(const QString& text, const QString& name, QList<SimCommand>& out,
                      QString* error);
