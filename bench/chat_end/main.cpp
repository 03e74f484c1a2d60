// The signed-in launcher ended in the middle of a burst of chat messages. The bench is the chat
// service itself (the development one, in this process), so it knows which pushes the launcher
// acknowledged; the gateway is the development server's. Each round starts the launcher with a
// fresh home folder holding only the remembered session, waits for its first sync, sends the
// first messages of --marked channels (which notes them) and then the burst: the first messages
// of --channels more among --traffic pushes to the marked ones, at --rate a second. --end-at-ms
// into the burst (by default at moments spread over it, or over --span-ms, round by round) the
// launcher gets SIGKILL or SIGTERM; the messages go on for --after-ms more (300 by default).
// kill: the launcher is started again, fetches what its note names, and is quit; the boxes then
// tell which messages the history lacks: those acknowledged before the kill, those sent before
// it but not acknowledged, and those the service accepted after it, to channels with a message
// acknowledged before the kill (so noted) or to others.
// quit: how long the launcher took to end, and its status.
// --from start: the signal comes --end-at-ms after the launcher's start instead, with no burst.
// --posts N: meanwhile the user posts N messages of their own to the first channel through the
// game player (uvkpeer on the launcher's pipe), each once the last is answered, from the burst's
// start on; each post saves its channel's record again, so the channels' box is compacted after
// some 60 of them.
// --slow-flush-ms MS preloads the file-step shim, which makes every flush of the launcher's
// process (fsync, fdatasync, syncfs) that much longer, as on a slow disk, and traces them: the
// flushes made after the signal are listed by file.
// usage: chat_end_bench --launcher PATH --work-dir DIR --user ID --token TOKEN --gateway-port N
//                       --wardle-sign PATH --wardle-key PATH --boxtool PATH --shim PATH
//                       --uvkpeer PATH [--end kill|quit] [--rounds N] [--channels N] [--marked N]
//                       [--traffic N] [--rate PER_SECOND] [--posts N] [--end-at-ms MS]
//                       [--span-ms MS] [--from burst|start] [--after-ms MS] [--slow-flush-ms MS]
#include "app/platform_dependent/session.h"
#include "bench/support/child_process.h"
#include "devserver/chat/chat_server.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <qcoro/qcorotask.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kFirstPush[] = "init wemble finished";
constexpr char kFetched[] = "chat messages that the cache missed are fetched again and stored";
constexpr std::chrono::seconds kReadyLimit{180};
constexpr std::chrono::seconds kEndLimit{60};
constexpr std::chrono::seconds kFetchLimit{20};

struct Options {
    std::string launcher;
    std::string workDir;
    std::string user;
    std::string token;
    int gatewayPort = 0;
    std::string wardleSign;
    std::string wardleKey;
    std::string boxtool;
    std::string shim;
    std::string uvkpeer;
    bool kill = true;
    bool fromStart = false; // the moment counts from the launcher's start; no burst then
    int rounds = 5;
    int channels = 20;
    int marked = 10;
    int traffic = 200;
    int rate = 200;
    int posts = 0;
    int endAtMs = -1; // spread over the span, round by round, by default
    int spanMs = -1;  // the burst's length by default
    int afterMs = 300;
    int slowFlushMs = 0;
};

Options readCommandLine(int argc, char** argv) {
    Options options;
    const std::map<std::string, std::string*> texts{{"--launcher", &options.launcher},
                                                    {"--work-dir", &options.workDir},
                                                    {"--user", &options.user},
                                                    {"--token", &options.token},
                                                    {"--wardle-sign", &options.wardleSign},
                                                    {"--wardle-key", &options.wardleKey},
                                                    {"--boxtool", &options.boxtool},
                                                    {"--shim", &options.shim},
                                                    {"--uvkpeer", &options.uvkpeer}};
    const std::map<std::string, int*> numbers{{"--gateway-port", &options.gatewayPort},
                                              {"--rounds", &options.rounds},
                                              {"--channels", &options.channels},
                                              {"--marked", &options.marked},
                                              {"--traffic", &options.traffic},
                                              {"--rate", &options.rate},
                                              {"--end-at-ms", &options.endAtMs},
                                              {"--after-ms", &options.afterMs},
                                              {"--slow-flush-ms", &options.slowFlushMs},
                                              {"--posts", &options.posts},
                                              {"--span-ms", &options.spanMs}};
    readOptions(argc, argv, [&](const std::string& name, const std::string& value) {
        if (const auto text = texts.find(name); text != texts.end()) {
            *text->second = value;
        } else if (const auto number = numbers.find(name); number != numbers.end()) {
            *number->second = std::max(0, std::stoi(value));
        } else if (name == "--end") {
            if (value != "kill" && value != "quit") {
                throw std::runtime_error("--end takes kill or quit");
            }
            options.kill = value == "kill";
        } else if (name == "--from") {
            if (value != "start" && value != "burst") {
                throw std::runtime_error("--from takes start or burst");
            }
            options.fromStart = value == "start";
        } else {
            return false;
        }
        return true;
    });
    if (options.launcher.empty() || options.workDir.empty() || options.user.empty() ||
        options.token.empty() || options.gatewayPort == 0 || options.wardleSign.empty() ||
        options.wardleKey.empty() || options.boxtool.empty() || options.shim.empty() ||
        options.uvkpeer.empty()) {
        throw std::runtime_error("--launcher, --work-dir, --user, --token, --gateway-port, --wardle-sign, "
                                 "--wardle-key, --boxtool, --shim and --uvkpeer are needed");
    }
    options.rate = std::max(1, options.rate);
    options.rounds = std::max(1, options.rounds);
    return options;
}

