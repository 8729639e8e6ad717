#pragma once

// The stand-in's commands, written as echolink-sim's scenarios
// (tools/echolink-sim/README.md) plus `advised`. Plain C++, no Windows headers.

#include <string>
#include <vector>

namespace standin {

struct Command {
    enum class Kind {
        Local,
        Receiving,
        Connect,
        Disconnect,
        Rx,
        Tx,
        Ptt,
        Text,
        Closing,
        Wait,
        Repeat,
        Exit,
        Advised, // waits until an event sink is connected
    };
    Kind kind = Kind::Wait;
    std::vector<std::u16string> args; // Local: call; Connect: call, name, addr; Disconnect: call
    bool on = false;
    int ms = 0;
    std::u16string text;
    std::string source; // where it comes from and the line as written, for the log
};

// The result of one line: nothing (blank or comment), a command, or an error.
enum class Parse { Nothing, Command, Error };

// `line` is UTF-8.
Parse parseLine(const std::string& line, Command& out, std::string& error);

// A whole script; false with `error` naming the line.
bool parseScript(const std::string& text, const std::string& name, std::vector<Command>& out,
                 std::string& error);

std::u16string fromUtf8(const std::string& s);

} // namespace standin
