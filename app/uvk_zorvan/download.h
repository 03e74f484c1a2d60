#pragma once

#include "app/uvk_zorvan/release_pool.h"
#include "platform/uvk/uvk.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>
#include <thread>
#include <vector>

// One file to fetch.
struct DownloadItem {
    qint64 size = 0;
    QString url;
    QString file;
    std::optional<qint64> start; // resume offset in bytes

    // "size", "url", "file" and, when present, "start", in that order.
    nlohmann::ordered_json toJson() const;
    bool operator==(const DownloadItem&) const = default;
};

class DownloadWorkerLink;

// One running download. Its transfer blocks a worker thread; progress is read on the main
// thread every interval and once more when the worker is done, and the completion is always
// delivered: a failure inside the worker or an unreadable "reason" gives a non-zero reason.
class DownloadHandle : public QObject {
    Q_OBJECT
public:
    // The reason given when the library's own reason is missing or unreadable.
    static constexpr qint64 kUnknownReason = -1;
    // The code stop() gives the library, which a stopped download then reports as its reason.
    static constexpr int32_t kStopCode = UVK_REASON_STOPPED;

    // Creates the native handle and starts the worker; bindings::download is the usual way in.
    static std::unique_ptr<DownloadHandle> start(const QList<DownloadItem>& items,
                                                 std::function<void(const QString&)> onDownloaded,
                                                 std::chrono::milliseconds progressInterval);

    // Stops a download still running without waiting for its worker, which ends on its own and
    // reports to nobody. A completer still awaited resumes from the event loop with the items
    // not reported downloaded, as a stopped download leaves them.
    ~DownloadHandle() override;

    uvk_download* pointer() const { return pointer_; }
    bool isFinished() const { return reason_.has_value(); }
    // Set when the download has ended; 0 means every file finished.
    std::optional<qint64> reason() const { return reason_; }
    const QList<DownloadItem>& unfinished() const { return unfinished_; }
    // Bytes received (now or by an earlier download) that were dropped to fetch a file again,
    // as of the last progress reading.
    quint64 discarded() const { return discarded_; }

    // The unfinished items, once the download has ended.
    QCoro::Task<QList<DownloadItem>> completer();
    // Ends the transfer early with kStopCode.
    void stop();

signals:
    // Bytes received so far by this download.
    void progress(quint64 bytes);
    // A file arrived at its destination.
    void downloaded(const QString& url);
    void finished(const QList<DownloadItem>& unfinished);

private:
    // Shared by the handle and the coroutines awaiting it, so that a wait outlives the handle.
    struct Completion {
        std::optional<QList<DownloadItem>> unfinished;
        std::vector<std::coroutine_handle<>> waiters;

        void complete(QList<DownloadItem> result);
    };

    // Holds no ownership: a temporary with a destructor in a co_await is not safe with every
    // compiler, so the awaiting coroutine keeps the completion alive itself.
    struct CompletionAwaiter {
        Completion* completion;

        bool await_ready() const noexcept { return completion->unfinished.has_value(); }
        void await_suspend(std::coroutine_handle<> waiter) { completion->waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    DownloadHandle(uvk_download* pointer, QList<DownloadItem> items,
                   std::function<void(const QString&)> onDownloaded);

    // Worker side: queue the items, block in the transfer, scan the cursor. It reaches the
    // handle only through the link, never directly.
    static void runWorker(std::shared_ptr<DownloadWorkerLink> link, uvk_download* pointer,
                          QList<DownloadItem> items);
    static void onDownloadedNative(uvk_download* handle, const char* url);
    static void scanDownloadCursor(uvk_cursor* cursor, const char* url, const char* path, uint64_t size,
                                   uint64_t start);

    // Main side.
    void readProgress();
    void onFileDownloaded(const QString& url);
    void onWorkerDone(const QString& failure);
    qint64 readReason() const;
    // One log line per file whose transfer failed: its address and the server's status.
    void logFailedTransfers() const;

    uvk_download* const pointer_;
    std::function<void(const QString&)> onDownloaded_;
    NativeBuffer progressCell_;
    QTimer progressTimer_;
    QList<DownloadItem> notArrived_; // the items given, less those reported downloaded
    QList<DownloadItem> unfinished_;
    std::optional<qint64> reason_;
    quint64 discarded_ = 0;
    std::shared_ptr<Completion> completion_;
    std::shared_ptr<DownloadWorkerLink> link_;
    std::thread worker_;
};

namespace bindings {

// Where the library keeps what has arrived of a file until the whole file is in; a transfer
// whose item starts at that file's size goes on from there with a range request.
QString partialFile(const QString& file);

// Starts a transfer of the items on a worker thread and returns its handle at once.
std::unique_ptr<DownloadHandle>
download(const QList<DownloadItem>& items, std::function<void(const QString&)> onDownloaded = {},
         std::chrono::milliseconds progressInterval = std::chrono::milliseconds(500));

} // namespace bindings
