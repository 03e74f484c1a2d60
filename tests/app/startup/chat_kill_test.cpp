#include "tests/app/startup/chat_disk_fixture.h"

#include <atomic>
#include <mutex>

// The launcher killed while another user writes to it at a steady rate: the next start's history
// holds every message the chat service accepted, once.
namespace {

using namespace chat_disk;

// Another user posting to the channel at about 20 messages a second on a thread of its own,
// from its start until stop().
class SteadyPoster {
public:
    SteadyPoster(SecondChatClient& client, std::string channel, std::string prefix)
        : thread_([this, &client, channel = std::move(channel), prefix = std::move(prefix)] {
              for (int i = 0; !stopping_; ++i) {
                  const std::string text = prefix + std::to_string(i);
                  const std::vector<std::string> ids = client.post(channel, {text});
                  if (!ids.empty() && !ids[0].empty()) {
                      const std::lock_guard lock(mutex_);
                      accepted_.push_back(text);
                  }
                  // The rate is what the test is about.
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}
    ~SteadyPoster() { stop(); }

    // Ends the posting; the texts the service accepted.
    std::vector<std::string> stop() {
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        const std::lock_guard lock(mutex_);
        return accepted_;
    }

private:
    std::atomic<bool> stopping_ = false;
    std::mutex mutex_;
    std::vector<std::string> accepted_;
    std::thread thread_;
};

// Kills at several moments, with room on the disk and across a full/room cycle: what the service
// accepted up to the kill, and while the launcher was gone, is in the history once.
TEST_F(ChatDiskTest, AKillWhileMessagesArriveLosesNoneTheServiceAccepted) {
    const struct {
        const char* name;
        bool fullFirst; // the disk is full for the first second of posting, then has room
        int killAfterMs;
    } cases[] = {
        {"room, early", false, 150},
        {"room, later", false, 900},
        {"full, then room", true, 250},
    };
    SecondChatClient ada(server->chatPort, "dev-token-ada");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        home = test_env::freshDir("home");
        SmallDisk disk(home + "/.local/share", 16 << 20);
        if (!disk.failure().isEmpty()) {
            GTEST_SKIP() << disk.failure().toStdString();
        }
        std::vector<std::string> accepted;
        startAndPlay(kSignIn, [&](qint64 pid) {
            SteadyPoster poster(ada, "direct-ada", std::string(c.name) + "-");
            if (c.fullFirst) {
                ASSERT_TRUE(disk.fill());
                // A second of messages that cannot be written.
                std::this_thread::sleep_for(std::chrono::seconds(1));
                disk.release();
            }
            // The moment of the kill is what the test is about.
            std::this_thread::sleep_for(std::chrono::milliseconds(c.killAfterMs));
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            // A few are accepted while the launcher is gone.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            accepted = poster.stop();
        });
        ASSERT_FALSE(accepted.empty());
        expectEachOnceAfterRestart({{"direct-ada", accepted}});
    }
}

// The disk is full and the note of unstored messages has no room (cut to nothing, as on a disk
// that was full from the start): the note is written in the first little room that comes, before
// the kept messages, so a kill then loses none of them.
TEST_F(ChatDiskTest, ANoteWithoutItsRoomIsWrittenInTheFirstRoomThatComes) {
    constexpr qint64 kSize = 16 << 20;
    SmallDisk disk(home + "/.local/share", kSize);
    if (!disk.failure().isEmpty()) {
        GTEST_SKIP() << disk.failure().toStdString();
    }
    SecondChatClient ada(server->chatPort, "dev-token-ada");
    const std::vector<std::string> incoming = numbered("roomless-", 40, "-" + std::string(2000, 'z'));
    const QString note = home + kUserFolder + "/unstored-messages";
    startAndPlay(kSignIn, [&](qint64 pid) {
        ASSERT_TRUE(QFile::resize(note, 0));
        ASSERT_TRUE(disk.fill());
        const game_player::Run played = game_player::runConnected(
            game_player::socketOf(home), "wait 41\n", 30, [&] { ada.post("direct-ada", incoming); });
        EXPECT_EQ(passedOn(played).size(), incoming.size());
        // Room for some of the messages (40 of over 2 KB each), not for all of them, and for the
        // note beside what the launcher writes meanwhile.
        ASSERT_TRUE(disk.setSize(kSize + 48 * 1024));
        EXPECT_TRUE(test_wait::until([&] { return QFileInfo(note).size() > 0; })) << logText().toStdString();
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    });
    disk.release();
    expectEachOnceAfterRestart({{"direct-ada", incoming}});
}

} // namespace
