// A burst of first messages to channels that have had none: each push waits for its
// acknowledgement until its channel is in the note on disk. Prints how many writes the note took,
// the longest and median time from a push's sending to its acknowledgement and how many pushes
// waited over a second, over rounds of a fresh user folder each (in the temporary folder's file
// system, whose flushes it pays).
// --marked N: N more channels have had a first message before, and get --traffic pushes in turn
// while the first messages go out among them; their marks move every two seconds, each move after
// a flush of the channel's box.
// --slow-disk MS makes every flush (fdatasync) that much longer, the note's writes and the boxes'
// flushes, as a slow or busy disk would.
// usage: chat_new_channels [--channels N] [--rate PER_SECOND] [--rounds N] [--slow-disk MS]
//                          [--marked N] [--traffic N]
#include "app/global/wemble/store/noted_channels.h"
#include "app/global/wemble/wemble_session.h"
#include "app/persistence/box_database.h"
#include "app/transport/grpc_transport.h"
#include "app/utils/path.h"
#include "bench/support/chat_bench.h"
#include "devserver/chat/chat_server.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// How much longer each flush of the process takes.
std::atomic<int> slowFlushMs = 0;

} // namespace

// Comes before the C library's in this program, so it slows the note's and the boxes' flushes.
extern "C" int fdatasync(int descriptor) {
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
    if (const int slow = slowFlushMs.load(); slow > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(slow));
    }
    return real(descriptor);
}

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int channels = 20;
    int rate = 200;
    int rounds = 5;
    int slowDiskMs = 0;
    int marked = 0;
    int traffic = 0;
};

Options parse(const QStringList& arguments) {
    Options options;
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--channels") {
            options.channels = std::max(1, arguments[i + 1].toInt());
        } else if (arguments[i] == "--rate") {
            options.rate = std::max(1, arguments[i + 1].toInt());
        } else if (arguments[i] == "--rounds") {
            options.rounds = std::max(1, arguments[i + 1].toInt());
        } else if (arguments[i] == "--slow-disk") {
            options.slowDiskMs = std::max(0, arguments[i + 1].toInt());
        } else if (arguments[i] == "--marked") {
            options.marked = std::max(0, arguments[i + 1].toInt());
        } else if (arguments[i] == "--traffic") {
            options.traffic = std::max(0, arguments[i + 1].toInt());
        }
    }
    return options;
}

struct Round {
    int writes = 0;
    double longestMs = 0;
    double medianMs = 0;
    std::size_t overASecond = 0;
    std::size_t pushes = 0;
};

// The pushes of one round and when each was sent; the waits of those acknowledged.
class Pushes {
public:
    Pushes(devserver::chat::ChatServer& server, std::string user, int round)
        : server_(server), user_(std::move(user)), round_(round) {}

    // A message to the group, newer than every one before it.
    void send(int group) {
        const int number = sent_++;
        Wemble::Response push;
        push.set_id("push-" + std::to_string(round_) + "-" + std::to_string(number));
        Wemble::Message* message = push.mutable_messagecreated()->mutable_message();
        message->set_id("message-" + std::to_string(number));
        message->set_type(Wemble::PLAIN);
        message->set_channelid(chat_bench::groupId(group));
        message->set_memberid("sender-" + std::to_string(group));
        message->set_nonce("nonce-" + std::to_string(number));
        message->set_content("A message to channel " + std::to_string(group) + ", number " +
                             std::to_string(number));
        message->mutable_createdtime()->set_seconds(1800000000 + number);
        {
            const std::lock_guard lock(mutex_);
            sentAt_[push.id()] = Clock::now();
        }
        server_.push(user_, std::move(push));
    }

    void acknowledged(const std::string& id) {
        const std::lock_guard lock(mutex_);
        if (const auto found = sentAt_.find(id); found != sentAt_.end()) {
            waitsMs_.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - found->second).count());
            sentAt_.erase(found);
        }
    }

    std::size_t waiting() {
        const std::lock_guard lock(mutex_);
        return sentAt_.size();
    }

    // The waits so far, which are then forgotten.
    std::vector<double> takeWaits() {
        const std::lock_guard lock(mutex_);
        return std::exchange(waitsMs_, {});
    }

