/*
 * Sends HTTP requests with empty bodies from one worker thread, so that callers of post do not
 * wait for the network. A request is counted when posted and counted off when its reply finishes
 * or it is dropped; drain blocks until the count is zero or its time runs out. start sets up the
 * thread and registers its stop for when the application object is destroyed.
 */
#include "app/utils/analytics/collector_poster.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

namespace {

QThread* workerThread = nullptr;

void stopWorker() {
    if (workerThread) {
        workerThread->quit();
        workerThread->wait();
        delete workerThread;
        workerThread = nullptr;
    }
}

} // namespace

CollectorPoster* CollectorPoster::start() {
    workerThread = new QThread;
    workerThread->setObjectName("analytics");
    auto* poster = new CollectorPoster;
    poster->moveToThread(workerThread);
    QObject::connect(workerThread, &QThread::finished, poster, &QObject::deleteLater);
    workerThread->start();
    qAddPostRoutine(stopWorker);
    return poster;
}

void CollectorPoster::post(const CollectorRequest& request) {
    {
        // Counted before it is queued, so a drain called right after post already waits for it.
        const QMutexLocker lock(&pendingMutex_);
        ++pending_;
    }
    QMetaObject::invokeMethod(
        this, [this, request] { postNow(request); }, Qt::QueuedConnection);
}

bool CollectorPoster::drain(std::chrono::milliseconds timeout) {
    // One deadline spans all the waits, so a wake-up does not extend the timeout.
    QDeadlineTimer deadline(timeout);
    const QMutexLocker lock(&pendingMutex_);
    while (pending_ > 0) {
        if (!allDone_.wait(&pendingMutex_, deadline)) {
            return false;
        }
    }
    return true;
}

void CollectorPoster::requestDone() {
    const QMutexLocker lock(&pendingMutex_);
    if (--pending_ == 0) {
        allDone_.wakeAll();
    }
}

void CollectorPoster::postNow(const CollectorRequest& request) {
    const QString scheme = request.url.scheme();
    if (scheme != "http" && scheme != "https") {
        // A dropped request is counted off too; otherwise drain would wait out its whole timeout.
        requestDone();
        return;
    }
    if (!network_) {
        // Made on first use, because it has to be created on the worker thread, where its parent
        // lives.
        network_ = new QNetworkAccessManager(this);
    }
    QNetworkRequest networkRequest(request.url);
    // The body is empty; naming its type keeps Qt from assuming a form.
    networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
    for (const auto& [name, value] : request.headers) {
        networkRequest.setRawHeader(name, value.toUtf8());
    }
    QNetworkReply* reply = network_->post(networkRequest, QByteArray());
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
        reply->deleteLater();
        requestDone();
    });
}
