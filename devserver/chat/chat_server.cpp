/*
 * Serves the Chat stream with gRPC's callback API and lets the owner script faults and inspect
 * what arrived. ChatService makes one Session per call; the session reads a request, records it,
 * takes a scripted fault or asks the model, then sends the reply and delivers the resulting pushes
 * to the sessions of the users concerned. The sessions, the service and ChatServer share one
 * State, whose mutex guards the model, scripts, records and session registry. A session's own
 * mutex guards its write queue and is taken after the State's, never before it.
 */
#include "devserver/chat/chat_server.h"

#include "app/wemble/proto/wemble.grpc.pb.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <deque>
#include <functional>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <iostream>
#include <queue>
#include <stdexcept>
#include <thread>

namespace devserver::chat {

namespace {

// Gives the name of the field set in the request's "kind" oneof, which is also the key faults are
// stored under. A request with no kind set gives "none", so a fault can be scripted for that case
// as well.
std::string kindOf(const Wemble::Request& request) {
    const auto* oneof = Wemble::Request::descriptor()->FindOneofByName("kind");
    const auto* field = request.GetReflection()->GetOneofFieldDescriptor(request, oneof);
    return field == nullptr ? std::string("none") : field->name();
}

// Runs delayed work on its own thread, in order of due time.
class Scheduler {
public:
    Scheduler() : thread_([this] { run(); }) {}
    // Work that is still queued when the scheduler stops is dropped, not run early. An item
    // already running is waited for by the join.
    ~Scheduler() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // Wakes the thread each time, because the new item may be due before the one it is waiting
    // for: with 200 ms pending, a new 50 ms item must shorten the wait.
    void after(std::chrono::milliseconds delay, std::function<void()> work) {
        {
            const std::lock_guard lock(mutex_);
            queue_.push({std::chrono::steady_clock::now() + delay, ++serial_, std::move(work)});
        }
        wake_.notify_all();
    }

private:
    struct Item {
        std::chrono::steady_clock::time_point due;
        unsigned long long serial;
        std::function<void()> work;
        // With std::greater this puts the earliest item on top of the queue. The serial breaks
        // ties, so of two items due at the same instant, serial 4 runs before serial 5.
        bool operator>(const Item& other) const {
            return due != other.due ? due > other.due : serial > other.serial;
        }
    };

    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (queue_.empty()) {
                wake_.wait(lock);
                continue;
            }
            // A copy: work pushed while waiting may move the queue's items.
            const std::chrono::steady_clock::time_point due = queue_.top().due;
            // no_timeout means a notification or a spurious wake-up, so the loop starts again and
            // looks at the top item afresh.
            if (wake_.wait_until(lock, due) == std::cv_status::no_timeout && !stopping_) {
                continue;
            }
            // The lock was released during the wait, so the top item is checked again before it is
            // taken.
            if (stopping_ || queue_.top().due > std::chrono::steady_clock::now()) {
                continue;
            }
            // top() gives only const access, so the work is copied, not moved. It then runs
            // without the lock, which lets it call after() and keeps other threads from waiting on
            // it.
            std::function<void()> work = queue_.top().work;
            queue_.pop();
            lock.unlock();
            work();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue_;
    unsigned long long serial_ = 0;
    bool stopping_ = false;
    // Declared last so that the mutex, condition and queue exist before the thread starts to use
    // them.
    std::thread thread_;
};

class Session;

} // namespace

// Held by shared_ptr, so it lives on while a session still needs it, even after the ChatServer is
// gone.
struct ChatServer::State {
    mutable std::mutex mutex;
    ChatModel model;
    std::map<std::string, std::deque<Fault>> faults;
    struct CallFailure {
        grpc::StatusCode status;
        std::string message;
    };
    // One entry is used up by each new call whose token is known; a call with an unknown token is
    // rejected earlier and leaves the queue alone.
    std::deque<CallFailure> callFailures;
    std::vector<RecordedRequest> requests;
    std::vector<RecordedCall> calls;
    // The pointers are not owned. A session adds itself when constructed and removes itself in
    // OnDone, both under the mutex.
    std::map<unsigned long long, Session*> sessions;
    unsigned long long sessionSerial = 0;
    unsigned long long baseSession = 0;
    bool logRequests = false;
    bool withholdInitialisation = false;
    // Declared last, so it is destroyed first and its thread has been joined before the members
    // above go away.
    Scheduler scheduler;

