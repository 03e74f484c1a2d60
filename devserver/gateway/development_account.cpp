/*
 * Decodes SignIn and CheckToken requests and compares them with the struct's own fields. No
 * session is kept: CheckToken accepts the fixed token even if no SignIn came before.
 */
#include "devserver/gateway/development_account.h"

#include "app/kestrane/proto/gateway.pb.h"

#include <algorithm>
#include <cctype>

namespace devserver::gateway {

namespace {

// The lambda takes unsigned char because tolower is undefined for negative values other than EOF.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

std::optional<Response> DevelopmentAccount::answer(const std::string& method,
                                                   const std::string& requestBytes) const {
    if (method == "SignIn") {
        SignInArgs args;
        args.ParseFromString(requestBytes);
        if (lower(args.email()) != lower(email) || args.password() != password) {
            return failure(grpc::StatusCode::UNAUTHENTICATED, "1023");
        }
        SignInReply signedIn;
        signedIn.set_accesstoken(accessToken);
        signedIn.set_userid(userId);
        return reply(signedIn);
    }
    if (method == "CheckToken") {
        CheckTokenArgs args;
        args.ParseFromString(requestBytes);
        CheckTokenReply checked;
        // A wrong or missing token is a normal reply with valid false, not a gRPC error.
        checked.set_valid(args.has_accesstoken() && args.accesstoken() == accessToken);
        return reply(checked);
    }
    return std::nullopt;
}

} // namespace devserver::gateway
