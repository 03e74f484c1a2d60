/*
 * Keeps spaces in memory and runs gateway calls against them, so a change made by one call shows
 * in the next. answer takes the mutex and picks a handler by method name; the handler decodes the
 * request, works on spaces_ and returns an encoded reply. Handlers, find and newGuid count on that
 * lock and must not take it again, since std::mutex is not recursive. Deleting a space moves its
 * id to gone_ but leaves it in order_, so code that walks order_ has to skip ids that spaces_ no
 * longer holds.
 */
#include "devserver/gateway/spaces_model.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/time_util.h>
#include <sstream>
#include <stdexcept>

namespace devserver::gateway {

namespace {

using google::protobuf::util::TimeUtil;

google::protobuf::Timestamp systemNow() { return TimeUtil::GetCurrentTime(); }

// Compares creation times only; with std::stable_sort, versions created at the same moment keep
// the order in which they were added.
bool earlier(const Game& a, const Game& b) { return a.createdtime() < b.createdtime(); }

// A space is empty while its first version is a draft without scenes.
bool isEmpty(const std::vector<Game>& versions) {
    return versions.empty() || (versions.front().status() == "DRAFT" && versions.front().scenes().empty());
}

template <class Args>
Args parsed(const std::string& bytes) {
    Args args;
    args.ParseFromString(bytes);
    return args;
}

// A refusal is an ordinary reply: the gRPC status stays OK and the reason travels in the message's
// own code and message fields, so Reply must have both.
template <class Reply>
Response refused(const std::string& code, const std::string& message) {
    Reply failed;
    failed.set_code(code);
    failed.set_message(message);
    return reply(failed);
}

// Replaces the whole list; an empty urls leaves media empty.
void setMedia(google::protobuf::RepeatedPtrField<Media>& media,
              const google::protobuf::RepeatedPtrField<std::string>& urls) {
    media.Clear();
    for (const std::string& url : urls) {
        Media* entry = media.Add();
        entry->set_mime("image/png");
        entry->set_url(url);
    }
}

// Finds the first version with this status, or end(). The iterator points into the given vector,
// so adding or erasing versions can invalidate it.
std::vector<Game>::iterator withStatus(std::vector<Game>& versions, const std::string& status) {
    return std::find_if(versions.begin(), versions.end(),
                        [&status](const Game& game) { return game.status() == status; });
}

} // namespace

// An empty clock is replaced by systemNow, so clock_ can be called without a check. Passing a
// clock lets the caller decide the recorded times.
SpacesModel::SpacesModel(std::string ownerId, Clock clock)
    : ownerId_(std::move(ownerId)), clock_(clock ? std::move(clock) : Clock(systemNow)) {}

void SpacesModel::applySeed(const std::string& json) {
    GetGamesReply seed;
    // Parsed before the lock is taken and before any space is touched, so malformed text changes
    // nothing.
    const auto status = google::protobuf::util::JsonStringToMessage(json, &seed);
    if (!status.ok()) {
        throw std::invalid_argument("spaces seed is not a list of games: " + status.ToString());
    }
    const std::lock_guard lock(mutex_);
    for (Game& game : *seed.mutable_values()) {
        if (game.id().empty()) {
            throw std::invalid_argument("spaces seed: a game without id");
        }
        if (game.ownerid().empty()) {
            game.set_ownerid(ownerId_);
        }
        // try_emplace leaves an existing space as it is. Two records with id "a" therefore give
        // one entry in order_ and one space with two versions.
        auto [entry, added] = spaces_.try_emplace(game.id());
        if (added) {
            order_.push_back(game.id());
        }
        entry->second.versions.push_back(game);
        // Keeps the earliest version at the front, which getGames, isEmpty and updateInfo read as
        // the first version.
        std::stable_sort(entry->second.versions.begin(), entry->second.versions.end(), earlier);
    }
}

void SpacesModel::loadSeed(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw std::invalid_argument("cannot read the spaces seed " + path);
    }
    std::stringstream content;
    content << file.rdbuf();
    applySeed(content.str());
}

