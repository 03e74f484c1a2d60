// The gateway schema on the wire: field numbers, types, presence and names.
#include "app/kestrane/proto/gateway.pb.h"
#include "app/kestrane/requests.h"

#include <QByteArray>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {

using namespace kestrane;

// The message's wire bytes as lower-case hex, two digits a byte, which is how the expected values
// below are written.
std::string hex(const google::protobuf::Message& message) {
    return QByteArray::fromStdString(message.SerializeAsString()).toHex().toStdString();
}

std::string fromHex(const char* text) { return QByteArray::fromHex(text).toStdString(); }

// One request and its exact encoding; what is printed when they differ.
struct EncodingCase {
    const char* what;
    std::function<std::string()> encode;
    const char* expectedHex;
};

// Compares whole encodings, so a field sent by mistake fails as surely as a missing one. In
// "0800100e", 08 is field 1 as a varint with value 0, 10 is field 2, and 0e is 14, the zig-zag
// form of 7. A start of 0 is still written because the field is explicitly set. The template count
// is a plain varint instead: 100 appears as 64.
TEST(GatewaySchema, RequestsEncodeExactlyTheFieldsTheirFactoriesSet) {
    const EncodingCase cases[] = {
        {"explore start 0 count 7: both present, count zig-zag 14",
         [] { return hex(makeExploreGamesArgs(0, 7)); }, "0800100e"},
        {"explore with a negative start is zig-zag", [] { return hex(makeExploreGamesArgs(-1, 39)); },
         "0801104e"},
        {"templates page: priority, descending, start 0, count 100, all present",
         [] { return hex(makeGetTemplateArgs(0, 100)); }, "0800100018002064"},
        {"sign-in without password has no field 2",
         [] { return hex(makeSignInArgs(QStringLiteral("a"), std::nullopt)); }, "0a0161"},
        {"sign-in with an empty password sends it",
         [] { return hex(makeSignInArgs(QStringLiteral("a"), QString())); }, "0a01611200"},
        {"check token without a token is empty", [] { return hex(makeCheckTokenArgs(std::nullopt)); }, ""},
        {"token for the game player sends client 0",
         [] { return hex(makeRequestTokenArgs(RequestTokenArgs::kLauncher)); }, "0800"},
        {"token for the creation tool sends client 1",
         [] { return hex(makeRequestTokenArgs(RequestTokenArgs::kStudio)); }, "0801"},
        {"manifest for Windows sends platform 0",
         [] { return hex(makeGetDesktopVersionArgs(GetDesktopVersionArgs::kWindows)); }, "0800"},
        {"user info never carries userId",
         [] { return hex(makeChangeUserInfoArgs(QStringLiteral("n"), QStringLiteral("d"))); },
         "12016e1a0164"},
        {"game by id without an id is empty", [] { return hex(makeGetGameByIdArgs(std::nullopt)); }, ""},
        {"game by id", [] { return hex(makeGetGameByIdArgs(QStringLiteral("x"))); }, "0a0178"},
        {"batch delete keeps every id in order",
         [] {
             // A repeated string writes its key once per element: 0a 01 61, then 0a 01 62.
             return hex(makeBatchDeleteGameArgs({QStringLiteral("a"), QStringLiteral("b")}));
         },
         "0a01610a0162"},
        {"grant assets: user, then every item in order",
         [] {
             return hex(
                 makeGrantGameAssetsArgs(QStringLiteral("u"), {QStringLiteral("i1"), QStringLiteral("i2")}));
         },
         "0a01751202693112026932"},
        {"edit: empty lists are absent, maxPlayer is the varint 8 under key b0 81 02",
         [] {
             // The key b0 81 02 decodes to 32944, which is 4118 * 8 + 0: field 4118 as a varint.
             // Fields of the edit left untouched here must add no bytes.
             GameInfoEdit edit;
             edit.id = QStringLiteral("g");
             edit.name = QStringLiteral("n");
             edit.description = QStringLiteral("d");
             edit.maxPlayer = 8;
             return hex(makeUpdateGameInfoArgs(edit));
         },
         "0a016712016e320164b0810208"},
        {"a new draft never carries category",
         [] {
             // Name goes out as field 1 and categoryId as field 3 (key 1a); no key 12 for field 2
             // may appear between them.
             CreateDraftGameArgs args;
             args.set_name("n");
             args.set_categoryid("c");
             return hex(args);
         },
         "0a016e1a0163"},
    };
    for (const EncodingCase& c : cases) {
        EXPECT_EQ(c.encode(), c.expectedHex) << c.what;
    }
}

