#pragma once

#include "app/uvk_zorvan/download.h"

#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

enum class InternalDownloadStatus { Success, Failed };

// "InternalDownloadStatus." followed by the value's name.
QString toString(InternalDownloadStatus status);

// Transfers a list of files through the development-kit library, remembers what a transfer
// left unfinished and transfers exactly that again on resume.
class Downloader : public QObject {
    Q_OBJECT
public:
    Downloader(QList<DownloadItem> items, std::function<void(const QString& url)> onDownloaded,
               std::function<void(quint64 bytes)> onProgress,
               std::chrono::milliseconds progressInterval = std::chrono::milliseconds(500));

    const QList<DownloadItem> items;

    // Transfers `items`.
    QCoro::Task<InternalDownloadStatus> download();
    // Transfers what the last transfer left; before any transfer, `items`.
    QCoro::Task<InternalDownloadStatus> resume();
    // Stops the running transfer (reason DownloadHandle::kStopCode); nothing without one.
    void stop();

    bool isRunning() const { return handle_ && !handle_->isFinished(); }
    // Unfinished items of the last transfer; empty before the first ends.
    const QList<DownloadItem>& remains() const { return remains_; }
    // What resume transfers: the unfinished items, or all of them when no transfer has ended.
    const QList<DownloadItem>& toResume() const { return transferred_ ? remains_ : items; }
    // Bytes the running or last transfer dropped to fetch a file again, as of its last reading.
    quint64 discarded() const { return handle_ ? handle_->discarded() : 0; }
    // Queues a file again for the next resume (a file that arrived damaged).
    void addRemain(const DownloadItem& item);

private:
    QCoro::Task<InternalDownloadStatus> transfer(QList<DownloadItem> list);

    std::function<void(const QString&)> onDownloaded_;
    std::function<void(quint64)> onProgress_;
    std::chrono::milliseconds progressInterval_;
    std::unique_ptr<DownloadHandle> handle_;
    QList<DownloadItem> remains_;
    bool transferred_ = false;
};
