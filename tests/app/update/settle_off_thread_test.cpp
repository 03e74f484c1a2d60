// The start settles an update stopped part-way on a worker thread: while the settle waits on the
// disk, the start's own thread goes on with its events.
#include "app/utils/update/update_check.h"
#include "tests/app/update/update_test_support.h"
#include "tests/support/await_task.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QTimer>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The settle waits here on a hand-over note that is a pipe without a writer (as it would on a slow
// disk): only an event of the start's thread lets it go on, unless that thread is the one held.
TEST(SettleOffThread, TheStartsThreadRunsItsEventsWhileTheSettleWaitsOnTheDisk) {
    const UpdateEnvironment env = update_test::environment(test_env::freshDir("settle-thread"));
    const QString support = env.applicationSupportDirectory;
    // The journal of a run stopped before it recorded anything: settled, then the note is read.
    test_env::writeFile(support + "/update_journal", "zorvan-update-journal 1\n");
    const QByteArray note = QFile::encodeName(support + "/update_hand_over.json");
    ASSERT_EQ(::mkfifo(note.constData(), 0600), 0);
    std::atomic<bool> released{false};
    // Succeeds only while the settle waits on the other end; it then reads an empty note.
    const auto release = [&released, note] {
        const int pipe = ::open(note.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (pipe < 0 || released.exchange(true)) {
            if (pipe >= 0) {
                ::close(pipe);
            }
            return false;
        }
        ::unlink(note.constData());
        ::close(pipe);
        return true;
    };
    bool byEvent = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] { byEvent = byEvent || release(); });
    timer.start(5);
    // Should the settle hold this thread, nothing but this lets it go on (so the test ends).
    std::thread fallback([&released, &release] {
        const auto giveUp = std::chrono::steady_clock::now() + await_task::scaled(std::chrono::seconds(3));
        while (!released && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        while (!released && !release()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const std::shared_ptr<UpdateFilesManager> plan =
        await_task::result(update_check::planUpdate(GetDesktopVersionReply(), env, {}));
    fallback.join();
    EXPECT_EQ(plan, nullptr);
    EXPECT_TRUE(byEvent);
    EXPECT_FALSE(QFile::exists(support + "/update_journal"));
}

} // namespace
