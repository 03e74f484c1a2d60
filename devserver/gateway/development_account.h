#pragma once

#include "devserver/gateway/scenario.h"

#include <optional>
#include <string>

namespace devserver::gateway {

// The one account of the development gateway. SignIn accepts exactly its e-mail (any case) and
// password and answers its user id and token; anything else is refused with the service's
// code "1023". CheckToken accepts only that token. Other methods follow the scenario.
struct DevelopmentAccount {
    std::string email = "developer@localhost";
    std::string password = "zorvan-dev-password";
    std::string userId = "dev-user";
    std::string accessToken = "dev-session-token";

    // The answer for a call of this method with these request bytes, or none to leave it to
    // the scenario.
    std::optional<Response> answer(const std::string& method, const std::string& requestBytes) const;
};

} // namespace devserver::gateway
