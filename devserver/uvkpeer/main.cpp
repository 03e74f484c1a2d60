// uvkpeer: plays the creation tool or the game player on one pipe of the development-kit
// library, for tests and development runs. It connects in the library's client mode, sends what
// its script says and records every message it receives as one JSON line.
//
//   uvkpeer --role studio|player [--pipe PATH] [--script FILE] [--record FILE] [--stay]
//           [--timeout SECONDS]
//
// The pipe defaults to $UVK_PIPE_NAME. "studio" records texts, "player" records packets. With
// --stay it keeps the connection after the script until the launcher closes it. Exit codes: 0
// done, 1 usage, 2 no connection, 3 time-out.
#include "devserver/uvkpeer/peer_script.h"
#include "platform/uvk/uvk.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Index of the only pipe that main configures; sending, reading and stopping must all use it.
constexpr int32_t kPipe = 0;

struct Options {
    std::string role;
    std::string pipe;
    std::string script;
    std::string record;
    bool stay = false;
    std::chrono::seconds timeout{30};
};

// The environment value is read first, so --pipe overrides it. An unknown option, an unknown role
// or an empty pipe gives nullopt, which main turns into the usage text.
std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    const char* pipe = std::getenv("UVK_PIPE_NAME");
    options.pipe = pipe == nullptr ? "" : pipe;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // An option that needs a value but stands last matches no branch below and ends as a usage
        // error.
        const bool hasValue = i + 1 < argc;
        if (option == "--stay") {
            options.stay = true;
        } else if (option == "--role" && hasValue) {
            options.role = argv[++i];
        } else if (option == "--pipe" && hasValue) {
            options.pipe = argv[++i];
        } else if (option == "--script" && hasValue) {
            options.script = argv[++i];
        } else if (option == "--record" && hasValue) {
            options.record = argv[++i];
        } else if (option == "--timeout" && hasValue) {
            options.timeout = std::chrono::seconds(std::atoi(argv[++i]));
        } else {
            return std::nullopt;
        }
    }
    const bool knownRole = options.role == "studio" || options.role == "player";
    return knownRole && !options.pipe.empty() ? std::optional(options) : std::nullopt;
}

// Least significant byte first: 01 02 00 00 gives 513. The bytes are widened to unsigned before
// shifting, so a high top byte does not shift into the sign bit of an int.
int32_t readInt32(const uint8_t* from) {
    return static_cast<int32_t>(static_cast<uint32_t>(from[0]) | static_cast<uint32_t>(from[1]) << 8 |
                                static_cast<uint32_t>(from[2]) << 16 | static_cast<uint32_t>(from[3]) << 24);
}

// What the reader thread saw; shared with the main thread.
class Inbox {
public:
    // Takes no lock, so it must run before the reader thread starts. An existing record file is
    // emptied.
    void open(const std::string& record, bool packets) {
        packets_ = packets;
        if (!record.empty()) {
            file_.open(record, std::ios::out | std::ios::trunc);
        }
    }

    // Runs on the reader thread. The line is built before the lock is taken, and written before
    // the counters change, so a waiter that sees the new count also finds the line in the file.
    void receive(const uint8_t* data, uint32_t length) {
        const Json line = packets_ ? describePacket(data, length) : describeText(data);
        // Text records have no "payload" and so never count as answers. The object test must come
        // before value(), which throws on other JSON types; a missing "type" becomes null, which
        // is not equal to 0.
        const bool answer = line.contains("payload") && line["payload"].is_object() &&
                            line["payload"].value("type", Json()) == Json(0);
        const std::lock_guard lock(mutex_);
        if (file_.is_open()) {
            // With the default handler, dump() throws on invalid UTF-8; replace writes a
            // substitute character instead.
            file_ << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
        }
        ++count_;
        answers_ += answer ? 1 : 0;
        changed_.notify_all();
    }

    // Also wakes threads waiting for a count, since no further message will come.
    void end(int32_t result) {
        const std::lock_guard lock(mutex_);
        result_ = result;
        changed_.notify_all();
    }

    // Of all messages, or of answers only.
    bool waitForCount(int64_t count, std::chrono::seconds limit, bool answers = false) {
        // Counts run from the start of the connection, so a count already reached returns at once.
        // The end of reading also stops the wait: with 2 messages received and 3 wanted, the
        // result is then false without using up the limit.
        std::unique_lock lock(mutex_);
        // A reference, so that the predicate sees the counter change; a copy would stay at its
        // first value.
        const int64_t& counted = answers ? answers_ : count_;
        return changed_.wait_for(lock, limit, [&] { return counted >= count || result_.has_value(); }) &&
               counted >= count;
    }

