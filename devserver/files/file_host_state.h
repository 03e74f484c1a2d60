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
    QString uploadFolder; // relative to the root; empty: no uploads

    mutable QMutex mutex; // guards the two below
    QHash<QString, FileFault> faults;
    QList<FileRequest> requests;

    // The fault of this request of the file; a fault with a count is used up by it.
    FileFault takeFault(const QString& path) {
        const QMutexLocker lock(&mutex);
        const auto found = faults.find(path);
        if (found == faults.end()) {
            return {};
        }
        const FileFault fault = *found;
        if (found->ignoreRangeAfterCut) {
            found->cutAfter.reset();
            found->ignoreRangeAfterCut = false;
            found->ignoreRange = true;
        }
        if (found->times > 0 && --found->times == 0) {
            faults.erase(found);
        }
        return fault;
    }
    void record(const FileRequest& request) {
        const QMutexLocker lock(&mutex);
        requests.append(request);
    }
};

} // namespace devserver::detail
