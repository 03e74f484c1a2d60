#include "app/utils/wemble_client/wemble_client.h"

#include "app/utils/channel_security/channel_security.h"
#include "app/utils/configuration.h"
#include "app/utils/logger.h"
#include "app/utils/wemble_client/chat_call.h"
#include "app/utils/wemble_client/one_shot.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <map>
#include <vector>

namespace wemble_client {

namespace {

constexpr int kIdleTimeoutMs = 300 * 1000;
// Full channel and contact lists outgrow gRPC's 4 MiB default.
constexpr int kMaxReceiveBytes = 64 * 1024 * 1024;

// The template every call's channel is made from.
struct ChannelTemplate {
    std::string target;
    std::string rootCertificates;
};

struct Listener {
    quint64 id = 0;
    PushHandler handler;
};

struct HeldPush {
    Wemble::Response response;
    quint64 serial = 0;
    bool released = false;
};

struct State {
    std::optional<ChannelTemplate> channel;
    std::string token;
    std::string sessionId;
    quint64 incremental = 0;
    std::map<std::string, OneShot<Wemble::Response>> completers;
    QPointer<detail::ChatCall> call;
    // Calls dropped and not deleted yet.
    std::vector<QPointer<detail::ChatCall>> dropped;
    quint64 nextListenerId = 0;
    std::vector<Listener> listeners;
    Subscription sessionSubscription;
    std::unique_ptr<QTimer> reconnectTimer;
    std::chrono::milliseconds reconnectDelay{1000};
    std::function<void()> kickOutHandler;
    std::function<void()> closeHandler;
    PushGate pushGate;
    // Pushes received and not yet acknowledged, in order, each with whether the gate let it go
    // on; a count of closes, so that a late release of a push of a closed stream does nothing.
    std::deque<HeldPush> heldPushes;
    quint64 lastHeldSerial = 0;
    bool passing = false;
    quint64 holdGeneration = 0;
    bool closesWithApplication = false;
    // The last failure logged, and how often it came again since without being logged.
    QString lastFailure;
    int failureRepeats = 0;
};

State& state() {
    static State instance;
    return instance;
}

void requireMetadataValue(const std::string& value, const char* what) {
    if (!channel_security::isValidMetadataValue(value)) {
        throw std::invalid_argument(std::string("the ") + what +
                                    " holds characters that call metadata cannot carry");
    }
}

void failPending() {
    // Taken out first: a failed waiter may send again right away.
    auto pending = std::exchange(state().completers, {});
    for (auto& [id, reply] : pending) {
        reply.fail(std::make_exception_ptr(ConnectionClosedError()));
    }
}

// Drops the call: it is cancelled if still open, and its channel goes with it.
void dropCall() {
    State& s = state();
    if (detail::ChatCall* call = s.call) {
        s.call = nullptr;
        call->cancel();
        call->deleteLater();
        std::erase_if(s.dropped, [](const QPointer<detail::ChatCall>& gone) { return gone.isNull(); });
        s.dropped.emplace_back(call);
    }
}

void cancelReconnect() {
    if (state().reconnectTimer) {
        state().reconnectTimer->stop();
    }
}

QString statusText(const grpc::Status& status) {
    return QStringLiteral("gRPC Error (code: %1, message: %2)")
        .arg(static_cast<int>(status.error_code()))
        .arg(logger::outside(QString::fromStdString(status.error_message())));
}

// A service that keeps failing fails each reconnect the same way: the failure and the end of its
// call are logged once, and how often they came again once something else happens.
void endFailureRepeats() {
    State& s = state();
    if (s.failureRepeats > 0) {
        logger::log(QStringLiteral("wemble error repeated %1 more times").arg(s.failureRepeats));
    }
    s.lastFailure.clear();
    s.failureRepeats = 0;
}

// Whether the failure was logged: a repeat is only counted.
bool logFailure(const grpc::Status& status) {
    State& s = state();
    const QString text = statusText(status);
    if (text == s.lastFailure) {
        ++s.failureRepeats;
        return false;
    }
    endFailureRepeats();
    s.lastFailure = text;
    logger::log("wemble error " + text);
    return true;
}

bool isQualifying(grpc::StatusCode code) {
    return code == grpc::StatusCode::UNKNOWN || code == grpc::StatusCode::DEADLINE_EXCEEDED ||
           code == grpc::StatusCode::UNAVAILABLE;
}

quint64 enqueue(Wemble::Request& request, const OneShot<Wemble::Response>& reply) {
    State& s = state();
    const quint64 id = ++s.incremental;
    request.set_id(std::to_string(id));
    if (!s.call || !s.call->isOpen()) {
        // No call can answer it: it fails at once instead of waiting for a call that never comes.
        OneShot<Wemble::Response>(reply).fail(std::make_exception_ptr(ConnectionClosedError()));
        return id;
    }
    s.completers.insert_or_assign(request.id(), reply);
    s.call->write(std::move(request));
    return id;
}

void acknowledge(const std::string& pushId) {
    Wemble::Request ack;
    ack.mutable_ack()->set_value(pushId);
    enqueue(ack, OneShot<Wemble::Response>());
}

bool isListening(quint64 id) {
    const auto& listeners = state().listeners;
    return std::any_of(listeners.begin(), listeners.end(), [id](const Listener& l) { return l.id == id; });
}

void dispatch(const Wemble::Response& push) {
    // A copy: a listener may add or cancel listeners.
    const std::vector<Listener> listeners = state().listeners;
    for (const Listener& listener : listeners) {
        if (isListening(listener.id)) {
            listener.handler(push);
        }
    }
}

// Acknowledges and dispatches the pushes held, in order, as far as the gate has let them go.
void passPushes() {
    State& s = state();
    if (s.passing) {
        return; // a release from a listener: the loop below takes it
    }
    s.passing = true;
    // Also when a listener throws, later pushes are passed on.
    const auto passed = qScopeGuard([&s] { s.passing = false; });
    while (!s.heldPushes.empty() && s.heldPushes.front().released) {
        const Wemble::Response push = std::move(s.heldPushes.front().response);
        s.heldPushes.pop_front();
        acknowledge(push.id());
        dispatch(push);
    }
}

void releaseHeld(quint64 generation, quint64 serial) {
    State& s = state();
    if (generation != s.holdGeneration) {
        return;
    }
    for (HeldPush& held : s.heldPushes) {
        if (held.serial == serial) {
            held.released = true;
            passPushes();
            return;
        }
    }
}

// The gate sees each push as it comes, also behind one it holds, so that it can deal with all
// of those at once.
void hold(const Wemble::Response& response) {
    State& s = state();
    const quint64 serial = ++s.lastHeldSerial;
    s.heldPushes.push_back({response, serial, !s.pushGate});
    if (s.pushGate) {
        const quint64 generation = s.holdGeneration;
        if (s.pushGate(response, [generation, serial] { releaseHeld(generation, serial); })) {
            releaseHeld(generation, serial);
            return;
        }
    }
    passPushes();
}

void received(detail::ChatCall& call, const Wemble::Response& response) {
    if (&call != state().call) {
        return;
    }
    State& s = state();
    // An answer ends a run of failures.
    endFailureRepeats();
    const auto found = s.completers.find(response.id());
    if (found != s.completers.end()) {
        OneShot<Wemble::Response> reply = found->second;
        s.completers.erase(found);
        reply.complete(response);
        return;
    }
    hold(response);
}

void createCall();

void scheduleReconnect() {
    State& s = state();
    if (!s.reconnectTimer) {
        s.reconnectTimer = std::make_unique<QTimer>();
        s.reconnectTimer->setSingleShot(true);
        QObject::connect(s.reconnectTimer.get(), &QTimer::timeout, [] { createCall(); });
    }
    s.reconnectTimer->start(s.reconnectDelay);
}

void finished(detail::ChatCall& ended, const grpc::Status& status) {
    detail::ChatCall* call = &ended;
    State& s = state();
    if (call != s.call) {
        return;
    }
    const bool repeated = !status.ok() && !logFailure(status);
    if (!status.ok()) {
        if (isQualifying(status.error_code())) {
            if (status.error_message() == kAuthorizationFailed) {
                if (s.kickOutHandler) {
                    s.kickOutHandler();
                }
            } else {
                scheduleReconnect();
            }
        }
    }
    // The kick-out closes the stream itself, and then nothing is left to end here.
    if (call != s.call) {
        return;
    }
    if (!repeated) {
        logger::log(QStringLiteral("wemble end"));
    }
    dropCall();
    failPending();
}

void createCall() {
    State& s = state();
    if (!s.channel) {
        return;
    }
    auto channel = transport::PendingChannel::make(
        {s.channel->target, s.channel->rootCertificates, kMaxReceiveBytes, kIdleTimeoutMs});
    transport::Metadata metadata = {
        {"authorization", s.token}, {"sessionid", s.sessionId}, {"platform", "desktop"}};
    dropCall();
    s.call = new detail::ChatCall(channel, std::move(metadata), {received, finished});
}

} // namespace

Endpoint configuredEndpoint() {
    const Configuration& configuration = Configuration::instance();
    return {configuration.wembleRpcHost(), configuration.wembleRpcPort(), configuration::certPem().toUtf8()};
}

void Subscription::cancel() const {
    auto& listeners = state().listeners;
    std::erase_if(listeners, [this](const Listener& listener) { return listener.id == id_; });
}

bool Subscription::isActive() const { return id_ != 0 && isListening(id_); }

Subscription listenResponse(PushHandler handler) {
    State& s = state();
    const quint64 id = ++s.nextListenerId;
    s.listeners.push_back({id, std::move(handler)});
    return Subscription(id);
}

namespace {

// The application's end closes the stream, so that no request is left waiting for a reply, and
// lets go of every call and its channel at once: the event loop that would delete them later may
// not run again, and whatever is left would be torn down only by the process's exit, while gRPC's
// threads may still run.
void closeWithTheApplication() {
    State& s = state();
    QCoreApplication* application = QCoreApplication::instance();
    if (s.closesWithApplication || application == nullptr) {
        return;
    }
    QObject::connect(application, &QCoreApplication::aboutToQuit, application, [] {
        closeStream();
        for (const QPointer<detail::ChatCall>& call : std::exchange(state().dropped, {})) {
            delete call.data();
        }
    });
    s.closesWithApplication = true;
}

} // namespace

QCoro::Task<> initializeWembleClient(Endpoint endpoint, QString token, Subscription pushSubscription) {
    State& s = state();
    closeWithTheApplication();
    std::string target = channel_security::channelTarget(endpoint.host, endpoint.port, "chat");
    channel_security::requireCertificates(endpoint.certPem);
    std::string rawToken = token.toStdString();
    requireMetadataValue(rawToken, "session token");
    s.channel = ChannelTemplate{std::move(target), endpoint.certPem.toStdString()};
    s.token = std::move(rawToken);
    s.sessionId.clear();
    s.sessionSubscription = pushSubscription;
    createCall();
    co_return;
}

QCoro::Task<Wemble::Response> send(Wemble::Request request, std::optional<std::chrono::milliseconds> limit) {
    OneShot<Wemble::Response> reply;
    enqueue(request, reply);
    if (limit) {
        reply.failAfter(*limit, "no reply to the chat request in time");
    }
    co_return co_await reply;
}

void closeStream() {
    State& s = state();
    dropCall();
    // Pushes not acknowledged yet belong to the session that ends.
    s.heldPushes.clear();
    ++s.holdGeneration;
    s.sessionSubscription.cancel();
    cancelReconnect();
    failPending();
    endFailureRepeats();
    if (s.closeHandler) {
        s.closeHandler();
    }
}

void setSessionId(const QString& sessionId) {
    std::string value = sessionId.toStdString();
    // A resume id that metadata cannot carry is not sent at all rather than aborting the process.
    state().sessionId = channel_security::isValidMetadataValue(value) ? std::move(value) : std::string();
}

QString sessionId() { return QString::fromStdString(state().sessionId); }

void setKickOutHandler(std::function<void()> handler) { state().kickOutHandler = std::move(handler); }

void setCloseHandler(std::function<void()> handler) { state().closeHandler = std::move(handler); }

void setPushGate(PushGate gate) { state().pushGate = std::move(gate); }

void setReconnectDelay(std::chrono::milliseconds delay) { state().reconnectDelay = delay; }

quint64 lastRequestId() { return state().incremental; }

bool hasOpenCall() { return state().call && state().call->isOpen(); }

} // namespace wemble_client
