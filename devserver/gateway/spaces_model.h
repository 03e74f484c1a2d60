#pragma once

#include "app/kestrane/proto/gateway.pb.h"
#include "devserver/gateway/scenario.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace devserver::gateway {

// The development user's spaces kept in memory, so that what the launcher creates, edits,
// publishes and deletes is what it lists afterwards. A space is the set of versions (Game
// records) that share one id; each version has its own status.
//
// It answers GetGames (for its owner), GetGameById and GetGameByUuid (for spaces it knows or
// knew), CreateDraftGame, UpdateGameInfo, PublishDraftGame, DeprecatePublishGame,
// BackupToDraftGame, DeleteDraftGame, DeleteGame, BatchDeleteGame and RefreshGuid; every
// other call is left to the scenario. Safe to use from any thread.
class SpacesModel {
public:
    using Clock = std::function<google::protobuf::Timestamp()>;

    explicit SpacesModel(std::string ownerId = "dev-user", Clock clock = {});

    // Adds the versions of a seed document: a GetGamesReply in protobuf's JSON form
    // ({"values": [Game, ...]}); records with the same id are versions of one space. Throws
    // std::invalid_argument when the document cannot be used.
    void applySeed(const std::string& json);
    void loadSeed(const std::string& path);

    // The answer for a call of this method with these request bytes, or none to leave it to
    // the scenario.
    std::optional<Response> answer(const std::string& method, const std::string& requestBytes);

    // The versions of one space, earliest first; empty for an unknown space.
    std::vector<Game> versions(const std::string& id) const;
    // The ids of the spaces, newest first (the order GetGames lists them).
    std::vector<std::string> spaceIds() const;

private:
    struct Space {
        std::vector<Game> versions;
    };

    Response getGames(const std::string& request);
    Response getGameById(const std::string& request);
    std::optional<Response> getGameByUuid(const std::string& request);
    Response createDraft(const std::string& request);
    Response updateInfo(const std::string& request);
    Response publish(const std::string& request);
    Response deprecate(const std::string& request);
    Response backup(const std::string& request);
    Response deleteDraft(const std::string& request);
    Response deleteSpace(const std::string& request);
    Response batchDelete(const std::string& request);
    Response refreshGuid(const std::string& request);

    Space* find(const std::string& id);
    std::string newGuid();

    mutable std::mutex mutex_;
    std::string ownerId_;
    Clock clock_;
    std::map<std::string, Space> spaces_;
    // Ids in the order the spaces were added.
    std::vector<std::string> order_;
    // Ids of spaces deleted here: asking for them finds nothing instead of the scenario's reply.
    std::set<std::string> gone_;
    int nextId_ = 1;
    int nextGuid_ = 1;
};

} // namespace devserver::gateway
