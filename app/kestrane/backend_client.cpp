#include "app/kestrane/backend_client.h"

#include "app/utils/channel_security/channel_security.h"
#include "app/utils/configuration.h"
#include "app/utils/logger.h"

#include <QCoreApplication>
#include <stdexcept>

namespace backend_client {

namespace {

// Replies such as the update manifest outgrow gRPC's 4 MiB default.
constexpr int kMaxReceiveBytes = 64 * 1024 * 1024;

std::shared_ptr<kestrane::GatewayClient> currentClient;

// A client whose calls all fail before they reach the service, and so needs no connection.
std::shared_ptr<kestrane::GatewayClient> clientWithoutChannel(const std::shared_ptr<kestrane::CallHub>& hub) {
    return std::make_shared<kestrane::GatewayClient>(transport::PendingChannel::unfulfilled(),
                                                     kestrane::CallMetadata{}, hub);
}

// Shared by every client built here. The end of the application's event loop shuts it down:
// every call of every client built here ends at once with kestrane::applicationEndedStatus(), and
// calls started later fail with it before they reach the service. The current client's channel
// goes then too, while gRPC is whole: kept to the process's exit, it would be torn down by the
// exit itself, while gRPC's threads may still run.
std::shared_ptr<kestrane::CallHub> callHub() {
    static const std::shared_ptr<kestrane::CallHub> hub = [] {
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr) {
            throw std::logic_error("the gateway client needs the application");
        }
        auto made = std::make_shared<kestrane::CallHub>();
        QObject::connect(application, &QCoreApplication::aboutToQuit, application, [hub = made] {
            hub->shutDown();
            if (currentClient) {
                currentClient = clientWithoutChannel(hub);
            }
        });
        return made;
    }();
    return hub;
}

kestrane::CallMetadata callMetadata(const std::optional<QString>& accessToken) {
    if (!accessToken) {
        return {};
    }
    std::string token = accessToken->toStdString();
    if (!channel_security::isValidMetadataValue(token)) {
        throw std::invalid_argument("the session token holds characters that call metadata cannot carry");
    }
    return {{"authorization", std::move(token)}};
}

void refreshClient(const Endpoint& endpoint, const std::optional<QString>& accessToken) {
    kestrane::CallMetadata metadata = callMetadata(accessToken);
    std::string target = channel_security::channelTarget(endpoint.host, endpoint.port, "gateway");
    channel_security::requireCertificates(endpoint.certPem);
    // The channel is made, and starts connecting, once the transport is loaded (on its worker
    // when that is still to come); calls made before then wait for it.
    const std::shared_ptr<kestrane::CallHub> hub = callHub();
    if (hub->isShutDown()) {
        currentClient = clientWithoutChannel(hub);
        return;
    }
    currentClient = std::make_shared<kestrane::GatewayClient>(
        transport::PendingChannel::make(
            {std::move(target), endpoint.certPem.toStdString(), kMaxReceiveBytes, 0}),
        std::move(metadata), hub);
}

} // namespace

Endpoint configuredEndpoint() {
    const Configuration& configuration = Configuration::instance();
    return {configuration.backendRpcHost(), configuration.backendRpcPort(),
            configuration::certPem().toUtf8()};
}

void initializeBackendClient(const Endpoint& endpoint, const std::optional<QString>& accessToken) {
    refreshClient(endpoint, accessToken);
    logger::log(QStringLiteral("Kestrane client initialization completed."));
}

std::shared_ptr<kestrane::GatewayClient> backendClient() {
    if (!currentClient) {
        throw std::logic_error("the gateway client is read before it was built");
    }
    return currentClient;
}

} // namespace backend_client
