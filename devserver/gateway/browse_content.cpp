/*
 * Loads a JSON document into protobuf messages once and then answers browse calls from memory.
 * load reads the file, parse substitutes the media origin and has listOf convert each list, and
 * answer picks the branch for a method, decodes its arguments and copies the matching entries into
 * a reply. answer changes nothing in the object, and it yields none when it has no entry to offer,
 * so its caller can fall back.
 */
#include "devserver/gateway/browse_content.h"

#include <algorithm>
#include <fstream>
#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace devserver::gateway {

namespace {

using nlohmann::json;

// Each entry goes back to text and through protobuf's own JSON parser, which by default rejects
// unknown fields and wrong types. The index in the error counts from 0, so a bad second game is
// reported as games[1].
template <class Message>
std::vector<Message> listOf(const json& document, const char* key) {
    std::vector<Message> values;
    if (!document.contains(key)) {
        return values;
    }
    const json& list = document.at(key);
    if (!list.is_array()) {
        throw std::invalid_argument(std::string("browse content: \"") + key + "\" must be a list");
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        Message message;
        const auto parsed = google::protobuf::util::JsonStringToMessage(list[i].dump(), &message);
        if (!parsed.ok()) {
            throw std::invalid_argument(std::string("browse content: ") + key + "[" + std::to_string(i) +
                                        "]: " + parsed.ToString());
        }
        values.push_back(std::move(message));
    }
    return values;
}

// The slice [start, start + count) of the list, clamped to it.
template <class Message, class Add>
void page(const std::vector<const Message*>& all, int start, int count, Add add) {
    // With 10 entries, start 8 and count 5 give first = 8 and last = 10, so two are added. A start
    // past the end or a negative count gives an empty page, and a negative start counts as 0.
    const auto size = static_cast<int>(all.size());
    const int first = std::clamp(start, 0, size);
    const int last = std::clamp(first + std::max(count, 0), first, size);
    for (int i = first; i < last; ++i) {
        *add() = *all[static_cast<std::size_t>(i)];
    }
}

template <class Args>
Args decode(const std::string& bytes) {
    Args args;
    args.ParseFromString(bytes);
    return args;
}

} // namespace

std::string withMediaOrigin(std::string text, const std::string& mediaOrigin) {
    static const std::string placeholder = "${media}";
    // The search resumes behind the inserted origin, so an origin that itself contains the
    // placeholder is not expanded again and the loop ends.
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + mediaOrigin.size())) {
        text.replace(at, placeholder.size(), mediaOrigin);
    }
    return text;
}

BrowseContent BrowseContent::parse(const std::string& text, const std::string& mediaOrigin) {
    json document;
    try {
        document = json::parse(withMediaOrigin(text, mediaOrigin));
    } catch (const json::parse_error& error) {
        throw std::invalid_argument(std::string("browse content is not JSON: ") + error.what());
    }
    // Without this check an array or a number would pass as content with three empty lists, since
    // contains is false for anything but an object.
    if (!document.is_object()) {
        throw std::invalid_argument("browse content must be a JSON object");
    }
    BrowseContent content;
    content.games_ = listOf<Game>(document, "games");
    content.profiles_ = listOf<User>(document, "profiles");
    content.templates_ = listOf<Template>(document, "templates");
    return content;
}

BrowseContent BrowseContent::load(const std::string& path, const std::string& mediaOrigin) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::invalid_argument("cannot read the browse content " + path);
    }
    std::ostringstream text;
    // An empty file yields empty text, which parse rejects as not being JSON.
    text << in.rdbuf();
    return parse(text.str(), mediaOrigin);
}

std::optional<Response> BrowseContent::answer(const std::string& method,
                                              const std::string& requestBytes) const {
    // The first entry with the id and the wanted draft state wins, so a draft and a published game
    // may share an id. A status other than DRAFT counts as not a draft here, whereas ExploreGames
    // lists only PUBLISHED.
    const auto findGame = [this](const std::string& id, bool draft) -> const Game* {
        for (const Game& game : games_) {
            if (game.id() == id && (game.status() == "DRAFT") == draft) {
                return &game;
            }
        }
        return nullptr;
    };
    const auto findProfile = [this](const std::string& id) -> const User* {
        for (const User& user : profiles_) {
            if (user.id() == id) {
                return &user;
            }
        }
        return nullptr;
    };
    // An empty game list leaves the call to the caller's fallback; games of which none is
    // published give an empty page instead.
    if (method == "ExploreGames" && !games_.empty()) {
        const auto args = decode<ExploreGamesArgs>(requestBytes);
        std::vector<const Game*> published;
        for (const Game& game : games_) {
            if (game.status() == "PUBLISHED") {
                published.push_back(&game);
            }
        }
        ExploreGamesReply explored;
        page(published, args.start(), args.count(), [&] { return explored.add_values(); });
        return reply(explored);
    }
    if (method == "GetTemplates" && !templates_.empty()) {
        const auto args = decode<GetTemplateArgs>(requestBytes);
        std::vector<const Template*> all;
        for (const Template& entry : templates_) {
            all.push_back(&entry);
        }
        GetTemplateReply found;
        page(all, args.start(), args.count(), [&] { return found.add_values(); });
        // The size of the whole list, not of this page.
        found.set_total(static_cast<double>(templates_.size()));
        return reply(found);
    }
    if (method == "SearchGameById") {
        if (const Game* game = findGame(decode<SearchGameByIdArgs>(requestBytes).gameid(), false)) {
            SearchGameByIdReply found;
            found.set_success(true);
            *found.mutable_game() = *game;
            return reply(found);
        }
    }
    if (method == "GetGameByUuid") {
        if (const Game* game = findGame(decode<GetGameByUuidArgs>(requestBytes).uuid(), true)) {
            GetGameByUuidReply found;
            found.set_success(true);
            *found.mutable_value() = *game;
            return reply(found);
        }
    }
    if (method == "GetProfile") {
        if (const User* user = findProfile(decode<GetProfileArgs>(requestBytes).id())) {
            GetProfileReply found;
            found.set_success(true);
            *found.mutable_user() = *user;
            return reply(found);
        }
    }
    if (method == "GetUser") {
        if (const User* user = findProfile(decode<GetUserArgs>(requestBytes).userid())) {
            GetUserReply found;
            *found.mutable_value() = *user;
            return reply(found);
        }
    }
    // Also reached when a lookup above found nothing.
    return std::nullopt;
}

} // namespace devserver::gateway
