#pragma once

#include "app/wemble/proto/wemble.pb.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

// The signed-in user's one connection to the chat service: a single bidirectional stream on
// which every request and every answer and push travels. Requests are numbered and matched to
// their replies; pushes are acknowledged and handed to the push listeners. Main thread only.
namespace wemble_client {

inline constexpr char kConnectionClosed[] = "__connection_closed__";
// The status message with which the service rejects the token.
inline constexpr char kAuthorizationFailed[] = "000003: AuthorizationFailed";

// A request whose call ended (or that found no open call) before its reply came.
class ConnectionClosedError : public std::runtime_error {
public:
    ConnectionClosedError() : std::runtime_error(kConnectionClosed) {}
};

// Where the chat service is and which certificates alone are trusted for it (PEM text).
struct Endpoint {
    QString host;
    int port = 0;
    QByteArray certPem;
};

// The chat service of the loaded configuration, trusting only the certificate asset.
Endpoint configuredEndpoint();

using PushHandler = std::function<void(const Wemble::Response&)>;

// A push listener; cancelling it (or closing the stream, for the session's listener) stops it.
class Subscription {
public:
    Subscription() = default;
    void cancel() const;
    bool isActive() const;

private:
    friend Subscription listenResponse(PushHandler handler);
    explicit Subscription(quint64 id) : id_(id) {}
    quint64 id_ = 0;
};

Subscription listenResponse(PushHandler handler);

// Builds the template channel and opens the first call; the subscription is the session's push
// listener, cancelled by closeStream. Throws std::invalid_argument for an endpoint, a
// certificate text or a token that cannot be used (gRPC would abort on invalid metadata).
QCoro::Task<> initializeWembleClient(Endpoint endpoint, QString token, Subscription pushSubscription);

// Sends the request with the next request id and yields the response with that id. Fails with
// ConnectionClosedError when the call ends first, or at once when no call is open. With a
// limit, fails with WaitTimeoutError when no reply came within it.
QCoro::Task<Wemble::Response> send(Wemble::Request request,
                                   std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Ends the session's stream: the call, its push listener and a pending reconnect. Every request
// still waiting fails with ConnectionClosedError, and the close handler runs. The end of the
// application's event loop does the same once a stream has been opened.
void closeStream();

// The resume id sent with the next call; set from each initialisation push.
void setSessionId(const QString& sessionId);
QString sessionId();

// Set by the chat session: what runs when the service rejects the token, and what runs when
// the stream is closed.
void setKickOutHandler(std::function<void()> handler);
void setCloseHandler(std::function<void()> handler);

// Asked for each push as it arrives, with the push and a way to let it go on later: true lets it
// go on at once; false holds it until `release` is called on the main thread. Pushes are
// acknowledged and handed to the listeners in the order they came, each once the gate has let it
// and every push before it go on; so the gate sees the pushes behind one it holds before that is
// released. The chat session notes on disk there what a push brings before the service is told
// it arrived, the pushes that come during one write all in the next.
using PushGate = std::function<bool(const Wemble::Response& push, std::function<void()> release)>;
void setPushGate(PushGate gate);

// The pause before a reconnect; one second unless a test shortens it.
void setReconnectDelay(std::chrono::milliseconds delay);

// The request id of the last request sent; 0 before the first.
quint64 lastRequestId();

// Whether a call is open (connecting or established).
bool hasOpenCall();

} // namespace wemble_client
