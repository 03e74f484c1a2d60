/*
 * Tests the app's stored records through the classes that own them, on real box files in the
 * application support folder. Most tests sign in a user, write protobuf messages, close the
 * database, sign in again and compare what is read back. Others prepare or inspect the files
 * directly, through a Box opened outside the store or through raw bytes, to check damage, locks,
 * file names and frame counts. A box opened that way must be closed before the database needs it,
 * because its lock keeps others out. The later tests follow message boxes: paging, channel ids
 * that differ in case, moves out of a box once shared, and the limit on open boxes.
 */
#include "app/persistence/box/box_error.h"
#include "app/persistence/box/frame_codec.h"
#include "app/persistence/box_database.h"
#include "app/persistence/cached_image_box.h"
#include "app/persistence/channel_box.h"
#include "app/persistence/channel_member_box.h"
#include "app/persistence/contact_box.h"
#include "app/persistence/friend_request_box.h"
#include "app/persistence/last_update_box.h"
#include "app/persistence/message_box.h"
#include "app/persistence/record_time.h"
#include "app/persistence/user_persistence.h"
#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "app/utils/spawn.h"
#include "tests/app/persistence/box/box_test_support.h"
#include "tests/support/await_task.h"
#include "tests/support/test_env.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// The tests look for files here, so the prefix has to match the folder that the database makes at
// sign-in. SetUp deletes by the same prefix.
QString userFolder(const QString& userId) {
    return path::applicationSupportDirectory() + "/vesprin_" + userId;
}

// Intact frames in a box's data file.
int frameCount(const QString& file) {
    QFile data(file);
    if (!data.open(QIODevice::ReadOnly)) {
        // Tells a file that cannot be opened from an empty one, which counts 0.
        return -1;
    }
    const QByteArray bytes = data.readAll();
    int count = 0;
    // Steps from frame to frame by the length found, and ends when that is 0, at the end of the
    // data or at the first frame that is not intact. Frames behind a damaged one are therefore not
    // counted.
    for (qint64 at = 0;
         const std::uint32_t length = box::frame::intactLength(bytes.constData() + at, bytes.size() - at);
         at += length) {
        ++count;
    }
    return count;
}

// The source id is filled in although the box does not store it, so that a test can check that it
// is gone after reading back.
Wemble::Contact contact(const std::string& userId, const std::string& alias = {}) {
    Wemble::Contact c;
    c.set_userid(userId);
    c.set_channelid("direct-" + userId);
    c.set_alias(alias);
    c.set_sourcetype(Wemble::GAME);
    c.set_from("game");
    c.set_sourceid("not kept");
    return c;
}

// The three times differ, 100, 200 and 300 ms, so that a mix-up between the fields shows.
Wemble::Channel channel(const std::string& id, const std::string& name = "Team") {
    Wemble::Channel c;
    c.set_id(id);
    c.set_type(Wemble::GROUP);
    c.set_name(name);
    *c.mutable_createdtime() = record_time::timestampOf(100);
    *c.mutable_memberupdatedtime() = record_time::timestampOf(200);
    *c.mutable_metaupdatedtime() = record_time::timestampOf(300);
    return c;
}

// The source type is set here but is not stored; the tests expect it to be absent from what they
// read.
Wemble::FriendRequest request(const std::string& id) {
    Wemble::FriendRequest r;
    r.set_id(id);
    r.set_from("me");
    r.set_to("you");
    r.set_state(Wemble::DENIED);
    *r.mutable_updatedtime() = record_time::timestampOf(5005);
    r.set_sourcetype(Wemble::QR_CODE);
    return r;
}

// Content and nonce are derived from the id, so a message read back can be matched to the one
// written.
Wemble::Message message(const std::string& channelId, const std::string& id, std::int64_t createdMs) {
    Wemble::Message m;
    m.set_id(id);
    m.set_type(Wemble::PLAIN);
    m.set_channelid(channelId);
    m.set_memberid("member");
    m.set_content("text " + id);
    m.set_nonce("nonce-" + id);
    *m.mutable_createdtime() = record_time::timestampOf(createdMs);
    return m;
}

// Keeps the order of the messages, so that one comparison checks both which messages came and how
// they are sorted.
std::vector<std::string> idsOf(const std::vector<Wemble::Message>& messages) {
    std::vector<std::string> ids;
    for (const Wemble::Message& m : messages) {
        ids.push_back(m.id());
    }
    return ids;
}

// Keys in the order in which the map yields them; the tests expect this to be sorted by key.
template <typename Value>
std::vector<QString> keysOf(const OrderedMap<QString, Value>& map) {
    std::vector<QString> keys;
    for (const auto& [key, value] : map) {
        keys.push_back(key);
    }
    return keys;
}

// Gives each test an application support folder without user folders, and closes the user's
// database afterwards. The shared boxes lie in that folder itself and are neither deleted nor
// closed here, so a test that needs them closed has to see to it.
class BoxDatabase : public ::testing::Test {
protected:
    static void SetUpTestSuite() { path::initialize(); }

    // Users are named after their tests: what an earlier run (a repeat) kept of them goes.
    void SetUp() override {
        const QDir home(path::applicationSupportDirectory());
        for (const QString& folder : home.entryList({"vesprin_*"}, QDir::Dirs)) {
            QDir(home.filePath(folder)).removeRecursively();
        }
    }

    // Each test signs in a user of its own.
    void signIn(const QString& userId) {
        // Waits until the sign-in is done, and passes on its exception if it fails. Tests call
        // this again after a close to read from the files what they wrote.
        await_task::finish(box_database::initializeIndividualDatabase(userId));
    }

    // Runs also after tests that closed the database themselves or never signed in, so closing has
    // to be harmless when nothing is open.
    void TearDown() override { box_database::closeIndividualDatabase(); }

    // Starts opening the shared boxes and waits until they have been tried.
    static void initShared() {
        // The first task only starts the work; the second ends when the attempts are over, whether
        // they succeeded or not. Without the second wait, a test could look at the boxes too
        // early.
        await_task::finish(box_database::initSharedDatabase());
        await_task::finish(box_database::sharedDatabaseOpened());
    }
};

TEST_F(BoxDatabase, RecordOperationsFailWhileThePerUserDatabaseIsClosed) {
    EXPECT_THROW(ContactBox::getActive(), box::BoxNotFoundError);
    EXPECT_THROW(ChannelBox::upsert(channel("c")), box::BoxNotFoundError);
    EXPECT_THROW(LastUpdateBox::update(1), box::BoxNotFoundError);
    // The message calls are coroutines, so the error is picked up from the task's result.
    EXPECT_THROW(await_task::result(MessageBox::insert(message("c", "m", 1))), box::BoxNotFoundError);
    signIn("closed-later");
    ContactBox::upsert(contact("friend"));
    // The same calls must fail again after a close: no box from the ended session may go on
    // serving them.
    box_database::closeIndividualDatabase();
    EXPECT_THROW(ContactBox::getActive(), box::BoxNotFoundError);
    EXPECT_THROW(await_task::result(MessageBox::get("c")), box::BoxNotFoundError);
}

