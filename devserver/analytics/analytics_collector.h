#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QList>
#include <QPair>
#include <QUrl>

// A stand-in for the analytics collector: accepts "/g/collect" posts on loopback and records
// each request's raw query and headers.
class AnalyticsCollector {
public:
    struct Hit {
        QByteArray method;
        QByteArray rawQuery;
        QList<QPair<QByteArray, QByteArray>> headers;

        // Parameters in their order, decoded; a bare name has no value.
        QList<QPair<QString, std::optional<QString>>> parameters() const;
        std::optional<QString> parameter(const QString& name) const;
        bool hasParameter(const QString& name) const;
        QByteArray header(const QByteArray& name) const;
    };

    // Listens on 127.0.0.1 at the given port (0 picks a free one); throws when it cannot.
    explicit AnalyticsCollector(quint16 port = 0);

    // "http://127.0.0.1:<port>", the value of the "analytics.collector" setting.
    QString baseUrl() const;
    const QList<Hit>& hits() const { return received_; }

private:
    QHttpServer server_;
    quint16 boundPort_ = 0;
    QList<Hit> received_;
};