std::optional<Response> SpacesModel::answer(const std::string& method, const std::string& request) {
    const std::lock_guard lock(mutex_);
    if (method == "GetGames") {
        // A list asked for another user is left to the scenario.
        if (parsed<GetGamesArgs>(request).userid() != ownerId_) {
            return std::nullopt;
        }
        return getGames(request);
    }
    if (method == "GetGameById") {
        const std::string id = parsed<GetGameByIdArgs>(request).gameid();
        // A deleted id is still answered here, with no versions; only an id that was never known
        // goes to the scenario.
        if (find(id) == nullptr && !gone_.contains(id)) {
            return std::nullopt;
        }
        return getGameById(request);
    }
    if (method == "GetGameByUuid") {
        return getGameByUuid(request);
    }
    using Operation = Response (SpacesModel::*)(const std::string&);
    // Built once, on first use. A new operation needs a handler with this signature and a row
    // here. Unlike the lookups above, these methods are answered even for an unknown id, with a
    // reply that reports the refusal.
    static const std::map<std::string, Operation> operations = {
        {"CreateDraftGame", &SpacesModel::createDraft}, {"UpdateGameInfo", &SpacesModel::updateInfo},
        {"PublishDraftGame", &SpacesModel::publish},    {"DeprecatePublishGame", &SpacesModel::deprecate},
        {"BackupToDraftGame", &SpacesModel::backup},    {"DeleteDraftGame", &SpacesModel::deleteDraft},
        {"DeleteGame", &SpacesModel::deleteSpace},      {"BatchDeleteGame", &SpacesModel::batchDelete},
        {"RefreshGuid", &SpacesModel::refreshGuid},
    };
    const auto operation = operations.find(method);
    if (operation == operations.end()) {
        return std::nullopt;
    }
    // The parentheses are needed because a call binds tighter than ->*, while operation->second is
    // already resolved first.
    return (this->*operation->second)(request);
}

std::vector<Game> SpacesModel::versions(const std::string& id) const {
    const std::lock_guard lock(mutex_);
    const auto space = spaces_.find(id);
    return space == spaces_.end() ? std::vector<Game>() : space->second.versions;
}

std::vector<std::string> SpacesModel::spaceIds() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (auto id = order_.rbegin(); id != order_.rend(); ++id) {
        if (spaces_.contains(*id)) {
            ids.push_back(*id);
        }
    }
    return ids;
}

// The pointer stays valid while other spaces come and go, because std::map does not move its
// elements; erasing this space ends its life.
SpacesModel::Space* SpacesModel::find(const std::string& id) {
    const auto space = spaces_.find(id);
    return space == spaces_.end() ? nullptr : &space->second;
}

// The counter only goes up, so a generated key is not handed out twice: "share-key-dev-1", then
// "share-key-dev-2". Call it with mutex_ held.
std::string SpacesModel::newGuid() { return "share-key-dev-" + std::to_string(nextGuid_++); }

// One record per space, newest space first: its first version, marked empty or not.
Response SpacesModel::getGames(const std::string&) {
    GetGamesReply listed;
    for (auto id = order_.rbegin(); id != order_.rend(); ++id) {
        const Space* space = find(*id);
        if (space == nullptr || space->versions.empty()) {
            continue;
        }
        Game* shown = listed.add_values();
        *shown = space->versions.front();
        // Set on the copy in the reply, so the stored version is not altered. A lone DRAFT without
        // scenes is marked empty; once its status is PUBLISHED it no longer is.
        shown->set_emptygame(isEmpty(space->versions));
    }
    return reply(listed);
}

// Success is reported even without a space: answer lets only known or deleted ids through, so an
// empty list here means the space was deleted.
Response SpacesModel::getGameById(const std::string& request) {
    GetGameByIdReply found;
    found.set_success(true);
    if (const Space* space = find(parsed<GetGameByIdArgs>(request).gameid())) {
        for (const Game& version : space->versions) {
            *found.add_values() = version;
        }
    }
    return reply(found);
}

std::optional<Response> SpacesModel::getGameByUuid(const std::string& request) {
    const std::string uuid = parsed<GetGameByUuidArgs>(request).uuid();
    for (const auto& [id, space] : spaces_) {
        for (const Game& version : space.versions) {
            // Versions may have no guid, so an empty uuid must match nothing; otherwise it would
            // find the first of those.
            if (!uuid.empty() && version.guid() == uuid) {
                GetGameByUuidReply found;
                found.set_success(true);
                *found.mutable_value() = version;
                return reply(found);
            }
        }
    }
    return std::nullopt;
}