TEST_F(BoxDatabase, SharedDatabaseIndexesCachedImages) {
    initShared();
    // A second start with the boxes already open must change nothing.
    initShared();
    const QString home = path::applicationSupportDirectory();
    EXPECT_TRUE(QFile::exists(home + "/user.box"));
    EXPECT_TRUE(QFile::exists(home + "/cached-image.box"));
    const QString address = "https://cdn.example/cover.png?size=2";
    EXPECT_EQ(CachedImageBox::get(address), std::nullopt);
    CachedImageBox::set(address, "/cache/one");
    // Setting an address twice replaces its path, and removing it twice is no error.
    CachedImageBox::set(address, "/cache/two");
    EXPECT_EQ(CachedImageBox::get(address), QString("/cache/two"));
    CachedImageBox::remove(address);
    CachedImageBox::remove(address);
    EXPECT_EQ(CachedImageBox::get(address), std::nullopt);
    // This makes an address of 320 characters. Storing it is refused with an error, while looking
    // it up is just a miss, so a caller that only reads need not check the length first.
    const QString tooLong = "https://cdn.example/" + QString(300, QChar(u'x'));
    EXPECT_THROW(CachedImageBox::set(tooLong, "/cache/three"), box::BoxError);
    EXPECT_EQ(CachedImageBox::get(tooLong), std::nullopt);
}

TEST_F(BoxDatabase, ASharedBoxThatFailsToOpenGoesToTheDetachedWorkHandler) {
    // An earlier test may have left the shared box open in the store. It would then hold the lock
    // that this test wants to take itself.
    if (box_database::store().isBoxOpen("user")) {
        box_database::store().box("user")->close();
    }
    // Opened outside the store, this box keeps the lock, so the store's own attempt on "user" must
    // fail. The registry has no adapters, which suffices while the file holds no records.
    auto holder =
        box::Box::open(path::applicationSupportDirectory(), "user", std::make_shared<box::AdapterRegistry>());
    std::vector<std::pair<QString, QString>> reported;
    // The handler refers to a local vector, so it is taken out again right after the attempt,
    // before it could outlive the test.
    setSpawnErrorHandler([&](std::exception_ptr error, const QString& context) {
        reported.emplace_back(errorText(error), context);
    });
    EXPECT_NO_THROW(initShared());
    setSpawnErrorHandler({});
    // The failure is reported exactly once, with the starting function as its context, and is not
    // thrown at the caller.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(reported[0].first.contains("locked by another process")) << reported[0].first.toStdString();
    EXPECT_EQ(reported[0].second, "initSharedDatabase");
    EXPECT_FALSE(box_database::store().isBoxOpen("user"));
    // One shared box that fails must not take the other with it: the image index still accepts
    // entries.
    CachedImageBox::set("https://a/b", "/c");
    // With the lock released, another start opens the box that failed before, so a failure is not
    // final for the session.
    holder->close();
    initShared();
    EXPECT_TRUE(box_database::store().isBoxOpen("user"));
}

// A user.box that crashed the reader once would fail every start: it is set aside instead.
TEST_F(BoxDatabase, AnUnreadableSharedBoxIsSetAsideAndOpensEmpty) {
    // The file is about to be replaced, which must not happen under a box that is still open.
    if (box_database::store().isBoxOpen("user")) {
        box_database::store().box("user")->close();
    }
    const QString home = path::applicationSupportDirectory();
    QByteArray body = box_test::hex("01 04 75 73 65 72"); // text key "user"
    for (int i = 0; i < 100000; ++i) {
        // The type byte of a record is 32 plus its type. The two bytes after it say that the
        // record has one field, number 0, whose value is the next record. So 100000 rounds nest
        // 100000 records, far beyond the 64 levels that the reader allows.
        body += static_cast<char>(32 + UserPersistence::kTypeId);
        body += box_test::hex("01 00");
    }
    // A null closes the innermost record, and the checksum is correct. The frame therefore counts
    // as intact, and it is its contents that cannot be read.
    const QByteArray nested = box_test::frameWithBody(body + box_test::hex("00"));
    test_env::writeFile(home + "/user.box", nested);
    std::vector<QString> reported;
    setSpawnErrorHandler(
        [&](std::exception_ptr error, const QString&) { reported.push_back(errorText(error)); });
    initShared();
    setSpawnErrorHandler({});
    // The message on the right is only evaluated if the expectation fails, so front() is not
    // called on an empty vector.
    EXPECT_TRUE(reported.empty()) << reported.front().toStdString();
    ASSERT_TRUE(box_database::store().isBoxOpen("user"));
    EXPECT_EQ(box_database::store().box("user")->length(), 0u);
    // The unreadable bytes are kept whole under another name, so setting the box aside destroys
    // nothing.
    EXPECT_EQ(test_env::readFile(home + "/user.box.unreadable"), nested);
    // Log lines have to be in the file before it is read.
    logger::flush();
    EXPECT_TRUE(
        test_env::readFile(home + "/log.txt").contains("The box \"user\" cannot be read and starts empty"));
}

// The user's own boxes, the message boxes too, are set aside the same way: otherwise every
// sign-in of that user would fail.
TEST_F(BoxDatabase, AnUnreadableBoxOfTheUserIsSetAsideAndOpensEmpty) {
    // Box names and file names differ in case: the store knows "channelMember", while its file is
    // channelmember.box. That is why the path below uses the lower-case name and the store is
    // asked with the name as it stands.
    const struct {
        QString box;
        std::uint8_t typeId;
    } cases[] = {{"contact", ContactBox::kTypeId},
                 {"channelMember", ChannelMemberBox::kTypeId},
                 {"message-chan", MessageBox::kTypeId}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box.toStdString());
        const QString folder = userFolder("damaged");
        const QString file = folder + "/" + c.box.toLower() + ".box";
        // SetUp removed the user's folder, so in the first round it has to exist before the
        // damaged file can be placed in it.
        ASSERT_TRUE(QDir().mkpath(folder));
        QByteArray body = box_test::hex("01 02 69 64"); // text key "id"
        // A hundred levels are enough to pass the limit of 64.
        for (int i = 0; i < 100; ++i) {
            body += static_cast<char>(32 + c.typeId);
            body += box_test::hex("01 00");
        }
        const QByteArray nested = box_test::frameWithBody(body + box_test::hex("00"));
        test_env::writeFile(file, nested);
        signIn("damaged");
        // The first two boxes are opened by the sign-in, the message box by this request. Making
        // the request in each round lets one set of checks serve all three cases.
        EXPECT_TRUE(await_task::result(box_database::getMessageBox("chan"))->isOpen());
        ASSERT_TRUE(box_database::store().isBoxOpen(c.box));
        EXPECT_EQ(box_database::store().box(c.box)->length(), 0u);
        EXPECT_EQ(test_env::readFile(file + ".unreadable"), nested);
        logger::flush();
        EXPECT_TRUE(test_env::readFile(path::applicationSupportDirectory() + "/log.txt")
                        .contains("The box \"" + c.box.toUtf8() + "\" cannot be read and starts empty"));
        // Releases the files, so that the next round can put its damaged box in the same folder.
        box_database::closeIndividualDatabase();
    }
}

