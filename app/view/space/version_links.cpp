/*
 * Builds the two links that a version card can copy. The creation-tool link waits for a fresh
 * token first; if that request fails, the error code is logged and the result is an empty string,
 * which a caller has to test for before using it. The public page link is plain joining and needs
 * no request.
 */
#include "app/view/space/version_links.h"

#include "app/kestrane/backend_client.h"
#include "app/kestrane/call_policy.h"
#include "app/kestrane/requests.h"
#include "app/utils/logger.h"
#include "app/uvk_zorvan/bindings.h"

#include <QCoreApplication>
#include <QUrl>

namespace space_state_card {

namespace {

// Percent-encoded output is pure ASCII, so the Latin-1 conversion loses nothing; a value such as
// a&b becomes a%26b and cannot split the query.
QString encoded(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

} // namespace

// The strings are taken by value because they are read after the wait, when the caller's own may
// be gone.
QCoro::Task<QString> generateUrl(QString gameId, QString userId, QString region, QString environment,
                                 QString sceneId) {
    auto pending = kestrane::withCallPolicy(backend_client::backendClient()->requestToken(
        kestrane::makeRequestTokenArgs(RequestTokenArgs::kStudio)));
    const auto token = co_await std::move(pending);
    if (token.error) {
        logger::log(QStringLiteral("Request studio token failed, errorCode: ") +
                    logger::outside(*token.error));
        co_return QString();
    }
    const QString pipeName = bindings::contextGet(QStringLiteral("uvk.pipes.beta.0.name"));
    const QList<std::pair<const char*, QString>> parameters = {
        {"id", gameId},
        {"uid", userId},
        {"token", QString::fromStdString(token.value->token())},
        {"sv_region", region},
        {"sv_env", environment},
        {"sceneId", sceneId},
        {"pid", QString::number(QCoreApplication::applicationPid())},
        {"UVK_PIPE_NAME", pipeName},
    };
    QString link = QStringLiteral("zorvanstudio://game");
    // Only the first pair follows a question mark: id 7 and uid 9 give ?id=7&uid=9 and so on.
    QChar separator = u'?';
    for (const auto& [key, value] : parameters) {
        link += separator + QLatin1String(key) + u'=' + encoded(value);
        separator = u'&';
    }
    co_return link;
}

QString publishedLink(const QString& webSite, const QString& gameId) {
    return webSite + QStringLiteral("/app/spaces/") + gameId;
}

} // namespace space_state_card
