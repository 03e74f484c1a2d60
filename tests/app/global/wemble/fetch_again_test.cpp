#include "app/global/store/global_store.h"
#include "app/global/wemble/store/unstored_note.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/global/wemble/wemble_session.h"
#include "app/persistence/box_database.h"
#include "app/persistence/message_box.h"
#include "app/persistence/record_time.h"
#include "app/utils/path.h"
#include "tests/app/global/wemble/chat_fixture.h"
#include "tests/support/small_disk.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QTest>
#include <chrono>
#include <thread>

using namespace chat_test;

namespace {

Wemble::Message messageAt(const std::string& channelId, const std::string& id, std::int64_t seconds) {
    return plainMessage(channelId, id, "member-friend-a", seconds);
}

} // namespace

// The user's folder on a small disk of its own, synced once with room.
class ChatOnSmallDisk : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        box_database::closeIndividualDatabase();
        folder = path::applicationSupportDirectory() + "/vesprin_" + userId;
        QDir(folder).removeRecursively();
        disk = std::make_unique<SmallDisk>(folder, 1 << 20);
        if (!disk->failure().isEmpty()) {
            GTEST_SKIP() << disk->failure().toStdString();
        }
        await_task::finish(box_database::initializeIndividualDatabase(userId));
        signIn();
        ASSERT_TRUE(test_wait::until([] { return app::wembleStore().contactStates.size() == 2; }));
    }

    std::size_t fetchRequests() const {
        return requestsOf("getChannel").size() + requestsOf("fetchUpdatedMessages").size();
    }

    QString folder;
    std::unique_ptr<SmallDisk> disk;
};

// A channel noted by an earlier run is not fetched while the disk has no room for what comes;
// it is fetched, and stored, once there is room.
TEST_F(ChatOnSmallDisk, ANotedChannelIsFetchedOnlyWhenThereIsRoomToStoreIt) {
    const std::vector<Wemble::Message> missed{messageAt("group-q", "missed-1", 1800000001),
                                              messageAt("group-q", "missed-2", 1800000002)};
    server->withModel([&](devserver::chat::ChatModel& model) {
        model.addChannel(groupWithFriend("group-q", userId, 1000));
        for (const Wemble::Message& message : missed) {
            model.addMessage(message);
        }
    });
    wemble_client::closeStream();
    unstored_note::write(folder, {{QStringLiteral("group-q"), 1800000000000}});
    ASSERT_TRUE(disk->fill());
    server->clearRecords();
    signIn();
    // An earlier fetch was made at the connect and every 3 seconds after: two seconds show it.
    QTest::qWait(2000);
    EXPECT_EQ(fetchRequests(), 0u);

    disk->release();
    std::vector<Wemble::Message> stored;
    EXPECT_TRUE(test_wait::until([&] {
        stored = await(MessageBox::get(QStringLiteral("group-q")));
        return stored.size() == missed.size();
    }));
    EXPECT_EQ(requestsOf("fetchUpdatedMessages").size(), 1u);
}

// A message in a channel the cache lacks, while the disk is full: the channel is noted from
// before that message, not from the channel's creation, so its older history is not fetched again.
TEST_F(ChatOnSmallDisk, AChannelKeptWithoutRoomIsNotedFromItsFirstKeptMessage) {
    server->withModel([&](devserver::chat::ChatModel& model) {
        model.addChannel(groupWithFriend("group-old", userId, 1000));
    });
    ASSERT_TRUE(disk->fill());
    const Wemble::Message message = messageAt("group-old", "first-kept", 1800000000);
    Wemble::Response push;
    *push.mutable_messagecreated()->mutable_message() = message;
    server->push(userId.toStdString(), push);
    const std::int64_t expected = record_time::millisecondsOf(message.createdtime()) - 1;
    EXPECT_TRUE(test_wait::until([&] {
        const auto noted = unstored_note::read(folder);
        const auto found = noted.find(QStringLiteral("group-old"));
        return found != noted.end() && found->second == expected;
    })) << unstored_note::read(folder).size();
}