TEST_F(BoxDatabase, RemovedFriendRequestsStayRemovedAfterReopening) {
    signIn("requests");
    FriendRequestBox::bulkUpsert({request("r1"), request("r3"), request("r2")}, 1000);
    // "absent" was never stored, so only "r3" costs a deletion frame. The requests went in as r1,
    // r3, r2, but are read back in key order.
    FriendRequestBox::bulkRemove({"r3", "absent"});
    box_database::closeIndividualDatabase();
    signIn("requests");
    const std::vector<Wemble::FriendRequest> stored = FriendRequestBox::all();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].id(), "r1");
    EXPECT_EQ(stored[1].id(), "r2");
    EXPECT_EQ(stored[1].from(), "me");
    EXPECT_EQ(stored[1].to(), "you");
    EXPECT_EQ(stored[1].state(), Wemble::DENIED);
    EXPECT_EQ(record_time::millisecondsOf(stored[1].updatedtime()), 5005);
    EXPECT_FALSE(stored[1].has_sourcetype());
    // Three puts and one deletion frame; one sync time after the batch.
    EXPECT_EQ(frameCount(userFolder("requests") + "/friend-request.box"), 4);
    // The batch of three records its sync time once and not per request, and the removal records
    // none.
    EXPECT_EQ(frameCount(userFolder("requests") + "/last-update.box"), 1);
}

TEST_F(BoxDatabase, TheLastFriendRequestSyncTimeIsKeptOrIsTheEpoch) {
    signIn("sync-times");
    // Nothing recorded: every request counts as changed since then.
    EXPECT_EQ(record_time::millisecondsOf(LastUpdateBox::value()), 0);
    FriendRequestBox::upsert(request("r1"), 1700000000123);
    // 1700000000123 ms splits into 1700000000 whole seconds and 123 ms, which is 123000000 ns.
    EXPECT_EQ(LastUpdateBox::value().seconds(), 1700000000);
    EXPECT_EQ(LastUpdateBox::value().nanos(), 123000000);
    // An empty batch still moves the sync time forward: the server was asked, even if nothing had
    // changed.
    FriendRequestBox::bulkUpsert({}, 1700000000999);
    box_database::closeIndividualDatabase();
    signIn("sync-times");
    EXPECT_EQ(record_time::millisecondsOf(LastUpdateBox::value()), 1700000000999);
}

TEST_F(BoxDatabase, ChannelsKeepTheirTimesAndActivity) {
    signIn("channels");
    // A single upsert marks the channel active, and a bulk upsert stores channels without marking
    // them. activeIfAbsentUpsert marks one that is stored already but leaves its data alone, so
    // "later" keeps the name "Team"; "fresh" is not stored yet and goes in whole, as active.
    ChannelBox::upsert(channel("shown"));
    ChannelBox::bulkUpsert({channel("quiet"), channel("later")});
    ChannelBox::activeIfAbsentUpsert(channel("later", "Renamed"));
    ChannelBox::activeIfAbsentUpsert(channel("fresh"));
    box_database::closeIndividualDatabase();
    signIn("channels");
    EXPECT_EQ(keysOf(ChannelBox::getActive()), (std::vector<QString>{"fresh", "later", "shown"}));
    const std::optional<Wemble::Channel> later = ChannelBox::get("later");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->name(), "Team");
    EXPECT_EQ(later->type(), Wemble::GROUP);
    EXPECT_EQ(record_time::millisecondsOf(later->createdtime()), 100);
    EXPECT_EQ(record_time::millisecondsOf(later->memberupdatedtime()), 200);
    EXPECT_EQ(record_time::millisecondsOf(later->metaupdatedtime()), 300);
    // A channel that is not active can still be fetched by its id; it is missing only from the
    // active ones.
    EXPECT_TRUE(ChannelBox::get("quiet"));
    EXPECT_FALSE(ChannelBox::getActive().contains("quiet"));
    EXPECT_EQ(ChannelBox::get("absent"), std::nullopt);

    // A full sync again (after a box was lost) updates the channels and keeps their marks.
    ChannelBox::bulkUpsert({channel("shown", "Synced"), channel("quiet"), channel("new")});
    // "new" came in with the bulk upsert and is therefore not active, while "shown" keeps its mark
    // although its data was replaced.
    EXPECT_EQ(keysOf(ChannelBox::getActive()), (std::vector<QString>{"fresh", "later", "shown"}));
    EXPECT_EQ(ChannelBox::get("shown")->name(), "Synced");
}

TEST_F(BoxDatabase, AnUnknownChannelTypeIsLeftUnsetOnlyAmongTheActiveChannels) {
    signIn("channel-types");
    auto odd = std::make_shared<ChannelBox>(ChannelBox::fromChannel(channel("odd"), true));
    // No channel type has the number 7. The record is changed and put through the store directly,
    // because the helper's message carries a known type.
    odd->type = 7;
    box_database::store().box(ChannelBox::boxName())->put(QString("odd"), odd);
    const auto active = ChannelBox::getActive();
    ASSERT_TRUE(active.contains("odd"));
    // One odd record must not spoil the whole list, so the list leaves its type unset and keeps
    // the rest. Asking for that single channel throws instead.
    EXPECT_FALSE(active.at("odd").has_type());
    EXPECT_EQ(active.at("odd").name(), "Team");
    EXPECT_THROW(ChannelBox::get("odd"), box::BoxError);
}

TEST_F(BoxDatabase, AFullContactUpdateSavesEveryStoredContactThenTheGivenOnes) {
    signIn("contacts");
    ContactBox::upsert(contact("ann"));
    ContactBox::upsert(contact("bob"));
    // The update replaces the set of active contacts: "ann" and "bob" are stored and become
    // inactive first, then "bob" and "cy" are saved as active. "ann" stays in the box but is no
    // longer listed.
    ContactBox::fullUpdate({contact("bob", "Bobby"), contact("cy")});
    const auto active = ContactBox::getActive();
    EXPECT_EQ(keysOf(active), (std::vector<QString>{"bob", "cy"}));
    EXPECT_EQ(active.at("bob").alias(), "Bobby");
    EXPECT_EQ(active.at("bob").channelid(), "direct-bob");
    EXPECT_EQ(active.at("bob").from(), "game");
    EXPECT_EQ(active.at("bob").sourcetype(), Wemble::GAME);
    EXPECT_FALSE(active.at("bob").has_sourceid());
    // 2 upserts, 2 inactivating saves, 2 upserts.
    EXPECT_EQ(frameCount(userFolder("contacts") + "/contact.box"), 6);
    // An unknown contact writes nothing and a known one writes one frame, so the count goes from 6
    // to 7.
    ContactBox::inactivate("nobody");
    ContactBox::inactivate("cy");
    EXPECT_EQ(frameCount(userFolder("contacts") + "/contact.box"), 7);
    // With nothing given, only the first half is left: the stored contacts all become inactive,
    // and stay so after reopening.
    ContactBox::fullUpdate({});
    box_database::closeIndividualDatabase();
    signIn("contacts");
    EXPECT_TRUE(ContactBox::getActive().empty());
    // An upsert makes an inactive contact active again.
    ContactBox::upsert(contact("ann"));
    EXPECT_EQ(keysOf(ContactBox::getActive()), std::vector<QString>{"ann"});
}

