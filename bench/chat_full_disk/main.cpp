// The longest time the event loop goes without running while chat messages arrive and the disk of
// the user's folder is full: every message is kept in memory, and its channel noted on disk. The
// folder is a small tmpfs of its own (root or the right to mount is needed), filled by the
// benchmark. Prints the longest stall and the messages' time from the first push to the last
// acknowledgement.
// usage: chat_full_disk [--messages N] [--channels N] [--rate PER_SECOND]
#include "app/global/wemble/store/wemble_store.h"
#include "app/global/wemble/wemble_session.h"
#include "app/persistence/box_database.h"
#include "app/transport/grpc_transport.h"
#include "app/utils/path.h"
#include "bench/support/chat_bench.h"
#include "devserver/chat/chat_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace {

struct Options {
    int messages = 3000;
    int channels = 200;
    int rate = 500;
};

const std::string kUser = "bench-user";
const std::string kToken = "bench-token";

Options parse(const QStringList& arguments) {
    Options options;
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--messages") {
            options.messages = arguments[i + 1].toInt();
        } else if (arguments[i] == "--channels") {
            options.channels = std::max(1, arguments[i + 1].toInt());
        } else if (arguments[i] == "--rate") {
            options.rate = std::max(1, arguments[i + 1].toInt());
        }
    }
    return options;
}

// Takes every free byte of the folder's file system; false when writes still go in.
bool fill(const QString& folder) {
    const int fd =
        ::open(QFile::encodeName(folder + "/.filler").constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) {
        return false;
    }
    static const QByteArray block(1 << 20, 'x');
    bool full = false;
    for (qsizetype size = block.size(); size > 0 && !full;) {
        if (::write(fd, block.constData(), static_cast<size_t>(size)) < 0 && errno == ENOSPC) {
            size /= 2;
            full = size == 0;
        }
    }
    ::close(fd);
    return full;
}

} // namespace

int main(int argc, char** argv) {
    const chat_bench::TemporaryHome home;
    QCoreApplication application(argc, argv);
    transport::useInProcess();
    const Options options = parse(application.arguments());
    if (!path::initialize()) {
        std::fprintf(stderr, "chat_full_disk: cannot make the application folders\n");
        return 1;
    }
    const QString user = QString::fromStdString(kUser);
    const QString userFolder = box_database::individualFolder(user);
    QDir().mkpath(userFolder);
    if (::mount("tmpfs", QFile::encodeName(userFolder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=4m,mode=0700") != 0) {
        std::fprintf(stderr, "chat_full_disk: cannot mount a tmpfs (%s); run it as root\n",
                     std::strerror(errno));
        return 2;
    }

    devserver::chat::ChatServer server;
    chat_bench::seedGroups(server, kUser, kToken, options.channels);
    chat_bench::signIn(server, kUser, kToken);
    if (!fill(userFolder)) {
        std::fprintf(stderr, "chat_full_disk: cannot fill the disk of %s\n", qPrintable(userFolder));
        return 2;
    }

    // The probe runs as often as the loop lets it; a late run is a stall.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = clock.nsecsElapsed();
    qint64 longestStall = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestStall = std::max(longestStall, now - lastTick);
        lastTick = now;
    });
    probe.start(1);

    const std::size_t acknowledgedBefore = chat_bench::acknowledgements(server, kUser);
    std::atomic<bool> sent = false;
    const qint64 start = clock.nsecsElapsed();
    std::thread sender([&] {
        const auto pause = std::chrono::microseconds(1000000 / options.rate);
        for (int i = 0; i < options.messages; ++i) {
            Wemble::Response push;
            Wemble::Message* message = push.mutable_messagecreated()->mutable_message();
            const int channel = i % options.channels;
            message->set_id("message-" + std::to_string(i));
            message->set_type(Wemble::PLAIN);
            message->set_channelid(chat_bench::groupId(channel));
            message->set_memberid("sender-" + std::to_string(channel));
            message->set_nonce("nonce-" + std::to_string(i));
            message->set_content("A message that arrives while the disk is full, number " +
                                 std::to_string(i));
            message->mutable_createdtime()->set_seconds(1800000000 + i / 10);
            message->mutable_createdtime()->set_nanos((i % 10) * 100000000);
            server.push(kUser, std::move(push));
            std::this_thread::sleep_for(pause);
        }
        sent = true;
    });
    chat_bench::runUntil([&] {
        return sent && chat_bench::acknowledgements(server, kUser) >=
                           acknowledgedBefore + static_cast<std::size_t>(options.messages);
    });
    const double elapsedMs = static_cast<double>(clock.nsecsElapsed() - start) / 1e6;
    sender.join();
    probe.stop();
    wemble_client::closeStream();
    box_database::closeIndividualDatabase();

    std::printf("%d messages in %d channels at %d a second, the disk full\n", options.messages,
                options.channels, options.rate);
    std::printf("longest stall of the event loop: %.1f ms\n", static_cast<double>(longestStall) / 1e6);
    std::printf("from the first push to the last acknowledgement: %.1f ms\n", elapsedMs);
    ::umount2(QFile::encodeName(userFolder).constData(), MNT_DETACH);
    return 0;
}
