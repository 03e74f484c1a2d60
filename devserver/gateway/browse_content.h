#pragma once

#include "app/kestrane/proto/gateway.pb.h"
#include "devserver/gateway/scenario.h"

#include <optional>
#include <string>
#include <vector>

namespace devserver::gateway {

// "${media}" in the text replaced by the origin that serves the development pictures.
std::string withMediaOrigin(std::string text, const std::string& mediaOrigin);

// What the development gateway lets the launcher browse: published spaces (the explore list
// and their details), drafts, creators' profiles and templates, each in protobuf's JSON form.
// Answers depend on the request, so a card opens the space it shows.
class BrowseContent {
public:
    // A document {"games": [...], "profiles": [...], "templates": [...]} (every list optional).
    // Throws std::invalid_argument naming the entry that is not a Game, User or Template.
    static BrowseContent parse(const std::string& json, const std::string& mediaOrigin);
    static BrowseContent load(const std::string& path, const std::string& mediaOrigin);

    // ExploreGames and GetTemplates page through the lists; SearchGameById, GetGameByUuid
    // (drafts), GetProfile and GetUser look up one entry. None for other methods or unknown
    // ids, which the scenario then answers.
    std::optional<Response> answer(const std::string& method, const std::string& requestBytes) const;

    const std::vector<Game>& games() const { return games_; }
    const std::vector<User>& profiles() const { return profiles_; }
    const std::vector<Template>& templates() const { return templates_; }

private:
    std::vector<Game> games_;
    std::vector<User> profiles_;
    std::vector<Template> templates_;
};

} // namespace devserver::gateway