Response SpacesModel::createDraft(const std::string& request) {
    const auto args = parsed<CreateDraftGameArgs>(request);
    if (args.name().empty()) {
        return refused<CreateDraftGameReply>("400", "a space needs a name");
    }
    std::string id;
    // Steps over ids taken by a seed: if "space-1" was seeded, the first space created is
    // "space-2". Deleted ids are skipped too, because order_ still holds them and a reused one
    // would be listed twice.
    do {
        id = "space-" + std::to_string(nextId_++);
    } while (spaces_.contains(id) || gone_.contains(id));
    Game draft;
    draft.set_id(id);
    draft.set_name(args.name());
    draft.set_status("DRAFT");
    draft.set_categoryslug(args.categoryid());
    draft.set_ownerid(ownerId_);
    draft.set_ownertype("USER");
    draft.set_guid(newGuid());
    draft.set_maxplayer(8);
    *draft.mutable_createdtime() = clock_();
    *draft.mutable_updatedtime() = draft.createdtime();
    // The id goes into both containers: spaces_ makes the space findable, order_ makes it appear
    // in lists.
    spaces_[id].versions.push_back(draft);
    order_.push_back(id);
    CreateDraftGameReply created;
    created.set_succeed(true);
    created.set_gameid(id);
    return reply(created);
}

// The draft takes the new values; a space without a draft has its first version edited.
Response SpacesModel::updateInfo(const std::string& request) {
    const auto args = parsed<UpdateGameInfoArgs>(request);
    Space* space = find(args.id());
    if (space == nullptr || space->versions.empty()) {
        return refused<UpdateGameInfoReply>("404", "no such space");
    }
    auto target = withStatus(space->versions, "DRAFT");
    // A reference into the stored vector, so the setters below edit the space itself. No version
    // is added or removed while it is in use.
    Game& game = target != space->versions.end() ? *target : space->versions.front();
    // These three fields record whether they were sent, so one left out keeps its old value.
    if (args.has_name()) {
        game.set_name(args.name());
    }
    if (args.has_description()) {
        game.set_description(args.description());
    }
    if (args.has_maxplayer()) {
        game.set_maxplayer(args.maxplayer());
    }
    // Repeated fields cannot show whether they were sent. The lists and the tags are therefore
    // replaced on each update, and a request without them clears them.
    setMedia(*game.mutable_defaultfeatured(), args.defaulturl());
    setMedia(*game.mutable_featured(), args.desktopurl());
    setMedia(*game.mutable_mobilefeatured(), args.mobileurl());
    *game.mutable_tag() = args.tag();
    *game.mutable_updatedtime() = clock_();
    UpdateGameInfoReply updated;
    updated.set_succeed(true);
    return reply(updated);
}

// The draft becomes the published version, replacing the versions before it.
Response SpacesModel::publish(const std::string& request) {
    Space* space = find(parsed<PublishDraftGameArgs>(request).gameid());
    if (space == nullptr) {
        return refused<PublishDraftGameReply>("404", "no such space");
    }
    const auto draft = withStatus(space->versions, "DRAFT");
    if (draft == space->versions.end()) {
        return refused<PublishDraftGameReply>("409", "the space has no draft");
    }
    // A copy, because draft points into the vector that is overwritten below. The creation time
    // and the guid carry over from the draft.
    Game published = *draft;
    published.set_status("PUBLISHED");
    *published.mutable_updatedtime() = clock_();
    // One version remains: a space with an older PUBLISHED version and a DRAFT ends up with just
    // the former draft.
    space->versions = {published};
    PublishDraftGameReply done;
    done.set_succeed(true);
    done.set_statuscode(200);
    return reply(done);
}

Response SpacesModel::deprecate(const std::string& request) {
    Space* space = find(parsed<DeprecatePublishGameArgs>(request).gameid());
    // The empty iterator only fills the case without a space; the test below checks space first
    // and so does not compare it.
    const auto published =
        space == nullptr ? std::vector<Game>::iterator() : withStatus(space->versions, "PUBLISHED");
    if (space == nullptr || published == space->versions.end()) {
        return refused<DeprecatePublishGameReply>("409", "the space has no published version");
    }
    // Changed in place and not removed, so the version is still listed and backup can later make a
    // draft from it.
    published->set_status("DEPRECATED");
    *published->mutable_updatedtime() = clock_();
    DeprecatePublishGameReply done;
    done.set_succeed(true);
    return reply(done);
}

