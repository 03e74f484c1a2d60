/*
 * Runs a batch of file transfers on a worker thread and brings the results back to the thread of
 * the handle. The worker queues the items, blocks in the library's transfer and then walks a
 * cursor over what was left unfinished. The library's callbacks find a shared link in thread-local
 * tables and post closures through it, so handle state changes only on the handle's own thread.
 * There a timer polls the progress, and the worker's last closure joins the thread, reads the
 * reason, emits the end and resumes the coroutines that wait for it.
 */
#include "app/uvk_zorvan/download.h"

#include "app/utils/logger.h"
#include "app/uvk_zorvan/bindings.h"
#include "app/uvk_zorvan/cursor.h"
#include "platform/common/partial_file.h"

#include <QFile>
#include <QUrl>
#include <cstring>
#include <mutex>
#include <unordered_map>

// The worker's way back to its handle. The handle clears it when it goes, so a worker that
// outlives its handle posts to nobody.
class DownloadWorkerLink {
public:
    explicit DownloadWorkerLink(DownloadHandle* owner) : owner_(owner) {}

    // Runs call on the handle's thread, unless the handle is gone by then.
    void post(std::function<void(DownloadHandle&)> call) {
        // Held until the event is queued, not just for the null check: a destructor running at the
        // same moment waits in detach(), so owner cannot go away between the check and
        // invokeMethod.
        const std::lock_guard lock(mutex_);
        if (owner_ == nullptr) {
            return;
        }
        DownloadHandle* owner = owner_;
        // An event still queued when the handle is destroyed is dropped with it.
        QMetaObject::invokeMethod(
            owner, [owner, call = std::move(call)] { call(*owner); }, Qt::QueuedConnection);
    }

    // Once this returns, no post() is still using the owner, and later ones do nothing.
    void detach() {
        const std::lock_guard lock(mutex_);
        owner_ = nullptr;
    }

private:
    std::mutex mutex_;
    DownloadHandle* owner_;
};

namespace {

QString transferFailureText(int reason) {
    switch (reason) {
    case UVK_REASON_HTTP_STATUS: return QStringLiteral("the server refused it");
    case UVK_REASON_TRANSFER: return QStringLiteral("the connection failed");
    case UVK_REASON_SIZE_MISMATCH: return QStringLiteral("its size differs from the expected one");
    case UVK_REASON_LOCAL_FILE: return QStringLiteral("it cannot be written");
    case UVK_REASON_INVALID_ITEM: return QStringLiteral("not an http or https address");
    // A code without a phrase keeps its number, so 42 reads "failure 42".
    default: return "failure " + QString::number(reason);
    }
}

// Worker-side tables (each worker thread has its own): the library's callbacks find the link
// to report through by their first argument.
thread_local std::unordered_map<const uvk_download*, DownloadWorkerLink*> downloadMapping;
// Kept apart from the downloads because the scan callback is given the cursor as its first
// argument, not the download.
thread_local std::unordered_map<const uvk_cursor*, DownloadWorkerLink*> cursorMapping;

// The library takes 64-bit sizes as two 32-bit halves. 5000000000 splits into high 1 and low
// 705032704; a low half with its top bit set comes out negative, as 3000000000 gives high 0 and
// low -1294967296, with the bits unchanged.
int32_t lowHalf(qint64 value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}
// Shifted as unsigned, so zeros come in from the left whatever the sign.
int32_t highHalf(qint64 value) { return static_cast<int32_t>(static_cast<uint64_t>(value) >> 32); }

} // namespace

nlohmann::ordered_json DownloadItem::toJson() const {
    nlohmann::ordered_json json = {{"size", size}, {"url", url.toStdString()}, {"file", file.toStdString()}};
    if (start) {
        json["start"] = *start;
    }
    return json;
}

// Starts nothing yet: start() launches the worker once the progress cell and the timer are in
// place.
DownloadHandle::DownloadHandle(uvk_download* pointer, QList<DownloadItem> items,
                               std::function<void(const QString&)> onDownloaded)
    : pointer_(pointer), onDownloaded_(std::move(onDownloaded)), notArrived_(std::move(items)),
      completion_(std::make_shared<Completion>()), link_(std::make_shared<DownloadWorkerLink>(this)) {}

DownloadHandle::~DownloadHandle() {
    // Comes first, so that whatever the worker posts from here on is dropped.
    link_->detach();
    // Joinable means that onWorkerDone has not run. The thread must then be detached even when
    // stopping throws, because destroying a joinable std::thread ends the process.
    if (worker_.joinable()) {
        try {
            bindings::native::stopDownload(pointer_, kStopCode);
        } catch (const std::exception& error) {
            logger::log("cannot stop a download: " + QString::fromUtf8(error.what()), LogLevel::error);
        }
        // The library's handle lives until the process ends and the worker holds its own link,
        // so it may finish after this handle without waiting for it here.
        worker_.detach();
    }
    // No result was delivered but someone waits. The closure holds the completion and a copy of
    // the items, so it needs nothing of this handle when it fires.
    if (!completion_->unfinished && !completion_->waiters.empty()) {
        // Resumed from the event loop: an awaiting coroutine must not run inside this destructor.
        QTimer::singleShot(0, [completion = completion_, left = notArrived_] { completion->complete(left); });
    }
}

