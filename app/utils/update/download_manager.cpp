#include "app/utils/update/download_manager.h"

#include "app/utils/analytics/ga_event.h"
#include "app/utils/logger.h"
#include "app/utils/spawn.h"
#include "app/utils/update/tree_walk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <charconv>
#include <cmath>
#include <qcoro/qcorofuture.h>
#include <sys/stat.h>

namespace download_manager {

QString getUrlPath(const QStringList& segments) { return segments.join(u'/'); }

QString formatDouble(double value) {
    if (std::isnan(value)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(value)) {
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    }
    char buffer[64];
    const double magnitude = std::fabs(value);
    const bool fixed = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      fixed ? std::chars_format::fixed : std::chars_format::scientific);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (fixed && !text.contains(u'.')) {
        text += ".0";
    }
    return text;
}

namespace {

// The address of a plan's file: the plan's endpoint followed by the file's path.
QString urlOf(const UpdateFilesInfo& plan, const ManifestFile& file) {
    QStringList segments;
    for (const std::string& segment : file.path()) {
        // Each segment on its own, so that "?", "#" or "%" in a name stay part of it.
        segments << QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(segment)));
    }
    return plan.endpoint + getUrlPath(segments);
}

} // namespace

} // namespace download_manager

QString toString(DownloadStatus status) {
    switch (status) {
    case DownloadStatus::none: return QStringLiteral("DownloadStatus.none");
    case DownloadStatus::downloading: return QStringLiteral("DownloadStatus.downloading");
    case DownloadStatus::finished: return QStringLiteral("DownloadStatus.finished");
    case DownloadStatus::failed: return QStringLiteral("DownloadStatus.failed");
    }
    return QStringLiteral("DownloadStatus.none");
}

namespace {

using download_manager::formatDouble;

constexpr double kMostBeforeDone = 0.99;

// An address that several trees list is fetched once, so it counts once.
double plannedBytes(const UpdateFilesManager& plans) {
    QSet<QString> counted;
    double total = 0;
    for (const UpdateFilesInfo* plan : plans.fetchedPlans()) {
        for (const auto& [relative, file] : plan->filesToDownload) {
            const qsizetype before = counted.size();
            counted.insert(download_manager::urlOf(*plan, file));
            if (counted.size() > before) {
                total += file.size();
            }
        }
    }
    return total;
}

// Gives an arrived file the mode its manifest entry lists; the updater program (at `updater`)
// whatever mode that is.
void setMode(const DownloadManager::Target& target, const QString& updater) {
    const QByteArray path = QFile::encodeName(target.destination);
    std::optional<mode_t> mode;
    bool ok = false;
    const uint listed = QString::fromStdString(target.file.attributes()).toUInt(&ok, 8);
    if (ok) {
        // Never set-user-id, set-group-id, sticky or writable by others.
        mode = listed & 0755;
    }
    if (!updater.isEmpty() && target.destination == updater) {
        struct stat info {};
        if (!mode && ::stat(path.constData(), &info) == 0) {
            mode = info.st_mode & 0755;
        }
        // The updater must run whatever mode the manifest gives it: who may read it may run it.
        if (mode) {
            *mode |= (*mode & 0444) >> 2;
        }
    }
    if (mode && ::chmod(path.constData(), *mode) != 0) {
        logger::log("cannot set the mode of " + logger::outside(target.destination), LogLevel::warning);
    }
}

struct Copy {
    QString from;
    DownloadManager::Target to;
};

// A copy that cannot be made is missing at the check of the bytes, which fetches it again.
void makeCopies(const std::vector<Copy>& copies, const QString& updater) {
    for (const Copy& copy : copies) {
        QFile::remove(copy.to.destination);
        QDir().mkpath(QFileInfo(copy.to.destination).absolutePath());
        QFile source(copy.from);
        if (!source.copy(copy.to.destination)) {
            logger::log("cannot copy " + logger::outside(copy.from) + " to " +
                            logger::outside(copy.to.destination) + ": " +
                            logger::outside(source.errorString()),
                        LogLevel::warning);
            continue;
        }
        setMode(copy.to, updater);
    }
}

// Whether each file's bytes have its MD5; a missing file has not.
std::vector<bool> matchesOf(const std::vector<DownloadManager::QueuedFile>& files) {
    const auto release = qScopeGuard(&tree_walk::releaseThreadState);
    std::vector<bool> result;
    for (const DownloadManager::QueuedFile& file : files) {
        const std::optional<QString> md5 = tree_walk::fileMd5(file.destination);
        result.push_back(md5 && *md5 == file.md5);
    }
    return result;
}

void sendAnalytics(const QString& name, const QList<QPair<QString, QString>>& attributes) {
    GAEvent().custom(name, attributes).send();
}

} // namespace