// Pins field numbers that need a three-byte key. 82 80 02 decodes to 32770, which is 4096 * 8 + 2:
// field 4096, length-delimited.
TEST(GatewaySchema, GameUsesTheHighFieldNumbers) {
    Game game;
    game.set_contenturi("u");
    EXPECT_EQ(hex(game), "8280020175") << "contentUri is field 4096, not 10";

    Game players;
    // The key b1 81 02 is field 4118 again, but with wire type 1, eight bytes in little-endian
    // order. The update request uses the same number with a varint, so the two types must not be
    // swapped.
    players.set_maxplayer(8);
    EXPECT_EQ(hex(players), "b18102"
                            "0000000000002040")
        << "maxPlayer is a double at 4118";

    // guid is field 4112 (key 82 81 02) and emptyGame is field 4119 (key b8 81 02).
    Game rest;
    rest.set_guid("g");
    rest.set_emptygame(true);
    EXPECT_EQ(hex(rest), "82810201"
                         "67"
                         "b8810201");
}

// The factory takes no type from its caller and must fill it in itself. The distinct arguments
// would reveal two strings passed on in the wrong order.
TEST(GatewaySchema, FeedbackAlwaysSaysDesktop) {
    const FeedbackArgs args =
        makeFeedbackArgs(QStringLiteral("e@x"), QStringLiteral("BUG"), QStringLiteral("text"),
                         QStringLiteral("1.0.7.3"), {QStringLiteral("https://i/1.png")});
    // Checks presence apart from the value, since only a field that is set is written to the wire.
    EXPECT_TRUE(args.has_type());
    EXPECT_EQ(args.type(), "DESKTOP");
    EXPECT_EQ(args.email(), "e@x");
    EXPECT_EQ(args.category(), "BUG");
    EXPECT_EQ(args.message(), "text");
    EXPECT_EQ(args.version(), "1.0.7.3");
    ASSERT_EQ(args.screenshots_size(), 1);
    EXPECT_EQ(args.screenshots(0), "https://i/1.png");
}

// The caller gives only the URL; makeMedia() adds the mime type.
TEST(GatewaySchema, LauncherMadeMediaIsJpeg) {
    const Media media = makeMedia(QStringLiteral("https://cdn/x.jpg"));
    EXPECT_EQ(media.mime(), "image/jpeg");
    EXPECT_EQ(media.url(), "https://cdn/x.jpg");
}

TEST(GatewaySchema, MissingReplyFieldsReadAsDefaults) {
    SearchGameByIdReply search;
    // Field 1 holds a nested message of three bytes, whose own field 1 is "g". Field 2 is absent.
    ASSERT_TRUE(search.ParseFromString(fromHex("0a030a0167")));
    EXPECT_EQ(search.game().id(), "g");
    EXPECT_FALSE(search.success()) << "a space without field 2 is still not a success";

    CheckTokenReply check;
    // Zero bytes are a well-formed message with nothing set, so parsing succeeds.
    ASSERT_TRUE(check.ParseFromString(""));
    EXPECT_FALSE(check.valid());

    User user;
    // Holds field 1 "u1" and field 4 "n", but no gender. The getter then gives kMale, so its value
    // alone does not tell an absent gender from one that was sent.
    ASSERT_TRUE(user.ParseFromString(fromHex("0a02753122016e")));
    EXPECT_EQ(user.gender(), kMale);
    EXPECT_EQ(User().id(), "");
}