TEST_F(BoxDatabase, MembersAreFoundByChannel) {
    signIn("members");
    std::vector<Wemble::ChannelMember> members;
    // The ids are given out of order and across two channels, so the lookup has to both filter and
    // sort.
    for (const auto& [id, channelId] : {std::pair{"m3", "c1"}, {"m1", "c1"}, {"m2", "c2"}}) {
        Wemble::ChannelMember member;
        member.set_id(id);
        member.set_channelid(channelId);
        member.set_userid(std::string("user-") + id);
        member.set_role(Wemble::OWNER);
        member.set_exit(true);
        member.set_alias("not kept");
        *member.mutable_jointime() = record_time::timestampOf(-1500);
        members.push_back(member);
    }
    await_task::finish(ChannelMemberBox::bulkUpsert(members));
    const auto found = ChannelMemberBox::getMembers("c1");
    EXPECT_EQ(keysOf(found), (std::vector<QString>{"m1", "m3"}));
    const Wemble::ChannelMember& first = found.at("m1");
    EXPECT_EQ(first.userid(), "user-m1");
    EXPECT_EQ(first.role(), Wemble::OWNER);
    EXPECT_TRUE(first.exit());
    EXPECT_FALSE(first.has_alias());
    // The time was -1500 ms. The nanoseconds of a timestamp are never negative, so it is split
    // into -2 seconds plus 500000000 ns, and not into -1 second and a negative rest.
    EXPECT_EQ(first.jointime().seconds(), -2);
    EXPECT_EQ(first.jointime().nanos(), 500000000);
    EXPECT_TRUE(ChannelMemberBox::getMembers("none").empty());
}

// The id decides whether a message is new. The second insert has another time and text but the
// same id, so it returns false and leaves the first message as it was.
TEST_F(BoxDatabase, AMessageIsInsertedOnce) {
    signIn("messages-once");
    EXPECT_TRUE(await_task::result(MessageBox::insert(message("chan", "m1", 10))));
    Wemble::Message changed = message("chan", "m1", 99);
    changed.set_content("changed");
    EXPECT_FALSE(await_task::result(MessageBox::insert(changed)));
    const std::vector<Wemble::Message> stored = await_task::result(MessageBox::get("chan"));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].content(), "text m1");
    EXPECT_EQ(record_time::millisecondsOf(stored[0].createdtime()), 10);
    EXPECT_TRUE(QFile::exists(userFolder("messages-once") + "/message-chan.box"));
}

