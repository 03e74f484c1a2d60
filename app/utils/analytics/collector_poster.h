#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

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

private:
    CollectorPoster() = default;
    void postNow(const CollectorRequest& request);

    QNetworkAccessManager* network = nullptr;
};
