#pragma once

#include "app/kestrane/gateway_client.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

// The one current gateway client of the process. It is rebuilt, never changed: a rebuild
// replaces it, and calls already started on the previous one finish on its channel.
namespace backend_client {

// Where the gateway is and which certificates alone are trusted for it (PEM text).
struct Endpoint {
    QString host;
    int port = 0;
    QByteArray certPem;
};

// The gateway of the loaded configuration, trusting only its certificate asset; throws
// std::logic_error when either is read before start-up loaded it.
Endpoint configuredEndpoint();

// Builds a new client over TLS and makes it current, then logs "Kestrane client
// initialization completed.". With a token every call carries it as "authorization",
// exactly as issued; without one no such entry is sent. The channel starts connecting once the
// transport is loaded. Throws std::invalid_argument, leaving the current client in place, when the
// certificate text holds no certificate, the endpoint is unusable or the token holds
// characters that call metadata cannot carry. Main thread only.
void initializeBackendClient(const Endpoint& endpoint,
                             const std::optional<QString>& accessToken = std::nullopt);

// The current client; std::logic_error before the first initializeBackendClient.
std::shared_ptr<kestrane::GatewayClient> backendClient();

} // namespace backend_client
