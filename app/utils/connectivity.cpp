#include "app/utils/connectivity.h"

#include "app/utils/configuration.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>

namespace connectivity {
namespace {

constexpr std::chrono::milliseconds kLimit{5000};

std::optional<QUrl> healthUrl() {
    static std::optional<QUrl> url;
    if (!url && Configuration::isLoaded()) {
        url = QUrl(QStringLiteral("http://") + Configuration::instance().backendRpcHost() +
                   QStringLiteral("/health"));
    }
    return url;
}

QNetworkAccessManager& network() {
    static auto* manager = new QNetworkAccessManager;
    return *manager;
}

} // namespace

void testUrl(const QUrl& url, std::chrono::milliseconds limit, QObject* context,
             std::function<void(bool)> callback) {
    QPointer<QObject> guard(context);
    auto answer = [guard, callback = std::move(callback)](bool reachable) {
        if (guard) {
            callback(reachable);
        }
    };
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        QMetaObject::invokeMethod(
            context, [answer] { answer(false); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    // A redirect is an answer of the host: report it instead of following it elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network().get(request);
    // One limit for the whole request: a transfer time-out would restart with every byte that a
    // trickling host sends.
    QTimer::singleShot(limit, reply, [reply] {
        if (reply->isRunning()) {
            reply->abort();
        }
    });
    // Ends the reply once. The body is never needed: once the status line is in, the reply is
    // let go, which drops the transfer. Aborting it there instead ended it a second time when
    // the host's error status arrived meanwhile, and the toolkit warned about it in the log.
    const auto settle = [reply, answer](bool reachable) {
        QObject::disconnect(reply, nullptr, reply, nullptr);
        reply->deleteLater();
        answer(reachable);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, settle] {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            settle(true);
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, settle] {
        settle(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
    });
}

void testConnectivity(QObject* context, std::function<void(bool)> callback) {
    testUrl(healthUrl().value_or(QUrl()), kLimit, context, std::move(callback));
}

} // namespace connectivity