int burstLength(const Options& options) {
    return options.channels + (options.marked > 0 ? options.traffic : 0);
}

// When the round's signal comes, in milliseconds into the burst: as given, or spread over the
// span in an order that covers it early, so a few rounds already sample all of it.
int endAt(const Options& options, int round) {
    if (options.endAtMs >= 0) {
        return options.endAtMs;
    }
    const double place = std::fmod(round * 0.6180339887498949, 1.0);
    const int span = options.spanMs >= 0 ? options.spanMs : burstLength(options) * 1000 / options.rate;
    return static_cast<int>(place * span);
}

std::string readWhole(const fs::path& file) {
    std::ifstream stream(file);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs a program to its end; its standard output.
std::string runProgram(const std::vector<std::string>& arguments) {
    const fs::path output = fs::temp_directory_path() / ("chat_end_bench." + std::to_string(::getpid()));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (failed != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("running " + arguments.front() + " failed");
    }
    std::string text = readWhole(output);
    fs::remove(output);
    return text;
}

// The launcher's configuration, signed, pointing it at the gateway and at this chat service.
void configure(const Options& options, int chatPort) {
    const fs::path bundle = fs::path(options.launcher).parent_path();
    const fs::path unsigned_ = fs::path(options.workDir) / "wardle.json";
    std::ofstream(unsigned_)
        << R"({"environment":"integration","configuration":{"kestrane.endpoint":"localhost",)"
        << R"("kestrane.port":")" << options.gatewayPort
        << R"(","wemble.endpoint":"localhost","wemble.port":")" << chatPort << "\"}}\n";
    runProgram({options.wardleSign, "sign", options.wardleKey, unsigned_.string(),
                (bundle / "wardle.json").string()});
}

std::string channelId(int index) { return "channel-" + std::to_string(index); }

// The user (with the launcher's token) and "sender" in `channels` groups of the two.
void seed(devserver::chat::ChatServer& server, const Options& options, int channels) {
    server.withModel([&](devserver::chat::ChatModel& model) {
        model.addUser(options.user, options.token);
        model.addUser("sender", "sender-token");
        for (int i = 0; i < channels; ++i) {
            Wemble::Channel channel;
            channel.set_id(channelId(i));
            channel.set_type(Wemble::GROUP);
            for (const std::string& member : {options.user, std::string("sender")}) {
                auto* entry = channel.add_members();
                entry->set_key(member + "-" + std::to_string(i));
                entry->mutable_value()->set_id(member + "-" + std::to_string(i));
                entry->mutable_value()->set_userid(member);
                entry->mutable_value()->set_channelid(channelId(i));
            }
            model.addChannel(channel);
        }
    });
}

// One message the service accepted, and what became of it.
struct Sent {
    std::string pushId;
    int channel = 0;
    std::string text;
    bool afterEnd = false;
};

// The sender's messages, each stored by the service and pushed to the user's streams, as a post
// of "sender" would be; their times go up by at least a millisecond.
class Messages {
public:
    Messages(devserver::chat::ChatServer& server, const Options& options, int round)
        : server_(server), options_(options), round_(round) {}

