/*
 * Decides whether a page may use the bridge by comparing its address with a small list.
 * fromSettingsFile fills the policy, and allows() tests the development origin first, then the
 * https hosts with their prefixes.
 */
#include "panelweb_plugin/bridge_policy.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace panelweb {

namespace {

constexpr char kDefaultPagesHost[] = "pages.zorvan.com";
constexpr char kDefaultDocsHost[] = "docs.zorvan.com";

// Adds to the first label: "a.b.c" with "-stg" gives "a-stg.b.c". A host without a dot gets it at
// the end.
QString withPrefix(const QString& host, const QString& prefix) {
    const qsizetype dot = host.indexOf('.');
    return dot < 0 ? host + prefix : host.left(dot) + prefix + host.mid(dot);
}

QString originOf(const QUrl& url) {
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString(QUrl::StripTrailingSlash);
}

} // namespace

bool BridgePolicy::allows(const QUrl& page) const {
    if (!page.isValid()) {
        return false;
    }
    // Comes before the scheme test, so this origin may use plain http. The port takes part in the
    // comparison.
    if (!developmentOrigin.isEmpty() && originOf(page) == originOf(QUrl(developmentOrigin))) {
        return true;
    }
    if (page.scheme() != "https") {
        return false;
    }
    const QString host = page.host().toLower();
    for (const QString& allowed : httpsHosts) {
        for (const char* prefix : {"", "-stg", "-int"}) {
            // The whole host must match, so subdomains of an allowed host are refused; the port is
            // not looked at.
            if (host == withPrefix(allowed.toLower(), prefix)) {
                return true;
            }
        }
    }
    return false;
}

BridgePolicy BridgePolicy::fromSettingsFile(const QString& file) {
    QString pages = kDefaultPagesHost;
    QString docs = kDefaultDocsHost;
    BridgePolicy policy;
    QFile source(file);
    if (source.open(QIODevice::ReadOnly)) {
        const QJsonObject settings = QJsonDocument::fromJson(source.readAll()).object();
        // The dotted names are single flat keys. Each falls back on its own when missing or not a
        // string.
        pages = settings.value("web.pagesHost").toString(pages);
        docs = settings.value("web.docsHost").toString(docs);
        policy.developmentOrigin = settings.value("web.developmentOrigin").toString();
    }
    policy.httpsHosts = {pages, docs};
    return policy;
}

} // namespace panelweb
