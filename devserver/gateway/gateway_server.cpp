/*
 * Serves every gRPC path through one generic service, so replies are raw bytes chosen at run time.
 * For each call ScenarioService creates a CallReactor, which reads the request, records it in the
 * shared State, asks State for a response and finishes at once or after an alarm. GatewayServer's
 * setters and calls() work on the same State under its mutex. Where both locks are held, the
 * reactor's mutex_ is taken first and State's second; State never takes a reactor's.
 */
#include "devserver/gateway/gateway_server.h"

#include "devserver/gateway/service_schema.h"

#include <arpa/inet.h>
#include <google/protobuf/dynamic_message.h>
#include <grpcpp/alarm.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace devserver::gateway {

// Held by shared_ptr from the server, the service and each reactor, so a reactor can still reach
// it while the server is being torn down.
struct GatewayServer::State {
    mutable std::mutex mutex;
    Scenario scenario;
    GatewayServer::Handler handler;
    // Shared with the call's reactor, which marks a later cancellation; clearCalls() only
    // forgets records.
    std::vector<std::shared_ptr<RecordedCall>> calls;

    std::shared_ptr<RecordedCall> record(RecordedCall call) {
        const std::lock_guard lock(mutex);
        return calls.emplace_back(std::make_shared<RecordedCall>(std::move(call)));
    }

    // Stored records are changed only through here, so that calls() never copies one halfway
    // through a change.
    void update(RecordedCall& call, const std::function<void(RecordedCall&)>& change) {
        const std::lock_guard lock(mutex);
        change(call);
    }

    // The handler is asked first and runs with the mutex held, so it must not call back into the
    // server's setters, calls() or clearCalls(): the mutex is not recursive. The response is
    // returned by value, so a later setResponse does not affect a call already waiting.
    Response responseFor(const google::protobuf::MethodDescriptor& method, const std::string& request) const {
        const std::lock_guard lock(mutex);
        if (handler) {
            if (std::optional<Response> answer = handler(method.name(), request)) {
                return *answer;
            }
        }
        const auto found = scenario.find(method.name());
        if (found == scenario.end()) {
            return failure(grpc::StatusCode::UNIMPLEMENTED, "no scenario for " + method.name());
        }
        return found->second;
    }
};

namespace {

std::string bytesOf(const grpc::ByteBuffer& buffer) {
    std::vector<grpc::Slice> slices;
    std::string bytes;
    if (buffer.Dump(&slices).ok()) {
        for (const grpc::Slice& slice : slices) {
            bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
        }
    }
    return bytes;
}

// The generated factory knows only types compiled into the program, so type must be one of them;
// it gives no prototype for others.
bool decodesAs(const google::protobuf::Descriptor* type, const std::string& bytes) {
    const google::protobuf::Message* prototype =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(type);
    std::unique_ptr<google::protobuf::Message> message(prototype->New());
    return message->ParseFromString(bytes);
}

RecordedCall recordOf(const grpc::GenericCallbackServerContext& context) {
    RecordedCall call;
    call.method = context.method();
    for (const auto& [key, value] : context.client_metadata()) {
        call.metadata.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
    }
    return call;
}

// Serves one call: reads the request, waits the scripted delay, then answers. Exactly one
// Finish: either straight from the read, or from the alarm (fired, or cancelled with the call).
// Finish is never called with the mutex held, since OnDone may delete the reactor right after.
// The call is recorded once its request is read, so a record never shows a request still on
// its way.
class CallReactor final : public grpc::ServerGenericBidiReactor {
public:
    CallReactor(grpc::GenericCallbackServerContext* context, std::shared_ptr<GatewayServer::State> state)
        : state_(std::move(state)), method_(findMethodByPath(context->method())),
          unread_(recordOf(*context)) {
        StartRead(&request_);
    }

    void OnReadDone(bool ok) override {
        const std::string bytes = ok ? bytesOf(request_) : std::string();
        {
            // Taking cancelled_ over and publishing record_ in one locked step loses no
            // cancellation: if OnCancel ran earlier, the flag is copied here; if it runs later, it
            // finds record_ and updates it.
            const std::lock_guard lock(mutex_);
            unread_.request = bytes;
            unread_.cancelled = cancelled_;
            record_ = state_->record(std::move(unread_));
        }
        if (!ok) {
            Finish(grpc::Status(grpc::StatusCode::CANCELLED, "no request arrived"));
        } else if (method_ == nullptr) {
            Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "the gateway has no such method"));
        } else if (!decodesAs(method_->input_type(), bytes)) {
            Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "the request does not decode"));
        } else {
            answerAfterDelay(state_->responseFor(*method_, bytes));
        }
    }

    void OnCancel() override {
        bool alarmSet = false;
        std::shared_ptr<RecordedCall> record;
        {
            const std::lock_guard lock(mutex_);
            cancelled_ = true;
            alarmSet = alarmSet_;
            record = record_;
        }
        if (record) {
            state_->update(*record, [](RecordedCall& call) { call.cancelled = true; });
        }
        // Outside the lock: the cancelled alarm's callback finishes the call, perhaps at once.
        if (alarmSet) {
            alarm_.Cancel();
        }
    }

    void OnWriteDone(bool) override {}

    void OnDone() override { delete this; }

