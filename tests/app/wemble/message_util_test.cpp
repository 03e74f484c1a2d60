/*
 * Checks that creating a chat message yields two matching halves: the post to send and a local
 * copy that also names the member. Both carry the same nonce, and the local copy has no id or
 * creation time yet. Plain messages take their nonce from the caller, while media messages
 * generate one.
 */
#include "app/wemble/message_util.h"

#include <QUuid>
#include <gtest/gtest.h>

namespace {

TEST(MessageUtilTest, PlainMessagePairsThePostWithItsLocalCopy) {
    const MessageUnion result = MessageUtil::createPlainMessage("c1", "m1", "n1", "héllo");
    EXPECT_EQ(result.postMessage.type(), Wemble::PLAIN);
    EXPECT_EQ(result.postMessage.channelid(), "c1");
    EXPECT_EQ(result.postMessage.nonce(), "n1");
    // The same text sits in differently named fields: text in the post, content in the local copy.
    EXPECT_EQ(result.postMessage.text(), "héllo");
    EXPECT_FALSE(result.postMessage.has_meta());

    EXPECT_EQ(result.message.memberid(), "m1");
    EXPECT_EQ(result.message.type(), Wemble::PLAIN);
    EXPECT_EQ(result.message.channelid(), "c1");
    EXPECT_EQ(result.message.nonce(), "n1");
    EXPECT_EQ(result.message.content(), "héllo");
    // Not known until the service answers.
    EXPECT_FALSE(result.message.has_id());
    EXPECT_FALSE(result.message.has_createdtime());
}

TEST(MessageUtilTest, MediaMessagesGetFreshVersion4Nonces) {
    Wemble::MessageMeta meta;
    meta.set_mime("image/png");
    meta.set_width(640);
    const MessageUnion first = MessageUtil::createMediaMessage("c1", "m1", meta);
    const MessageUnion second = MessageUtil::createMediaMessage("c1", "m1", meta);

    for (const MessageUnion* result : {&first, &second}) {
        EXPECT_EQ(result->postMessage.type(), Wemble::MEDIA);
        EXPECT_EQ(result->message.type(), Wemble::MEDIA);
        EXPECT_EQ(result->postMessage.meta().SerializeAsString(), meta.SerializeAsString());
        EXPECT_EQ(result->message.meta().SerializeAsString(), meta.SerializeAsString());
        EXPECT_EQ(result->message.memberid(), "m1");
        EXPECT_EQ(result->message.nonce(), result->postMessage.nonce());
        const QString nonce = QString::fromStdString(result->postMessage.nonce());
        // A UUID is 32 hexadecimal digits and 4 hyphens. Qt's default text form adds braces and
        // would give 38.
        EXPECT_EQ(nonce.size(), 36);
        EXPECT_EQ(QUuid::fromString(nonce).version(), QUuid::Random);
        EXPECT_FALSE(result->message.has_content());
    }
    // Identical arguments must still give different nonces, or two sends could not be told apart.
    EXPECT_NE(first.postMessage.nonce(), second.postMessage.nonce());
}

} // namespace
