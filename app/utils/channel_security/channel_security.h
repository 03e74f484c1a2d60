#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <string>

// What the gateway and chat channels share: TLS that trusts only the deployment's
// certificates, and checks of what gRPC would otherwise abort the process on.
namespace channel_security {

// The channels trust only the certificates of the PEM text. gRPC falls back to its own roots
// for an empty text, so a text without any certificate is refused (std::invalid_argument).
void requireCertificates(const QByteArray& certPem);

// gRPC aborts the process on a metadata value outside printable ASCII.
bool isValidMetadataValue(const std::string& value);

// "host:port", with an IPv6 literal in brackets; std::invalid_argument (naming `service`) for
// an empty host or a port outside 1 to 65535.
std::string channelTarget(const QString& host, int port, const char* service);

} // namespace channel_security
