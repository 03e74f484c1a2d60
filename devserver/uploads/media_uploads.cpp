/*
 * Answers one gateway method with a pair of addresses for the same relative path on two file hosts
 * that share a root: one to upload to over TLS, one to download from. The constructor makes the
 * folder, gives the upload host its certificate and opens the folder for uploads, all before
 * start() runs. answer() only builds addresses; the file itself arrives later, at the upload host.
 */
#include "devserver/uploads/media_uploads.h"

#include "app/kestrane/proto/gateway.pb.h"
#include "devserver/tls/test_ca.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>

namespace devserver {

namespace {

const QString kFolder = QStringLiteral("media");

// Runs while uploads_ is being initialised, so the folder exists before either host is
// constructed.
QString madeRoot(const QString& root) {
    QDir().mkpath(root + "/" + kFolder);
    return root;
}

} // namespace

MediaUploads::MediaUploads(const QString& root) : uploads_(madeRoot(root)), downloads_(root) {
    const tls::Identity identity = tls::serverIdentity();
    uploads_.useTls(QSslCertificate::fromData(QByteArray::fromStdString(identity.certificatePem)).value(0),
                    QSslKey(QByteArray::fromStdString(identity.privateKeyPem), QSsl::Ec));
    uploads_.acceptUploads(kFolder);
}

bool MediaUploads::start() { return uploads_.start() && downloads_.start(); }

std::optional<gateway::Response> MediaUploads::answer(const std::string& method,
                                                      const std::string& request) const {
    if (method != "GetMediaPresignedUrl") {
        return std::nullopt;
    }
    GetMediaPresignedUrlArgs args;
    args.ParseFromString(request);
    // The first character may not be a dot and slashes are not accepted: "..", ".a" and "a/b" are
    // refused, "clip-1.mp4" passes. An empty name is refused too.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$"));
    const QString name = QString::fromStdString(args.filename());
    GetMediaPresignedUrlReply reply;
    if (!plainName.match(name).hasMatch()) {
        // A refused name is still an answer, with no addresses in it; nullopt is kept for other
        // methods.
        reply.set_success(false);
        return gateway::reply(reply);
    }
    const QString path = kFolder + "/" + name;
    // Stands in for a storage signature; the host does not check it, clients must not show it.
    const QString signature = QString::number(QRandomGenerator::system()->generate64(), 16) +
                              QString::number(QRandomGenerator::system()->generate64(), 16);
    reply.set_success(true);
    reply.set_presignedurl(
        (uploads_.url(path).toString() + QStringLiteral("?X-Signature=") + signature).toStdString());
    reply.set_url(downloads_.url(path).toString().toStdString());
    return gateway::reply(reply);
}

} // namespace devserver
