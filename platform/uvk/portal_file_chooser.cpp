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
#include <QWindow>
#include <limits>
#include <optional>

namespace uvk_dialog {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// The portal hands back the request's handle at once and the pick later, by signal; a running
// portal that takes longer to answer the call hangs.
constexpr int kCallLimitMs = 3000;
// How long the call waits for the note to be on the screen.
constexpr int kShownLimitMs = 500;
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
// choice is made and its Cancel closes the request. The call goes out once the note is on the
// screen: the note, being modal, asks for the focus when it is mapped, and so does Qt for it
// whenever a window it blocks loses the focus; with the note active before the chooser comes, the
// chooser takes the focus from the note and keeps it (and the window manager stacks it on top).
class PortalRequest : public ChooserNote {
    Q_OBJECT

public:
    PortalRequest(QWidget* window, QDBusConnection bus, const QString& title, QDBusMessage call)
        : ChooserNote(window, title, Frame::platform), bus_(std::move(bus)), watcher_(kService, bus_),
          call_(std::move(call)) {
        limit_.setSingleShot(true);
        limit_.setInterval(kCallLimitMs);
        connect(&limit_, &QTimer::timeout, this, &PortalRequest::fallBack);
        // A note the desktop does not map (over a minimised window, say) holds back no call for long.
        shownLimit_.setSingleShot(true);
        shownLimit_.setInterval(kShownLimitMs);
        connect(&shownLimit_, &QTimer::timeout, this, &PortalRequest::ask);
        connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString& previousOwner, const QString& newOwner) {
                    if (!previousOwner.isEmpty()) {
                        // A portal that goes away (or is replaced) never answers the call.
                        portalGone();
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

    // Whether the pick is still waiting for the portal.
    bool waiting() const { return isVisible() && !answer_; }

    // Set once the portal has answered or the user cancelled: the chosen path, or "" for a cancel.
    const std::optional<QString>& answer() const { return answer_; }

    // The portal cannot answer (none, no chooser, no answer in time, gone before it took the call):
    // Qt's dialog takes over.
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

protected:
    void showEvent(QShowEvent* event) override {
        ChooserNote::showEvent(event);
        if (pending_) {
            return;
        }
        if (windowHandle() == nullptr) {
            ask();
            return;
        }
        windowHandle()->installEventFilter(this);
        shownLimit_.start();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) {
            ask();
        }
        return ChooserNote::eventFilter(watched, event);
    }

private:
    // Sends the call, once. A portal on the bus takes it within the limit; one that the bus is still
    // starting gets the limit once it is up, however long the start takes (the bus gives up on a
    // start that fails or hangs, and the user may cancel meanwhile).
    void ask() {
        if (pending_ || !isVisible()) {
            return;
        }
        shownLimit_.stop();
        // Asked before the call, so that the watcher sees the owner a start brings.
        const QDBusReply<bool> running = bus_.interface()->isServiceRegistered(kService);
        // The limit is the request's own: the answer is awaited past it, so that a chooser the
        // portal shows after all is closed again.
        pending_ = bus_.asyncCall(call_, kNoCallLimit);
        auto* watcher = new QDBusPendingCallWatcher(*pending_, QCoreApplication::instance());
        const QPointer<PortalRequest> request = this;
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [request, watcher, bus = bus_] {
                             watcher->deleteLater();
                             const QDBusPendingReply<QDBusObjectPath> handle = *watcher;
                             if (request.isNull() || !request->waiting()) {
                                 // The pick ended before the portal took the call (a cancel, Qt's
                                 // dialog, the window gone): its chooser goes again as soon as it comes.
                                 if (!handle.isError()) {
                                     closeRequest(bus, handle.value().path());
                                 }
                                 return;
                             }
                             // A portal that cannot be reached or started, or has no file chooser,
                             // leaves the choice to Qt.
                             if (handle.isError()) {
                                 request->fallBack();
                             } else {
                                 request->taken(handle.value().path());
                             }
                         });
        if (!running.isValid() || running.value()) {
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

    // The portal left the bus. Once it has taken the call, its chooser (shown by a process of the
    // desktop's own, which stays) may be up, and nothing can close it now: the pick ends without a
    // file rather than open Qt's dialog beside it. The answer to the call may still be on its way.
    void portalGone() {
        if (!isVisible()) {
            return;
        }
        const bool tookTheCall = taken_ || (pending_ && pending_->isFinished() && !pending_->isError());
        if (!tookTheCall) {
            fallBack();
            return;
        }
        answer_ = QString();
        done(Rejected);
    }

    void unsubscribe() {
        if (!path_.isEmpty()) {
            bus_.disconnect(kService, path_, kRequest, QStringLiteral("Response"), this,
                            SLOT(respond(uint, QVariantMap)));
            path_.clear();
        }
    }

    QDBusConnection bus_;
    QDBusServiceWatcher watcher_;
    QDBusMessage call_;
    // Set once the call has gone out.
    std::optional<QDBusPendingCall> pending_;
    QTimer limit_;
    QTimer shownLimit_;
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
    QVariantMap options{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("modal"), true},
                        {QStringLiteral("current_folder"), QByteArray(QFile::encodeName(folder) + '\0')}};
    if (!patterns.isEmpty()) {
        options.insert(QStringLiteral("filters"), filters(patterns));
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kFileChooser, QStringLiteral("OpenFile"));
    call << parentHandle(window) << title << options;

    // Held by a guard: closing the window deletes the request with it.
    QPointer<PortalRequest> request = new PortalRequest(window, bus, title, call);
    if (!request->subscribe(requestPath(bus, token))) {
        delete request.data();
        return std::nullopt;
    }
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
