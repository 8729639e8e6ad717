/*
 * Builds the protocol's JSON lines by hand from UTF-16 text. toUtf8 converts the text, jsonString
 * quotes and escapes it, and each line builder joins fixed keys to those pieces and ends the
 * result with a newline. State goes out either as a full snapshot or as the difference between two
 * State values. The connection helpers keep the list free of duplicates, and namesToCheck gives
 * the names to ask IsConnectedTo about.
 */
#include "lines.h"

#include <algorithm>

namespace elbridge {

namespace {

// Encodes one code point as UTF-8, choosing the byte count by range. For example, U+00E9 gives
// 0xC3 0xA9: 0xC0|(0xE9>>6) and 0x80|(0xE9&0x3F).
void appendCodePoint(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

bool isHigh(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLow(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

std::string boolText(bool b) {
    return b ? "true" : "false";
}

std::string connectionsJson(const std::vector<std::u16string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            out += ',';
        out += jsonString(list[i]);
    }
    return out + ']';
}

// fields is either empty or starts with a comma, so it can follow the event name directly.
std::string eventLine(const char* event, const std::string& fields) {
    return std::string(R"({"type":"event","event":")") + event + '"' + fields + "}\n";
}

} // namespace

std::string toUtf8(std::u16string_view text) {
    std::string out;
    // A lower bound, since each UTF-16 unit gives at least one byte.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A high surrogate followed by a low one forms one code point, and both units are
        // consumed. For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (isHigh(c) && i + 1 < text.size() && isLow(text[i + 1])) {
            appendCodePoint(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (isHigh(c) || isLow(c)) {
            appendCodePoint(out, 0xFFFD);
        } else {
            appendCodePoint(out, c);
        }
    }
    return out;
}

std::string jsonString(std::u16string_view text) {
    static const char hex[] = "0123456789abcdef";
    const std::string utf8 = toUtf8(text);
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    // Escaping runs over the UTF-8 bytes. Every byte of a multi-byte sequence is 0x80 or above, so
    // those bytes pass through unchanged.
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

std::string helloLine() {
    // The version numbers come from the EchoLinkBridge protocol constants.
    return "{\"type\":\"hello\",\"protocol\":" + std::to_string(EchoLinkBridge::ProtocolMajor) +
           ",\"revision\":" + std::to_string(EchoLinkBridge::ProtocolRevision) +
           ",\"bridge\":\"elbridge\"}\n";
}

std::string fullStateLine(const State& s) {
    return "{\"type\":\"state\",\"receiving\":" + boolText(s.receiving) +
           ",\"connectionState\":" + std::to_string(s.connectionState) +
           ",\"connections\":" + connectionsJson(s.connections) +
           ",\"localCallsign\":" + jsonString(s.localCallsign) + "}\n";
}

// Only the fields that differ are written. connections are compared as ordered lists, so a mere
// reordering counts as a change.
std::string stateChangeLine(const State& before, const State& now) {
    std::string fields;
    if (now.receiving != before.receiving)
        fields += ",\"receiving\":" + boolText(now.receiving);
    if (now.connectionState != before.connectionState)
        fields += ",\"connectionState\":" + std::to_string(now.connectionState);
    if (now.connections != before.connections)
        fields += ",\"connections\":" + connectionsJson(now.connections);
    if (now.localCallsign != before.localCallsign)
        fields += ",\"localCallsign\":" + jsonString(now.localCallsign);
    // When nothing changed the result is an empty string, which sendState takes to mean there is
    // no line to send.
    if (fields.empty())
        return {};
    return "{\"type\":\"state\"" + fields + "}\n";
}

std::string closingLine() {
    return eventLine("Closing", {});
}

std::string switchLine(const char* event, bool on) {
    return eventLine(event, ",\"on\":" + boolText(on));
}

std::string connectedLine(std::u16string_view call, std::u16string_view name,
                          std::u16string_view addr) {
    return eventLine("Connected", ",\"call\":" + jsonString(call) + ",\"name\":" +
                                      jsonString(name) + ",\"addr\":" + jsonString(addr));
}

std::string disconnectedLine(std::u16string_view call) {
    return eventLine("Disconnected", ",\"call\":" + jsonString(call));
}

std::string stationTextLine(std::u16string_view text) {
    return eventLine("StationTextReceived", ",\"text\":" + jsonString(text));
}

bool addConnection(State& s, const std::u16string& call) {
    // A call that is already listed is not added again, and false tells the caller that nothing
    // changed.
    if (std::find(s.connections.begin(), s.connections.end(), call) != s.connections.end())
        return false;
    s.connections.push_back(call);
    return true;
}

// Only the first match is removed; the result is false when the call was not listed.
bool removeConnection(State& s, const std::u16string& call) {
    const auto it = std::find(s.connections.begin(), s.connections.end(), call);
    if (it == s.connections.end())
        return false;
    s.connections.erase(it);
    return true;
}

std::vector<std::u16string> namesToCheck(const State& s,
                                         const std::vector<std::u16string>& conferences) {
    std::vector<std::u16string> names;
    // Conferences come first and then the current connections, with each name kept once in
    // first-seen order. For example, conferences {A, B} and connections {B, C} give {A, B, C}.
    for (const auto* list : {&conferences, &s.connections})
        for (const std::u16string& n : *list)
            if (std::find(names.begin(), names.end(), n) == names.end())
                names.push_back(n);
    return names;
}

} // namespace elbridge
