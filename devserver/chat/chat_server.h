#pragma once

#include "devserver/chat/chat_model.h"
#include "devserver/tls/test_ca.h"

#include <chrono>
#include <grpcpp/support/status_code_enum.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace grpc {
class Server;
}

namespace devserver::chat {

// A scripted answer to the next requests of one kind (the request's field name, such as
// "getContacts").
struct Fault {
    enum class Kind {
        errorReply, // an error result with the code and reason
        wrongKind,  // a reply with the empty result instead of the expected one
        delay,      // the model's reply, after the delay
        endCall,    // the call ends with the status and message instead of a reply
    };
    Kind kind = Kind::errorReply;
    int errorCode = 0;
    std::string reason;
    grpc::StatusCode status = grpc::StatusCode::UNAVAILABLE;
    std::string message;
    std::chrono::milliseconds delay{0};
    int times = 1; // how many requests it answers; -1 for all

    static Fault errorReply(int code, std::string reason = "scripted error");
    static Fault wrongKind();
    static Fault delayed(std::chrono::milliseconds delay);
    static Fault endCall(grpc::StatusCode status, std::string message);
};

// One request as the server received it; acknowledgements included.
struct RecordedRequest {
    std::string userId;
    std::string kind;
    Wemble::Request request;
};

// One call as it was opened, with its metadata.
struct RecordedCall {
    std::multimap<std::string, std::string> metadata;
    std::string userId; // empty when the token was rejected
};

struct ChatServerOptions {
    std::string address = "127.0.0.1"; // loopback only
    int port = 0;                      // 0 takes a free port
    tls::Identity identity = tls::serverIdentity();
    bool logRequests = false; // one line per request on standard output (kind and ids only)
};

// The development chat service on one bidirectional stream "/Wemble.Wemble/Chat" over TLS.
// A call whose "authorization" names no known token ends with UNKNOWN and the rejection
// message; an accepted call gets an initialisation push with a new session id, and then a reply
// to every request from the model (or from a scripted fault) and the pushes the model makes
// for its user. Safe to use from any thread.
class ChatServer {
public:
    explicit ChatServer(const ChatServerOptions& options = {});
    ChatServer(const ChatServer&) = delete;
    ChatServer& operator=(const ChatServer&) = delete;
    ~ChatServer();

    int port() const { return port_; }

    // Runs f on the model under the server's lock.
    template <typename F>
    auto withModel(F&& f) {
        const std::lock_guard lock(mutex());
        return f(model());
    }

    void setFault(const std::string& kind, Fault fault);
    // The next `count` calls end with the status and message as soon as they open.
    void failNextCalls(int count, grpc::StatusCode status, std::string message);
    // While set, new calls get no initialisation push.
    void withholdInitialisation(bool withhold);
    // Ends every open call with the status and message.
    void endCalls(grpc::StatusCode status, std::string message);
    // Sends a push to every open call of the user; its id and time are filled in when absent.
    void push(const std::string& userId, Wemble::Response response);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedCall> calls() const;
    int openCalls() const;
    void clearRecords();

    struct State;

private:
    std::mutex& mutex();
    ChatModel& model();

    std::shared_ptr<State> state_;
    std::unique_ptr<class ChatService> service_;
    std::unique_ptr<grpc::Server> server_;
    int port_ = 0;
};

} // namespace devserver::chat
