#include "app/global/wemble/store/noted_channels.h"
#include "app/global/wemble/store/unstored_note.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/persistence/box_database.h"
#include "tests/app/global/wemble/chat_fixture.h"
#include "tests/app/startup/second_chat_client.h"
#include "tests/support/wait_until.h"

#include <algorithm>
#include <thread>

using namespace chat_test;

namespace {

// The signed-in user with friend-a in 20 groups that have had no message yet; the marks stay
// where the pushes put them.
class NewChannels : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        noted_channels::setAdvanceInterval(std::chrono::hours(1));
        server->withModel([&](devserver::chat::ChatModel& model) {
            for (int i = 0; i < kChannels; ++i) {
                model.addChannel(groupWithFriend(channelId(i), userId, 1000));
            }
        });
        signIn();
        ASSERT_TRUE(test_wait::until([] { return app::wembleStore().contactStates.size() == 2; }));
        folder = box_database::individualFolder(userId);
    }

    void TearDown() override {
        noted_channels::setAdvanceInterval(std::chrono::seconds(2));
        ChatTest::TearDown();
    }

    static std::string channelId(int i) { return "group-new-" + std::to_string(i); }

    std::size_t messagesPassedOn() const {
        return static_cast<std::size_t>(
            std::count_if(gamePlayer->calls.begin(), gamePlayer->calls.end(),
                          [](const std::string& call) { return call.starts_with("message group-new-"); }));
    }

    static constexpr int kChannels = 20;
    QString folder;
};

} // namespace

// Friend-a writes the first message of 20 groups at once. While the note's write for the first is
// held, the others are noted in memory and wait; once it is on disk, one more write notes all of
// them, and then every push is acknowledged.
TEST_F(NewChannels, PushesThatWaitForTheNotesWriteAreNotedInOneWrite) {
    NoteWrites writes;
    writes.hold();
    const std::size_t acknowledged = requestsOf("ack").size();
    SecondChatClient friendA(server->port(), "token-a");
    std::thread posting([&] {
        for (int i = 0; i < kChannels; ++i) {
            friendA.post(channelId(i), {"first of " + channelId(i)});
        }
    });
    const bool allNoted = test_wait::until([&] {
        const auto noted = noted_channels::noted(folder);
        for (int i = 0; i < kChannels; ++i) {
            if (!noted.contains(QString::fromStdString(channelId(i)))) {
                return false;
            }
        }
        return true;
    });
    posting.join();
    EXPECT_TRUE(allNoted) << noted_channels::noted(folder).size() << " noted while the first write waited";
    EXPECT_TRUE(test_wait::until([&] { return writes.begun() == 1; })) << writes.begun();
    EXPECT_EQ(messagesPassedOn(), 0u);
    EXPECT_EQ(requestsOf("ack").size(), acknowledged);

    writes.letGo();
    EXPECT_TRUE(test_wait::until([&] { return messagesPassedOn() == kChannels; })) << messagesPassedOn();
    EXPECT_EQ(writes.begun(), 2) << "one write for the first push, one for all that waited behind it";
    EXPECT_TRUE(waitForRequests("ack", acknowledged + kChannels));
    const auto onDisk = unstored_note::read(folder);
    for (int i = 0; i < kChannels; ++i) {
        EXPECT_TRUE(onDisk.contains(QString::fromStdString(channelId(i)))) << channelId(i);
    }
}
