#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QWaitCondition>
#include <chrono>
#include <optional>

class QNetworkAccessManager;

struct CollectorRequest {
    // A parameter without a value is written as its name alone.
    using Query = QList<QPair<QString, std::optional<QString>>>;

    QUrl url;
    QList<QPair<QByteArray, QString>> headers;
};

// Posts collection requests from a thread of its own; answers and failures are ignored.
class CollectorPoster : public QObject {
    Q_OBJECT

public:
    // Starts the worker thread; it stops when the application object is destroyed.
    static CollectorPoster* start();

    // Hands a copy of the request to the worker; returns at once.
    void post(const CollectorRequest& request);

    // Blocks until every request handed over so far has been answered or failed, or the time is
    // up. For a process about to end, so that what it already sent still reaches the collector.
    // True when nothing is left pending.
    bool drain(std::chrono::milliseconds timeout);

private:
    CollectorPoster() = default;
    void postNow(const CollectorRequest& request);
    void requestDone();

    QNetworkAccessManager* network_ = nullptr;
    QMutex pendingMutex_;
    QWaitCondition allDone_;
    int pending_ = 0;
};
