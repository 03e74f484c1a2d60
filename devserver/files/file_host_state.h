#pragma once

#include "devserver/files/file_host.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace devserver::detail {

// What the host's thread and its owner share.
struct FileHostState {
    QString root; // canonical
    QSslCertificate certificate;
    QSslKey key;

    mutable QMutex mutex; // guards the two below
    QHash<QString, FileFault> faults;
    QList<FileRequest> requests;

    FileFault faultFor(const QString& path) const {
        const QMutexLocker lock(&mutex);
        return faults.value(path);
    }
    void record(const FileRequest& request) {
        const QMutexLocker lock(&mutex);
        requests.append(request);
    }
};

} // namespace devserver::detail
