#include "app/kestrane/backend_client.h"

#include "app/utils/channel_security/channel_security.h"
#include "app/utils/configuration.h"
#include "app/utils/logger.h"

#include <QThreadPool>
#include <grpcpp/create_channel.h>
#include <grpcpp/support/channel_arguments.h>
#include <stdexcept>

namespace backend_client {

namespace {

// Replies such as the update manifest outgrow gRPC's 4 MiB default.
constexpr int kMaxReceiveBytes = 64 * 1024 * 1024;

std::shared_ptr<kestrane::GatewayClient> currentClient;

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
    const std::string target = channel_security::channelTarget(endpoint.host, endpoint.port, "gateway");
    auto credentials = channel_security::trustOnly(endpoint.certPem);
    grpc::ChannelArguments arguments;
    arguments.SetMaxReceiveMessageSize(kMaxReceiveBytes);
    auto channel = grpc::CreateCustomChannel(target, credentials, arguments);
    // Connecting from a worker spares the first call from resolving the address and setting up
    // the connection on the calling thread, which is the UI's.
    QThreadPool::globalInstance()->start([channel] { channel->GetState(true); });
    currentClient = std::make_shared<kestrane::GatewayClient>(std::move(channel), std::move(metadata));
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
