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
// answers: a path is a pick, an empty text the user's cancel (response code 1, as for the
// chooser's Cancel, unless set otherwise). It records the requests closed.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
    // The interface's version, which a client may read before it offers the chooser.
    Q_PROPERTY(uint version READ version)

public:
    enum class Mode {
        answers,
        // The portal is there but has no file chooser (no backend for it).
        withoutChooser,
        // It makes the request but never returns from the call (hung, or still starting).
        neverReturns,
        // It returns the request's handle, and its chooser never answers (its user away).
        neverAnswers,
    };

    struct Call {
        // The request object's path.
        QString request;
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

    explicit FakePortal(QStringList answers, Mode mode = Mode::answers);
    ~FakePortal() override;

    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    uint version() const { return 3; }

    // Whether the portal's name is ours on the bus.
    bool registered() const { return registered_; }
    // Whether its connection to the bus is still up.
    bool connected() const { return connection_.isConnected(); }
    // The response code of a cancel: 2 is how desktops answer Escape and the chooser's close button.
    void setCancelCode(uint code) { cancelCode_ = code; }
    const std::vector<Call>& calls() const { return calls_; }
    // The paths of the requests closed by their caller.
    const QStringList& closed() const { return closed_; }

signals:
    // An OpenFile call came.
    void called();
    // The caller closed the request at that path.
    void requestClosed(const QString& request);

public slots:
    QDBusObjectPath OpenFile(const QString& parent, const QString& title, const QVariantMap& options);

private:
    friend class FakeRequest;
    void close(const QString& request);

    QDBusConnection connection_;
    QStringList answers_;
    Mode mode_;
    uint cancelCode_ = 1;
    std::vector<Call> calls_;
    QStringList closed_;
    bool registered_ = false;
};
