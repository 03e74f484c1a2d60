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
#include "app/utils/path.h"
#include "tests/app/persistence/await_task.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <stdexcept>
#include <sys/stat.h>

namespace {

QString userFolder(const QString& userId) { return path::applicationSupportDirectory() + "/vesprin_" + userId; }

// Intact frames in a box's data file.
int frameCount(const QString& file) {
    QFile data(file);
    if (!data.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray bytes = data.readAll();
    int count = 0;
    for (qint64 at = 0; const std::uint32_t length = box::frame::intactLength(bytes.constData() + at, bytes.size() - at);
         at += length) {
        ++count;
    }
    return count;
}

ContactBox contact(const QString& userId, const QString& alias = {}) {
    ContactBox c;
    c.userId = userId;
    c.channelId = "direct-" + userId;
    c.alias = alias;
    c.sourceType = 4;
    c.from = "game";
    return c;
}

ChannelBox channel(const QString& id, const QString& name = "Team") {
    ChannelBox c;
    c.id = id;
    c.type = 1;
    c.name = name;
    c.createdMs = 100;
    c.memberUpdatedMs = 200;
    c.metaUpdatedMs = 300;
    return c;
}

FriendRequestBox request(const QString& id) {
    FriendRequestBox r;
    r.id = id;
    r.from = "me";
    r.to = "you";
    r.state = 0;
    r.updatedMs = 5;
    return r;
}

MessageBox message(const QString& channelId, const QString& id, std::int64_t createdMs) {
    MessageBox m;
    m.id = id;
    m.channelId = channelId;
    m.memberId = "member";
    m.content = "text " + id;
    m.createdMs = createdMs;
    m.meta = "{}";
    m.richSpans = "{}";
    m.notice = "{}";
    return m;
}

std::vector<QString> idsOf(const std::vector<MessageBox>& messages) {
    std::vector<QString> ids;
    for (const MessageBox& m : messages) {
        ids.push_back(m.id);
    }
    return ids;
}

class BoxDatabase : public ::testing::Test {
protected:
    static void SetUpTestSuite() { path::initialize(); }

    // Each test signs in a user of its own.
    void signIn(const QString& userId) { await_task::finish(box_database::initializeIndividualDatabase(userId)); }

    void TearDown() override { box_database::closeIndividualDatabase(); }
};

TEST_F(BoxDatabase, RecordOperationsFailWhileThePerUserDatabaseIsClosed) {
    EXPECT_THROW(ContactBox::getActive(), box::BoxNotFoundError);
    EXPECT_THROW(ChannelBox::upsert(channel("c")), box::BoxNotFoundError);
    EXPECT_THROW(LastUpdateBox::update(1), box::BoxNotFoundError);
    EXPECT_THROW(await_task::result(MessageBox::insert(message("c", "m", 1))), box::BoxNotFoundError);
    signIn("closed-later");
    ContactBox::upsert(contact("friend"));
    box_database::closeIndividualDatabase();
    EXPECT_THROW(ContactBox::getActive(), box::BoxNotFoundError);
    EXPECT_THROW(await_task::result(MessageBox::get("c")), box::BoxNotFoundError);
}

TEST_F(BoxDatabase, SharedDatabaseIndexesCachedImages) {
    await_task::finish(box_database::initSharedDatabase());
    await_task::finish(box_database::initSharedDatabase());
    const QString home = path::applicationSupportDirectory();
    EXPECT_TRUE(QFile::exists(home + "/user.box"));
    EXPECT_TRUE(QFile::exists(home + "/cached-image.box"));
    const QString address = "https://cdn.example/cover.png?size=2";
    EXPECT_EQ(CachedImageBox::get(address), std::nullopt);
    CachedImageBox::set(address, "/cache/one");
    CachedImageBox::set(address, "/cache/two");
    EXPECT_EQ(CachedImageBox::get(address), QString("/cache/two"));
    CachedImageBox::remove(address);
    CachedImageBox::remove(address);
    EXPECT_EQ(CachedImageBox::get(address), std::nullopt);
    const QString tooLong = "https://cdn.example/" + QString(300, QChar(u'x'));
    EXPECT_THROW(CachedImageBox::set(tooLong, "/cache/three"), box::BoxError);
    EXPECT_EQ(CachedImageBox::get(tooLong), std::nullopt);
}

TEST_F(BoxDatabase, RemovedFriendRequestsStayRemovedAfterReopening) {
    signIn("requests");
    FriendRequestBox::bulkUpsert({request("r1"), request("r3"), request("r2")}, 1000);
    FriendRequestBox::bulkRemove({"r3", "absent"});
    box_database::closeIndividualDatabase();
    signIn("requests");
    std::vector<QString> ids;
    for (const FriendRequestBox& stored : FriendRequestBox::all()) {
        ids.push_back(stored.id);
        EXPECT_EQ(stored.to, "you");
    }
    EXPECT_EQ(ids, (std::vector<QString>{"r1", "r2"}));
    // Three puts and one deletion frame; one sync time after the batch.
    EXPECT_EQ(frameCount(userFolder("requests") + "/friend-request.box"), 4);
    EXPECT_EQ(frameCount(userFolder("requests") + "/last-update.box"), 1);
}

TEST_F(BoxDatabase, TheLastFriendRequestSyncTimeIsKeptOrIsNow) {
    signIn("sync-times");
    const std::int64_t before = QDateTime::currentMSecsSinceEpoch();
    const std::int64_t now = LastUpdateBox::valueMs();
    EXPECT_GE(now, before);
    EXPECT_LE(now, QDateTime::currentMSecsSinceEpoch());
    FriendRequestBox::upsert(request("r1"), 1700000000123);
    EXPECT_EQ(LastUpdateBox::valueMs(), 1700000000123);
    FriendRequestBox::bulkUpsert({}, 1700000000999);
    box_database::closeIndividualDatabase();
    signIn("sync-times");
    EXPECT_EQ(LastUpdateBox::valueMs(), 1700000000999);
}

TEST_F(BoxDatabase, ChannelsKeepTheirTimesAndActivity) {
    signIn("channels");
    ChannelBox::upsert(channel("shown"));
    ChannelBox::bulkUpsert({channel("quiet"), channel("later")});
    ChannelBox::activeIfAbsentUpsert(channel("later", "Renamed"));
    ChannelBox::activeIfAbsentUpsert(channel("fresh"));
    box_database::closeIndividualDatabase();
    signIn("channels");
    std::vector<QString> active;
    for (const ChannelBox& c : ChannelBox::getActive()) {
        active.push_back(c.id);
    }
    EXPECT_EQ(active, (std::vector<QString>{"fresh", "later", "shown"}));
    const std::optional<ChannelBox> later = ChannelBox::get("later");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->name, "Team");
    EXPECT_EQ(later->metaUpdatedMs, 300);
    EXPECT_EQ(later->memberUpdatedMs, 200);
    EXPECT_EQ(later->createdMs, 100);
    EXPECT_FALSE(ChannelBox::get("quiet")->active);
    EXPECT_EQ(ChannelBox::get("absent"), std::nullopt);
}

TEST_F(BoxDatabase, AFullContactUpdateSavesEveryStoredContactThenTheGivenOnes) {
    signIn("contacts");
    ContactBox::upsert(contact("ann"));
    ContactBox::upsert(contact("bob"));
    ContactBox::fullUpdate({contact("bob", "Bobby"), contact("cy")});
    std::vector<QString> active;
    for (const ContactBox& c : ContactBox::getActive()) {
        active.push_back(c.userId + "/" + c.alias);
    }
    EXPECT_EQ(active, (std::vector<QString>{"bob/Bobby", "cy/"}));
    // 2 upserts, 2 inactivating saves, 2 upserts.
    EXPECT_EQ(frameCount(userFolder("contacts") + "/contact.box"), 6);
    ContactBox::inactivate("nobody");
    ContactBox::inactivate("cy");
    EXPECT_EQ(frameCount(userFolder("contacts") + "/contact.box"), 7);
    ContactBox::fullUpdate({});
    box_database::closeIndividualDatabase();
    signIn("contacts");
    EXPECT_TRUE(ContactBox::getActive().empty());
    ContactBox::upsert(contact("ann"));
    ASSERT_EQ(ContactBox::getActive().size(), 1u);
    EXPECT_EQ(ContactBox::getActive()[0].channelId, "direct-ann");
}

TEST_F(BoxDatabase, MembersAreFoundByChannel) {
    signIn("members");
    std::vector<ChannelMemberBox> members;
    for (const auto& [id, channelId] : {std::pair{"m3", "c1"}, {"m1", "c1"}, {"m2", "c2"}}) {
        ChannelMemberBox member;
        member.id = id;
        member.channelId = channelId;
        member.userId = QString("user-") + id;
        member.role = 2;
        members.push_back(member);
    }
    await_task::finish(ChannelMemberBox::bulkUpsert(members));
    std::vector<QString> ids;
    for (const ChannelMemberBox& member : ChannelMemberBox::getMembers("c1")) {
        ids.push_back(member.id);
    }
    EXPECT_EQ(ids, (std::vector<QString>{"m1", "m3"}));
    EXPECT_TRUE(ChannelMemberBox::getMembers("none").empty());
}

TEST_F(BoxDatabase, AMessageIsInsertedOnce) {
    signIn("messages-once");
    EXPECT_TRUE(await_task::result(MessageBox::insert(message("chan", "m1", 10))));
    MessageBox changed = message("chan", "m1", 99);
    changed.content = "changed";
    EXPECT_FALSE(await_task::result(MessageBox::insert(changed)));
    const std::vector<MessageBox> stored = await_task::result(MessageBox::get("chan"));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].content, "text m1");
    EXPECT_EQ(stored[0].createdMs, 10);
    EXPECT_TRUE(QFile::exists(userFolder("messages-once") + "/message-chan.box"));
}