// A message push is acknowledged, and reaches the game player, only once its channel is in the
// note on disk, from before the message: a kill right after cannot lose it. The note's write is
// held: nothing goes out meanwhile.
TEST_F(ChatOnSmallDisk, AMessagePushIsAcknowledgedOnlyOnceItsChannelIsNoted) {
    server->withModel([&](devserver::chat::ChatModel& model) {
        model.addChannel(groupWithFriend("group-n", userId, 1000));
    });
    gamePlayer->calls.clear();
    const std::size_t acknowledged = requestsOf("ack").size();
    NoteWrites writes;
    writes.hold();
    const Wemble::Message message = messageAt("group-n", "noted-first", 1800000000);
    Wemble::Response push;
    *push.mutable_messagecreated()->mutable_message() = message;
    server->push(userId.toStdString(), push);
    // The push went through the gate in the step that began the write. A request answered now
    // went out after anything sent then, on the same stream.
    ASSERT_TRUE(test_wait::until([&] { return writes.begun() > 0; }));
    Wemble::Request request;
    request.mutable_getblocked();
    await(wemble_client::send(request));
    EXPECT_EQ(requestsOf("ack").size(), acknowledged) << "acknowledged before the note was on disk";
    EXPECT_TRUE(gamePlayer->calls.empty()) << gamePlayer->calls.front();
    EXPECT_FALSE(unstored_note::read(folder).contains(QStringLiteral("group-n")));

    writes.letGo();
    ASSERT_TRUE(test_wait::until([&] { return !gamePlayer->calls.empty(); }));
    const auto noted = unstored_note::read(folder);
    const auto found = noted.find(QStringLiteral("group-n"));
    ASSERT_TRUE(found != noted.end()) << "the channel is not in the note";
    EXPECT_LE(found->second, record_time::millisecondsOf(message.createdtime()) - 1);
    EXPECT_TRUE(waitForRequests("ack", acknowledged + 1));
}

// The mark of a channel follows its messages as they are stored, so a kill late in a session
// fetches again only what came after the last stored message, not the whole session.
TEST_F(ChatOnSmallDisk, AChannelsMarkMovesUpAsItsMessagesAreStored) {
    server->withModel([&](devserver::chat::ChatModel& model) {
        model.addChannel(groupWithFriend("group-m", userId, 1000));
    });
    const auto notedSince = [&]() -> std::optional<std::int64_t> {
        const auto noted = unstored_note::read(folder);
        const auto found = noted.find(QStringLiteral("group-m"));
        return found == noted.end() ? std::nullopt : std::optional(found->second);
    };
    for (const std::int64_t seconds : {1800000000, 1800000600}) {
        Wemble::Response push;
        *push.mutable_messagecreated()->mutable_message() =
            messageAt("group-m", "marked-" + std::to_string(seconds), seconds);
        server->push(userId.toStdString(), push);
        const std::int64_t expected = seconds * 1000 - 1;
        EXPECT_TRUE(test_wait::until([&] { return notedSince() == expected; }))
            << seconds << ": " << notedSince().value_or(-1);
    }
}

// The note's write fails for want of room and room comes back before the kept messages' try goes
// on: the room goes to the note first, so no kept message is stored while the note lacks it.
TEST_F(ChatOnSmallDisk, RoomThatComesAsTheNoteFailsGoesToTheNoteBeforeKeptMessages) {
    server->withModel([&](devserver::chat::ChatModel& model) {
        model.addChannel(groupWithFriend("group-r", userId, 1000));
    });
    const QString note = folder + "/" + unstored_note::fileName();
    // As on a disk that was full from the start: the note has no room of its own.
    ASSERT_TRUE(QFile::resize(note, 0));
    ASSERT_TRUE(disk->fill());
    const std::size_t acknowledged = requestsOf("ack").size();
    Wemble::Response push;
    *push.mutable_messagecreated()->mutable_message() = messageAt("group-r", "kept-r", 1800000000);
    server->push(userId.toStdString(), push);
    ASSERT_TRUE(waitForRequests("ack", acknowledged + 1)) << "the push was never acknowledged";

    // A write of the note is held while the kept message's next try waits for it: the tries come
    // every 200 ms on their own, and nothing outside shows one waiting, so half a second holds two.
    NoteWrites writes;
    writes.hold();
    ASSERT_TRUE(test_wait::until([&] { return writes.begun() > 0; }));
    QTest::qWait(500);
    writes.letGo();
    // The write fails on the full disk; the room comes before this thread hears of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(disk->setSize(2 << 20));

    bool storedBeforeTheNote = false;
    const auto noted = [&] {
        return unstored_note::read(folder).contains(QStringLiteral("group-r"));
    };
    const auto stored = [&] {
        return !await(MessageBox::get(QStringLiteral("group-r"))).empty();
    };
    EXPECT_TRUE(test_wait::until([&] {
        const bool notedNow = noted();
        const bool storedNow = stored();
        storedBeforeTheNote = storedBeforeTheNote || (storedNow && !notedNow && !noted());
        return storedNow;
    }));
    EXPECT_FALSE(storedBeforeTheNote) << "a kept message took the room before the note";
    // Once what it noted is fetched again and stored, the channel leaves the note.
    EXPECT_TRUE(test_wait::until([&] { return !noted(); }));
}
