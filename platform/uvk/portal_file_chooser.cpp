#include "platform/uvk/portal_file_chooser.h"

#include "platform/uvk/chooser_note.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>
#include <limits>

namespace uvk_dialog {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// The portal hands back the request's handle at once and the pick later, by signal; a running
// portal that takes longer to answer the call hangs.
constexpr int kCallLimitMs = 3000;
// What the bus takes as a call without a time limit.
constexpr int kNoCallLimit = std::numeric_limits<int>::max();

// One rule of a filter: kind 0 is a glob pattern, 1 a MIME type.
struct FilterRule {
    uint kind = 0;
    QString pattern;
};

// A named list of rules: the portal's (sa(us)).
struct Filter {
    QString name;
    QList<FilterRule> rules;
};

QDBusArgument& operator<<(QDBusArgument& argument, const FilterRule& rule) {
    argument.beginStructure();
    argument << rule.kind << rule.pattern;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, FilterRule& rule) {
    argument.beginStructure();
    argument >> rule.kind >> rule.pattern;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const Filter& filter) {
    argument.beginStructure();
    argument << filter.name << filter.rules;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Filter& filter) {
    argument.beginStructure();
    argument >> filter.name >> filter.rules;
    argument.endStructure();
    return argument;
}

} // namespace

} // namespace uvk_dialog

Q_DECLARE_METATYPE(uvk_dialog::FilterRule)
Q_DECLARE_METATYPE(uvk_dialog::Filter)

namespace uvk_dialog {

namespace {

QVariant filters(const QStringList& patterns) {
    static const bool registered = [] {
        qDBusRegisterMetaType<FilterRule>();
        qDBusRegisterMetaType<QList<FilterRule>>();
        qDBusRegisterMetaType<Filter>();
        qDBusRegisterMetaType<QList<Filter>>();
        return true;
    }();
    Q_UNUSED(registered);
    Filter filter{patterns.join(QLatin1Char(' ')), {}};
    for (const QString& pattern : patterns) {
        filter.rules.append(FilterRule{0, pattern});
    }
    return QVariant::fromValue(QList<Filter>{filter});
}

// How the portal knows the window to put its chooser over: an X11 window by its id; a Wayland
// window would need a handle exported by the compositor, which Qt does not offer, so there the
// chooser has no parent.
QString parentHandle(QWidget* window) {
    if (window == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return {};
    }
    return QStringLiteral("x11:") + QString::number(window->winId(), 16);
}

// The path at which the portal makes the request object of a call: the caller's unique name
// without its colon and with underscores for dots, and the caller's token.
QString requestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

} // namespace

// Asks the portal to close a request, which closes its chooser. Never starts a portal only to close
// a request it cannot have.
void closeRequest(const QDBusConnection& bus, const QString& path) {
    QDBusMessage close = QDBusMessage::createMethodCall(kService, path, kRequest, QStringLiteral("Close"));
    close.setAutoStartService(false);
    bus.send(close);
}

// Waits for the portal's answer to one call as a small modal note over the window, shown from
// the start: a portal that starts slowly blocks nothing unseen, and on Wayland, where the chooser
// has no parent and a click on the launcher raises the launcher over it, the note says where the
// choice is made and its Cancel closes the request. Shown before the call, the note is under the
// chooser where the window manager stacks new windows on top.
class PortalRequest : public ChooserNote {
    Q_OBJECT

public:
    PortalRequest(QWidget* window, QDBusConnection bus, const QString& title)
        : ChooserNote(window, title, Frame::platform), bus_(std::move(bus)), watcher_(kService, bus_) {
        limit_.setSingleShot(true);
        limit_.setInterval(kCallLimitMs);
        connect(&limit_, &QTimer::timeout, this, &PortalRequest::fallBack);
        connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString& previousOwner, const QString& newOwner) {
                    if (!previousOwner.isEmpty()) {
                        // A portal that goes away (or is replaced) never answers the call.
                        fallBack();
                    } else if (!newOwner.isEmpty() && !taken_) {
                        // The portal the bus was starting is up: it takes the call soon.
                        limit_.start();
                    }
                });
    }

    ~PortalRequest() override { unsubscribe(); }

    PortalRequest(const PortalRequest&) = delete;
    PortalRequest& operator=(const PortalRequest&) = delete;

    // Listens for the answer at the request object's path; false when the bus refuses.
    bool subscribe(const QString& path) {
        if (path == path_) {
            return true;
        }
        unsubscribe();
        path_ = path;
        return bus_.connect(kService, path_, kRequest, QStringLiteral("Response"), this,
                            SLOT(respond(uint, QVariantMap)));
    }

    // The call went out: a portal on the bus takes it within the limit; one that the bus is still
    // starting gets the limit once it is up, however long the start takes (the bus gives up on a
    // start that fails or hangs, and the user may cancel meanwhile).
    void called(bool portalRunning) {
        if (portalRunning) {
            limit_.start();
        }
    }

    // The portal took the call and made the request at that path.
    void taken(const QString& path) {
        taken_ = true;
        limit_.stop();
        if (!subscribe(path)) {
            fallBack();
        }
    }

    // Whether the pick is still waiting for the portal.
    bool waiting() const { return isVisible() && !answer_; }

    // Set once the portal has answered or the user cancelled: the chosen path, or "" for a cancel.
    const std::optional<QString>& answer() const { return answer_; }

    // The portal cannot answer (none, no chooser, no answer in time, gone): Qt's dialog takes over.
    void fallBack() {
        if (!isVisible()) {
            return;
        }
        // A portal still working on the call drops the request instead of showing its chooser
        // next to Qt's.
        closeRequest(bus_, path_);
        done(Rejected);
    }

    // The user's cancel on the note (its button, Escape, its window's close): the chooser goes too.
    void reject() override {
        if (isVisible()) {
            closeRequest(bus_, path_);
            answer_ = QString();
        }
        QDialog::reject();
    }

