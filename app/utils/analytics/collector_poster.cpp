#include "app/utils/analytics/collector_poster.h"

#include <QCoreApplication>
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
    QMetaObject::invokeMethod(this, [this, request] { postNow(request); }, Qt::QueuedConnection);
}

void CollectorPoster::postNow(const CollectorRequest& request) {
    const QString scheme = request.url.scheme();
    if (scheme != "http" && scheme != "https") {
        return;
    }
    if (!network) {
        network = new QNetworkAccessManager(this);
    }
    QNetworkRequest networkRequest(request.url);
    // The body is empty; naming its type keeps Qt from assuming a form.
    networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
    for (const auto& [name, value] : request.headers) {
        networkRequest.setRawHeader(name, value.toUtf8());
    }
    QNetworkReply* reply = network->post(networkRequest, QByteArray());
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}
