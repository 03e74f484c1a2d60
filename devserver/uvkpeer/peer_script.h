#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace uvkpeer {

// One line of a script. The kinds and their lines:
//   text <anything>               a bare text message (UTF-8 with a closing 0 byte)
//   call <name> <JSON array>      a call packet {"type":1,...} with a fresh id
//   answer <id> <JSON value>      an answer packet {"type":0,...} with that id
//   packet <id> <kind> <payload>  a packet with any kind and payload text
//   wait <count>                  wait until count messages have arrived in all
//   answers <count>               wait until count answers ({"type":0,...}) have arrived in all
struct Command {
    enum class Kind { text, call, answer, packet, wait, answers } kind = Kind::text;
    std::string name;     // call
    std::string argument; // text, payload, or a JSON text
    int64_t number = 0;   // answer and packet id, wait and answers count
    int32_t packetKind = 1;
};

// Blank lines and lines starting with '#' are skipped; a malformed line gives an error
// naming its number.
struct ParsedScript {
    std::vector<Command> commands;
    std::optional<std::string> error;
};

ParsedScript parseScript(const std::string& text);

// The bytes of a message a command sends (not for wait and answers); id is used by call.
std::string encode(const Command& command, int32_t id);

} // namespace uvkpeer
