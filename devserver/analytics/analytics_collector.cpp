/*
 * Runs an HTTP server on the loopback address that keeps each request to one path in memory and
 * answers it with an empty 204. The route handler appends hits in order of arrival with the query
 * still encoded; parameters() splits and decodes it anew on each call, and the lookups of
 * parameters by name go through it.
 */
#include "devserver/analytics/analytics_collector.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <stdexcept>

namespace {

QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    default: return "OTHER";
    }
}

} // namespace

QList<QPair<QString, std::optional<QString>>> AnalyticsCollector::Hit::parameters() const {
    QList<QPair<QString, std::optional<QString>>> result;
    // Splitting comes before decoding, so an encoded separator stays in its value: "a=1%262" gives
    // "a" with "1&2". An empty query gives one entry with an empty name.
    for (const QByteArray& part : rawQuery.split('&')) {
        const qsizetype equals = part.indexOf('=');
        const auto decode = [](const QByteArray& text) {
            return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
        };
        if (equals < 0) {
            result.append({decode(part), std::nullopt});
        } else {
            result.append({decode(part.left(equals)), decode(part.mid(equals + 1))});
        }
    }
    return result;
}

// The first match wins. A bare name and an absent one both give nothing; hasParameter tells them
// apart.
std::optional<QString> AnalyticsCollector::Hit::parameter(const QString& name) const {
    for (const auto& [key, value] : parameters()) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

bool AnalyticsCollector::Hit::hasParameter(const QString& name) const {
    for (const auto& entry : parameters()) {
        if (entry.first == name) {
            return true;
        }
    }
    return false;
}

QByteArray AnalyticsCollector::Hit::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

AnalyticsCollector::AnalyticsCollector(quint16 port) {
    server_.route("/g/collect", [this](const QHttpServerRequest& request) {
        received_.append(Hit{methodName(request.method()), request.url().query(QUrl::FullyEncoded).toUtf8(),
                             request.headers()});
        return QHttpServerResponse(QHttpServerResponder::StatusCode::NoContent);
    });
    boundPort_ = server_.listen(QHostAddress::LocalHost, port);
    // listen returns the port really bound, which matters when 0 asked for a free one, and 0 on
    // failure.
    if (boundPort_ == 0) {
        throw std::runtime_error("analytics collector cannot listen");
    }
}

QString AnalyticsCollector::baseUrl() const { return "http://127.0.0.1:" + QString::number(boundPort_); }