TEST_F(BoxDatabase, AMessageKeepsItsRichSpansMetadataAndNotice) {
    signIn("messages-rich");
    Wemble::Message rich = message("chan", "rich", 1);
    rich.set_type(Wemble::RICH);
    // Two spans of different types, to check that a list keeps its order and its types.
    for (const auto& [type, text] : {std::pair{Wemble::MENTION, "@ann"}, {Wemble::HYPER_LINK, "https://x"}}) {
        Wemble::RichSpan* span = rich.add_richspans();
        span->set_type(type);
        span->set_text(text);
    }
    rich.mutable_meta()->set_mime("application/drom+ingame");
    rich.mutable_meta()->set_objectid("space-1");
    auto* property = rich.mutable_meta()->add_extendedproperties();
    property->set_key("hostUser");
    property->set_value("Ann");
    const Wemble::Message plain = message("chan", "plain", 2);
    await_task::result(MessageBox::insert(rich));
    await_task::result(MessageBox::insert(plain));
    box_database::closeIndividualDatabase();
    signIn("messages-rich");

    const std::vector<Wemble::Message> stored = await_task::result(MessageBox::get("chan"));
    ASSERT_EQ(stored.size(), 2u);
    // Read back, a message without notice carries an empty one.
    Wemble::Message expected = rich;
    // Makes the field present without content. In the serialized bytes this differs from an absent
    // field, and the bytes are what is compared.
    expected.mutable_notice();
    // The plain message was created at 2 and the rich one at 1. Newest come first, so the rich one
    // is at index 1.
    EXPECT_EQ(stored[1].SerializeAsString(), expected.SerializeAsString());
    const Wemble::Message& readPlain = stored[0];
    EXPECT_TRUE(readPlain.has_meta());
    EXPECT_EQ(readPlain.meta().ByteSizeLong(), 0u);
    EXPECT_TRUE(readPlain.has_notice());
    EXPECT_EQ(readPlain.notice().ByteSizeLong(), 0u);
    EXPECT_EQ(readPlain.richspans_size(), 0);
    EXPECT_EQ(readPlain.nonce(), "nonce-plain");
    // Looks at the stored form itself: the three parts are kept as JSON text, and "{}" stands for
    // an empty one, even for the list of spans.
    const MessageBox record = MessageBox::fromMessage(plain);
    EXPECT_EQ(record.meta, "{}");
    EXPECT_EQ(record.notice, "{}");
    EXPECT_EQ(record.richSpans, "{}");
    // The JSON keys are protobuf field numbers, not names: "1" holds the list, and within a span
    // "1" is the type and "2" the text.
    EXPECT_EQ(MessageBox::fromMessage(rich).richSpans,
              R"({"1":[{"1":1,"2":"@ann"},{"1":2,"2":"https://x"}]})");
}

TEST_F(BoxDatabase, MessagesReadBackAsInsertedInTheSessionAndAfterReopening) {
    signIn("messages-same");
    Wemble::Message rich = message("chan", "rich", 1);
    rich.set_type(Wemble::RICH);
    Wemble::RichSpan* span = rich.add_richspans();
    span->set_type(Wemble::MENTION);
    // A character outside ASCII checks that the text survives its way through the stored JSON.
    span->set_text("@ann é");
    rich.mutable_meta()->set_objectid("space-1");
    rich.mutable_notice()->set_type(Wemble::kChannelMemberAdded);
    rich.mutable_notice()->add_targets("bob");
    // Newest first, as they read back.
    std::vector<Wemble::Message> inserted{message("chan", "plain", 2), rich};
    for (const Wemble::Message& m : inserted) {
        ASSERT_TRUE(await_task::result(MessageBox::insert(m)));
    }
    // Read back, every message carries a metadata and a notice, empty or not.
    for (Wemble::Message& m : inserted) {
        m.mutable_meta();
        m.mutable_notice();
    }
    // The first round reads in the session that wrote the messages; the end of that round closes
    // and signs in again, so the second reads from disk. Both have to give the same bytes.
    for (const char* when : {"in the session", "after reopening"}) {
        const std::vector<Wemble::Message> stored = await_task::result(MessageBox::get("chan"));
        ASSERT_EQ(stored.size(), inserted.size()) << when;
        for (std::size_t i = 0; i < stored.size(); ++i) {
            EXPECT_EQ(stored[i].SerializeAsString(), inserted[i].SerializeAsString()) << when << " " << i;
        }
        box_database::closeIndividualDatabase();
        signIn("messages-same");
    }
}

// A page is read from an open box, or while its box opens (on the thread that opens it).
TEST_F(BoxDatabase, MessagesComeNewestFirstBeforeATimeAndUpToALimit) {
    signIn("messages-paged");
    // The times rise from 1000 to 1059 while the ids fall from id-59 to id-00. A page sorted by
    // key instead of time would therefore come out in the wrong order.
    for (int i = 0; i < 60; ++i) {
        // Keys in another order than the times.
        const std::string id = QString("id-%1").arg(59 - i, 2, 10, QChar(u'0')).toStdString();
        await_task::result(MessageBox::insert(message("chan", id, 1000 + i)));
    }
    for (const bool reopened : {false, true}) {
        // In the second round each read follows a new sign-in, so the message box is closed when
        // the read starts. In the first it is still open from the inserts.
        const auto get = [&](std::optional<std::int64_t> before, int limit) {
            if (reopened) {
                box_database::closeIndividualDatabase();
                signIn("messages-paged");
            }
            return await_task::result(MessageBox::get("chan", before, limit));
        };
        SCOPED_TRACE(reopened ? "read while the box opens" : "read from the open box");
        const std::vector<Wemble::Message> newest = get(std::nullopt, MessageBox::kDefaultLimit);
        // Of 60 messages the default limit lets 50 through, the newest ones: times 1059 down to
        // 1010.
        ASSERT_EQ(newest.size(), 50u);
        EXPECT_EQ(record_time::millisecondsOf(newest.front().createdtime()), 1059);
        EXPECT_EQ(record_time::millisecondsOf(newest.back().createdtime()), 1010);
        EXPECT_TRUE(std::is_sorted(newest.begin(), newest.end(),
                                   [](const Wemble::Message& a, const Wemble::Message& b) {
                                       return record_time::millisecondsOf(a.createdtime()) >
                                              record_time::millisecondsOf(b.createdtime());
                                   }));
        // The bound is exclusive: before 1005 come 1004, 1003 and 1002, which are the ids 55, 56
        // and 57. Before 1000 there is nothing, since that is the oldest.
        EXPECT_EQ(idsOf(get(1005, 3)), (std::vector<std::string>{"id-55", "id-56", "id-57"}));
        EXPECT_TRUE(get(1000, 3).empty());
        EXPECT_TRUE(await_task::result(MessageBox::get("other")).empty());
    }
}

TEST_F(BoxDatabase, OverlappingRequestsForAMessageBoxGetTheSameBox) {
    signIn("same-box");
    // Both tasks exist before either is waited for, so the second request comes in while the first
    // may still be opening the box. Two separate openings would collide on the box's lock.
    auto first = box_database::getMessageBox("chan");
    auto second = box_database::getMessageBox("chan");
    EXPECT_EQ(await_task::result(std::move(first)), await_task::result(std::move(second)));
}

TEST_F(BoxDatabase, AnotherUsersSignInClosesThePreviousDatabaseFirst) {
    signIn("alice");
    ContactBox::upsert(contact("alices-friend"));
    await_task::result(MessageBox::insert(message("shared", "from-alice", 1)));
    // There is no explicit close before this: the sign-in has to close Alice's boxes itself. The
    // lock files that are gone show that it did, for the message box too.
    signIn("bob");
    EXPECT_FALSE(QFile::exists(userFolder("alice") + "/contact.lock"));
    EXPECT_FALSE(QFile::exists(userFolder("alice") + "/message-shared.lock"));
    EXPECT_TRUE(ContactBox::getActive().empty());
    // Both users have a channel "shared", so this fails if a message box of the earlier user is
    // still handed out.
    EXPECT_TRUE(await_task::result(MessageBox::get("shared")).empty());
    EXPECT_FALSE(QFile::exists(userFolder("bob") + "/message-shared.box")) << "a read creates nothing";
    box_database::closeIndividualDatabase();
    signIn("alice");
    EXPECT_EQ(keysOf(ContactBox::getActive()), std::vector<QString>{"alices-friend"});
    EXPECT_EQ(idsOf(await_task::result(MessageBox::get("shared"))), std::vector<std::string>{"from-alice"});
}

TEST_F(BoxDatabase, PerUserFoldersAndFilesAreUserOnly) {
    signIn("private");
    await_task::result(MessageBox::insert(message("chan", "m", 1)));
    for (const QString& file : QDir(userFolder("private")).entryList(QDir::Files)) {
        // In Qt's permission flags, 0x0077 covers the rights of the group and of others. The
        // database is still open, so its lock files are checked as well.
        EXPECT_EQ(QFile::permissions(userFolder("private") + "/" + file) & 0x0077, 0) << file.toStdString();
    }
    // Asks the system for the folder's mode, which must be exactly 0700: full rights for the owner
    // and none for anyone else.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(userFolder("private")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The message box of "chan" and five other boxes. The count shows that the loop above had
    // files to look at.
    EXPECT_EQ(QDir(userFolder("private")).entryList({"*.box"}, QDir::Files).size(), 6);
}

TEST_F(BoxDatabase, IdsThatWouldLeaveTheirFolderAreRefused) {
    // User ids become part of a folder name. Refused are an empty id, path parts, both kinds of
    // slash, a space, a letter outside ASCII, an id of 129 characters and one with a null
    // character inside.
    for (const QString& id :
         {QString(""), QString(".."), QString("../x"), QString("a/b"), QString("a\\b"), QString("sp ace"),
          QString("caf\u00e9"), QString(129, QChar(u'a')), QString("nul") + QChar(u'\0')}) {
        EXPECT_THROW(await_task::finish(box_database::initializeIndividualDatabase(id)),
                     std::invalid_argument)
            << id.toStdString();
    }
    EXPECT_FALSE(QFile::exists(path::applicationSupportDirectory() + "/x"));
    // Capitals, a dot, a hyphen, an underscore and a digit are all allowed.
    signIn("Mixed.Case-id_1");
    // Channel ids become file names and are checked in the same way, whether the box is asked for
    // directly or through an insert.
    EXPECT_THROW(await_task::result(box_database::getMessageBox("../../escape")), std::invalid_argument);
    EXPECT_THROW(await_task::result(MessageBox::insert(message("a/b", "m", 1))), std::invalid_argument);
    EXPECT_TRUE(await_task::result(MessageBox::insert(message("Chan.1", "m", 1))));
    // In "Chan.1" the capital is the first of six characters. Each hexadecimal digit stands for
    // four characters, so there are two: 1 for "Chan" and 0 for ".1".
    EXPECT_TRUE(QFile::exists(userFolder("Mixed.Case-id_1") + "/message_chan.1.10.box"));
}

// Channel ids are compared as they are, capitals included (as keys of the store and of the
// cache), while box files are named in lower case.
TEST_F(BoxDatabase, ChannelIdsThatDifferOnlyInCaseKeepBoxesOfTheirOwn) {
    signIn("cases");
    const struct {
        std::string channelId;
        QString file;
    } channels[] = {
        {"chan", "message-chan.box"},                   // no capitals: the name such boxes always had
        {"Chan", "message_chan.1.box"},                 // the capital's place, in hexadecimal
        {"cHAN", "message_chan.e.box"},                 // the second to fourth characters
        {"chan-chan-C", "message_chan-chan-c.004.box"}, // the eleventh
    };
    for (const auto& c : channels) {
        // Within a digit the first character counts 1, the second 2, the third 4 and the fourth 8.
        // So "cHAN" gives 2 + 4 + 8 = 14, written e. In "chan-chan-C" the capital is the third
        // character of the third group, which gives 004.
        EXPECT_EQ(box_database::messageBoxName(QString::fromStdString(c.channelId)) + ".box", c.file);
        ASSERT_TRUE(await_task::result(MessageBox::insert(message(c.channelId, "in-" + c.channelId, 1))));
    }
    box_database::closeIndividualDatabase();
    signIn("cases");
    for (const auto& c : channels) {
        EXPECT_TRUE(QFile::exists(userFolder("cases") + "/" + c.file)) << c.file.toStdString();
        // Reading after a new sign-in shows that the four ids did not end up in one file, even on
        // a file system that ignores case.
        EXPECT_EQ(idsOf(await_task::result(MessageBox::get(QString::fromStdString(c.channelId)))),
                  std::vector<std::string>{"in-" + c.channelId});
    }
}

// Boxes used to be named by the id in lower case alone: such a box may hold the messages of ids
// that differ only in case. Each id with capitals takes its own messages from it when its box is
// first asked for.
TEST_F(BoxDatabase, MessagesOfIdsWithCapitalsLeaveTheBoxTheyShared) {
    signIn("earlier");
    {
        // Writes the old shared box without the message classes, which would pick a box per id.
        // The sign-in before it has made the folder and registered the adapters that the snapshot
        // contains.
        const std::shared_ptr<box::Box> shared =
            box::Box::open(userFolder("earlier"), "message-chan", box_database::store().registrySnapshot());
        const struct {
            std::string channelId;
            std::string id;
            std::int64_t createdMs;
        } stored[] = {
            {"Chan", "upper-1", 1}, {"chan", "lower-1", 2}, {"Chan", "upper-2", 3}, {"CHAN", "other-1", 4}};
        for (const auto& m : stored) {
            shared->put(QString::fromStdString(m.id),
                        box::RecordPtr(std::make_shared<MessageBox>(
                            MessageBox::fromMessage(message(m.channelId, m.id, m.createdMs)))));
        }
        // The lock has to be released before the database can open this box for a move.
        shared->close();
    }
    EXPECT_EQ(idsOf(await_task::result(MessageBox::get("Chan"))),
              (std::vector<std::string>{"upper-2", "upper-1"}));
    // An insert is also a first use of the box: "other-1" has to be moved over, and the new
    // message joins it.
    EXPECT_TRUE(await_task::result(MessageBox::insert(message("CHAN", "other-2", 5))));
    box_database::closeIndividualDatabase();
    signIn("earlier");
    // The same answers after a new sign-in show that the moves are on disk, and that they do not
    // run twice or lose anything.
    EXPECT_EQ(idsOf(await_task::result(MessageBox::get("Chan"))),
              (std::vector<std::string>{"upper-2", "upper-1"}));
    EXPECT_EQ(idsOf(await_task::result(MessageBox::get("CHAN"))),
              (std::vector<std::string>{"other-2", "other-1"}));
    EXPECT_EQ(idsOf(await_task::result(MessageBox::get("chan"))), std::vector<std::string>{"lower-1"});
    // Three boxes remain, for "chan", "Chan" and "CHAN". No lock file is among them, so the boxes
    // that were only read are closed again.
    EXPECT_EQ(
        QDir(userFolder("earlier")).entryList({"message*"}, QDir::Files, QDir::Name).join(u' ').toStdString(),
        "message-chan.box message_chan.1.box message_chan.f.box");
}

// A note that reaches the disk a while after it is asked for, as one written by another thread
// does; what the damaged box's file holds then.
QCoro::Task<> noteLater(QString file, QByteArray* onDiskWhenNoted) {
    // If the database did not wait for the note, it would change the file during this pause, and
    // the bytes read afterwards would differ. The path is taken by value because the coroutine
    // goes on after its caller's expression has ended; the target of the pointer has to live until
    // then.
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    *onDiskWhenNoted = test_env::readFile(file);
}

// A message box that cannot be read, or whose end was cut off, tells the database's owner which
// of the channel's messages it lost while the damaged file is still on disk, then starts empty
// or keeps the records before the cut. An intact box tells nothing.
TEST_F(BoxDatabase, ADamagedMessageBoxTellsWhatItLostBeforeItIsLostOnDisk) {
    enum class Damage { none, unreadable, cutShort };
    for (const Damage damage : {Damage::none, Damage::unreadable, Damage::cutShort}) {
        const QString user = QStringLiteral("damaged-%1").arg(static_cast<int>(damage));
        signIn(user);
        const QString file = userFolder(user) + "/message-chan.box";
        // The times lie 10 ms apart, so a reported time that is 1 ms before a message cannot be
        // confused with that of another message.
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(await_task::result(
                MessageBox::insert(message("chan", "m-" + std::to_string(i), 1000 + 10 * i))));
        }
        // The file can only be exchanged once the box is closed.
        box_database::closeIndividualDatabase();
        QByteArray damaged = test_env::readFile(file);
        if (damage == Damage::unreadable) {
            // A frame with a correct checksum but the unknown key kind 7: it is intact, so the box
            // cannot be repaired by cutting off its end.
            damaged = box_test::frameWithBody(box_test::hex("07 00 00 00 00 00"));
        } else if (damage == Damage::cutShort) {
            // Keeps two thirds of the bytes, so that some messages stay whole and the others are
            // lost.
            damaged.truncate(damaged.size() * 2 / 3);
        }
        test_env::writeFile(file, damaged);

        std::vector<std::pair<QString, std::int64_t>> told;
        QByteArray onDiskWhenNoted;
        // Signs in directly instead of through signIn, in order to pass the callback. It notes the
        // channel and the time since when messages may be missing, and returns a task that the
        // database has to wait for before it touches the file.
        await_task::finish(
            box_database::initializeIndividualDatabase(user, [&](QString channelId, std::int64_t sinceMs) {
                told.emplace_back(std::move(channelId), sinceMs);
                return noteLater(file, &onDiskWhenNoted);
            }));
        // The limit of 100 is above the 30 messages written, so the page shows what the box holds
        // in full. The read is also what opens the damaged box.
        const std::vector<Wemble::Message> kept =
            await_task::result(MessageBox::get("chan", std::nullopt, 100));
        box_database::closeIndividualDatabase();
        if (damage == Damage::none) {
            EXPECT_TRUE(told.empty());
            EXPECT_EQ(kept.size(), 30u);
            continue;
        }
        // One damaged box is reported once, with the channel's id and not the name of the box.
        ASSERT_EQ(told.size(), 1u) << static_cast<int>(damage);
        EXPECT_EQ(told[0].first, "chan");
        EXPECT_EQ(onDiskWhenNoted, damaged) << "nothing lost on disk before it was noted";
        if (damage == Damage::unreadable) {
            // Nothing could be read, so all messages since time 0 have to be fetched again.
            EXPECT_EQ(told[0].second, 0) << "from the channel's start";
            EXPECT_TRUE(kept.empty());
            EXPECT_EQ(test_env::readFile(file + ".unreadable"), damaged);
        } else {
            // Some but not all messages must be left, or the case would not test a cut. If 20 are
            // kept, the newest has the time 1190 and the reported time is 1189, just before it, so
            // that others of that same millisecond are not missed.
            ASSERT_FALSE(kept.empty());
            ASSERT_LT(kept.size(), 30u);
            // Newest first: the last whole record is the newest kept.
            EXPECT_EQ(told[0].second, record_time::millisecondsOf(kept.front().createdtime()) - 1);
            EXPECT_LT(QFileInfo(file).size(), damaged.size()) << "the damaged end is cut off";
            // Each insert wrote one frame, so the intact frames in the shortened file have to
            // match the messages that were read.
            EXPECT_EQ(frameCount(file), static_cast<int>(kept.size()));
        }
    }
}