TEST(GatewaySchema, SignedAndFloatingFieldsDecode) {
    GetDesktopVersionReply::File file;
    // Key 18 is field 3 as a varint; the raw 6 stands for 3 in zig-zag.
    ASSERT_TRUE(file.ParseFromString(fromHex("1806")));
    EXPECT_EQ(file.size(), 3) << "File.size is zig-zag encoded";

    PublishDraftGameReply publish;
    // Odd raw values are negative in zig-zag: 3 becomes -2.
    ASSERT_TRUE(publish.ParseFromString(fromHex("1003")));
    EXPECT_EQ(publish.statuscode(), -2);

    GetTemplateReply templates;
    // Key 11 is field 2 with eight bytes, the little-endian double 12.0. total is a floating-point
    // field although it holds a count.
    ASSERT_TRUE(templates.ParseFromString(fromHex("110000000000002840")));
    EXPECT_EQ(templates.total(), 12.0);
}

TEST(GatewaySchema, UnknownReplyFieldsAreKeptButIgnored) {
    // accessToken "t", then field 99 (varint 5) that this schema does not know.
    SignInReply reply;
    ASSERT_TRUE(reply.ParseFromString(fromHex("0a0174980605")));
    EXPECT_EQ(reply.accesstoken(), "t");
    EXPECT_EQ(reply.userid(), "");
    // Serializing again gives back the unknown field too: key 98 06 is 99 * 8, followed by 5.
    EXPECT_EQ(hex(reply), "0a0174980605");
}

TEST(GatewaySchema, TimestampsReadAsUtcAndUnsetIsTheEpoch) {
    // An unset time has zero seconds and so reads as a valid date, not as an invalid one.
    EXPECT_EQ(toDateTime(Game().createdtime()), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    google::protobuf::Timestamp stamp;
    stamp.set_seconds(1'700'000'000);
    // QDateTime holds milliseconds, so 123'456'789 ns leaves 123 ms.
    stamp.set_nanos(123'456'789);
    const QDateTime time = toDateTime(stamp);
    EXPECT_EQ(time.timeSpec(), Qt::UTC);
    EXPECT_EQ(time.toMSecsSinceEpoch(), 1'700'000'000'123);

    // Outside the years 1 to 9999; the first would wrap round to 384 ms after the epoch.
    for (const qint64 seconds :
         {qint64{18'446'744'073'709'552}, qint64{-62'135'596'801}, std::numeric_limits<qint64>::max()}) {
        // The second value lies one second before year 1; the largest qint64 would overflow when
        // turned into milliseconds.
        stamp.set_seconds(seconds);
        stamp.set_nanos(0);
        EXPECT_FALSE(toDateTime(stamp).isValid()) << seconds;
    }
}

// The full names carry no package prefix, and gRPC builds the call path from them, so adding a
// package would change every path.
TEST(GatewaySchema, NamesAreTheServicesOwn) {
    EXPECT_EQ(GetDesktopVersionReply::BitsVersionInfo::descriptor()->full_name(),
              "GetDesktopVersionReply.BitsVersionInfo");
    EXPECT_EQ(GetDesktopVersionReply::File::descriptor()->full_name(), "GetDesktopVersionReply.File");
    EXPECT_EQ(Game::descriptor()->full_name(), "Game");
    EXPECT_EQ(google::protobuf::Timestamp::descriptor()->full_name(), "google.protobuf.Timestamp");

    const google::protobuf::ServiceDescriptor* service =
        Game::descriptor()->file()->FindServiceByName("Gateway");
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->full_name(), "Gateway");
    ASSERT_EQ(service->method_count(), 28);
    for (int i = 0; i < service->method_count(); ++i) {
        const google::protobuf::MethodDescriptor* method = service->method(i);
        // GetTemplates is the one method whose messages drop the plural: GetTemplateArgs and
        // GetTemplateReply.
        const std::string stem = method->name() == "GetTemplates" ? "GetTemplate" : method->name();
        EXPECT_EQ(method->input_type()->full_name(), stem + "Args");
        EXPECT_EQ(method->output_type()->full_name(), stem + "Reply");
        EXPECT_FALSE(method->client_streaming() || method->server_streaming()) << method->name();
    }
}

} // namespace
