// Times the chat session against the development chat service on loopback: the first sync of a
// user with many contacts and channels, then a restart that fills the store from a cache of
// many messages. Prints both times and the peak memory of the process.
// usage: chat_resync [--contacts N] [--channels N] [--messages N]
#include "app/global/store/global_store.h"
#include "app/global/wemble/local/local.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/global/wemble/wemble_session.h"
#include "app/persistence/box_database.h"
#include "app/persistence/channel_box.h"
#include "app/persistence/message_box.h"
#include "app/platform_dependent/meta.h"
#include "app/transport/grpc_transport.h"
#include "app/utils/path.h"
#include "bench/support/chat_bench.h"
#include "devserver/chat/chat_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Default sizes of the run. The messages are a total spread over the channels, not a number for
// each: 50000 over 500 channels gives 100 apiece.
struct Sizes {
    int contacts = 5000;
    int channels = 500;
    int messages = 50000;
};

const std::string kUser = "bench-user";
const std::string kToken = "bench-token";

// Reads the arguments as pairs of name and value. An unknown name is skipped together with its
// value, and a last name without a value is ignored, so "--channels 10 --messages" keeps 50000
// messages. Text that is not a number becomes 0, and no value is clamped here.
Sizes parse(const QStringList& arguments) {
    Sizes sizes;
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        const int value = arguments[i + 1].toInt();
        if (arguments[i] == "--contacts") {
            sizes.contacts = value;
        } else if (arguments[i] == "--channels") {
            sizes.channels = value;
        } else if (arguments[i] == "--messages") {
            sizes.messages = value;
        }
    }
    return sizes;
}

// Shared by the seeding and the cache filling, so that cached messages land in channels the
// service knows too.
std::string channelId(int index) { return "channel-" + std::to_string(index); }

// Puts the user and both kinds of data into the service's model in one withModel call. Every third
// friend, from number 0 on, is online, and each contact gets a direct channel id of its own.
void seed(devserver::chat::ChatServer& server, const Sizes& sizes) {
    server.withModel([&](devserver::chat::ChatModel& model) {
        model.addUser(kUser, kToken);
        for (int i = 0; i < sizes.contacts; ++i) {
            const std::string friendId = "friend-" + std::to_string(i);
            model.addUser(friendId, "token-" + friendId,
                          i % 3 == 0 ? Wemble::UserStateTypeOnline : Wemble::UserStateTypeOffLine);
            model.addContacts(kUser, friendId, "direct-" + std::to_string(i));
        }
        for (int i = 0; i < sizes.channels; ++i) {
            Wemble::Channel channel;
            channel.set_id(channelId(i));
            channel.set_type(Wemble::GROUP);
            channel.set_name("Channel " + std::to_string(i));
            // The user is the group's one member. The map key and the member's id are the same
            // text, and fillCache names that member as the sender.
            auto* member = channel.add_members();
            member->set_key("member-" + std::to_string(i));
            member->mutable_value()->set_id("member-" + std::to_string(i));
            member->mutable_value()->set_userid(kUser);
            model.addChannel(channel);
        }
    });
}

// Fills every channel's message box and marks the channels active, as use over time would.
void fillCache(const Sizes& sizes) {
    // The division drops the remainder: 1000 messages over 300 channels store 3 each, 900 in all.
    // The lower bound of 1 avoids a division by zero when there are no channels.
    const int perChannel = sizes.messages / std::max(sizes.channels, 1);
    for (int c = 0; c < sizes.channels; ++c) {
        Wemble::Channel channel;
        channel.set_id(channelId(c));
        ChannelBox::activeIfAbsentUpsert(channel);
        for (int m = 0; m < perChannel; ++m) {
            Wemble::Message message;
            message.set_id(channelId(c) + "-m" + std::to_string(m));
            message.set_channelid(channelId(c));
            message.set_memberid("member-" + std::to_string(c));
            message.set_nonce("nonce-" + std::to_string(m));
            message.set_content("A cached message of moderate length, number " + std::to_string(m));
            // One minute between messages gives each in a channel a distinct time, rising with its
            // number.
            message.mutable_createdtime()->set_seconds(1700000000 + m * 60);
            chat_bench::runTask(MessageBox::insert(message));
        }
    }
}