private:
    devserver::chat::ChatServer& server_;
    const std::string user_;
    const int round_;
    int sent_ = 0;
    std::mutex mutex_;
    std::map<std::string, Clock::time_point> sentAt_;
    std::vector<double> waitsMs_;
};

// One burst for a user of its own: the first message of each new channel among the traffic to the
// marked ones, at the rate. The marked channels are groups 0 to marked - 1, the new ones follow.
Round burst(const Options& options, int round) {
    const std::string user = "bench-user-" + std::to_string(round);
    const std::string token = "bench-token-" + std::to_string(round);
    devserver::chat::ChatServer server;
    chat_bench::seedGroups(server, user, token, options.marked + options.channels);
    chat_bench::signIn(server, user, token);

    Pushes pushes(server, user, round);
    // A push reaches the listeners right after its acknowledgement went out.
    const wemble_client::Subscription listening =
        wemble_client::listenResponse([&](const Wemble::Response& push) { pushes.acknowledged(push.id()); });
    // The marked channels' first messages, not counted.
    for (int group = 0; group < options.marked; ++group) {
        pushes.send(group);
    }
    chat_bench::runUntil([&] { return pushes.waiting() == 0; });
    pushes.takeWaits();

    std::atomic<int> writes = 0;
    noted_channels::setBeforeWrite([&writes] { ++writes; });
    const int total = options.channels + (options.marked > 0 ? options.traffic : 0);
    // Every `newEvery`th push is the first message of a new channel.
    const int newEvery = std::max(1, total / options.channels);
    std::atomic<bool> allSent = false;
    std::thread sender([&] {
        const auto pause = std::chrono::microseconds(1000000 / options.rate);
        int traffic = 0;
        for (int i = 0; i < total; ++i) {
            const int newChannel = i / newEvery;
            if (options.marked == 0 || (i % newEvery == newEvery - 1 && newChannel < options.channels)) {
                pushes.send(options.marked + (options.marked == 0 ? i : newChannel));
            } else {
                pushes.send(traffic++ % options.marked);
            }
            std::this_thread::sleep_for(pause);
        }
        allSent = true;
    });
    chat_bench::runUntil([&] { return allSent && pushes.waiting() == 0; });
    sender.join();
    listening.cancel();
    noted_channels::setBeforeWrite({});
    wemble_client::closeStream();
    box_database::closeIndividualDatabase();
    std::vector<double> waitsMs = pushes.takeWaits();
    std::sort(waitsMs.begin(), waitsMs.end());
    const auto overASecond =
        static_cast<std::size_t>(waitsMs.end() - std::upper_bound(waitsMs.begin(), waitsMs.end(), 1000.0));
    return {writes.load(), waitsMs.back(), waitsMs[waitsMs.size() / 2], overASecond, waitsMs.size()};
}

} // namespace

int main(int argc, char** argv) {
    const chat_bench::TemporaryHome home;
    QCoreApplication application(argc, argv);
    transport::useInProcess();
    const Options options = parse(application.arguments());
    slowFlushMs = options.slowDiskMs;
    if (!path::initialize()) {
        std::fprintf(stderr, "chat_new_channels: cannot make the application folders\n");
        return 1;
    }
    std::printf("the first messages of %d channels among %d pushes to %d marked ones, at %d a second, each "
                "flush %d ms longer\n",
                options.channels, options.traffic, options.marked, options.rate, options.slowDiskMs);
    std::vector<double> longest;
    for (int round = 0; round < options.rounds; ++round) {
        const Round result = burst(options, round);
        longest.push_back(result.longestMs);
        std::printf(
            "round %d: %d writes of the note, acknowledgement waits: longest %.1f ms, median %.1f ms, "
            "%zu of %zu over 1 s\n",
            round + 1, result.writes, result.longestMs, result.medianMs, result.overASecond, result.pushes);
    }
    std::sort(longest.begin(), longest.end());
    std::printf("median of the longest waits: %.1f ms\n", longest[longest.size() / 2]);
    return 0;
}