void DownloadHandle::Completion::complete(QList<DownloadItem> result) {
    // Stored before anyone resumes, since completer() dereferences it straight away. The waiter
    // list is emptied before the first resume, so the loop walks a list that no resumed coroutine
    // can change.
    unfinished = std::move(result);
    // A resumed coroutine may destroy the handle; nothing here touches it.
    for (const std::coroutine_handle<> waiter : std::exchange(waiters, {})) {
        waiter.resume();
    }
}

std::unique_ptr<DownloadHandle> DownloadHandle::start(const QList<DownloadItem>& items,
                                                      std::function<void(const QString&)> onDownloaded,
                                                      std::chrono::milliseconds progressInterval) {
    // A null handle is turned into an exception here, before any object or thread exists that
    // would need undoing.
    uvk_download* pointer = bindings::native::newDownloadHandle();
    if (pointer == nullptr) {
        throw std::runtime_error("the development-kit library made no download handle");
    }
    std::unique_ptr<DownloadHandle> handle(new DownloadHandle(pointer, items, std::move(onDownloaded)));
    handle->progressCell_ = allocateNative(sizeof(uint64_t));
    // Heap memory arrives uninitialised; zeroing it makes a reading taken before the library has
    // written anything come out as 0.
    std::memset(handle->progressCell_.get(), 0, sizeof(uint64_t));
    handle->progressTimer_.setInterval(progressInterval);
    connect(&handle->progressTimer_, &QTimer::timeout, handle.get(), &DownloadHandle::readProgress);
    handle->progressTimer_.start();
    // Started last. If an earlier step throws, worker_ is not joinable and the destructor has
    // nothing to stop. The thread gets the link and its own copy of the items, never the handle
    // itself.
    handle->worker_ = std::thread(&DownloadHandle::runWorker, handle->link_, pointer, items);
    return handle;
}

