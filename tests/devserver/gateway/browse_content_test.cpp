/*
 * Loads the committed browsing data, asks it questions as serialized protobuf requests and decodes
 * the serialized replies. An answer comes back only for a method and entry the content knows;
 * otherwise the result is empty and the scenario has to answer. Picture addresses are completed
 * with a media origin while loading, so the tests pass one in and look for it in the results. The
 * last tests feed in small texts of their own to check errors and placeholder replacement.
 */
#include "devserver/gateway/browse_content.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

using devserver::gateway::BrowseContent;

// Without a trailing slash, because the data brings the slash after its placeholder.
const std::string kOrigin = "http://127.0.0.1:4321";

// ZORVAN_SOURCE_DIR must be set to the source folder, since a std::string cannot be built from the
// null that getenv returns otherwise.
BrowseContent committed() {
    return BrowseContent::load(
        std::string(std::getenv("ZORVAN_SOURCE_DIR")) + "/devserver/gateway/scenarios/browse.json", kOrigin);
}

// A missing answer is reported as a failure but still yields a default reply, so the caller goes
// on with empty fields instead of reading an empty optional.
template <class Reply>
Reply decoded(const std::optional<devserver::gateway::Response>& response) {
    Reply reply;
    EXPECT_TRUE(response.has_value());
    if (response) {
        EXPECT_EQ(response->code, grpc::StatusCode::OK);
        reply.ParseFromString(response->replyBytes);
    }
    return reply;
}

template <class Args>
std::string bytesOf(const Args& args) {
    return args.SerializeAsString();
}

TEST(BrowseContentTest, PicturesPointAtTheMediaOrigin) {
    const BrowseContent content = committed();
    // A lower bound keeps the loops below from passing on an empty list.
    ASSERT_GE(content.games().size(), 9u);
    for (const Game& game : content.games()) {
        // Finding the prefix with rfind from position 0 looks at the beginning alone, so this
        // means "starts with".
        EXPECT_EQ(game.mainimage().rfind(kOrigin + "/", 0), 0u) << game.id();
        for (const Media& media : game.defaultfeatured()) {
            EXPECT_EQ(media.url().rfind(kOrigin + "/", 0), 0u) << game.id();
        }
    }
    for (const User& user : content.profiles()) {
        EXPECT_EQ(user.avatar().rfind(kOrigin + "/", 0), 0u) << user.id();
    }
    for (const Template& entry : content.templates()) {
        EXPECT_EQ(entry.mainimage().rfind(kOrigin + "/", 0), 0u) << entry.id();
    }
}

TEST(BrowseContentTest, ExploreAndTemplatesArePagedAndDraftsLeftOut) {
    const BrowseContent content = committed();
    ExploreGamesArgs all;
    all.set_start(0);
    all.set_count(100);
    const auto everything = decoded<ExploreGamesReply>(content.answer("ExploreGames", bytesOf(all)));
    ASSERT_GT(everything.values_size(), 4);
    for (const Game& game : everything.values()) {
        EXPECT_EQ(game.status(), "PUBLISHED");
    }
    ExploreGamesArgs middle;
    // The start is a zero-based offset into the published games, so 2 and 2 give the third and
    // fourth entries of the full list.
    middle.set_start(2);
    middle.set_count(2);
    const auto slice = decoded<ExploreGamesReply>(content.answer("ExploreGames", bytesOf(middle)));
    ASSERT_EQ(slice.values_size(), 2);
    EXPECT_EQ(slice.values(0).id(), everything.values(2).id());
    ExploreGamesArgs beyond;
    beyond.set_start(1000);
    beyond.set_count(8);
    // Starting past the end is a successful, empty page rather than an error; decoded() checks the
    // status.
    EXPECT_EQ(decoded<ExploreGamesReply>(content.answer("ExploreGames", bytesOf(beyond))).values_size(), 0);

    GetTemplateArgs templates;
    templates.set_start(1);
    templates.set_count(2);
    const auto page = decoded<GetTemplateReply>(content.answer("GetTemplates", bytesOf(templates)));
    EXPECT_EQ(page.values_size(), 2);
    // The total counts all templates and not the two on this page, so a client can tell how many
    // pages follow. The cast matches the reply's floating-point field.
    EXPECT_EQ(page.total(), static_cast<double>(content.templates().size()));
}

TEST(BrowseContentTest, LookupsAnswerTheRequestedEntryAndLeaveUnknownOnesToTheScenario) {
    const BrowseContent content = committed();
    SearchGameByIdArgs search;
    search.set_gameid("neon-racer");
    const auto found = decoded<SearchGameByIdReply>(content.answer("SearchGameById", bytesOf(search)));
    EXPECT_TRUE(found.success());
    EXPECT_EQ(found.game().name(), "Neon Racer");
    // A draft is no published space, and an unknown id is the scenario's.
    search.set_gameid("draft-art");
    EXPECT_FALSE(content.answer("SearchGameById", bytesOf(search)).has_value());
    search.set_gameid("no-such-space");
    EXPECT_FALSE(content.answer("SearchGameById", bytesOf(search)).has_value());

    GetGameByUuidArgs draft;
    draft.set_uuid("draft-art");
    // The draft that the search just left out is found by its uuid, so an unpublished game can
    // still be opened directly.
    const auto byUuid = decoded<GetGameByUuidReply>(content.answer("GetGameByUuid", bytesOf(draft)));
    EXPECT_EQ(byUuid.value().status(), "DRAFT");
    EXPECT_GE(byUuid.value().defaultfeatured_size(), 1);

    GetProfileArgs profile;
    profile.set_id("creator-ada");
    const auto ada = decoded<GetProfileReply>(content.answer("GetProfile", bytesOf(profile)));
    EXPECT_TRUE(ada.success());
    EXPECT_EQ(ada.user().avatar(), kOrigin + "/avatar-ada.png");
    profile.set_id("someone-unknown");
    EXPECT_FALSE(content.answer("GetProfile", bytesOf(profile)).has_value());
    // A method this content does not handle gives the same empty result as an unknown id.
    EXPECT_FALSE(content.answer("SignIn", "").has_value());
}

TEST(BrowseContentTest, AnEntryOfTheWrongShapeIsNamed) {
    try {
        // The first entry is valid and the second has text where a number belongs, so the message
        // must point at index 1, counted from zero.
        BrowseContent::parse(R"({"games": [{"id": "a"}, {"id": "b", "viewCount": "many"}]})", kOrigin);
        FAIL() << "accepted a view count that is no number";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("games[1]"), std::string::npos) << error.what();
    }
    // The top level has to be an object; a bare list is refused with the same exception type.
    EXPECT_THROW(BrowseContent::parse("[]", kOrigin), std::invalid_argument);
}

TEST(BrowseContentTest, EveryPlaceholderIsReplaced) {
    EXPECT_EQ(devserver::gateway::withMediaOrigin("${media}/a.png ${media}/b.png", "http://h:1"),
              "http://h:1/a.png http://h:1/b.png");
    // An origin holding the placeholder itself does not loop.
    EXPECT_EQ(devserver::gateway::withMediaOrigin("${media}/x", "${media}"), "${media}/x");
}

} // namespace
