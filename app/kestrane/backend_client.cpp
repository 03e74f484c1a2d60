#include "app/kestrane/backend_client.h"

#include "app/utils/configuration.h"
#include "app/utils/logger.h"

#include <algorithm>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdexcept>

namespace backend_client {

namespace {

// Replies such as the update manifest outgrow gRPC's 4 MiB default.
constexpr int kMaxReceiveBytes = 64 * 1024 * 1024;

std::shared_ptr<kestrane::GatewayClient> currentClient;

// gRPC aborts the process on a metadata value outside printable ASCII.
bool isValidMetadataValue(const std::string& value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

kestrane::CallMetadata callMetadata(const std::optional<QString>& accessToken) {
    if (!accessToken) {
        return {};
    }
    std::string token = accessToken->toStdString();
    if (!isValidMetadataValue(token)) {
        throw std::invalid_argument("the session token holds characters that call metadata cannot carry");
    }
    return {{"authorization", std::move(token)}};
}

int countCertificates(const QByteArray& pem) {
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    if (bio == nullptr) {
        throw std::runtime_error("cannot read the trusted-certificate text");
    }
    int count = 0;
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_free(certificate);
        ++count;
    }
    ERR_clear_error();
    BIO_free(bio);
    return count;
}

// TLS that trusts only the given certificates; gRPC would fall back to its own roots for
// an empty text, so that is refused here.
std::shared_ptr<grpc::ChannelCredentials> trustOnly(const QByteArray& certPem) {
    if (countCertificates(certPem) == 0) {
        throw std::invalid_argument("the trusted-certificate text holds no certificate");
    }
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = certPem.toStdString();
    return grpc::SslCredentials(options);
}

std::string channelTarget(const Endpoint& endpoint) {
    if (endpoint.host.isEmpty() || endpoint.port <= 0 || endpoint.port > 65535) {
        throw std::invalid_argument("the gateway endpoint needs a host and a port from 1 to 65535");
    }
    const bool ipv6Literal =
        endpoint.host.contains(QLatin1Char(':')) && !endpoint.host.startsWith(QLatin1Char('['));
    const QString host = ipv6Literal ? QStringLiteral("[%1]").arg(endpoint.host) : endpoint.host;
    return QStringLiteral("%1:%2").arg(host).arg(endpoint.port).toStdString();
}

void refreshClient(const Endpoint& endpoint, const std::optional<QString>& accessToken) {
    kestrane::CallMetadata metadata = callMetadata(accessToken);
    const std::string target = channelTarget(endpoint);
    auto credentials = trustOnly(endpoint.certPem);
    grpc::ChannelArguments arguments;
    arguments.SetMaxReceiveMessageSize(kMaxReceiveBytes);
    auto channel = grpc::CreateCustomChannel(target, credentials, arguments);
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
