#pragma once

#include <QString>

// Values that belong to a deployment rather than to the code. They come from an optional
// "settings.json" beside the executable; every key is optional and falls back to the default.
struct DeploymentSettings {
    // "analytics.measurementId", "analytics.gtm", "analytics.z": identifiers of the collector.
    QString analyticsMeasurementId = QStringLiteral("G-ZRV0DESK01");
    QString analyticsGtm = QStringLiteral("45je4c10v9190000000");
    QString analyticsZ = QStringLiteral("ccd.NAAAAAAQ");
    // "analytics.collector": scheme, host and optional port that receive "/g/collect".
    QString analyticsCollector = QStringLiteral("https://analytics.zorvan.com");
    // "site.origin": the desktop site origin, scheme and host without a trailing slash.
    QString siteOrigin = QStringLiteral("https://desktop.zorvan.com");
    // "site.web.staging", "site.web.integration", "site.web.production": the web site for
    // each environment (production serves every other environment), scheme and host without
    // a trailing slash.
    QString webSiteStaging = QStringLiteral("https://www-stg.zorvan.com");
    QString webSiteIntegration = QStringLiteral("https://www-int.zorvan.com");
    QString webSiteProduction = QStringLiteral("https://www.zorvan.com");

    // "community.invite": the community invite link of the early-access dialog.
    QString communityInvite = QStringLiteral("https://discord.gg/zorvan");

    // The web site of that environment.
    const QString& webSite(const QString& environment) const;
    // "updates.allowHttp": "true" lets the update manifest name plain http endpoints; for the
    // development server only.
    bool updatesAllowHttp = false;

    // "web.pagesHost", "web.docsHost": the hosts of the embedded pages and of the developer
    // documentation, before the environment's prefix.
    QString webPagesHost = QStringLiteral("pages.zorvan.com");
    QString webDocsHost = QStringLiteral("docs.zorvan.com");
    // "web.developmentOrigin": when set, the origin (scheme, host, port) that serves both sets
    // of pages instead, such as the development file host.
    QString webDevelopmentOrigin;
    // "web.makerHost": the maker's public web host (no scheme), before the environment's prefix;
    // draft share links point there.
    QString webMakerHost = QStringLiteral("www.zorvan.com");

    // Reads the file; a missing file gives the defaults. Throws std::runtime_error when the file
    // exists but is not a JSON object of texts, or when a URL setting is not http(s).
    static DeploymentSettings load(const QString& file);

    // "settings.json" in the folder of the running executable.
    static QString defaultFile();
};

// The host with "-stg" ("staging") or "-int" ("integration") after its first label; other
// environments keep it as it is.
QString hostForEnvironment(const QString& host, const QString& environment);
