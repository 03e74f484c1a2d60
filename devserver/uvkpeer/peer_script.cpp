/*
 * Turns script text into commands, and commands into the bytes of pipe messages. parseScript goes
 * line by line and stops at the first malformed one; parseLine checks numbers and JSON texts while
 * reading. encode relies on those checks: it parses the JSON argument again and would throw on a
 * call or answer command that had not passed them.
 */
#include "devserver/uvkpeer/peer_script.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <sstream>

namespace uvkpeer {

namespace {

using Json = nlohmann::ordered_json;

// The whole text must be one number: "12" and "-3" pass, while "", "12x", "+5" and values beyond
// 64 bits give nullopt.
std::optional<int64_t> integer(const std::string& text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() ? std::optional(value)
                                                                                     : std::nullopt;
}

// Splits off the first word; the rest keeps its inner spaces.
std::pair<std::string, std::string> firstWord(const std::string& line) {
    // Only one space is consumed, so with two spaces after "call" the name comes out empty and the
    // line is refused.
    const size_t space = line.find(' ');
    return space == std::string::npos ? std::pair(line, std::string())
                                      : std::pair(line.substr(0, space), line.substr(space + 1));
}

bool isJson(const std::string& text) { return Json::accept(text); }

std::optional<Command> parseLine(const std::string& line) {
    const auto [word, rest] = firstWord(line);
    Command command;
    if (word == "text") {
        command.kind = Command::Kind::text;
        command.argument = rest;
        return command;
    }
    if (word == "wait" || word == "answers") {
        command.kind = word == "wait" ? Command::Kind::wait : Command::Kind::answers;
        const auto count = integer(rest);
        // The 0 never leaves this function: without a valid count the line is refused.
        command.number = count.value_or(0);
        return count ? std::optional(command) : std::nullopt;
    }
    const auto [second, tail] = firstWord(rest);
    if (word == "call") {
        command.kind = Command::Kind::call;
        command.name = second;
        command.argument = tail;
        // The order matters, as Json::parse throws on text that isJson would refuse. "call open
        // [1]" passes; "call open {}" does not, because the arguments must be an array.
        return !second.empty() && isJson(tail) && Json::parse(tail).is_array() ? std::optional(command)
                                                                               : std::nullopt;
    }
    const auto id = integer(second);
    if (word == "answer") {
        command.kind = Command::Kind::answer;
        command.number = id.value_or(0);
        command.argument = tail;
        return id && isJson(tail) ? std::optional(command) : std::nullopt;
    }
    if (word == "packet") {
        command.kind = Command::Kind::packet;
        // The payload is deliberately left unchecked, so scripts can send broken JSON: "packet 7 1
        // {" gives id 7, kind 1 and payload "{".
        const auto [kindText, payload] = firstWord(tail);
        const auto kind = integer(kindText);
        command.number = id.value_or(0);
        command.packetKind = static_cast<int32_t>(kind.value_or(0));
        command.argument = payload;
        return id && kind ? std::optional(command) : std::nullopt;
    }
    return std::nullopt;
}

std::string littleEndian(int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    return {static_cast<char>(bits), static_cast<char>(bits >> 8), static_cast<char>(bits >> 16),
            static_cast<char>(bits >> 24)};
}

// Id and kind take 4 bytes each and a 0 byte closes the payload, so "[]" makes 11 bytes.
std::string packet(int32_t id, int32_t kind, const std::string& payload) {
    return littleEndian(id) + littleEndian(kind) + payload + std::string(1, '\0');
}

} // namespace

ParsedScript parseScript(const std::string& text) {
    ParsedScript script;
    std::istringstream lines(text);
    std::string line;
    // Skipped lines are counted too, so the number in an error matches the script file.
    for (int number = 1; std::getline(lines, line); ++number) {
        // Removed before the blank test, so that empty lines with CRLF endings are skipped as
        // well.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto command = parseLine(line);
        if (!command) {
            // Commands read before the error stay in the result, so callers must check error
            // first.
            script.error = "line " + std::to_string(number) + " is not a command: " + line;
            return script;
        }
        script.commands.push_back(*command);
    }
    return script;
}

std::string encode(const Command& command, int32_t id) {
    switch (command.kind) {
    case Command::Kind::text: return command.argument + std::string(1, '\0');
    case Command::Kind::call: {
        // ordered_json keeps this key order: "call open [1]" becomes
        // {"type":1,"content":{"name":"open","arguments":[1]}}.
        const Json call = {
            {"type", 1}, {"content", {{"name", command.name}, {"arguments", Json::parse(command.argument)}}}};
        return packet(id, 1, call.dump());
    }
    case Command::Kind::answer: {
        const Json answer = {{"type", 0}, {"content", Json::parse(command.argument)}};
        // Uses the id written in the script, which names the call being answered, and ignores the
        // id parameter.
        return packet(static_cast<int32_t>(command.number), 1, answer.dump());
    }
    case Command::Kind::packet:
        return packet(static_cast<int32_t>(command.number), command.packetKind, command.argument);
    case Command::Kind::wait:
    case Command::Kind::answers: break;
    }
    return {};
}

} // namespace uvkpeer