    // Needs the mutex held. Faults of one kind are used in the order they were set: with times = 2
    // the first request leaves 1 and the second removes the entry. A count of zero or less is not
    // counted down, so that fault stays in front and hides the ones queued behind it.
    std::optional<Fault> takeFault(const std::string& kind) {
        auto found = faults.find(kind);
        if (found == faults.end() || found->second.empty()) {
            return std::nullopt;
        }
        Fault fault = found->second.front();
        if (fault.times > 0 && --found->second.front().times == 0) {
            found->second.pop_front();
        }
        return fault;
    }

    void deliver(const std::vector<Push>& pushes);
};

namespace {

// One open Chat call. gRPC deletes nothing: OnDone deletes it, after it has left the registry
// (under the server's lock), so work found through the registry always reaches a live session.
class Session final : public grpc::ServerBidiReactor<Wemble::Request, Wemble::Response> {
public:
    // Holds the server's lock throughout, so no push from another thread can reach the new session
    // before its initialisation push is queued. Operations started here are kept by gRPC until the
    // reactor is bound to the call.
    Session(grpc::CallbackServerContext* context, std::shared_ptr<ChatServer::State> state)
        : state_(std::move(state)) {
        RecordedCall call;
        // The metadata strings are not null-terminated and belong to the context, so they are
        // copied by length.
        for (const auto& [key, value] : context->client_metadata()) {
            call.metadata.emplace(std::string(key.data(), key.size()),
                                  std::string(value.data(), value.size()));
        }
        const auto token = call.metadata.find("authorization");
        const std::lock_guard lock(state_->mutex);
        serial_ = ++state_->sessionSerial;
        // Registered even when the call is about to be rejected, since OnDone runs for every
        // session and removes it there.
        state_->sessions[serial_] = this;
        const auto user =
            token == call.metadata.end() ? std::nullopt : state_->model.userOfToken(token->second);
        call.userId = user.value_or("");
        state_->calls.push_back(call);
        if (!user) {
            finish(grpc::Status(grpc::StatusCode::UNKNOWN, "000003: AuthorizationFailed"));
            return;
        }
        userId_ = *user;
        if (!state_->callFailures.empty()) {
            const auto failure = state_->callFailures.front();
            state_->callFailures.pop_front();
            finish(grpc::Status(failure.status, failure.message));
            return;
        }
        if (!state_->withholdInitialisation) {
            Wemble::Response version = state_->model.newPush();
            version.mutable_version()->set_version("1");
            version.mutable_version()->set_basesessionid("session-" + std::to_string(++state_->baseSession));
            send(std::move(version));
        }
        StartRead(&incoming_);
    }

    const std::string& userId() const { return userId_; }

    // Under the server's lock.
    void send(Wemble::Response response) {
        // After finish() has been called replies are silently dropped, so callers need not check
        // whether the call is ending.
        const std::lock_guard lock(mutex_);
        if (finishing_) {
            return;
        }
        queue_.push_back(std::move(response));
        writeNext();
    }

    // Under the server's lock.
    void finish(const grpc::Status& status) {
        // The first status wins; later calls change nothing. Queued responses are discarded, but a
        // write in flight is allowed to complete, and OnWriteDone then calls Finish.
        const std::lock_guard lock(mutex_);
        if (finishing_) {
            return;
        }
        finishing_ = true;
        finalStatus_ = status;
        queue_.clear();
        if (!writing_) {
            Finish(finalStatus_);
        }
    }

    void OnReadDone(bool ok) override {
        const std::lock_guard lock(state_->mutex);
        // A failed read means the client will send no more or the call is over. This ends the call
        // with OK unless another status was set before.
        if (!ok) {
            finish(grpc::Status::OK);
            return;
        }
        handle(incoming_);
        // The next read starts only after handle() returns, because it overwrites incoming_, which
        // handle() uses by reference. Requests of one call are therefore handled one at a time.
        StartRead(&incoming_);
    }

    // Every Finish happens under the server's lock, which OnDone takes before deleting the
    // session, so no Finish returns into a deleted session.
    void OnWriteDone(bool ok) override {
        const std::lock_guard serverLock(state_->mutex);
        const std::lock_guard lock(mutex_);
        writing_ = false;
        // After a failed write nothing more can be sent. Unless the call is already finishing, its
        // end is left to the failing read.
        if (!ok) {
            queue_.clear();
        }
        if (finishing_) {
            Finish(finalStatus_);
        } else {
            writeNext();
        }
    }

