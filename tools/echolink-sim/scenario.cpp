/*
 * Turns scenario text into checked SimCommand values. parseSimScenario splits the text into lines
 * and hands each to parseSimCommand, which skips blanks and # comments, breaks the line into words
 * with splitSimWords and looks the first word up in the syntaxes table. That table fixes the
 * command's kind and how many arguments it takes. Checks for each kind then fill args, on, text or
 * ms. Any failure sets *error and stops; the scenario parser adds the name and the 1-based line
 * number.
 */
#include "scenario.h"

namespace {

// Accepts "on" or "off" in any case; any other word returns false and leaves on untouched.
bool parseSwitch(const QString& word, bool& on) {
    const QString w = word.toLower();
    if (w == QLatin1String("on")) {
        on = true;
        return true;
    }
    if (w == QLatin1String("off")) {
        on = false;
        return true;
    }
    return false;
}

// Reads a millisecond count from 0 to MaxWaitMs (24 hours). Parsing as 64-bit first means a value
// like 99999999999 fails the range check instead of wrapping in the int. ms is left untouched on
// failure.
bool parseMs(const QString& word, int& ms) {
    bool ok = false;
    const qlonglong v = word.toLongLong(&ok);
    if (!ok || v < 0 || v > MaxWaitMs)
        return false;
    ms = int(v);
    return true;
}

// One row per command: its lower-case keyword, the kind it yields, the inclusive bounds on the
// words after the keyword, and the usage text shown when those bounds or the argument format are
// not met.
struct Syntax {
    const char* keyword;
    SimCommand::Kind kind;
    int minArgs;
    int maxArgs;
    const char* usage;
};

constexpr Syntax syntaxes[] = {
    {"local", SimCommand::Kind::Local, 1, 1, "local CALL"},
    {"receiving", SimCommand::Kind::Receiving, 1, 1, "receiving on|off"},
    {"connect", SimCommand::Kind::Connect, 1, 3, "connect CALL [NAME] [ADDR]"},
    {"disconnect", SimCommand::Kind::Disconnect, 1, 1, "disconnect CALL"},
    {"rx", SimCommand::Kind::Rx, 1, 1, "rx on|off"},
    {"tx", SimCommand::Kind::Tx, 1, 1, "tx on|off"},
    {"ptt", SimCommand::Kind::Ptt, 1, 1, "ptt on|off"},
    {"text", SimCommand::Kind::Text, 1, 1, "text \"...\""},
    {"closing", SimCommand::Kind::Closing, 0, 1, "closing [MS]"},
    {"wait", SimCommand::Kind::Wait, 1, 1, "wait MS"},
    {"repeat", SimCommand::Kind::Repeat, 0, 0, "repeat"},
    {"exit", SimCommand::Kind::Exit, 0, 0, "exit"},
};

} // namespace

// Scans character by character; runs of whitespace separate words. An unquoted word ends at the
// next blank, and a quote inside it is an error, so a"b fails. An empty pair of quotes yields an
// empty word.
bool splitSimWords(const QString& line, QStringList& words, QString* error) {
    words.clear();
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        if (line.at(i).isSpace()) {
            ++i;
            continue;
        }
        QString word;
        if (line.at(i) != QLatin1Char('"')) {
            while (i < n && !line.at(i).isSpace()) {
                if (line.at(i) == QLatin1Char('"')) {
                    *error = QStringLiteral("quote inside an unquoted word");
                    return false;
                }
                word += line.at(i++);
            }
            words.append(word);
            continue;
        }
        ++i; // opening quote
        bool closed = false;
        while (i < n) {
            const QChar c = line.at(i++);
            if (c == QLatin1Char('"')) {
                closed = true;
                break;
            }
            if (c != QLatin1Char('\\')) {
                word += c;
                continue;
            }
            // A backslash as the last character leaves closed false, so it is reported as an
            // unterminated quote.
            if (i >= n)
                break;
            switch (line.at(i++).unicode()) {
            case 'r':
                word += QLatin1Char('\r');
                break;
            case 'n':
                word += QLatin1Char('\n');
                break;
            case 't':
                word += QLatin1Char('\t');
                break;
            case '\\':
                word += QLatin1Char('\\');
                break;
            case '"':
                word += QLatin1Char('"');
                break;
            // Any other escaped character fails; for example \x gives "unknown escape \x".
            default:
                *error = QStringLiteral("unknown escape \\%1").arg(line.at(i - 1));
                return false;
            }
        }
        if (!closed) {
            *error = QStringLiteral("unterminated quote");
            return false;
        }
        // The closing quote must be followed by a blank or the end of the line, so "a"b is
        // rejected instead of being split into two words.
        if (i < n && !line.at(i).isSpace()) {
            *error = QStringLiteral("a quoted word must be followed by a blank");
            return false;
        }
        words.append(word);
    }
    return true;
}