    void send(int channel, bool afterEnd) {
        const int number = static_cast<int>(sent_.size());
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        lastMs_ = std::max<long long>(now, lastMs_ + 1);
        Wemble::Message message;
        message.set_id("message-" + std::to_string(round_) + "-" + std::to_string(number));
        message.set_type(Wemble::PLAIN);
        message.set_channelid(channelId(channel));
        message.set_memberid("sender-" + std::to_string(channel));
        message.set_nonce("nonce-" + std::to_string(number));
        message.set_content("round " + std::to_string(round_) + " message " + std::to_string(number));
        message.mutable_createdtime()->set_seconds(lastMs_ / 1000);
        message.mutable_createdtime()->set_nanos(static_cast<int>(lastMs_ % 1000) * 1000000);
        Wemble::Response push;
        push.set_id("push-" + std::to_string(round_) + "-" + std::to_string(number));
        *push.mutable_messagecreated()->mutable_message() = message;
        server_.withModel([&](devserver::chat::ChatModel& model) { model.addMessage(message); });
        server_.push(options_.user, push);
        const std::lock_guard lock(mutex_);
        sent_.push_back({push.id(), channel, message.content(), afterEnd});
    }

    std::vector<Sent> all() {
        const std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    devserver::chat::ChatServer& server_;
    const Options& options_;
    const int round_;
    long long lastMs_ = 0;
    std::mutex mutex_;
    std::vector<Sent> sent_;
};

// The ids of the pushes the user acknowledged.
std::set<std::string> acknowledged(const devserver::chat::ChatServer& server, const std::string& user) {
    std::set<std::string> ids;
    for (const devserver::chat::RecordedRequest& request : server.requests()) {
        if (request.userId == user && request.kind == "ack") {
            ids.insert(request.request.ack().value());
        }
    }
    return ids;
}

fs::path supportFolder(const fs::path& home) { return home / ".local/share/Zorvan/Zorvan"; }

// The launcher with the home's folders, its output in the home, the shim preloaded when flushes
// are slowed.
pid_t startLauncher(const Options& options, const fs::path& home, bool slowFlushes) {
    std::vector<std::string> entries{
        "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(), "XDG_DATA_HOME=" + (home / ".local/share").string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string()};
    if (slowFlushes) {
        entries.insert(entries.end(), {"LD_PRELOAD=" + options.shim, "ZORVAN_SHIM_SLOW_FLUSH_OF=/",
                                       "ZORVAN_SHIM_SLOW_FLUSH_MS=" + std::to_string(options.slowFlushMs),
                                       "ZORVAN_SHIM_TRACE=" + (home / "flushes.txt").string()});
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (std::none_of(entries.begin(), entries.end(),
                         [&](const std::string& given) { return given.starts_with(name + "="); })) {
            entries.push_back(text);
        }
    }
    std::vector<char*> pointers;
    for (std::string& entry : entries) {
        pointers.push_back(entry.data());
    }
    pointers.push_back(nullptr);
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    const fs::path output = home / "output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string path = options.launcher;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::runtime_error("cannot start " + options.launcher);
    }
    return pid;
}

// Waits until the condition holds, or the limit has passed (false); throws when the launcher
// ends first.
bool waitUntil(pid_t pid, const std::function<bool()>& condition, const char* what,
               std::chrono::seconds limit) {
    const auto started = Clock::now();
    while (!condition()) {
        if (waitpid(pid, nullptr, WNOHANG) != 0) {
            throw std::runtime_error(std::string("the launcher ended before ") + what);
        }
        if (Clock::now() - started > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The same; the launcher is stopped and the bench ends when the limit passes.
void waitFor(pid_t pid, const std::function<bool()>& condition, const char* what) {
    if (!waitUntil(pid, condition, what, kReadyLimit)) {
        stopProcess(pid);
        throw std::runtime_error(std::string("the launcher never got to ") + what);
    }
}

// The user's chat folder once the first sync has ended there.
bool synced(const fs::path& home, const std::string& user) {
    const fs::path folder = supportFolder(home) / ("vesprin_" + user);
    return readWhole(supportFolder(home) / "log.txt").find(kFirstPush) != std::string::npos &&
           fs::exists(folder / "contact.box") && !fs::exists(folder / "first-sync.pending");
}

// The launcher's end after the signal: how long it took, and how.
struct Ending {
    double ms = 0;
    std::string how;
};

Ending awaitEnd(pid_t pid, Clock::time_point signalled) {
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() - signalled > kEndLimit) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return {msSince(signalled), "hung (killed)"};
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double ms = msSince(signalled);
    if (WIFEXITED(status)) {
        return {ms, "status " + std::to_string(WEXITSTATUS(status))};
    }
    return {ms, std::string("signal ") + sigabbrev_np(WTERMSIG(status))};
}

// The contents of the messages in the channel's box.
std::multiset<std::string> stored(const Options& options, const fs::path& home, int channel) {
    const std::string listing =
        runProgram({options.boxtool, "list", (supportFolder(home) / ("vesprin_" + options.user)).string(),
                    "message-" + channelId(channel)});
    std::multiset<std::string> contents;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        for (std::size_t at = line.find("4=str:"); at != std::string::npos;
             at = line.find("4=str:", at + 1)) {
            if (at > 0 && (line[at - 1] == '{' || line[at - 1] == ',')) {
                const std::size_t start = at + 6;
                contents.insert(line.substr(start, line.find_first_of(",}", start) - start));
            }
        }
    }
    return contents;
}

// The flushes traced after the signal, counted by what they flushed: the log, the note, a box
// (by fsync: a compaction's), a box by fdatasync (a mark's move), a compaction's new file, a folder.
std::string flushesAfter(const fs::path& trace, std::size_t from, const fs::path& home) {
    const std::string text = readWhole(trace);
    std::map<std::string, int> counts;
    std::istringstream lines(text.size() > from ? text.substr(from) : std::string());
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        const std::string call = line.substr(0, space);
        if (call != "fsync" && call != "fdatasync" && call != "syncfs") {
            continue;
        }
        const std::string path = line.substr(space + 1, line.rfind(" = ") - space - 1);
        std::string kind;
        if (path.ends_with("log.txt")) {
            kind = "log";
        } else if (path.ends_with("unstored-messages")) {
            kind = "note";
        } else if (path.ends_with(".boxc")) {
            kind = "compacted box";
        } else if (path.ends_with(".box")) {
            kind = call == "fsync" ? "box (fsync)" : "box (fdatasync)";
        } else if (fs::is_directory(path)) {
            kind = "folder";
        } else {
            kind = fs::relative(path, home).string();
        }
        ++counts[kind];
    }
    std::string listed;
    for (const auto& [kind, count] : counts) {
        listed += (listed.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
    }
    return listed.empty() ? "none" : listed;
}

// Messages of one kind: how many were sent, and how many of them the history lacks.
struct Count {
    int sent = 0;
    int lost = 0;
    std::string text() const { return std::to_string(lost) + " of " + std::to_string(sent); }
};

// The game player's pipe of the launcher running in that home: of its two sockets, the one that
// answers a call only the game player's pipe answers.
std::string playerSocket(const Options& options, const fs::path& home) {
    for (const auto& entry : fs::directory_iterator(home / "runtime/zorvan-uvk")) {
        const fs::path script = home / "probe.txt";
        std::ofstream(script) << "call uvk_current_user_id []\nanswers 1\n";
        try {
            runProgram({options.uvkpeer, "--role", "player", "--pipe", entry.path().string(), "--script",
                        script.string(), "--timeout", "3"});
            return entry.path().string();
        } catch (const std::runtime_error&) {
            // Not this one.
        }
    }
    throw std::runtime_error("the launcher has no game player's pipe");
}

// Starts the game player posting --posts messages to the first channel, one after another's
// answer, recording the answers into the home's posts.jsonl.
pid_t startPosts(const Options& options, const fs::path& home, const std::string& socket) {
    const fs::path script = home / "posts.txt";
    {
        std::ofstream out(script);
        for (int i = 0; i < options.posts; ++i) {
            out << "call uvk_text_chat_post_message [\"" << channelId(0) << "\",\"post " << i
                << "\",\"nonce-post-" << i << "\"]\nanswers " << i + 1 << "\n";
        }
    }
    std::vector<std::string> arguments{options.uvkpeer, "--role",   "player",
                                       "--pipe",        socket,     "--script",
                                       script.string(), "--record", (home / "posts.jsonl").string(),
                                       "--timeout",     "600"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + options.uvkpeer);
    }
    return pid;
}

// How many of the posts the launcher has answered so far.
int postsAnswered(const fs::path& home) {
    const std::string record = readWhole(home / "posts.jsonl");
    int count = 0;
    for (std::size_t at = record.find("\"payload\":{\"type\":0"); at != std::string::npos;
         at = record.find("\"payload\":{\"type\":0", at + 1)) {
        ++count;
    }
    return count;
}

struct Totals {
    Count acknowledged;
    Count waiting;
    Count laterNoted;
    Count laterOther;
    std::vector<double> endMs;