    // The inner block releases the lock before the delete. This session may hold the last
    // reference to the State, and the mutex must not be destroyed while the guard still holds it.
    void OnDone() override {
        {
            const std::lock_guard lock(state_->mutex);
            state_->sessions.erase(serial_);
        }
        delete this;
    }

private:
    // gRPC allows one outstanding write per stream, so the rest wait in the queue until
    // OnWriteDone clears writing_. StartWrite keeps only a pointer, which is why the message is
    // moved into a member first.
    void writeNext() {
        if (writing_ || queue_.empty()) {
            return;
        }
        writing_ = true;
        outgoing_ = std::move(queue_.front());
        queue_.pop_front();
        StartWrite(&outgoing_);
    }

    // Under the server's lock.
    void handle(const Wemble::Request& request) {
        const std::string kind = kindOf(request);
        state_->requests.push_back({userId_, kind, request});
        if (state_->logRequests) {
            std::cout << "chat request " << kind << " id " << request.id() << " from " << userId_
                      << std::endl;
        }
        // The fault is taken after the request is recorded, so requests() also shows those that a
        // fault answers.
        const std::optional<Fault> fault = state_->takeFault(kind);
        if (fault && fault->kind == Fault::Kind::endCall) {
            finish(grpc::Status(fault->status, fault->message));
            return;
        }
        std::vector<Push> pushes;
        Wemble::Response response;
        // A scripted reply stands in for the model's: the request changes nothing.
        if (fault && (fault->kind == Fault::Kind::errorReply || fault->kind == Fault::Kind::wrongKind)) {
            // newPush supplies the timestamp; its push id is then replaced by the request's id, so
            // that the client can match the reply.
            response = state_->model.newPush();
            response.set_id(request.id());
            if (fault->kind == Fault::Kind::errorReply) {
                response.mutable_error()->set_code(fault->errorCode);
                response.mutable_error()->set_reason(fault->reason);
            } else {
                response.mutable_empty();
            }
        } else {
            response = state_->model.answer(userId_, request, pushes);
        }
        // The model has already answered, so its changes take effect at once and only the reply
        // and pushes wait. A later request without a fault can overtake this one: delayed by 500
        // ms, it is answered after a request that arrives 100 ms later.
        if (fault && fault->kind == Fault::Kind::delay) {
            const unsigned long long serial = serial_;
            // The scheduler belongs to the State, so a shared_ptr in its queue would make the
            // State keep itself alive. The session is found again by serial because it may be
            // deleted during the delay; the pushes go out even then.
            std::weak_ptr<ChatServer::State> weak = state_;
            state_->scheduler.after(fault->delay, [weak, serial, response, pushes]() mutable {
                if (auto state = weak.lock()) {
                    const std::lock_guard lock(state->mutex);
                    if (const auto found = state->sessions.find(serial); found != state->sessions.end()) {
                        found->second->send(std::move(response));
                    }
                    state->deliver(pushes);
                }
            });
            return;
        }
        // The reply is queued before the pushes, so a push to the same user reaches this call
        // after the reply.
        send(std::move(response));
        state_->deliver(pushes);
    }

    std::shared_ptr<ChatServer::State> state_;
    unsigned long long serial_ = 0;
    std::string userId_;
    Wemble::Request incoming_;
    Wemble::Response outgoing_;
    std::recursive_mutex mutex_;
    std::deque<Wemble::Response> queue_;
    bool writing_ = false;
    bool finishing_ = false;
    grpc::Status finalStatus_;
};

// Accepts the name "localhost" unresolved, an IPv4 address whose first byte is 127 (0x7F000001 >>
// 24 is 0x7F) or the IPv6 loopback address. Any other host name fails both parses and is refused.
bool isLoopback(const std::string& address) {
    if (address == "localhost") {
        return true;
    }
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

} // namespace

Fault Fault::errorReply(int code, std::string reason) {
    Fault fault;
    fault.kind = Kind::errorReply;
    fault.errorCode = code;
    fault.reason = std::move(reason);
    return fault;
}

Fault Fault::wrongKind() {
    Fault fault;
    fault.kind = Kind::wrongKind;
    return fault;
}

Fault Fault::delayed(std::chrono::milliseconds delay) {
    Fault fault;
    fault.kind = Kind::delay;
    fault.delay = delay;
    return fault;
}

Fault Fault::endCall(grpc::StatusCode status, std::string message) {
    Fault fault;
    fault.kind = Kind::endCall;
    fault.status = status;
    fault.message = std::move(message);
    return fault;
}

// Needs the server's lock. A push goes to each open session of the user, including the one that
// made the request; for a user without sessions it is dropped, not stored.
void ChatServer::State::deliver(const std::vector<Push>& pushes) {
    for (const Push& push : pushes) {
        for (const auto& [serial, session] : sessions) {
            if (session->userId() == push.userId) {
                session->send(push.response);
            }
        }
    }
}

// Stays outside the unnamed namespace because the header declares this class in devserver::chat
// for its unique_ptr.
class ChatService final : public Wemble::Wemble::CallbackService {
public:
    explicit ChatService(std::shared_ptr<ChatServer::State> state) : state_(std::move(state)) {}