private:
    void answerAfterDelay(Response response) {
        // Stored before the alarm is armed, since the alarm's callback reads it, perhaps on
        // another thread.
        response_ = std::move(response);
        if (response_.delay.count() == 0) {
            answer(true);
        } else if (!armAlarmUnlessCancelled()) {
            answer(false);
        }
    }

    // The alarm's callback answers: on time when it fires, as cancelled when OnCancel stops it.
    bool armAlarmUnlessCancelled() {
        // The flag check and Set share the lock with OnCancel. Otherwise a cancellation between
        // them could find no alarm to stop, and the call would stay open for its full delay.
        const std::lock_guard lock(mutex_);
        if (cancelled_) {
            return false;
        }
        alarmSet_ = true;
        alarm_.Set(std::chrono::system_clock::now() + response_.delay, [this](bool fired) { answer(fired); });
        return true;
    }

    void answer(bool inTime) {
        if (!inTime) {
            Finish(grpc::Status(grpc::StatusCode::CANCELLED, "the call was cancelled"));
        } else if (response_.code != grpc::StatusCode::OK) {
            Finish(grpc::Status(response_.code, response_.message));
        } else {
            // The slice copies the bytes, and reply_ is a member because the write may outlast
            // this method.
            grpc::Slice slice(response_.replyBytes);
            reply_ = grpc::ByteBuffer(&slice, 1);
            StartWriteAndFinish(&reply_, grpc::WriteOptions(), grpc::Status::OK);
        }
    }

    std::shared_ptr<GatewayServer::State> state_;
    const google::protobuf::MethodDescriptor* method_;
    RecordedCall unread_;
    std::shared_ptr<RecordedCall> record_;
    grpc::ByteBuffer request_;
    grpc::ByteBuffer reply_;
    Response response_;
    std::mutex mutex_;
    bool cancelled_ = false;
    bool alarmSet_ = false;
    grpc::Alarm alarm_;
};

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

std::string listeningAddress(const ServerOptions& options) {
    if (!isLoopback(options.address)) {
        throw std::invalid_argument("the development gateway listens on loopback addresses only");
    }
    // IPv6 needs brackets to part the address from the port: "::1" with port 5000 becomes
    // "[::1]:5000".
    const bool ipv6 = options.address.find(':') != std::string::npos;
    const std::string host = ipv6 ? "[" + options.address + "]" : options.address;
    return host + ":" + std::to_string(options.port);
}

} // namespace

class ScenarioService final : public grpc::CallbackGenericService {
public:
    explicit ScenarioService(std::shared_ptr<GatewayServer::State> state) : state_(std::move(state)) {}

    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override {
        return new CallReactor(context, state_);
    }

private:
    std::shared_ptr<GatewayServer::State> state_;
};

GatewayServer::GatewayServer(const ServerOptions& options)
    : state_(std::make_shared<State>()), service_(std::make_unique<ScenarioService>(state_)) {
    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({options.identity.privateKeyPem, options.identity.certificatePem});
    grpc::ServerBuilder builder;
    builder.AddListeningPort(listeningAddress(options), grpc::SslServerCredentials(tls), &port_);
    builder.RegisterCallbackGenericService(service_.get());
    // BuildAndStart writes the bound port to port_, which is how port 0 becomes a real number; it
    // stays 0 when binding fails. The service must outlive the server, which holds because server_
    // is declared after service_ and so is destroyed first.
    server_ = builder.BuildAndStart();
    if (!server_ || port_ == 0) {
        throw std::runtime_error("the development gateway cannot listen on " + listeningAddress(options));
    }
}

// A deadline of now leaves no grace period: a call waiting out a long delay is cancelled, and
// OnCancel stops its alarm.
GatewayServer::~GatewayServer() { server_->Shutdown(std::chrono::system_clock::now()); }

// The key is the bare method name, such as "SignIn", not the path that RecordedCall holds.
void GatewayServer::setResponse(const std::string& method, Response response) {
    const std::lock_guard lock(state_->mutex);
    state_->scenario[method] = std::move(response);
}

void GatewayServer::setHandler(Handler handler) {
    const std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

// Replaces the whole table, including earlier setResponse entries; the handler stays.
void GatewayServer::setScenario(const Scenario& scenario) {
    const std::lock_guard lock(state_->mutex);
    state_->scenario = scenario;
}

std::vector<RecordedCall> GatewayServer::calls() const {
    // The records themselves are copied, since OnCancel may still change the stored ones.
    const std::lock_guard lock(state_->mutex);
    std::vector<RecordedCall> copies;
    for (const auto& call : state_->calls) {
        copies.push_back(*call);
    }
    return copies;
}

void GatewayServer::clearCalls() {
    const std::lock_guard lock(state_->mutex);
    state_->calls.clear();
}

} // namespace devserver::gateway
