// A burst of first messages to channels that have had none: each push waits for its
// acknowledgement until its channel is in the note on disk. Prints how many writes the note took
// and the longest and median time from a push's sending to its acknowledgement, over rounds of a
// fresh user folder each (in the temporary folder's file system, whose flushes it pays).
// --slow-disk MS lengthens each write of the note by that much, as a slow or busy disk would.
// usage: chat_new_channels [--channels N] [--rate PER_SECOND] [--rounds N] [--slow-disk MS]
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
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int channels = 20;
    int rate = 200;
    int rounds = 5;
    int slowDiskMs = 0;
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
        }
    }
    return options;
}

struct Round {
    int writes = 0;
    double longestMs = 0;
    double medianMs = 0;
};

// One burst for a user of its own: the first message of each channel, at the rate.
Round burst(const Options& options, int round) {
    const std::string user = "bench-user-" + std::to_string(round);
    const std::string token = "bench-token-" + std::to_string(round);
    devserver::chat::ChatServer server;
    chat_bench::seedGroups(server, user, token, options.channels);
    chat_bench::signIn(server, user, token);

    std::atomic<int> writes = 0;
    noted_channels::setBeforeWrite([&writes, slow = std::chrono::milliseconds(options.slowDiskMs)] {
        ++writes;
        std::this_thread::sleep_for(slow);
    });
    std::mutex mutex;
    std::map<std::string, Clock::time_point> sentAt;
    std::vector<double> waitsMs;
    // A push reaches the listeners right after its acknowledgement went out.
    const wemble_client::Subscription listening =
        wemble_client::listenResponse([&](const Wemble::Response& push) {
            const std::lock_guard lock(mutex);
            if (const auto found = sentAt.find(push.id()); found != sentAt.end()) {
                waitsMs.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - found->second).count());
            }
        });
    std::thread sender([&] {
        const auto pause = std::chrono::microseconds(1000000 / options.rate);
        for (int i = 0; i < options.channels; ++i) {
            Wemble::Response push;
            push.set_id("burst-" + std::to_string(round) + "-" + std::to_string(i));
            Wemble::Message* message = push.mutable_messagecreated()->mutable_message();
            message->set_id("message-" + std::to_string(i));
            message->set_type(Wemble::PLAIN);
            message->set_channelid(chat_bench::groupId(i));
            message->set_memberid("sender-" + std::to_string(i));
            message->set_nonce("nonce-" + std::to_string(i));
            message->set_content("The first message of a channel, number " + std::to_string(i));
            message->mutable_createdtime()->set_seconds(1800000000 + i);
            {
                const std::lock_guard lock(mutex);
                sentAt[push.id()] = Clock::now();
            }
            server.push(user, std::move(push));
            std::this_thread::sleep_for(pause);
        }
    });
    chat_bench::runUntil([&] {
        const std::lock_guard lock(mutex);
        return waitsMs.size() == static_cast<std::size_t>(options.channels);
    });
    sender.join();
    listening.cancel();
    noted_channels::setBeforeWrite({});
    wemble_client::closeStream();
    box_database::closeIndividualDatabase();
    std::sort(waitsMs.begin(), waitsMs.end());
    return {writes.load(), waitsMs.back(), waitsMs[waitsMs.size() / 2]};
}

} // namespace

int main(int argc, char** argv) {
    const chat_bench::TemporaryHome home;
    QCoreApplication application(argc, argv);
    transport::useInProcess();
    const Options options = parse(application.arguments());
    if (!path::initialize()) {
        std::fprintf(stderr, "chat_new_channels: cannot make the application folders\n");
        return 1;
    }
    std::printf("the first messages of %d channels at %d a second, each write of the note %d ms longer\n",
                options.channels, options.rate, options.slowDiskMs);
    std::vector<double> longest;
    for (int round = 0; round < options.rounds; ++round) {
        const Round result = burst(options, round);
        longest.push_back(result.longestMs);
        std::printf(
            "round %d: %d writes of the note, acknowledgement waits: longest %.1f ms, median %.1f ms\n",
            round + 1, result.writes, result.longestMs, result.medianMs);
    }
    std::sort(longest.begin(), longest.end());
    std::printf("median of the longest waits: %.1f ms\n", longest[longest.size() / 2]);
    return 0;
}