    grpc::ServerBidiReactor<Wemble::Request, Wemble::Response>*
    Chat(grpc::CallbackServerContext* context) override {
        // Not leaked: the session deletes itself in OnDone.
        return new Session(context, state_);
    }

private:
    std::shared_ptr<ChatServer::State> state_;
};

ChatServer::ChatServer(const ChatServerOptions& options)
    : state_(std::make_shared<State>()), service_(std::make_unique<ChatService>(state_)) {
    if (!isLoopback(options.address)) {
        throw std::invalid_argument("the development chat service listens on loopback addresses only");
    }
    state_->logRequests = options.logRequests;
    // A colon marks an IPv6 address, which needs brackets to set it apart from the port.
    const bool ipv6 = options.address.find(':') != std::string::npos;
    const std::string address =
        (ipv6 ? "[" + options.address + "]" : options.address) + ":" + std::to_string(options.port);
    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({options.identity.privateKeyPem, options.identity.certificatePem});
    grpc::ServerBuilder builder;
    // gRPC writes the bound port to port_ during BuildAndStart, and 0 there means that binding
    // failed. Hence both checks below.
    builder.AddListeningPort(address, grpc::SslServerCredentials(tls), &port_);
    builder.RegisterService(service_.get());
    server_ = builder.BuildAndStart();
    if (!server_ || port_ == 0) {
        throw std::runtime_error("the development chat service cannot listen on " + address);
    }
}

// The calls are ended first so that clients see this status; Shutdown cancels what is still open
// after one second. endCalls has released the lock by then, which matters because Shutdown waits
// for the sessions' OnDone and that takes it. server_ is not null here, since the constructor
// throws otherwise.
ChatServer::~ChatServer() {
    endCalls(grpc::StatusCode::UNAVAILABLE, "the development chat service stops");
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
}

std::mutex& ChatServer::mutex() { return state_->mutex; }

ChatModel& ChatServer::model() { return state_->model; }

// The kind is not checked, so a name that matches no request field simply never takes effect.
void ChatServer::setFault(const std::string& kind, Fault fault) {
    const std::lock_guard lock(state_->mutex);
    state_->faults[kind].push_back(std::move(fault));
}

void ChatServer::failNextCalls(int count, grpc::StatusCode status, std::string message) {
    const std::lock_guard lock(state_->mutex);
    for (int i = 0; i < count; ++i) {
        state_->callFailures.push_back({status, message});
    }
}

void ChatServer::withholdInitialisation(bool withhold) {
    const std::lock_guard lock(state_->mutex);
    state_->withholdInitialisation = withhold;
}

void ChatServer::endCalls(grpc::StatusCode status, std::string message) {
    const std::lock_guard lock(state_->mutex);
    std::vector<Session*> open;
    for (const auto& [serial, session] : state_->sessions) {
        open.push_back(session);
    }
    // The pointers stay valid during this loop because OnDone needs the lock held here before it
    // can delete a session.
    for (Session* session : open) {
        session->finish(grpc::Status(status, message));
    }
}

void ChatServer::push(const std::string& userId, Wemble::Response response) {
    const std::lock_guard lock(state_->mutex);
    // Used only as a source for a fresh id and the present time.
    const Wemble::Response fresh = state_->model.newPush();
    if (response.id().empty()) {
        response.set_id(fresh.id());
    }
    if (!response.has_timestamp()) {
        *response.mutable_timestamp() = fresh.timestamp();
    }
    state_->deliver({{userId, std::move(response)}});
}

std::vector<RecordedRequest> ChatServer::requests() const {
    const std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::vector<RecordedCall> ChatServer::calls() const {
    const std::lock_guard lock(state_->mutex);
    return state_->calls;
}

// Counts sessions until their OnDone has run, so right after endCalls the number may not have
// dropped yet.
int ChatServer::openCalls() const {
    const std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->sessions.size());
}

// Clears the records only; pending faults and call failures stay scripted.
void ChatServer::clearRecords() {
    const std::lock_guard lock(state_->mutex);
    state_->requests.clear();
    state_->calls.clear();
}

} // namespace devserver::chat
