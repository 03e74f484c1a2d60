#pragma once

#include "app/utils/update/downloader.h"
#include "app/utils/update/update_files_manager.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

enum class DownloadStatus { none, downloading, finished, failed };

// "DownloadStatus." followed by the value's name.
QString toString(DownloadStatus status);

namespace download_manager {

// The segments with "/" between them; an empty segment contributes nothing.
QString getUrlPath(const QStringList& segments);

// A double as its shortest round-trip decimal text, always with a decimal point or an exponent.
QString formatDouble(double value);

} // namespace download_manager

struct DownloadOptions {
    std::chrono::milliseconds progressInterval{500};
    // Sends an analytics event; GAEvent by default.
    std::function<void(const QString& name, const QList<QPair<QString, QString>>& attributes)> sendEvent;
};

// One download run of an update plan: fetches what the plans still need, checks every file's
// MD5, then makes the links and hands over to the updater. Lives on the UI thread.
class DownloadManager : public QObject {
    Q_OBJECT
public:
    DownloadManager(std::shared_ptr<UpdateFilesManager> updateFilesManager,
                    std::function<void(DownloadStatus)> onStatus, DownloadOptions options = {});
    ~DownloadManager() override;

    const std::shared_ptr<UpdateFilesManager> updateFilesManager;
    const std::function<void(DownloadStatus)> onStatus;
    // Where a queued file goes: its manifest entry and its destination.
    struct Target {
        ManifestFile file;
        QString destination;
    };
    // URL -> every place the file goes. Trees may list one address more than once: it is fetched
    // once, into the first place, and copied to the others when it arrives.
    QHash<QString, QList<Target>> urlFiles;
    DownloadStatus status = DownloadStatus::none;
    const QString nonce;
    // The bytes of the files to fetch, each address counted once.
    const double totalSize;
    double downloaded = 0;
    double previousDownloaded = 0;
    double fraction = 0;
    double speed = 0;
    qint64 lastReading = 0;
    double stallCount = 0;
    int fileCount = 0;
    qint64 duration = 1;
    int retryCount = 0;
    int autoRetryCount = 0;

    // Deletes what the plans mark, queues every file and downloads. Any failure, also of the
    // deletion or of starting a transfer, ends in the failed status, from which resume goes on.
    QCoro::Task<> startTask();
    // Downloads what the last attempt left (fromAlert: a retry from the failure dialog). While
    // a transfer runs it does nothing; before any transfer it starts the run.
    QCoro::Task<> resume(bool fromAlert);
    // Ends both streams: no further status or progress is emitted.
    void destroy();

    QList<DownloadItem> constructDownloadItem(const UpdateFilesInfo& plan);
    void sendDownloadBegin();
    void sendDownloadFinish();

    // Called when the links or the hand-over to the updater fail after the run finished, with
    // a retry of that last step (the update screen shows its failure dialog). Without one the
    // failure is only logged.
    void setHandOverFailedHandler(std::function<void(std::function<void()> retry)> handler);
    // Called instead of the finished status when the updater does not take over, with why: the
    // launcher goes on, with its own new files waiting (notApplied) or the update in place.
    void setGoOnHandler(std::function<void(UpdateFilesManager::HandOver)> handler);

    // A queued file as the check of its bytes needs it.
    struct QueuedFile {
        QString url;
        qint64 size = 0;
        QString md5;
        QString destination;
    };

signals:
    void statusChanged(DownloadStatus status);
    // The fraction of the planned bytes received, below 0.99 until every file has arrived and
    // matched its MD5, then 1.
    void progressChanged(double fraction);

private:
    QList<DownloadItem> buildDownloadItems();
    void downloadingCallback(quint64 bytes);
    void updateDownloadStatus(DownloadStatus newStatus);
    void onFileArrived(const QString& url);
    // Runs one transfer and settles the run from its outcome.
    QCoro::Task<> runTransfer(bool first);
    // The queued files whose bytes do not match their MD5 are deleted and queued again.
    QCoro::Task<bool> verify();
    bool settleVerification(const std::vector<QueuedFile>& files, const std::vector<bool>& matches);
    void completeUpdate();
    QCoro::Task<> handOver();
    void handOverFailed(const QString& error);

    DownloadOptions options_;
    std::unique_ptr<Downloader> downloader_;
    bool running_ = false;
    bool closed_ = false;
    double arrivedBefore_ = 0; // bytes the run had before the current transfer
    double mustArrive_ = 0;    // those and the bytes the current transfer fetches
    QSet<QString> toCopy_;     // addresses that arrived and whose other places want a copy
    QSet<QString> verified_;   // destinations whose bytes matched
    QString updaterProgram_;   // the updater program's destination, given its run bit
    std::function<void(std::function<void()>)> handOverFailed_;
    std::function<void(UpdateFilesManager::HandOver)> goOn_;
};
