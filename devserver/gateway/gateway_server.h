#pragma once

#include "devserver/gateway/scenario.h"
#include "devserver/tls/test_ca.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace grpc {
class Server;
}

namespace devserver::gateway {

class ScenarioService;

// One call as the server received it, recorded once its request has been read (or the call
// ended before one came).
struct RecordedCall {
    std::string method; // the path, such as "/Gateway/SignIn"
    std::multimap<std::string, std::string> metadata;
    std::string request; // the request's bytes as received
    bool cancelled = false;
};

struct ServerOptions {
    std::string address = "127.0.0.1"; // loopback only
    int port = 0;                      // 0 takes a free port
    tls::Identity identity = tls::serverIdentity();
};

// A local gRPC server for the service "Gateway" over TLS. Each method answers from the
// scenario (unscripted methods with UNIMPLEMENTED), and every call is recorded. Safe to
// use from any thread; runs on gRPC's own threads.
class GatewayServer {
public:
    // Starts listening; throws std::runtime_error when it cannot, std::invalid_argument for
    // an address that is not a loopback address.
    explicit GatewayServer(const ServerOptions& options = {});
    GatewayServer(const GatewayServer&) = delete;
    GatewayServer& operator=(const GatewayServer&) = delete;
    // Cancels the calls still in flight and stops.
    ~GatewayServer();

    int port() const { return port_; }

    void setResponse(const std::string& method, Response response);
    // Answers that depend on the request, asked before the scenario: (method name, request
    // bytes) -> the response, or none to use the scenario's.
    using Handler =
        std::function<std::optional<Response>(const std::string& method, const std::string& request)>;
    void setHandler(Handler handler);
    void setScenario(const Scenario& scenario);

    std::vector<RecordedCall> calls() const;
    void clearCalls();

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<ScenarioService> service_;
    std::unique_ptr<grpc::Server> server_;
    int port_ = 0;
};

} // namespace devserver::gateway