    std::optional<int32_t> waitForEnd(std::chrono::seconds limit) {
        // Empty when reading has not ended within the limit. A limit of zero just reads the
        // current state.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return result_.has_value(); });
        return result_;
    }

private:
    static Json describeText(const uint8_t* data) {
        return Json{{"text", std::string(reinterpret_cast<const char*>(data))}};
    }

    static Json describePacket(const uint8_t* data, uint32_t length) {
        // The header takes 8 bytes, id then kind; anything shorter is recorded by its length
        // alone.
        if (length < 8) {
            return Json{{"bytes", length}};
        }
        const auto* payload = reinterpret_cast<const char*>(data + 8);
        // Stops at the closing 0 byte, or at the end of the packet when there is none.
        const std::string text(payload, ::strnlen(payload, length - 8));
        // Parsing without exceptions gives a discarded value for malformed JSON, and the payload
        // is then recorded as a plain string.
        const Json parsed = Json::parse(text, nullptr, false);
        return Json{{"id", readInt32(data)},
                    {"kind", readInt32(data + 4)},
                    {"payload", parsed.is_discarded() ? Json(text) : parsed}};
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::ofstream file_;
    bool packets_ = false;
    int64_t count_ = 0;
    int64_t answers_ = 0;
    // Empty for as long as the reader is still running.
    std::optional<int32_t> result_;
};

// Global because the library's callback receives only data and length, with no place for a context
// pointer.
Inbox inbox;

void onMessage(const uint8_t* data, uint32_t length) { inbox.receive(data, length); }

// No path means an empty script, while nullopt means a file that could not be opened; main reports
// only the latter.
std::optional<std::string> readScript(const std::string& path) {
    if (path.empty()) {
        return std::string();
    }
    std::ifstream file(path);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Carries out the commands in order and gives up at the first wait that fails, leaving the rest
// unsent. The time-out applies to each wait separately, not to the whole script.
bool run(const std::vector<uvkpeer::Command>& commands, std::chrono::seconds timeout) {
    for (const uvkpeer::Command& command : commands) {
        if (command.kind == uvkpeer::Command::Kind::wait || command.kind == uvkpeer::Command::Kind::answers) {
            if (!inbox.waitForCount(command.number, timeout,
                                    command.kind == uvkpeer::Command::Kind::answers)) {
                return false;
            }
            continue;
        }
        // An id is drawn for every message sent, although encode uses it only for calls.
        const std::string bytes = uvkpeer::encode(command, uvk_next_id());
        uvk_exhale(kPipe, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::cerr
            << "usage: uvkpeer --role studio|player [--pipe PATH] [--script FILE] [--record FILE] [--stay]"
               " [--timeout SECONDS]\n";
        return 1;
    }
    const auto scriptText = readScript(options->script);
    const uvkpeer::ParsedScript script = uvkpeer::parseScript(scriptText.value_or(""));
    // When the script was unreadable, an empty text was parsed and script.error is unset, so the
    // message must look at scriptText first.
    if (!scriptText || script.error) {
        std::cerr << "uvkpeer: " << (scriptText ? *script.error : "cannot read " + options->script) << '\n';
        return 1;
    }
    inbox.open(options->record, options->role == "player");

    uvk_context_set("uvk.pipes.beta.host", "false");
    uvk_context_set("uvk.pipes.beta.amount", "1");
    uvk_context_set("uvk.pipes.beta.0.name", options->pipe.c_str());
    uvk_initialize();
    // Reading starts before the script runs because its wait commands depend on the counts made
    // here. Any result other than UVK_INHALE_AGAIN ends the loop and is passed on to the waiting
    // main thread.
    std::thread reader([] {
        int32_t result = UVK_INHALE_AGAIN;
        while ((result = uvk_inhale(kPipe, &onMessage)) == UVK_INHALE_AGAIN) {
        }
        inbox.end(result);
    });

    const bool finished = run(script.commands, options->timeout);
    std::optional<int32_t> end;
    // Staying gets a full time-out of its own, after the script has finished.
    if (finished && options->stay) {
        end = inbox.waitForEnd(options->timeout);
    }
    // The reader leaves its loop only on a final result, so the stop has to come before the join.
    // After the join that result is stored, and the zero wait below returns it at once.
    uvk_stop_inhale(kPipe);
    reader.join();
    end = inbox.waitForEnd(0s);
    // Checked before the script's outcome: a script without waits can finish although no
    // connection was ever made.
    if (end == UVK_INHALE_UNAVAILABLE) {
        std::cerr << "uvkpeer: cannot connect to " << options->pipe << '\n';
        return 2;
    }
    // With --stay, every end other than the host closing the pipe counts as a time-out, even if
    // the whole script ran.
    return finished && (!options->stay || end == UVK_INHALE_HOST_CLOSED) ? 0 : 3;
}
