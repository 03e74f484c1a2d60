#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <vector>

// The desktop portal's file chooser on the session bus, as the desktop offers it: it records each
// OpenFile call and answers it through the request object's Response signal, with the next of its
// answers: a path is a pick, an empty text the user's cancel.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")

public:
    struct Call {
        QString parent;
        QString title;
        // "current_folder": the path's bytes with their closing NUL.
        QByteArray currentFolder;
        // "filters" written out as "name: kind pattern, kind pattern; ...".
        QString filters;
        bool modal = false;
        // Whether the application's other windows were blocked while the chooser was up.
        bool applicationBlocked = false;
    };

    // With `fileChooser` false the portal is there but has no file chooser (no backend for it).
    explicit FakePortal(QStringList answers, bool fileChooser = true);
    ~FakePortal() override;

    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    // Whether the portal's name is ours on the bus.
    bool registered() const { return registered_; }
    const std::vector<Call>& calls() const { return calls_; }

public slots:
    QDBusObjectPath OpenFile(const QString& parent, const QString& title, const QVariantMap& options);

private:
    QDBusConnection connection_;
    QStringList answers_;
    std::vector<Call> calls_;
    bool registered_ = false;
};