// A read never makes a box; the box it opens is closed again, unless its channel is in use.
TEST_F(BoxDatabase, AReadCreatesNothingAndClosesWhatItOpened) {
    signIn("reader");
    const QString folder = userFolder("reader");
    ASSERT_TRUE(await_task::result(MessageBox::insert(message("stored", "m-1", 1))));
    EXPECT_TRUE(QFile::exists(folder + "/message-stored.lock")) << "written into: kept open";
    box_database::closeIndividualDatabase();
    signIn("reader");
    // Lists lock files too, so comparing two lists shows a box that was created as well as one
    // that was left open.
    const auto filesIn = [&] {
        return QDir(folder).entryList(QDir::Files, QDir::Name).join(u' ').toStdString();
    };
    // Taken right after the sign-in, before any message box is open.
    const std::string files = filesIn();

    EXPECT_TRUE(await_task::result(MessageBox::get("absent")).empty());
    EXPECT_EQ(idsOf(await_task::result(MessageBox::get("stored"))), std::vector<std::string>{"m-1"});
    // Two reads at once of a box neither finds open: one opens it, both read it.
    auto first = MessageBox::get("stored");
    // Starts before the first read is waited for. The box must not be closed when one read ends
    // while the other still needs it.
    auto second = MessageBox::get("stored");
    EXPECT_EQ(idsOf(await_task::result(std::move(first))), std::vector<std::string>{"m-1"});
    EXPECT_EQ(idsOf(await_task::result(std::move(second))), std::vector<std::string>{"m-1"});
    EXPECT_EQ(filesIn(), files);

    // The same read, but for a channel in use: this time the box stays open, as its lock file
    // shows.
    EXPECT_EQ(idsOf(await_task::result(MessageBox::get("stored", std::nullopt, MessageBox::kDefaultLimit,
                                                       MessageBox::ChannelUse::inUse))),
              std::vector<std::string>{"m-1"});
    EXPECT_TRUE(QFile::exists(folder + "/message-stored.lock")) << "a channel in use keeps its box open";
    // A plain read closes only a box that it opened itself, so it must leave this one open.
    EXPECT_EQ(idsOf(await_task::result(MessageBox::get("stored"))), std::vector<std::string>{"m-1"});
    EXPECT_TRUE(QFile::exists(folder + "/message-stored.lock"));
}