void DownloadHandle::runWorker(std::shared_ptr<DownloadWorkerLink> link, uvk_download* pointer,
                               QList<DownloadItem> items) {
    QString failure;
    try {
        // Entered before the callback is registered, because onDownloadedNative drops a report
        // whose download has no entry.
        downloadMapping[pointer] = link.get();
        bindings::native::setDownloadItemCompletedTask(pointer, &DownloadHandle::onDownloadedNative);
        for (const DownloadItem& item : items) {
            // An item without a resume offset is fetched from byte 0.
            const qint64 start = item.start.value_or(0);
            bindings::addDownloadItem(pointer, item.url, item.file, lowHalf(item.size), highHalf(item.size),
                                      lowHalf(start), highHalf(start));
        }
        // Blocks until the transfer is over; the cursor then lists the items that did not finish.
        Cursor cursor(bindings::native::startDownload(pointer));
        cursorMapping[cursor.pointer] = link.get();
        // Only a 1 announces another row; any other result ends the walk.
        while (bindings::native::cursorMoveNext(cursor.pointer) == 1) {
            // Calls scanDownloadCursor on this same thread, which is why a thread-local table is
            // enough to find the link.
            bindings::native::cursorScan(cursor.pointer, &DownloadHandle::scanDownloadCursor);
        }
        cursorMapping.erase(cursor.pointer);
        cursor.close();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    downloadMapping.erase(pointer);
    // Queued closures run in the order they were posted, so this assignment replaces rows the
    // cursor has already appended and is in place before onWorkerDone reads unfinished_.
    if (!failure.isEmpty()) {
        // Nothing can be known to have arrived; every item stays for a retry.
        link->post([items](DownloadHandle& self) { self.unfinished_ = items; });
    }
    // Has to be the last post: onWorkerDone joins this thread and copies unfinished_, so a row
    // posted after it would be missed. An empty failure means that the cursor was walked to its
    // end.
    link->post([failure](DownloadHandle& self) { self.onWorkerDone(failure); });
}

// Runs on the worker thread inside the transfer. The address is copied into the closure, which
// runs later and must not rely on the library's pointer.
void DownloadHandle::onDownloadedNative(uvk_download* handle, const char* url) {
    const auto found = downloadMapping.find(handle);
    if (found == downloadMapping.end() || url == nullptr) {
        return;
    }
    found->second->post(
        [text = QString::fromUtf8(url)](DownloadHandle& self) { self.onFileDownloaded(text); });
}

void DownloadHandle::scanDownloadCursor(uvk_cursor* cursor, const char* url, const char* path, uint64_t size,
                                        uint64_t start) {
    const auto found = cursorMapping.find(cursor);
    if (found == cursorMapping.end() || url == nullptr || path == nullptr) {
        return;
    }
    // start is set even when it is 0, so an item given without a start does not compare equal to
    // the same item coming back from the cursor.
    const DownloadItem item{static_cast<qint64>(size), QString::fromUtf8(url), QString::fromUtf8(path),
                            static_cast<qint64>(start)};
    found->second->post([item](DownloadHandle& self) { self.unfinished_.append(item); });
}

void DownloadHandle::readProgress() {
    // The cell is gone once onWorkerDone has taken its last reading.
    if (!progressCell_) {
        return;
    }
    auto* cell = reinterpret_cast<uint64_t*>(progressCell_.get());
    try {
        bindings::native::getDownloadFinished(pointer_, cell);
        // Text that is not a number counts as 0 discarded bytes.
        discarded_ = bindings::getExtraData(pointer_, QStringLiteral("discarded")).toULongLong();
    } catch (const std::exception& error) {
        logger::log("cannot read download progress: " + QString::fromUtf8(error.what()), LogLevel::error);
        // No progress is emitted for a failed reading; the next tick tries again.
        return;
    }
    emit progress(*cell);
}

void DownloadHandle::onFileDownloaded(const QString& url) {
    // Items are matched by address alone, so two items with the same address leave the list
    // together. The list is updated before the callback and the signal, whose receivers might
    // destroy the handle.
    notArrived_.removeIf([&url](const DownloadItem& item) { return item.url == url; });
    if (onDownloaded_) {
        onDownloaded_(url);
    }
    emit downloaded(url);
}

void DownloadHandle::onWorkerDone(const QString& failure) {
    // The closure that led here was the worker's last act, so the join waits only for the thread
    // to exit. It also tells the destructor that nothing is left to stop.
    worker_.join();
    progressTimer_.stop();
    // The final reading has to come before the cell is released, as readProgress does nothing
    // without it.
    readProgress();
    progressCell_.reset();
    if (!failure.isEmpty()) {
        logger::log("download failed: " + logger::outside(failure), LogLevel::error);
    }
    // Set before finished is emitted, so isFinished() already holds in its receivers. After a
    // worker failure the library is not asked, and the reason is -1.
    reason_ = failure.isEmpty() ? readReason() : kUnknownReason;
    if (failure.isEmpty() && *reason_ != 0) {
        logFailedTransfers();
    }
    // A receiver of finished may destroy this handle.
    const std::shared_ptr<Completion> completion = completion_;
    const QList<DownloadItem> unfinished = unfinished_;
    emit finished(unfinished);
    completion->complete(unfinished);
}

// Each line reads: reason, HTTP status, system error, address, parted by single spaces. An address
// with a space in it yields five fields or more, and mid(3) joins the rest again.
void DownloadHandle::logFailedTransfers() const {
    QString failures;
    try {
        failures = bindings::getExtraData(pointer_, QStringLiteral("failures"));
    } catch (const std::exception& error) {
        logger::log("failed transfers unavailable: " + QString::fromUtf8(error.what()), LogLevel::error);
        return;
    }
    for (const QString& line : failures.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u' ');
        if (fields.size() < 4) {
            continue;
        }
        // A signed address carries its credentials in the query.
        const QString url = QUrl(fields.mid(3).join(u' '))
                                .adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                                .toString();
        const int reason = fields[0].toInt();
        // A status of 0 means that there is none to report.
        const QString status = fields[1] == u'0' ? QString() : "HTTP status " + fields[1];
        const int systemError = fields[2].toInt();
        QString cause = transferFailureText(reason);
        if (systemError != 0) {
            cause += ": " + qt_error_string(systemError);
        }
        // A refusal with status 404 logs just "HTTP status 404"; a broken transfer that had status
        // 200 logs "the connection failed (HTTP status 200)"; without a status the cause stands
        // alone.
        logger::log("cannot download " + logger::outside(url) + ": " +
                        (reason == UVK_REASON_HTTP_STATUS || status.isEmpty()
                             ? (status.isEmpty() ? cause : status)
                             : cause + " (" + status + ")"),
                    LogLevel::error);
    }
}

QString bindings::partialFile(const QString& file) {
    return QFile::decodeName(
        QByteArray::fromStdString(partial_file::pathOf(QFile::encodeName(file).toStdString())));
}

qint64 DownloadHandle::readReason() const {
    try {
        bool ok = false;
        // Empty or non-numeric text clears ok. Without that check it would read as 0, which stands
        // for every file finished.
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
    // Only the completion is touched after the wait: the handle may be gone by then.
    const std::shared_ptr<Completion> completion = completion_;
    // A download that has already ended skips the wait. Several coroutines may wait at once, and
    // each returns its own copy of the list.
    if (!completion->unfinished) {
        co_await CompletionAwaiter{completion.get()};
    }
    co_return *completion->unfinished;
}

// Changes nothing in the handle: the end still arrives through the worker's last closure, with the
// stop code as its reason.
void DownloadHandle::stop() { bindings::native::stopDownload(pointer_, kStopCode); }

namespace bindings {

std::unique_ptr<DownloadHandle> download(const QList<DownloadItem>& items,
                                         std::function<void(const QString&)> onDownloaded,
                                         std::chrono::milliseconds progressInterval) {
    return DownloadHandle::start(items, std::move(onDownloaded), progressInterval);
}

} // namespace bindings
