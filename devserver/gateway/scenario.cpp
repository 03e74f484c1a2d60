/*
 * Turns a JSON scenario into ready-made responses, one per named method of the gateway service.
 * Text flows from loadScenario to parseScenario, which hands each entry to responseFor; the
 * method's descriptor is looked up first, because it decides which message type the reply is read
 * into. Replies are encoded to bytes while loading, so a misspelt field stops the load with
 * std::invalid_argument and does not wait for a call. reply and failure build the same Response
 * directly from code.
 */
#include "devserver/gateway/scenario.h"

#include "devserver/gateway/service_schema.h"

#include <fstream>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace devserver::gateway {

namespace {

using nlohmann::json;

[[noreturn]] void reject(const std::string& method, const std::string& why) {
    throw std::invalid_argument("scenario entry \"" + method + "\": " + why);
}

// The factory keeps ownership of the prototype, a shared default instance; New() makes a separate
// message that the caller owns and may fill.
std::unique_ptr<google::protobuf::Message> newReply(const google::protobuf::MethodDescriptor& method) {
    const google::protobuf::Message* prototype =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(method.output_type());
    return std::unique_ptr<google::protobuf::Message>(prototype->New());
}

std::string encodeReply(const std::string& name, const google::protobuf::MethodDescriptor& method,
                        const json& entry) {
    std::unique_ptr<google::protobuf::Message> message = newReply(method);
    // "reply" wins when both forms are given. With neither, the message stays at its defaults, so
    // the entry {} is an OK answer with an empty reply.
    if (entry.contains("reply")) {
        const auto parsed =
            google::protobuf::util::JsonStringToMessage(entry.at("reply").dump(), message.get());
        if (!parsed.ok()) {
            reject(name, "\"reply\" is not a " + method.output_type()->name() + ": " + parsed.ToString());
        }
    } else if (entry.contains("replyText")) {
        // The type is tested first because get<std::string>() throws on any other JSON type, which
        // would lose this wording.
        if (!entry.at("replyText").is_string() ||
            !google::protobuf::TextFormat::ParseFromString(entry.at("replyText").get<std::string>(),
                                                           message.get())) {
            reject(name, "\"replyText\" is not a " + method.output_type()->name());
        }
    }
    return message->SerializeAsString();
}

std::chrono::milliseconds delayOf(const std::string& name, const json& entry) {
    if (!entry.contains("delayMs")) {
        return {};
    }
    if (!entry.at("delayMs").is_number_integer()) {
        reject(name, "\"delayMs\" must be a whole number");
    }
    const auto delay = entry.at("delayMs").get<long long>();
    // -1 has to be recognised before the range check below, which turns away -2 and lower.
    if (delay == -1) {
        return kStall;
    }
    if (delay < 0) {
        reject(name, "\"delayMs\" must be -1 or more");
    }
    return std::chrono::milliseconds(delay);
}

Response responseFor(const std::string& name, const json& entry) {
    const google::protobuf::MethodDescriptor* method = findMethod(name);
    if (method == nullptr) {
        reject(name, "the service has no such method");
    }
    if (!entry.is_object()) {
        reject(name, "must be an object");
    }
    Response response;
    response.delay = delayOf(name, entry);
    const int status = entry.value("status", 0);
    // UNAUTHENTICATED, 16, is the highest gRPC code, so 0 to 16 pass and 17 is refused before the
    // cast to the enum.
    if (status < 0 || status > grpc::StatusCode::UNAUTHENTICATED) {
        reject(name, "\"status\" is not a gRPC status code");
    }
    response.code = static_cast<grpc::StatusCode>(status);
    response.message = entry.value("message", std::string());
    // With any other status, "reply" and "replyText" are not even parsed.
    if (response.code == grpc::StatusCode::OK) {
        response.replyBytes = encodeReply(name, *method, entry);
    }
    return response;
}

} // namespace

Response reply(const google::protobuf::Message& message, std::chrono::milliseconds delay) {
    return Response{grpc::StatusCode::OK, {}, message.SerializeAsString(), delay};
}

Response failure(grpc::StatusCode code, std::string message, std::chrono::milliseconds delay) {
    return Response{code, std::move(message), {}, delay};
}

Scenario parseScenario(const std::string& text) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error& error) {
        throw std::invalid_argument(std::string("the scenario is not JSON: ") + error.what());
    }
    if (!document.is_object()) {
        throw std::invalid_argument("the scenario must be a JSON object keyed by method name");
    }
    Scenario scenario;
    for (const auto& [name, entry] : document.items()) {
        try {
            scenario[name] = responseFor(name, entry);
        } catch (const json::exception& error) {
            reject(name, error.what());
        }
    }
    return scenario;
}

Scenario loadScenario(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::invalid_argument("cannot read the scenario " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseScenario(text.str());
}

} // namespace devserver::gateway
