#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <chrono>
#include <functional>
#include <qcoro/qcorotask.h>

// Sends one file to a presigned address with an HTTP PUT, streaming it from disk.
namespace file_uploader {

struct Options {
    // Roots trusted beside the system's (the deployment's certificates).
    QList<QSslCertificate> extraRoots;
    // The most bytes handed to the request at a time.
    qint64 chunkBytes = 64 * 1024;
    // How long the transfer may go without any progress before it counts as failed.
    std::chrono::milliseconds stallTimeout{60000};
};

// PUTs `file` to `presignedUrl` (https only) with "Content-Type: application/octet-stream" and
// the file's length. After each chunk handed to the request, `progress` receives
// (bytes of this file so far + bytesDoneBefore) / totalBytes. True exactly when the answer's
// status is 200. Failures are written to the standard output without the address's query (it
// holds the signature) and yield false.
QCoro::Task<bool> uploadFileV2(QString presignedUrl, double totalBytes, double bytesDoneBefore, QString file,
                               std::function<void(double)> progress, Options options = {});

// The address as it may be shown: without user information and query.
QString shownAddress(const QString& url);

} // namespace file_uploader