DownloadManager::DownloadManager(std::shared_ptr<UpdateFilesManager> plans,
                                 std::function<void(DownloadStatus)> statusCallback, DownloadOptions options)
    : updateFilesManager(std::move(plans)), onStatus(std::move(statusCallback)),
      nonce(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      totalSize(plannedBytes(*this->updateFilesManager)), options_(std::move(options)) {
    if (!options_.sendEvent) {
        options_.sendEvent = sendAnalytics;
    }
    logger::log("total " + formatDouble(totalSize) + " bytes to be downloaded.");
}

DownloadManager::~DownloadManager() = default;

QList<DownloadItem> DownloadManager::constructDownloadItem(const UpdateFilesInfo& plan) {
    QList<DownloadItem> items;
    if (plan.filesToDownload.empty()) {
        return items;
    }
    const QString folder = plan.tempDirectory.value_or(plan.workingDirectory.value_or(QString()));
    for (const auto& [relative, file] : plan.filesToDownload) {
        const QString url = download_manager::urlOf(plan, file);
        const QString destination = folder + "/" + relative;
        QList<Target>& targets = urlFiles[url];
        targets.append(Target{file, destination});
        if (targets.size() > 1) {
            continue;
        }
        // What an earlier run (or start) left of the file goes on with a range; the MD5 check
        // at the end catches a partial file whose server copy has changed since.
        const QFileInfo partial(bindings::partialFile(destination));
        std::optional<qint64> start;
        if (partial.isFile() && partial.size() > 0 && partial.size() <= file.size()) {
            start = partial.size();
        }
        items.append(DownloadItem{file.size(), url, destination, start});
    }
    return items;
}

QList<DownloadItem> DownloadManager::buildDownloadItems() {
    const UpdateFilesManager& plans = *updateFilesManager;
    if (plans.updaterInfo.workingDirectory) {
        updaterProgram_ =
            *plans.updaterInfo.workingDirectory + "/" + QFileInfo(plans.updaterPath()).fileName();
    }
    QList<DownloadItem> items;
    for (const UpdateFilesInfo* plan : plans.fetchedPlans()) {
        items += constructDownloadItem(*plan);
    }
    return items;
}

QCoro::Task<> DownloadManager::startTask() {
    if (running_ || downloader_ || status == DownloadStatus::finished) {
        logger::log("the update download has already started", LogLevel::warning);
        co_return;
    }
    QList<DownloadItem> items;
    try {
        updateFilesManager->deleteFiles();
        items = buildDownloadItems();
    } catch (const std::exception& error) {
        // The run has not started; a resume starts it again.
        logger::log("the update download cannot start: " + QString::fromUtf8(error.what()), LogLevel::error);
        urlFiles.clear();
        updateDownloadStatus(DownloadStatus::failed);
        co_return;
    }
    if (items.isEmpty()) {
        if (!closed_) {
            emit progressChanged(1.0);
        }
        updateDownloadStatus(DownloadStatus::finished);
        co_return;
    }
    sendDownloadBegin();
    fileCount = static_cast<int>(items.size());
    downloader_ = std::make_unique<Downloader>(
        items, [this](const QString& url) { onFileArrived(url); },
        [this](quint64 bytes) { downloadingCallback(bytes); }, options_.progressInterval);
    if (!closed_) {
        emit statusChanged(DownloadStatus::downloading);
    }
    co_await runTransfer(true);
}

QCoro::Task<> DownloadManager::resume(bool fromAlert) {
    if (fromAlert) {
        // The user's own retry: a release held back after a hand-over that did not land goes too.
        updateFilesManager->releaseHandOver();
    }
    if (running_ || status == DownloadStatus::finished) {
        logger::log("resume ignored: the update download is running or done", LogLevel::warning);
        co_return;
    }
    if (!downloader_) {
        logger::log("resume before any transfer starts the update download", LogLevel::warning);
        co_await startTask();
        co_return;
    }
    ++(fromAlert ? autoRetryCount : retryCount);
    updateDownloadStatus(DownloadStatus::downloading);
    co_await runTransfer(false);
}

QCoro::Task<> DownloadManager::runTransfer(bool first) {
    QPointer<DownloadManager> self(this);
    running_ = true;
    // Sized from what this transfer fetches: a first one that never started leaves all of it.
    const QList<DownloadItem>& list = first ? downloader_->items : downloader_->toResume();
    double left = 0;
    for (const DownloadItem& item : list) {
        left += static_cast<double>(item.size - item.start.value_or(0));
    }
    // What has arrived so far (before the first transfer: what earlier starts left in partial
    // files) and what must still arrive; a file checked and found damaged must arrive again.
    arrivedBefore_ = first ? std::max(0.0, totalSize - left) : downloaded;
    mustArrive_ = arrivedBefore_ + left;
    // Each transfer counts its own bytes from 0, so the stall rule starts afresh with it.
    lastReading = 0;
    stallCount = 0;
    QElapsedTimer timer;
    timer.start();
    InternalDownloadStatus result = InternalDownloadStatus::Failed;
    try {
        QCoro::Task<InternalDownloadStatus> transfer =
            first ? downloader_->download() : downloader_->resume();
        result = co_await std::move(transfer);
    } catch (const std::exception& error) {
        // Ends as a failed transfer: what it was to fetch is fetched by the next resume.
        logger::log("the update download failed: " + QString::fromUtf8(error.what()), LogLevel::error);
    }
    if (!self) {
        co_return;
    }
    duration += timer.elapsed();
    bool succeeded = result == InternalDownloadStatus::Success;
    if (succeeded) {
        succeeded = co_await verify();
        if (!self) {
            co_return;
        }
    }
    running_ = false;
    if (succeeded) {
        if (!closed_) {
            emit progressChanged(1.0);
        }
        sendDownloadFinish();
        updateDownloadStatus(DownloadStatus::finished);
    } else {
        updateDownloadStatus(DownloadStatus::failed);
    }
}

QCoro::Task<bool> DownloadManager::verify() {
    QPointer<DownloadManager> self(this);
    std::vector<Copy> copies;
    for (const QString& url : std::as_const(toCopy_)) {
        const QList<Target> targets = urlFiles.value(url);
        for (qsizetype i = 1; i < targets.size(); ++i) {
            copies.push_back({targets.first().destination, targets[i]});
        }
    }
    toCopy_.clear();
    std::vector<QueuedFile> pending;
    for (auto it = urlFiles.cbegin(); it != urlFiles.cend(); ++it) {
        for (const Target& target : it.value()) {
            if (!verified_.contains(target.destination)) {
                pending.push_back({it.key(), target.file.size(), QString::fromStdString(target.file.hash()),
                                   target.destination});
            }
        }
    }
    // Copies and checks off the UI thread: a shared library may be large.
    QFuture<std::vector<bool>> checking = QtConcurrent::run([copies, pending, updater = updaterProgram_] {
        makeCopies(copies, updater);
        return matchesOf(pending);
    });
    const std::vector<bool> matches = co_await checking;
    if (!self) {
        co_return false;
    }
    co_return settleVerification(pending, matches);
}

bool DownloadManager::settleVerification(const std::vector<QueuedFile>& files,
                                         const std::vector<bool>& matches) {
    bool all = true;
    QSet<QString> queued;
    for (size_t i = 0; i < files.size(); ++i) {
        const QueuedFile& file = files[i];
        if (matches[i]) {
            verified_.insert(file.destination);
            continue;
        }
        all = false;
        QFile::remove(file.destination);
        logger::log("downloaded file " + logger::outside(file.destination) +
                        " does not match its MD5; it is fetched again",
                    LogLevel::warning);
        if (queued.contains(file.url)) {
            continue;
        }
        // Fetched again into its first place, and every place of the address checked again.
        queued.insert(file.url);
        const QList<Target> targets = urlFiles.value(file.url);
        for (const Target& target : targets) {
            verified_.remove(target.destination);
        }
        const Target& fetched = targets.first();
        downloader_->addRemain(
            DownloadItem{fetched.file.size(), file.url, fetched.destination, std::nullopt});
    }
    return all;
}

void DownloadManager::onFileArrived(const QString& url) {
    const auto found = urlFiles.constFind(url);
    if (found == urlFiles.cend() || found->isEmpty()) {
        return;
    }
    setMode(found->first(), updaterProgram_);
    // Copied to its other places before the check of the bytes, off the UI thread.
    if (found->size() > 1) {
        toCopy_.insert(url);
    }
}

void DownloadManager::downloadingCallback(quint64 bytes) {
    const auto reading = static_cast<qint64>(bytes);
    if (reading == lastReading) {
        stallCount += 1;
        if (stallCount > 30 && downloader_) {
            downloader_->stop();
        }
    } else {
        stallCount = 0;
    }
    lastReading = reading;
    previousDownloaded = downloaded;
    // Only what arrives counts, against what must: bytes a server sends again (the whole file
    // for a range it ignores) must arrive again.
    downloaded = arrivedBefore_ + static_cast<double>(bytes);
    const double toArrive = mustArrive_ + static_cast<double>(downloader_ ? downloader_->discarded() : 0);
    fraction = toArrive > 0 ? downloaded / toArrive : 1.0;
    if (!closed_) {
        // Until every file is in and matches, the bar stays visibly short of full: a small file
        // still missing would otherwise leave it looking done.
        emit progressChanged(std::min(fraction, kMostBeforeDone));
    }
    const double perSecond =
        1000.0 / static_cast<double>(std::max<qint64>(1, options_.progressInterval.count()));
    speed = (downloaded - previousDownloaded) * perSecond;
    logger::log("currently progress = " + formatDouble(fraction * 100) + "%");
    logger::log("currently download speed = " + formatDouble(speed / 1024) + "kb/s");
    logger::log("currently downloaded " + formatDouble(downloaded) + " bytes");
}

void DownloadManager::updateDownloadStatus(DownloadStatus newStatus) {
    status = newStatus;
    if (!closed_) {
        emit statusChanged(newStatus);
    }
    if (newStatus == DownloadStatus::finished) {
        completeUpdate();
    } else if (newStatus == DownloadStatus::failed && onStatus) {
        onStatus(newStatus);
    }
}

void DownloadManager::setHandOverFailedHandler(std::function<void(std::function<void()>)> handler) {
    handOverFailed_ = std::move(handler);
}

void DownloadManager::setGoOnHandler(std::function<void(UpdateFilesManager::HandOver)> handler) {
    goOn_ = std::move(handler);
}

void DownloadManager::completeUpdate() {
    try {
        updateFilesManager->linkFiles();
    } catch (const std::exception& error) {
        handOverFailed(QString::fromUtf8(error.what()));
        return;
    }
    spawn(handOver(), QStringLiteral("updateDesktop"));
}

void DownloadManager::handOverFailed(const QString& error) {
    logger::log("the update could not be handed over: " + error, LogLevel::error);
    if (handOverFailed_) {
        QPointer<DownloadManager> self(this);
        handOverFailed_([self] {
            if (self) {
                self->completeUpdate();
            }
        });
    }
}

// The run counts as finished only once the updater has taken over.
QCoro::Task<> DownloadManager::handOver() {
    QPointer<DownloadManager> self(this);
    const std::shared_ptr<UpdateFilesManager> plans = updateFilesManager;
    QString error;
    UpdateFilesManager::HandOver outcome = UpdateFilesManager::HandOver::notApplied;
    try {
        QCoro::Task<UpdateFilesManager::HandOver> handing = plans->updateDesktop();
        outcome = co_await std::move(handing);
    } catch (const std::exception& caught) {
        error = QString::fromUtf8(caught.what());
    }
    if (!self) {
        co_return;
    }
    if (!error.isEmpty()) {
        handOverFailed(error);
    } else if (outcome == UpdateFilesManager::HandOver::started) {
        if (onStatus) {
            onStatus(DownloadStatus::finished);
        }
    } else if (goOn_) {
        goOn_(outcome);
    }
}

void DownloadManager::destroy() { closed_ = true; }

void DownloadManager::sendDownloadBegin() {
    try {
        options_.sendEvent(QStringLiteral("desktop_upgrade_begin"), {{"nonce", nonce}});
    } catch (const std::exception& error) {
        logger::log("analytics event not sent: " + QString::fromUtf8(error.what()), LogLevel::warning);
    }
}

void DownloadManager::sendDownloadFinish() {
    const QString rate = formatDouble(totalSize / static_cast<double>(duration) / 1000);
    try {
        options_.sendEvent(QStringLiteral("desktop_upgrade"),
                           {{"file_count", QString::number(fileCount)},
                            {"file_size", formatDouble(totalSize)},
                            {"duration", QString::number(duration)},
                            {"retry_count", QString::number(retryCount)},
                            {"auto_retry_count", QString::number(autoRetryCount)},
                            {"average_download_rate", rate},
                            {"nonce", nonce}});
    } catch (const std::exception& error) {
        logger::log("analytics event not sent: " + QString::fromUtf8(error.what()), LogLevel::warning);
    }
    logger::log("Download finish, file_count:" + QString::number(fileCount) +
                ", file_size: " + formatDouble(totalSize) + ", duration: " + QString::number(duration) +
                ", average_download_rate: " + rate);
}