// A new draft copied from the first version that is not a draft, replacing any draft.
Response SpacesModel::backup(const std::string& request) {
    Space* space = find(parsed<BackupToDraftGameArgs>(request).gameid());
    if (space == nullptr) {
        return refused<BackupToDraftGameReply>("404", "no such space");
    }
    const auto source = std::find_if(space->versions.begin(), space->versions.end(),
                                     [](const Game& game) { return game.status() != "DRAFT"; });
    if (source == space->versions.end()) {
        return refused<BackupToDraftGameReply>("409", "nothing to back up");
    }
    // Copied before the old drafts are erased, since erasing shifts the elements and source would
    // no longer be valid. The copy keeps the guid of its source.
    Game draft = *source;
    draft.set_status("DRAFT");
    draft.set_rejectedreason("");
    *draft.mutable_createdtime() = clock_();
    *draft.mutable_updatedtime() = draft.createdtime();
    std::erase_if(space->versions, [](const Game& game) { return game.status() == "DRAFT"; });
    space->versions.push_back(draft);
    // The new draft usually belongs at the end already, but a seed may hold creation times later
    // than the clock's, and then it has to move forward.
    std::stable_sort(space->versions.begin(), space->versions.end(), earlier);
    BackupToDraftGameReply done;
    done.set_success(true);
    return reply(done);
}

Response SpacesModel::deleteDraft(const std::string& request) {
    const std::string id = parsed<DeleteDraftGameArgs>(request).id();
    Space* space = find(id);
    if (space == nullptr || withStatus(space->versions, "DRAFT") == space->versions.end()) {
        return refused<DeleteDraftGameReply>("404", "the space has no draft");
    }
    std::erase_if(space->versions, [](const Game& game) { return game.status() == "DRAFT"; });
    // A space that still has another version lives on. One that was only a draft disappears
    // entirely, and its id is remembered so that getGameById answers with an empty list.
    if (space->versions.empty()) {
        spaces_.erase(id);
        gone_.insert(id);
    }
    DeleteDraftGameReply done;
    done.set_succeed(true);
    return reply(done);
}

Response SpacesModel::deleteSpace(const std::string& request) {
    const std::string id = parsed<DeleteGameArgs>(request).id();
    // The number of erased entries doubles as the existence check: 0 means the id was unknown or
    // already deleted.
    if (spaces_.erase(id) == 0) {
        return refused<DeleteGameReply>("404", "no such space");
    }
    gone_.insert(id);
    DeleteGameReply done;
    done.set_succeed(true);
    return reply(done);
}

// All or nothing: one unknown id deletes none.
Response SpacesModel::batchDelete(const std::string& request) {
    const auto args = parsed<BatchDeleteGameArgs>(request);
    BatchDeleteGameReply done;
    // Checked in full before the first deletion, which is what lets one unknown id stop the whole
    // batch.
    const bool allKnown = std::all_of(args.gameids().begin(), args.gameids().end(),
                                      [this](const std::string& id) { return spaces_.contains(id); });
    // all_of is true for an empty list, so that case needs its own test. The untouched reply
    // leaves success at false. An id named twice does no harm: the second erase and insert change
    // nothing.
    if (!allKnown || args.gameids().empty()) {
        return reply(done);
    }
    for (const std::string& id : args.gameids()) {
        spaces_.erase(id);
        gone_.insert(id);
    }
    done.set_success(true);
    return reply(done);
}

Response SpacesModel::refreshGuid(const std::string& request) {
    Space* space = find(parsed<RefreshGuidArgs>(request).gameid());
    RefreshGuidReply done;
    if (space == nullptr) {
        done.set_code("404");
        done.set_message("no such space");
        return reply(done);
    }
    // Versions of a space share one key, so a single new guid goes to each of them. From then on
    // getGameByUuid no longer finds the space by its previous key.
    const std::string guid = newGuid();
    for (Game& version : space->versions) {
        version.set_guid(guid);
    }
    done.set_success(true);
    done.set_guid(guid);
    return reply(done);
}

} // namespace devserver::gateway