TEST_F(BoxDatabase, MessagesComeNewestFirstBeforeATimeAndUpToALimit) {
    signIn("messages-paged");
    for (int i = 0; i < 60; ++i) {
        // Keys in another order than the times.
        await_task::result(MessageBox::insert(message("chan", QString("id-%1").arg(59 - i, 2, 10, QChar(u'0')), 1000 + i)));
    }
    const std::vector<MessageBox> newest = await_task::result(MessageBox::get("chan"));
    ASSERT_EQ(newest.size(), 50u);
    EXPECT_EQ(newest.front().createdMs, 1059);
    EXPECT_EQ(newest.back().createdMs, 1010);
    EXPECT_TRUE(std::is_sorted(newest.begin(), newest.end(),
                               [](const MessageBox& a, const MessageBox& b) { return a.createdMs > b.createdMs; }));
    const std::vector<MessageBox> older = await_task::result(MessageBox::get("chan", 1005, 3));
    EXPECT_EQ(idsOf(older), (std::vector<QString>{"id-55", "id-56", "id-57"}));
    EXPECT_TRUE(await_task::result(MessageBox::get("other")).empty());
}

TEST_F(BoxDatabase, OverlappingRequestsForAMessageBoxGetTheSameBox) {
    signIn("same-box");
    auto first = box_database::getMessageBox("chan");
    auto second = box_database::getMessageBox("chan");
    EXPECT_EQ(await_task::result(std::move(first)), await_task::result(std::move(second)));
}