// The usual soft limit on descriptors, for the length of a test.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &before_);
        rlimit lowered = before_;
        // A soft limit above the hard one would be refused, so the smaller of the two is taken.
        // The hard limit is left as it is; an unprivileged process could not raise it again
        // afterwards.
        lowered.rlim_cur = std::min(soft, before_.rlim_max);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    // Restores the limit even if an assertion leaves the test early. Copying is ruled out, because
    // a copy would restore it too soon.
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &before_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit before_{};
};

// A box has its lock file for as long as it is open, so counting these files counts the open
// message boxes.
std::size_t openMessageBoxes(const QString& folder) {
    return static_cast<std::size_t>(QDir(folder).entryList({"message*.lock"}, QDir::Files).size());
}

// A user who wrote in 600 channels: each is written into and then read as a channel in use, all
// reads at once as the cache load makes them, under 1,024 descriptors. Boxes open on demand and
// the least recently used ones close.
TEST_F(BoxDatabase, SixHundredChannelsInUseKeepFewBoxesOpen) {
    const DescriptorLimit limit(1024);
    signIn("many");
    const QString folder = userFolder("many");
    constexpr int kChannels = 600;
    for (int i = 0; i < kChannels; ++i) {
        const std::string id = "channel-" + std::to_string(i);
        // Each write opens a box that would like to stay open, so the store has to close older
        // ones along the way.
        ASSERT_TRUE(await_task::result(MessageBox::insert(message(id, id + "-m", i + 1)))) << id;
    }
    EXPECT_LE(openMessageBoxes(folder), 64u);
    // The reads are all started before the first is waited for. With 600 waiting at once, the
    // limit has to hold for boxes that are being opened too, and no box may close under its
    // reader.
    std::vector<QCoro::Task<std::vector<Wemble::Message>>> reads;
    for (int i = 0; i < kChannels; ++i) {
        reads.push_back(MessageBox::get("channel-" + QString::number(i), std::nullopt,
                                        MessageBox::kDefaultLimit, MessageBox::ChannelUse::inUse));
    }
    for (int i = 0; i < kChannels; ++i) {
        EXPECT_EQ(idsOf(await_task::result(std::move(reads[static_cast<std::size_t>(i)]))),
                  std::vector<std::string>{"channel-" + std::to_string(i) + "-m"});
    }
    EXPECT_LE(openMessageBoxes(folder), 64u);
    // A box closed for others opens again for the next message.
    ASSERT_TRUE(await_task::result(MessageBox::insert(message("channel-0", "channel-0-n", 1000))));
    // The first message was written at time 1 and the new one at 1000. Both are there, so closing
    // the box in between lost nothing.
    EXPECT_EQ(idsOf(await_task::result(MessageBox::get("channel-0"))),
              (std::vector<std::string>{"channel-0-n", "channel-0-m"}));
}

// The earlier shared box "message-chan" as a kill during a move leaves it: the messages of "Chan"
// copied in part to its own box and all still in the shared one, among those of "chan".
void leaveAMoveCutShort(const QString& folder, int perChannel, int copied) {
    // The boxes are opened directly, past the store, so neither may be open there when this is
    // called.
    const auto registry = box_database::store().registrySnapshot();
    const std::shared_ptr<box::Box> shared = box::Box::open(folder, "message-chan", registry);
    const std::shared_ptr<box::Box> own = box::Box::open(folder, "message_chan.1", registry);
    for (int i = 0; i < perChannel; ++i) {
        const auto put = [&](const std::string& channelId, std::int64_t createdMs) {
            const std::string id = channelId + "-" + std::to_string(i);
            // Builds a new record at each call, so the two boxes do not get the same object.
            const auto record = [&] {
                return box::RecordPtr(
                    std::make_shared<MessageBox>(MessageBox::fromMessage(message(channelId, id, createdMs))));
            };
            shared->put(QString::fromStdString(id), record());
            // Only the first `copied` messages of "Chan" reach its own box, under the keys they
            // have in the shared one.
            if (channelId == "Chan" && i < copied) {
                own->put(QString::fromStdString(id), record());
            }
        };
        // The two channels take turns in time: "Chan" gets 2, 4, 6 and "chan" 1, 3, 5. A page that
        // did not separate them would show both.
        put("Chan", 2 * i + 2);
        put("chan", 2 * i + 1);
    }
    // Frees both locks, so that the database can open the boxes when a channel is asked for.
    shared->close();
    own->close();
}

