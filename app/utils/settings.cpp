/*
 * Loads deployment settings from a flat JSON file over built-in defaults, and picks web addresses
 * by environment. load starts from a default object, lets readText overwrite what the file names,
 * then checks the resulting URLs, so a default left in place is checked as well. Errors surface as
 * std::runtime_error naming the key or the file, and no partly filled object is returned.
 */
#include "app/utils/settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <stdexcept>

namespace {

// The key is looked up whole: "site.origin" is one member name with a dot in it, not a path into
// nested objects. An absent key leaves the target's default; a present null is not undefined and
// so throws like a number would.
void readText(const QJsonObject& object, const char* key, QString& target) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) {
        return;
    }
    if (!value.isString()) {
        throw std::runtime_error(std::string("settings: \"") + key + "\" must be text");
    }
    target = value.toString();
}

void requireHttpUrl(const QString& value, const char* key) {
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) {
        throw std::runtime_error(std::string("settings: \"") + key + "\" must be an http(s) URL");
    }
}

} // namespace

DeploymentSettings DeploymentSettings::load(const QString& file) {
    DeploymentSettings settings;
    QFile source(file);
    if (!source.exists()) {
        return settings;
    }
    if (!source.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("settings: cannot read " + file.toStdString());
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(source.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw std::runtime_error("settings: " + file.toStdString() + " is not a JSON object");
    }
    const QJsonObject object = document.object();
    readText(object, "analytics.measurementId", settings.analyticsMeasurementId);
    readText(object, "analytics.gtm", settings.analyticsGtm);
    readText(object, "analytics.z", settings.analyticsZ);
    readText(object, "analytics.collector", settings.analyticsCollector);
    readText(object, "site.origin", settings.siteOrigin);
    QString allowHttp;
    readText(object, "updates.allowHttp", allowHttp);
    // Read as text like the rest, so a JSON true without quotes throws, and text other than
    // exactly "true" leaves plain http off.
    settings.updatesAllowHttp = allowHttp == "true";
    readText(object, "site.web.staging", settings.webSiteStaging);
    readText(object, "site.web.integration", settings.webSiteIntegration);
    readText(object, "site.web.production", settings.webSiteProduction);
    readText(object, "community.invite", settings.communityInvite);
    readText(object, "web.pagesHost", settings.webPagesHost);
    readText(object, "web.docsHost", settings.webDocsHost);
    readText(object, "web.developmentOrigin", settings.webDevelopmentOrigin);
    readText(object, "web.makerHost", settings.webMakerHost);
    requireHttpUrl(settings.analyticsCollector, "analytics.collector");
    requireHttpUrl(settings.siteOrigin, "site.origin");
    requireHttpUrl(settings.webSiteStaging, "site.web.staging");
    requireHttpUrl(settings.webSiteIntegration, "site.web.integration");
    requireHttpUrl(settings.webSiteProduction, "site.web.production");
    requireHttpUrl(settings.communityInvite, "community.invite");
    requireHttpUrl("https://" + settings.webMakerHost, "web.makerHost");
    if (QUrl("https://" + settings.webMakerHost).host() != settings.webMakerHost.toLower()) {
        throw std::runtime_error("settings: \"web.makerHost\" must be a host name");
    }
    if (!settings.webDevelopmentOrigin.isEmpty()) {
        requireHttpUrl(settings.webDevelopmentOrigin, "web.developmentOrigin");
    }
    return settings;
}

// Returns a reference into this object, so the settings must outlive its use.
const QString& DeploymentSettings::webSite(const QString& environment) const {
    if (environment == "staging") {
        return webSiteStaging;
    }
    return environment == "integration" ? webSiteIntegration : webSiteProduction;
}

QString DeploymentSettings::defaultFile() {
    return QCoreApplication::applicationDirPath() + "/settings.json";
}

QString hostForEnvironment(const QString& host, const QString& environment) {
    QString prefix;
    if (environment == "staging") {
        prefix = QStringLiteral("-stg");
    } else if (environment == "integration") {
        prefix = QStringLiteral("-int");
    }
    const qsizetype dot = host.indexOf('.');
    return dot < 0 ? host + prefix : host.left(dot) + prefix + host.mid(dot);
}