public slots:
    void respond(uint code, const QVariantMap& results) {
        if (!isVisible()) {
            return;
        }
        // 0: chosen; 1 (its Cancel) and 2 (Escape or its window's close, on some desktops): the user
        // ended the choice there.
        QString chosen;
        if (code == 0) {
            const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
            const QUrl picked = uris.isEmpty() ? QUrl() : QUrl(uris.constFirst());
            chosen = picked.isLocalFile() ? picked.toLocalFile() : QString();
        }
        answer_ = chosen;
        done(code == 0 ? Accepted : Rejected);
    }

private:
    void unsubscribe() {
        if (!path_.isEmpty()) {
            bus_.disconnect(kService, path_, kRequest, QStringLiteral("Response"), this,
                            SLOT(respond(uint, QVariantMap)));
            path_.clear();
        }
    }

    QDBusConnection bus_;
    QDBusServiceWatcher watcher_;
    QTimer limit_;
    QString path_;
    bool taken_ = false;
    std::optional<QString> answer_;
};

std::optional<QString> openWithPortal(QWidget* window, const QString& title, const QStringList& patterns,
                                      const QString& folder) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    const QString token = QStringLiteral("uvk") + QString::number(QRandomGenerator::global()->generate());
    // Held by a guard: closing the window deletes the request with it.
    QPointer<PortalRequest> request = new PortalRequest(window, bus, title);
    if (!request->subscribe(requestPath(bus, token))) {
        delete request.data();
        return std::nullopt;
    }

    QVariantMap options{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("modal"), true},
                        {QStringLiteral("current_folder"), QByteArray(QFile::encodeName(folder) + '\0')}};
    if (!patterns.isEmpty()) {
        options.insert(QStringLiteral("filters"), filters(patterns));
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kFileChooser, QStringLiteral("OpenFile"));
    call << parentHandle(window) << title << options;
    // Asked before the call, so that the watcher sees the owner a start brings.
    const QDBusReply<bool> running = bus.interface()->isServiceRegistered(kService);
    // The limit is the request's own: the answer is awaited past it, so that a chooser the portal
    // shows after all is closed again.
    auto* pending =
        new QDBusPendingCallWatcher(bus.asyncCall(call, kNoCallLimit), QCoreApplication::instance());
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, pending, [request, pending, bus] {
        pending->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> handle = *pending;
        if (request.isNull() || !request->waiting()) {
            // The pick ended before the portal took the call (a cancel, Qt's dialog, the window
            // gone): its chooser goes again as soon as it comes.
            if (!handle.isError()) {
                closeRequest(bus, handle.value().path());
            }
            return;
        }
        // A portal that cannot be reached or started, or has no file chooser, leaves the choice to Qt.
        if (handle.isError()) {
            request->fallBack();
        } else {
            request->taken(handle.value().path());
        }
    });
    request->called(!running.isValid() || running.value());
    request->exec();
    if (request.isNull()) {
        return std::nullopt;
    }
    const std::optional<QString> answer = request->answer();
    delete request.data();
    return answer;
}

} // namespace uvk_dialog

#include "portal_file_chooser.moc"