// Processor time of the whole process so far, in milliseconds: steadier than the wall clock on a
// busy machine.
double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    // Time in user code plus time in the kernel, over all threads; 1 s and 250000 µs count as 1250
    // ms.
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Linux gives this value in KiB. It is a high-water mark that never falls, so it also covers the
// seeding and the service in this process.
long peakMemoryKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    // Declared first, so it is destroyed last, after the service and the application.
    const chat_bench::TemporaryHome home;
    QCoreApplication application(argc, argv);
    transport::useInProcess();
    const Sizes sizes = parse(application.arguments());
    if (!path::initialize()) {
        std::fprintf(stderr, "chat_resync: cannot make the application folders\n");
        return 1;
    }
    devserver::chat::ChatServer server;
    seed(server, sizes);
    chat_bench::connectTo(server);
    const QString user = QString::fromStdString(kUser);
    // Opened before the timer starts, so the first sync's time leaves it out.
    chat_bench::runTask(box_database::initializeIndividualDatabase(user));

    WembleStore& store = app::wembleStore();
    QElapsedTimer timer;
    timer.start();
    double cpuStart = cpuMs();
    chat_bench::runTask(wemble_client::initializeWemble(user, QString::fromStdString(kToken)));
    // The first sync has ended when the user is marked and the start-up chain has set the presence.
    chat_bench::runUntil([&] {
        return meta::hasUserWembleInitialized(user) && store.contactStates.size() > 0 &&
               observable::untracked([&] { return store.contacts.size(); }) == sizes.contacts;
    });
    // Settled once the service has logged a getBlocked request. The log is copied into a local
    // first, so both iterators belong to the same container.
    const auto isSettled = [&] {
        const auto requests = server.requests();
        return std::any_of(requests.begin(), requests.end(),
                           [](const auto& r) { return r.kind == "getBlocked"; });
    };
    chat_bench::runUntil(isSettled);
    const double firstSyncMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    // The service runs in this process too, so this includes its share.
    const double firstSyncCpuMs = cpuMs() - cpuStart;
    // The stream is closed before the cache is filled and the store emptied, and the second
    // measurement runs without it.
    wemble_client::closeStream();

    fillCache(sizes);
    // Imitates a restart within one process: the store is emptied and the database closed and
    // reopened, so the load starts from what was persisted. The clocks restart only after the
    // reopening, which is therefore not counted.
    store.clearWembleStore();
    box_database::closeIndividualDatabase();
    chat_bench::runTask(box_database::initializeIndividualDatabase(user));
    timer.restart();
    cpuStart = cpuMs();
    chat_bench::runTask(wemble_local::onStartUpInLocal(store, user));
    const double localLoadMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const double localLoadCpuMs = cpuMs() - cpuStart;

    std::printf("contacts %d, channels %d, cached messages %d\n", sizes.contacts, sizes.channels,
                sizes.messages);
    // The targets are only printed; no time is compared with them, and the exit status is 0
    // however slow the run was.
    std::printf("first sync: %.1f ms, processor %.1f ms with the service (target < 2000 ms)\n", firstSyncMs,
                firstSyncCpuMs);
    // These counts come from the store after the load, unlike the requested sizes printed above,
    // so an incomplete load shows here.
    std::printf(
        "local cache load: %.1f ms, processor %.1f ms (target < 300 ms); %lld channels, %lld contacts\n",
        localLoadMs, localLoadCpuMs, static_cast<long long>(store.channels.size()),
        static_cast<long long>(store.contacts.size()));
    std::printf("peak memory: %.1f MB (target < 200 MB)\n", static_cast<double>(peakMemoryKiB()) / 1024.0);
    return 0;
}
