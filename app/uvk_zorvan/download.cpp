#include "app/uvk_zorvan/download.h"

#include "app/utils/logger.h"
#include "app/uvk_zorvan/bindings.h"
#include "app/uvk_zorvan/cursor.h"

#include <cstring>
#include <qcoro/qcorosignal.h>
#include <unordered_map>

namespace {

// Worker-side tables (each worker thread has its own): the library's callbacks find the handle
// to report to by their first argument.
thread_local std::unordered_map<const uvk_download*, DownloadHandle*> downloadMapping;
thread_local std::unordered_map<const uvk_cursor*, DownloadHandle*> cursorMapping;

int32_t lowHalf(qint64 value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}
int32_t highHalf(qint64 value) { return static_cast<int32_t>(static_cast<uint64_t>(value) >> 32); }

} // namespace

nlohmann::ordered_json DownloadItem::toJson() const {
    nlohmann::ordered_json json = {{"size", size}, {"url", url.toStdString()}, {"file", file.toStdString()}};
    if (start) {
        json["start"] = *start;
    }
    return json;
}

DownloadHandle::DownloadHandle(uvk_download* pointer, std::function<void(const QString&)> onDownloaded)
    : pointer_(pointer), onDownloaded_(std::move(onDownloaded)) {}

DownloadHandle::~DownloadHandle() {
    if (!worker_.joinable()) {
        return;
    }
    try {
        bindings::native::stopDownload(pointer_, 7);
    } catch (const std::exception& error) {
        logger::log("cannot stop a download: " + QString::fromUtf8(error.what()), LogLevel::error);
    }
    worker_.join();
}

std::unique_ptr<DownloadHandle> DownloadHandle::start(const QList<DownloadItem>& items,
                                                      std::function<void(const QString&)> onDownloaded,
                                                      std::chrono::milliseconds progressInterval) {
    uvk_download* pointer = bindings::native::newDownloadHandle();
    if (pointer == nullptr) {
        throw std::runtime_error("the development-kit library made no download handle");
    }
    std::unique_ptr<DownloadHandle> handle(new DownloadHandle(pointer, std::move(onDownloaded)));
    handle->progressCell_ = allocateNative(sizeof(uint64_t));
    std::memset(handle->progressCell_.get(), 0, sizeof(uint64_t));
    handle->progressTimer_.setInterval(progressInterval);
    connect(&handle->progressTimer_, &QTimer::timeout, handle.get(), &DownloadHandle::readProgress);
    handle->progressTimer_.start();
    handle->worker_ = std::thread(&DownloadHandle::runWorker, handle.get(), items);
    return handle;
}

void DownloadHandle::runWorker(DownloadHandle* self, QList<DownloadItem> items) {
    QString failure;
    try {
        downloadMapping[self->pointer_] = self;
        bindings::native::setDownloadItemCompletedTask(self->pointer_, &DownloadHandle::onDownloadedNative);
        for (const DownloadItem& item : items) {
            const qint64 start = item.start.value_or(0);
            bindings::addDownloadItem(self->pointer_, item.url, item.file, lowHalf(item.size),
                                      highHalf(item.size), lowHalf(start), highHalf(start));
        }
        Cursor cursor(bindings::native::startDownload(self->pointer_));
        cursorMapping[cursor.pointer] = self;
        while (bindings::native::cursorMoveNext(cursor.pointer) == 1) {
            bindings::native::cursorScan(cursor.pointer, &DownloadHandle::scanDownloadCursor);
        }
        cursorMapping.erase(cursor.pointer);
        cursor.close();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    downloadMapping.erase(self->pointer_);
    if (!failure.isEmpty()) {
        // Nothing can be known to have arrived; every item stays for a retry.
        QMetaObject::invokeMethod(
            self, [self, items] { self->unfinished_ = items; }, Qt::QueuedConnection);
    }
    QMetaObject::invokeMethod(
        self, [self, failure] { self->onWorkerDone(failure); }, Qt::QueuedConnection);
}

void DownloadHandle::onDownloadedNative(uvk_download* handle, const char* url) {
    const auto found = downloadMapping.find(handle);
    if (found == downloadMapping.end() || url == nullptr) {
        return;
    }
    DownloadHandle* self = found->second;
    const QString text = QString::fromUtf8(url);
    QMetaObject::invokeMethod(
        self, [self, text] { self->onFileDownloaded(text); }, Qt::QueuedConnection);
}

void DownloadHandle::scanDownloadCursor(uvk_cursor* cursor, const char* url, const char* path, uint64_t size,
                                        uint64_t start) {
    const auto found = cursorMapping.find(cursor);
    if (found == cursorMapping.end() || url == nullptr || path == nullptr) {
        return;
    }
    DownloadHandle* self = found->second;
    const DownloadItem item{static_cast<qint64>(size), QString::fromUtf8(url), QString::fromUtf8(path),
                            static_cast<qint64>(start)};
    QMetaObject::invokeMethod(
        self, [self, item] { self->unfinished_.append(item); }, Qt::QueuedConnection);
}

void DownloadHandle::readProgress() {
    if (!progressCell_) {
        return;
    }
    auto* cell = reinterpret_cast<uint64_t*>(progressCell_.get());
    try {
        bindings::native::getDownloadFinished(pointer_, cell);
    } catch (const std::exception& error) {
        logger::log("cannot read download progress: " + QString::fromUtf8(error.what()), LogLevel::error);
        return;
    }
    emit progress(*cell);
}

void DownloadHandle::onFileDownloaded(const QString& url) {
    if (onDownloaded_) {
        onDownloaded_(url);
    }
    emit downloaded(url);
}

void DownloadHandle::onWorkerDone(const QString& failure) {
    worker_.join();
    progressTimer_.stop();
    readProgress();
    progressCell_.reset();
    if (!failure.isEmpty()) {
        logger::log("download failed: " + failure, LogLevel::error);
    }
    reason_ = failure.isEmpty() ? readReason() : kUnknownReason;
    emit finished(unfinished_);
}

qint64 DownloadHandle::readReason() const {
    try {
        bool ok = false;
        const qint64 reason = bindings::getExtraData(pointer_).toLongLong(&ok);
        if (ok) {
            return reason;
        }
    } catch (const std::exception& error) {
        logger::log("download reason unavailable: " + QString::fromUtf8(error.what()), LogLevel::error);
        return kUnknownReason;
    }
    logger::log("download reason unreadable", LogLevel::error);
    return kUnknownReason;
}

QCoro::Task<QList<DownloadItem>> DownloadHandle::completer() {
    if (isFinished()) {
        co_return unfinished_;
    }
    co_return co_await qCoro(this, &DownloadHandle::finished);
}

void DownloadHandle::stop() { bindings::native::stopDownload(pointer_, 7); }

namespace bindings {

std::unique_ptr<DownloadHandle> download(const QList<DownloadItem>& items,
                                         std::function<void(const QString&)> onDownloaded,
                                         std::chrono::milliseconds progressInterval) {
    return DownloadHandle::start(items, std::move(onDownloaded), progressInterval);
}

} // namespace bindings
