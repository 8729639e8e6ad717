#include "script.h"

#include <cctype>
#include <cstdlib>

namespace standin {

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A quote opens a quoted word only at the start of a word; elsewhere it is kept as a character, so
// ab"c is one word. A quoted "" gives one empty word. On error the words split so far stay in
// `words`.
bool splitWords(const std::string& line, std::vector<std::string>& words, std::string& error) {
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        std::string word;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    word += c;
                    continue;
                }
                // A backslash ending the line leaves `closed` false, so it is reported as an
                // unterminated quote.
                if (i >= line.size())
                    break;
                switch (line[i++]) {
                case 'r':
                    word += '\r';
                    break;
                case 'n':
                    word += '\n';
                    break;
                case 't':
                    word += '\t';
                    break;
                case '\\':
                    word += '\\';
                    break;
                case '"':
                    word += '"';
                    break;
                default:
                    error = "unknown escape";
                    return false;
                }
            }
            if (!closed) {
                error = "unterminated quote";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                word += line[i++];
        }
        words.push_back(word);
    }
    return true;
}

bool number(const std::string& s, int& out) {
    // At most nine digits, so atoi cannot overflow an int (999999999 fits); signs and spaces are
    // refused.
    if (s.empty() || s.size() > 9)
        return false;
    for (const char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    out = std::atoi(s.c_str());
    return true;
}

} // namespace

std::u16string fromUtf8(const std::string& s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        // The lead byte gives the length: 110xxxxx two bytes, 1110xxxx three, 11110xxx four. A
        // continuation byte or invalid lead gives 0, e.g. 0xC3 >> 5 == 6 gives 2.
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // An invalid lead, or a sequence cut off by the end of the string, consumes one byte and
        // yields U+FFFD; continuation bytes themselves are not checked.
        if (n == 0 || i + n > s.size()) {
            ++i;
        } else {
            // The mask keeps the lead byte's payload bits: for n = 2, 0x7F >> 2 = 0x1F, so C3 A9
            // gives (0x03 << 6) | 0x29 = 0xE9.
            cp = n == 1 ? c : c & (0x7F >> n);
            for (int k = 1; k < n; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            i += n;
        }
        // Code points above U+FFFF become a surrogate pair: U+1F600 gives 0xF600, so 0xD800 + 0x3D
        // = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

Parse parseLine(const std::string& line, Command& out, std::string& error) {
    std::vector<std::string> w;
    const std::size_t first = line.find_first_not_of(" \t\r");
    // Blank and comment lines return before splitting, so any line reaching w[0] below has at
    // least one word.
    if (first == std::string::npos || line[first] == '#')
        return Parse::Nothing;
    if (!splitWords(line, w, error))
        return Parse::Error;
    out = Command{};
    // The source drops trailing CRs and spaces and the leading blanks, but otherwise keeps the
    // line as written for the log.
    std::string line_ = line;
    while (!line_.empty() && (line_.back() == '\r' || line_.back() == ' '))
        line_.pop_back();
    out.source = line_.substr(first);
    const std::string k = lower(w[0]);
    const std::size_t n = w.size() - 1;
    auto onOff = [&](Command::Kind kind) {
        // Exactly one word, on or off in any letter case; anything else is an error naming the
        // command as typed.
        const std::string v = n == 1 ? lower(w[1]) : std::string();
        if (v != "on" && v != "off") {
            error = w[0] + " takes on or off";
            return Parse::Error;
        }
        out.kind = kind;
        out.on = v == "on";
        return Parse::Command;
    };
    if (k == "local" || k == "disconnect") {
        if (n != 1) {
            error = w[0] + " takes one call sign";
            return Parse::Error;
        }
        out.kind = k == "local" ? Command::Kind::Local : Command::Kind::Disconnect;
        out.args = {fromUtf8(w[1])};
        return Parse::Command;
    }
    if (k == "connect") {
        if (n < 1 || n > 3) {
            error = "connect takes CALL [NAME] [ADDR]";
            return Parse::Error;
        }
        out.kind = Command::Kind::Connect;
        // Always three args, missing ones empty: "connect K1ABC" gives {K1ABC, "", ""}, which the
        // player relies on when firing.
        for (std::size_t i = 1; i <= 3; ++i)
            out.args.push_back(i <= n ? fromUtf8(w[i]) : std::u16string());
        return Parse::Command;
    }
    if (k == "receiving")
        return onOff(Command::Kind::Receiving);
    if (k == "rx")
        return onOff(Command::Kind::Rx);
    if (k == "tx")
        return onOff(Command::Kind::Tx);
    if (k == "ptt")
        return onOff(Command::Kind::Ptt);
    if (k == "text") {
        if (n != 1) {
            error = "text takes one (quoted) word";
            return Parse::Error;
        }
        out.kind = Command::Kind::Text;
        out.text = fromUtf8(w[1]);
        return Parse::Command;
    }
    if (k == "closing" || k == "wait") {
        out.kind = k == "wait" ? Command::Kind::Wait : Command::Kind::Closing;
        // The default applies only to closing without a number; wait must give one, so "wait"
        // alone is an error while "closing 200" sets 200.
        out.ms = 5000;
        if ((k == "wait" && n != 1) || n > 1 || (n == 1 && !number(w[1], out.ms))) {
            error = w[0] + " takes a number of milliseconds";
            return Parse::Error;
        }
        return Parse::Command;
    }
    if (k == "repeat" || k == "exit" || k == "advised") {
        if (n != 0) {
            error = w[0] + " takes nothing";
            return Parse::Error;
        }
        out.kind = k == "repeat" ? Command::Kind::Repeat
                   : k == "exit" ? Command::Kind::Exit
                                 : Command::Kind::Advised;
        return Parse::Command;
    }
    error = "unknown command " + w[0];
    return Parse::Error;
}

bool parseScript(const std::string& text, const std::string& name, std::vector<Command>& out,
                 std::string& error) {
    std::size_t start = 0;
    int number = 0;
    // `<=` also parses the text after the last newline, so text ending in '\n' adds a blank line
    // that yields Nothing, and empty text is one blank line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        ++number;
        Command c;
        std::string e;
        const Parse p = parseLine(text.substr(start, end - start), c, e);
        if (p == Parse::Error) {
            error = name + ":" + std::to_string(number) + ": " + e;
            return false;
        }
        if (p == Parse::Command) {
            c.source = name + ":" + std::to_string(number) + ": " + c.source;
            out.push_back(c);
        }
        start = end + 1;
    }
    return true;
}

} // namespace standin