    void add(const Totals& round) {
        for (auto [total, part] :
             {std::pair{&acknowledged, &round.acknowledged}, std::pair{&waiting, &round.waiting},
              std::pair{&laterNoted, &round.laterNoted}, std::pair{&laterOther, &round.laterOther}}) {
            total->sent += part->sent;
            total->lost += part->lost;
        }
    }
};

// The end of a round's line: the flushes after the signal on a slowed disk; the round's home goes.
void endLine(bool slow, const fs::path& home, std::size_t traceFrom) {
    if (slow) {
        std::printf("; flushes after the signal: %s",
                    flushesAfter(home / "flushes.txt", traceFrom, home).c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
    fs::remove_all(home);
}

void runRound(const Options& options, const fs::path& homeTemplate, int round, Totals& totals) {
    devserver::chat::ChatServer server;
    seed(server, options, std::max(1, options.marked + options.channels));
    configure(options, server.port());
    const fs::path home = fs::path(options.workDir) / ("round-" + std::to_string(round));
    fs::remove_all(home);
    fs::copy(homeTemplate, home, fs::copy_options::recursive);
    const bool slow = options.slowFlushMs > 0;
    const pid_t pid = startLauncher(options, home, slow);
    if (options.fromStart) {
        const int moment = endAt(options, round);
        std::this_thread::sleep_for(std::chrono::milliseconds(moment));
        const std::size_t traceFrom = slow ? readWhole(home / "flushes.txt").size() : 0;
        ::kill(pid, options.kill ? SIGKILL : SIGTERM);
        const Ending ending = awaitEnd(pid, Clock::now());
        totals.endMs.push_back(ending.ms);
        std::printf("round %d: %s %d ms after the start; ended after %.0f ms, %s", round + 1,
                    options.kill ? "SIGKILL" : "SIGTERM", moment, ending.ms, ending.how.c_str());
        endLine(slow, home, traceFrom);
        return;
    }
    waitFor(
        pid, [&] { return synced(home, options.user); }, "the end of its first sync");

    Messages messages(server, options, round);
    for (int channel = 0; channel < options.marked; ++channel) {
        messages.send(channel, false);
    }
    waitFor(
        pid,
        [&] { return acknowledged(server, options.user).size() >= static_cast<std::size_t>(options.marked); },
        "acknowledge the marked channels' first messages");
    const std::string socket = options.posts > 0 ? playerSocket(options, home) : std::string();

    // The burst: every `newEvery`th push is the first message of a new channel, the others go to
    // the marked channels in turn, until both run out or the time after the signal has passed.
    std::atomic<bool> ended = false;
    std::atomic<bool> stop = false;
    const int total = burstLength(options);
    const int newEvery = options.channels > 0 ? std::max(1, total / options.channels) : total + 1;
    std::thread sender([&] {
        const auto pause = std::chrono::microseconds(1000000 / options.rate);
        auto next = Clock::now();
        int newChannels = 0;
        int traffic = 0;
        for (int i = 0; i < total && !stop; ++i) {
            if (newChannels < options.channels && (options.marked == 0 || i % newEvery == newEvery - 1)) {
                messages.send(options.marked + newChannels++, ended);
            } else if (options.marked > 0) {
                messages.send(traffic++ % options.marked, ended);
            }
            next += pause;
            std::this_thread::sleep_until(next);
        }
    });
    const auto burstStart = Clock::now();
    const pid_t poster = options.posts > 0 ? startPosts(options, home, socket) : 0;
    const int moment = endAt(options, round);
    std::this_thread::sleep_until(burstStart + std::chrono::milliseconds(moment));
    const std::size_t traceFrom = slow ? readWhole(home / "flushes.txt").size() : 0;
    const int answered = poster != 0 ? postsAnswered(home) : 0;
    ::kill(pid, options.kill ? SIGKILL : SIGTERM);
    const auto signalled = Clock::now();
    ended = true;
    const Ending ending = awaitEnd(pid, signalled);
    std::this_thread::sleep_until(signalled + std::chrono::milliseconds(options.afterMs));
    stop = true;
    sender.join();
    if (poster != 0) {
        // The game player ends once the launcher has closed its pipe.
        stopProcess(poster);
    }
    const std::vector<Sent> sent = messages.all();
    totals.endMs.push_back(ending.ms);
    if (!options.kill) {
        std::printf("round %d: SIGTERM %d ms into the burst, after %zu messages and %d posts; ended after "
                    "%.0f ms, %s",
                    round + 1, moment,
                    static_cast<std::size_t>(
                        std::count_if(sent.begin(), sent.end(), [](const Sent& s) { return !s.afterEnd; })),
                    answered, ending.ms, ending.how.c_str());
        endLine(slow, home, traceFrom);
        return;
    }

    const std::set<std::string> acks = acknowledged(server, options.user);
    // The next start fetches what the note names; then its boxes are read.
    fs::remove(supportFolder(home) / "log.txt");
    const pid_t again = startLauncher(options, home, false);
    waitFor(
        again, [&] { return synced(home, options.user); }, "the end of its sync");
    // A note that names no channel fetches nothing.
    const bool fetched = waitUntil(
        again, [&] { return readWhole(supportFolder(home) / "log.txt").find(kFetched) != std::string::npos; },
        "fetching what its note names", kFetchLimit);
    stopProcess(again);
    std::map<int, std::multiset<std::string>> history;
    for (const Sent& message : sent) {
        if (!history.contains(message.channel)) {
            history[message.channel] = stored(options, home, message.channel);
        }
    }
    // The channels the launcher acknowledged a message of before the kill: noted.
    std::set<int> noted;
    for (const Sent& message : sent) {
        if (acks.contains(message.pushId)) {
            noted.insert(message.channel);
        }
    }
    Totals counted;
    int doubled = 0;
    for (const Sent& message : sent) {
        const std::size_t copies = history[message.channel].count(message.text);
        doubled += copies > 1 ? 1 : 0;
        Count& group = message.afterEnd
                           ? (noted.contains(message.channel) ? counted.laterNoted : counted.laterOther)
                       : acks.contains(message.pushId) ? counted.acknowledged
                                                       : counted.waiting;
        ++group.sent;
        group.lost += copies == 0 ? 1 : 0;
    }
    std::printf("round %d: SIGKILL %d ms into the burst; lost %s acknowledged, %s sent but not acknowledged "
                "before the kill; after it %s to channels with a message acknowledged before, %s to others; "
                "%d stored twice%s\n",
                round + 1, moment, counted.acknowledged.text().c_str(), counted.waiting.text().c_str(),
                counted.laterNoted.text().c_str(), counted.laterOther.text().c_str(), doubled,
                fetched ? "" : "; nothing fetched again");
    std::fflush(stdout);
    totals.add(counted);
    fs::remove_all(home);
}

// The remembered session, stored as the launcher's sign-in stores it: the user's preferences
// (in the home folder returned, copied into each round's home) and the credential store's entry.
fs::path rememberSession(const Options& options) {
    const fs::path home = fs::path(options.workDir) / "session-template";
    fs::remove_all(home);
    const fs::path config = home / ".config";
    fs::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    QCoro::Task<bool> persisting =
        session::persistSession(QString::fromStdString(options.user), QString::fromStdString(options.token));
    if (!QCoro::waitFor(persisting)) {
        throw std::runtime_error("the credential store did not take the session");
    }
    ::unsetenv("XDG_CONFIG_HOME");
    return home;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options = readCommandLine(argc, argv);
        fs::create_directories(options.workDir);
        QCoreApplication app(argc, argv);
        const fs::path homeTemplate = rememberSession(options);
        if (options.fromStart) {
            std::printf("%s during the start, every flush %d ms longer\n", options.kill ? "kill" : "quit",
                        options.slowFlushMs);
        } else {
            std::printf(
                "%s: %d marked channels, the first messages of %d new ones among %d pushes to the marked, "
                "%d a second, %d posts of the user's own, every flush %d ms longer\n",
                options.kill ? "kill" : "quit", options.marked, options.channels,
                options.marked > 0 ? options.traffic : 0, options.rate, options.posts, options.slowFlushMs);
        }
        Totals totals;
        for (int round = 0; round < options.rounds; ++round) {
            runRound(options, homeTemplate, round, totals);
        }
        std::sort(totals.endMs.begin(), totals.endMs.end());
        if (options.kill) {
            std::printf(
                "%d rounds lost %s acknowledged messages, %s sent but not acknowledged before the kill; "
                "after it %s to channels with a message acknowledged before, %s to others\n",
                options.rounds, totals.acknowledged.text().c_str(), totals.waiting.text().c_str(),
                totals.laterNoted.text().c_str(), totals.laterOther.text().c_str());
        } else {
            std::printf("quits took %.0f to %.0f ms (median %.0f)\n", totals.endMs.front(),
                        totals.endMs.back(), totals.endMs[totals.endMs.size() / 2]);
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "chat_end_bench: %s\n", error.what());
        return 1;
    }
}