SimParse parseSimCommand(const QString& line, SimCommand& out, QString* error) {
    // Trimming also strips a trailing \r left by splitting on \n, and the trimmed text is what
    // gets logged as source.
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
        return SimParse::Nothing;
    QStringList words;
    // trimmed is not empty and starts with a non-blank, so a successful split gives at least one
    // word and takeFirst below has something to take.
    if (!splitSimWords(trimmed, words, error))
        return SimParse::Error;

    // Removing the keyword leaves only the arguments, which is what minArgs and maxArgs count.
    const QString keyword = words.takeFirst().toLower();
    for (const Syntax& s : syntaxes) {
        if (keyword != QLatin1String(s.keyword))
            continue;
        if (words.size() < s.minArgs || words.size() > s.maxArgs) {
            *error = QStringLiteral("usage: %1").arg(QLatin1String(s.usage));
            return SimParse::Error;
        }
        SimCommand c;
        c.kind = s.kind;
        c.source = trimmed;
        switch (s.kind) {
        case SimCommand::Kind::Local:
        case SimCommand::Kind::Disconnect:
        case SimCommand::Kind::Connect:
            // All three kinds take at least one argument, so first() exists; an empty call sign
            // can only come from a quoted "".
            if (words.first().isEmpty()) {
                *error = QStringLiteral("empty call sign");
                return SimParse::Error;
            }
            c.args = words;
            // Connect is padded to three arguments so execute can read the name and address. For
            // example, "connect X" becomes X, "", "".
            while (s.kind == SimCommand::Kind::Connect && c.args.size() < 3)
                c.args.append(QString());
            break;
        case SimCommand::Kind::Receiving:
        case SimCommand::Kind::Rx:
        case SimCommand::Kind::Tx:
        case SimCommand::Kind::Ptt:
            if (!parseSwitch(words.first(), c.on)) {
                *error = QStringLiteral("usage: %1").arg(QLatin1String(s.usage));
                return SimParse::Error;
            }
            break;
        case SimCommand::Kind::Text:
            c.text = words.first();
            break;
        case SimCommand::Kind::Closing:
            // With no argument, closing uses DefaultClosingMs. It then falls through to share the
            // time parsing with wait, whose single argument is required by the table.
            c.ms = DefaultClosingMs;
            [[fallthrough]];
        case SimCommand::Kind::Wait:
            if (!words.isEmpty() && !parseMs(words.first(), c.ms)) {
                *error = QStringLiteral("not a time in milliseconds: %1").arg(words.first());
                return SimParse::Error;
            }
            break;
        case SimCommand::Kind::Repeat:
        case SimCommand::Kind::Exit:
            break;
        }
        // out is written only on success; every error path leaves it as it was.
        out = c;
        return SimParse::Command;
    }
    *error = QStringLiteral("unknown command: %1").arg(keyword);
    return SimParse::Error;
}

// out is cleared first, so after a failure it holds the commands from the lines before the bad
// one.
bool parseSimScenario(const QString& text, const QString& name, QList<SimCommand>& out,
                      QString* error) {
    out.clear();
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        SimCommand c;
        QString why;
        switch (parseSimCommand(lines.at(i), c, &why)) {
        case SimParse::Nothing:
            break;
        case SimParse::Command:
            c.line = int(i + 1);
            out.append(c);
            break;
        case SimParse::Error:
            *error = QStringLiteral("%1:%2: %3").arg(name).arg(i + 1).arg(why);
            return false;
        }
    }
    return true;
}
