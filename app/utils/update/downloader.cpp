/*
 * Transfers a list of files, one library handle at a time, and keeps the items left unfinished so
 * that a resume fetches just those. Both entry points run through one coroutine, which replaces
 * the handle, forwards its progress and stores the leftovers when it completes.
 */
#include "app/utils/update/downloader.h"

#include <QPointer>

QString toString(InternalDownloadStatus status) {
    return status == InternalDownloadStatus::Success ? QStringLiteral("InternalDownloadStatus.Success")
                                                     : QStringLiteral("InternalDownloadStatus.Failed");
}

Downloader::Downloader(QList<DownloadItem> files, std::function<void(const QString&)> onDownloaded,
                       std::function<void(quint64)> onProgress, std::chrono::milliseconds progressInterval)
    : items(std::move(files)), onDownloaded_(std::move(onDownloaded)), onProgress_(std::move(onProgress)),
      progressInterval_(progressInterval) {}

QCoro::Task<InternalDownloadStatus> Downloader::download() { return transfer(items); }

QCoro::Task<InternalDownloadStatus> Downloader::resume() { return transfer(toResume()); }

void Downloader::stop() {
    if (isRunning()) {
        handle_->stop();
    }
}

// Setting the flag makes toResume return remains_ instead of the full list. Add items between
// transfers: the end of one overwrites remains_.
void Downloader::addRemain(const DownloadItem& item) {
    transferred_ = true;
    remains_.append(item);
}

QCoro::Task<InternalDownloadStatus> Downloader::transfer(QList<DownloadItem> list) {
    // While the coroutine waits, this object or its handle may be destroyed; members may be
    // touched afterwards only if both guards still hold.
    QPointer<Downloader> self(this);
    handle_ = bindings::download(list, onDownloaded_, progressInterval_);
    const QPointer<DownloadHandle> handle(handle_.get());
    connect(handle, &DownloadHandle::progress, this, [this](quint64 bytes) {
        if (onProgress_) {
            onProgress_(bytes);
        }
    });
    QList<DownloadItem> unfinished = co_await handle->completer();
    // A later transfer replaces the handle and stops this one.
    if (!self || !handle) {
        co_return InternalDownloadStatus::Failed;
    }
    remains_ = std::move(unfinished);
    transferred_ = true;
    co_return handle->reason() == 0 ? InternalDownloadStatus::Success : InternalDownloadStatus::Failed;
}
