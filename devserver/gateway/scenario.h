#pragma once

#include <chrono>
#include <google/protobuf/message.h>
#include <grpcpp/support/status_code_enum.h>
#include <map>
#include <string>

namespace devserver::gateway {

// A delay that outlasts any test: the call waits until the client cancels it.
inline constexpr std::chrono::milliseconds kStall = std::chrono::hours(24);

// How the server answers one method: after the delay, either the encoded reply (status
// OK) or the status code with its message.
struct Response {
    grpc::StatusCode code = grpc::StatusCode::OK;
    std::string message;
    std::string replyBytes;
    std::chrono::milliseconds delay{0};
};

// Responses by method name ("SignIn", not the path).
using Scenario = std::map<std::string, Response>;

Response reply(const google::protobuf::Message& message, std::chrono::milliseconds delay = {});
Response failure(grpc::StatusCode code, std::string message, std::chrono::milliseconds delay = {});

// A scenario document is a JSON object keyed by method name. Each entry holds "reply"
// (the reply in protobuf's JSON form) or "replyText" (protobuf text format), or else
// "status" (a gRPC code) with "message"; "delayMs" is optional, -1 stalls the call.
// Throws std::invalid_argument naming the entry that cannot be used.
Scenario parseScenario(const std::string& json);
Scenario loadScenario(const std::string& path);

} // namespace devserver::gateway
