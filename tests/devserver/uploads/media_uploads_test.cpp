/*
 * Asks MediaUploads for upload addresses the way a gateway request would, and takes the returned
 * URLs apart. The upload address is https on the loopback host, while the download address has to
 * equal what downloadUrl gives for the same path.
 */
#include "app/kestrane/proto/gateway.pb.h"
#include "devserver/uploads/media_uploads.h"
#include "tests/support/test_env.h"

#include <QUrlQuery>
#include <gtest/gtest.h>
#include <vector>

namespace {

GetMediaPresignedUrlReply ask(const devserver::MediaUploads& uploads, const std::string& fileName) {
    GetMediaPresignedUrlArgs args;
    args.set_filename(fileName);
    const auto answer = uploads.answer("GetMediaPresignedUrl", args.SerializeAsString());
    EXPECT_TRUE(answer.has_value());
    GetMediaPresignedUrlReply reply;
    // An empty string parses as a default message, so a missing answer reads as success being
    // false, after the check above has recorded it.
    reply.ParseFromString(answer ? answer->replyBytes : std::string());
    return reply;
}

TEST(MediaUploads, AnswersAnHttpsUploadAddressAndWhereTheFileIsServed) {
    devserver::MediaUploads uploads(test_env::freshDir("uploads"));
    ASSERT_TRUE(uploads.start());
    const GetMediaPresignedUrlReply first = ask(uploads, "0b1c-uuid.png");
    ASSERT_TRUE(first.success());
    const QUrl put(QString::fromStdString(first.presignedurl()));
    EXPECT_EQ(put.scheme(), "https");
    EXPECT_EQ(put.host(), "127.0.0.1");
    EXPECT_EQ(put.path(), "/media/0b1c-uuid.png");
    EXPECT_TRUE(QUrlQuery(put).hasQueryItem("X-Signature"));
    EXPECT_EQ(QString::fromStdString(first.url()), uploads.downloadUrl("media/0b1c-uuid.png").toString());
    // Every address carries its own signature.
    EXPECT_NE(ask(uploads, "0b1c-uuid.png").presignedurl(), first.presignedurl());

    // No name at all, a step to the parent folder, a subfolder, a leading dot and 200 characters
    // are each refused through the success flag of a normal reply.
    for (const std::string& name :
         std::vector<std::string>{"", "../up.png", "a/b.png", ".hidden", std::string(200, 'a')}) {
        EXPECT_FALSE(ask(uploads, name).success()) << name;
    }
    EXPECT_FALSE(uploads.answer("GetGames", {}).has_value());
}

} // namespace
