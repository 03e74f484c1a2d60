/*
 * Checks certificate text, metadata values and endpoints before they are used for a channel, and
 * builds the target string from host and port.
 */
#include "app/utils/channel_security/channel_security.h"

#include <algorithm>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdexcept>

namespace channel_security {

namespace {

int countCertificates(const QByteArray& pem) {
    // The BIO reads the bytes in place without copying them, so pem has to stay unchanged until
    // BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    if (bio == nullptr) {
        throw std::runtime_error("cannot read the trusted-certificate text");
    }
    int count = 0;
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_free(certificate);
        ++count;
    }
    // The loop ends on a failed read, even at the normal end of the text. That leaves an error in
    // the thread's OpenSSL queue, where a later call could take it for its own.
    ERR_clear_error();
    BIO_free(bio);
    return count;
}

} // namespace

void requireCertificates(const QByteArray& certPem) {
    if (countCertificates(certPem) == 0) {
        throw std::invalid_argument("the trusted-certificate text holds no certificate");
    }
}

bool isValidMetadataValue(const std::string& value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::string channelTarget(const QString& host, int port, const char* service) {
    if (host.isEmpty() || port <= 0 || port > 65535) {
        throw std::invalid_argument(std::string("the ") + service +
                                    " endpoint needs a host and a port from 1 to 65535");
    }
    // "::1" with port 443 becomes "[::1]:443"; a host already in brackets is kept as it is.
    const bool ipv6Literal = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['));
    const QString bracketed = ipv6Literal ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1:%2").arg(bracketed).arg(port).toStdString();
}

} // namespace channel_security