TEST_F(BoxDatabase, AnotherUsersSignInClosesThePreviousDatabaseFirst) {
    signIn("alice");
    ContactBox::upsert(contact("alices-friend"));
    await_task::result(MessageBox::insert(message("shared", "from-alice", 1)));
    signIn("bob");
    EXPECT_FALSE(QFile::exists(userFolder("alice") + "/contact.lock"));
    EXPECT_FALSE(QFile::exists(userFolder("alice") + "/message-shared.lock"));
    EXPECT_TRUE(ContactBox::getActive().empty());
    EXPECT_TRUE(await_task::result(MessageBox::get("shared")).empty());
    EXPECT_TRUE(QFile::exists(userFolder("bob") + "/message-shared.box"));
    box_database::closeIndividualDatabase();
    signIn("alice");
    ASSERT_EQ(ContactBox::getActive().size(), 1u);
    EXPECT_EQ(idsOf(await_task::result(MessageBox::get("shared"))), std::vector<QString>{"from-alice"});
}

TEST_F(BoxDatabase, PerUserFoldersAndFilesAreUserOnly) {
    signIn("private");
    await_task::result(MessageBox::insert(message("chan", "m", 1)));
    for (const QString& file : QDir(userFolder("private")).entryList(QDir::Files)) {
        EXPECT_EQ(QFile::permissions(userFolder("private") + "/" + file) & 0x0077, 0) << file.toStdString();
    }
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(userFolder("private")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(QDir(userFolder("private")).entryList({"*.box"}, QDir::Files).size(), 6);
}

TEST_F(BoxDatabase, IdsThatWouldLeaveTheirFolderAreRefused) {
    for (const QString& id : {QString(""), QString(".."), QString("../x"), QString("a/b"), QString("a\\b"),
                              QString("sp ace"), QString("caf\u00e9"), QString(129, QChar(u'a')),
                              QString("nul") + QChar(u'\0')}) {
        EXPECT_THROW(await_task::finish(box_database::initializeIndividualDatabase(id)), std::invalid_argument)
            << id.toStdString();
    }
    EXPECT_FALSE(QFile::exists(path::applicationSupportDirectory() + "/x"));
    signIn("Mixed.Case-id_1");
    EXPECT_THROW(await_task::result(box_database::getMessageBox("../../escape")), std::invalid_argument);
    EXPECT_THROW(await_task::result(MessageBox::insert(message("a/b", "m", 1))), std::invalid_argument);
    EXPECT_TRUE(await_task::result(MessageBox::insert(message("Chan.1", "m", 1))));
    EXPECT_TRUE(QFile::exists(userFolder("Mixed.Case-id_1") + "/message-chan.1.box"));
}

} // namespace
