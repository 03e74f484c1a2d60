#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace panelweb {

// Which pages may call the application through window._invoke_: https pages of the
// configured hosts (each also with the staging and integration prefix on its first label),
// and, for development, one extra origin.
struct BridgePolicy {
    QStringList httpsHosts;
    // Scheme, host and port, e.g. "http://127.0.0.1:8080"; empty for none.
    QString developmentOrigin;

    bool allows(const QUrl& page) const;

    // The hosts "web.pagesHost" and "web.docsHost" and "web.developmentOrigin" of the
    // deployment's settings file; defaults where the file or a key is missing or unreadable.
    static BridgePolicy fromSettingsFile(const QString& file);
};

} // namespace panelweb