// Counts all records in a box file, whichever channel they belong to, which a history read would
// not show. The store must have the box closed, or its lock refuses this opening.
std::size_t recordsOf(const QString& folder, const QString& name) {
    const std::shared_ptr<box::Box> box =
        box::Box::open(folder, name, box_database::store().registrySnapshot());
    const std::size_t length = box->length();
    box->close();
    return length;
}

// A move cut short is taken up again, decided by what the shared box still holds of the channel;
// each channel's history holds its own messages only.
TEST_F(BoxDatabase, AMessageMoveCutShortIsFinishedAndEachHistoryHoldsItsOwnMessages) {
    signIn("moved");
    const QString folder = userFolder("moved");
    // Gives 60 messages per channel: 120 in the shared box, and 25 of those from "Chan" also in
    // its own.
    leaveAMoveCutShort(folder, 60, 25);
    std::vector<std::string> lower;
    // The default limit of 50 cuts the 60 messages at number 10, so the list runs from 59 down to
    // 10.
    for (int i = 59; i > 9; --i) {
        lower.push_back("chan-" + std::to_string(i));
    }
    EXPECT_EQ(idsOf(await_task::result(MessageBox::get("chan"))), lower);
    const std::vector<Wemble::Message> upper = await_task::result(MessageBox::get("Chan", std::nullopt, 100));
    // There are 60 and not 85: the 25 copied before keep their keys, so copying them again
    // replaces them instead of doubling them.
    EXPECT_EQ(upper.size(), 60u);
    EXPECT_TRUE(
        std::all_of(upper.begin(), upper.end(), [](const auto& m) { return m.channelid() == "Chan"; }));
    // Asked again once "Chan" has its messages, the answer for "chan" must be the same.
    EXPECT_EQ(idsOf(await_task::result(MessageBox::get("chan"))), lower);
    box_database::closeIndividualDatabase();
    // Counted after the close, because the boxes are opened directly. Of the 120 records in the
    // shared box, the 60 of "Chan" have left.
    EXPECT_EQ(recordsOf(folder, "message-chan"), 60u);
    EXPECT_EQ(recordsOf(folder, "message_chan.1"), 60u);
}

// Many history calls at once for ids that differ only in case: one move at a time, and no
// warning where nothing had to move.
TEST_F(BoxDatabase, ConcurrentHistoryCallsOfCaseVariantsMoveOnceWithoutWarnings) {
    signIn("variants");
    const QString folder = userFolder("variants");
    // With nothing copied yet, the box of "Chan" exists but is empty, and its 20 messages all have
    // to move.
    leaveAMoveCutShort(folder, 20, 0);
    const QString logFile = path::applicationSupportDirectory() + "/log.txt";
    logger::flush();
    // Other tests write to the same log, so only what comes after this point is examined.
    const qsizetype logged = test_env::readFile(logFile).size();
    std::vector<QCoro::Task<std::vector<Wemble::Message>>> reads;
    const QString variants[] = {"Chan", "CHAN", "chan", "cHan"};
    // Fifty calls for each of the four ids, all started before any result is taken.
    for (int i = 0; i < 200; ++i) {
        reads.push_back(MessageBox::get(variants[i % 4]));
    }
    for (int i = 0; i < 200; ++i) {
        const std::vector<Wemble::Message> page =
            await_task::result(std::move(reads[static_cast<std::size_t>(i)]));
        // Only "Chan" and "chan" have messages, 20 each, which fits within one page. "CHAN" and
        // "cHan" must come back empty and not with the messages of another spelling.
        const std::size_t expected = i % 4 == 0 || i % 4 == 2 ? 20u : 0u;
        ASSERT_EQ(page.size(), expected) << variants[i % 4].toStdString();
        for (const Wemble::Message& m : page) {
            ASSERT_EQ(QString::fromStdString(m.channelid()), variants[i % 4]);
        }
    }
    logger::flush();
    const QString log = QString::fromUtf8(test_env::readFile(logFile).mid(logged));
    // The line appears once although 50 calls asked for "Chan", so the later ones found the work
    // done or waited for it.
    EXPECT_EQ(log.count("Moved 20 messages of the channel Chan"), 1);
    EXPECT_FALSE(log.contains("Cannot move the messages")) << "no warning";
}

void putInSharedBox(const QString& folder, const std::string& channelId, const std::string& id,
                    std::int64_t createdMs) {
    // Stands in for a release that wrote the ids of all spellings into one box. It opens the file
    // past the store, so the store must not have that box open at the time.
    const std::shared_ptr<box::Box> shared =
        box::Box::open(folder, "message-chan", box_database::store().registrySnapshot());
    shared->put(QString::fromStdString(id), box::RecordPtr(std::make_shared<MessageBox>(
                                                MessageBox::fromMessage(message(channelId, id, createdMs)))));
    shared->close();
}

// The box shared before is noted as moved out with what its file was then: messages of "Chan"
// that an older release wrote into it again after the move leave it at the next sign-in, as do
// those of a box noted by bare name alone.
TEST_F(BoxDatabase, MessagesWrittenIntoTheSharedBoxAfterItsMoveMoveOutAgain) {
    for (const bool bareNameNote : {false, true}) {
        const QString user = bareNameNote ? QStringLiteral("bare-note") : QStringLiteral("written-again");
        signIn(user);
        const QString folder = userFolder(user);
        putInSharedBox(folder, "Chan", "upper-1", 1);
        // This first read makes the move and has it noted.
        EXPECT_EQ(idsOf(await_task::result(MessageBox::get("Chan"))), std::vector<std::string>{"upper-1"});
        box_database::closeIndividualDatabase();
        if (bareNameNote) {
            // Replaces the note by one with only the box's name. It says nothing about the state
            // of the file, so the move has to be checked again even though the box is listed.
            test_env::writeFile(folder + "/moved-out-message-boxes.txt", "message-chan\n");
        }
        // Added after the move was noted, so trusting the note alone would leave this message in
        // the shared box, out of sight.
        putInSharedBox(folder, "Chan", "upper-2", 2);
        signIn(user);
        EXPECT_EQ(idsOf(await_task::result(MessageBox::get("Chan"))),
                  (std::vector<std::string>{"upper-2", "upper-1"}))
            << (bareNameNote ? "bare name" : "written again");
        box_database::closeIndividualDatabase();
        // Both messages belonged to "Chan", so nothing may be left in the shared box.
        EXPECT_EQ(recordsOf(folder, "message-chan"), 0u);
    }
}

} // namespace
