#include "platform/uvk/portal_file_chooser.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantMap>
#include <QWidget>

namespace uvk_dialog {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// The portal hands back the request's handle at once and the pick later, by signal; only a portal
// that is still starting or hangs takes longer to answer the call.
constexpr int kCallLimitMs = 3000;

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

// Waits for the portal's answer to one call as a small modal note over the window, shown from
// the start: a portal that starts slowly blocks nothing unseen, and on Wayland, where the chooser
// has no parent and a click on the launcher raises the launcher over it, the note says where the
// choice is made and its Cancel closes the request. Shown before the call, the note is under the
// chooser where the window manager stacks new windows on top.
class PortalRequest : public QDialog {
    Q_OBJECT

public:
    PortalRequest(QWidget* window, QDBusConnection bus, const QString& title)
        : QDialog(window), bus_(std::move(bus)), watcher_(kService, bus_) {
        setObjectName(QStringLiteral("UvkPortalWait"));
        setWindowTitle(title);
        setWindowModality(Qt::ApplicationModal);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(
            new QLabel(QStringLiteral("Choose the file in the desktop\u2019s file chooser."), this));
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        // A portal that goes away (or is replaced) never answers the call.
        connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString& previousOwner, const QString&) {
                    if (!previousOwner.isEmpty()) {
                        fallBack();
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

    // Set once the portal has answered or the user cancelled: the chosen path, or "" for a cancel.
    const std::optional<QString>& answer() const { return answer_; }

    // The portal cannot answer (none, no chooser, no answer in time, gone): Qt's dialog takes over.
    void fallBack() {
        if (!isVisible()) {
            return;
        }
        // A portal still working on the call (a slow start) drops the request instead of showing
        // its chooser next to Qt's.
        closeRequest();
        done(Rejected);
    }

    // The user's cancel on the note (its button, Escape, its window's close): the chooser goes too.
    void reject() override {
        if (isVisible()) {
            closeRequest();
            answer_ = QString();
        }
        QDialog::reject();
    }

public slots:
    void respond(uint code, const QVariantMap& results) {
        if (!isVisible()) {
            return;
        }
        // 0: chosen, 1: cancelled; anything else means the chooser could not be shown.
        if (code == 0) {
            const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
            const QUrl chosen = uris.isEmpty() ? QUrl() : QUrl(uris.constFirst());
            answer_ = chosen.isLocalFile() ? chosen.toLocalFile() : QString();
        } else if (code == 1) {
            answer_ = QString();
        }
        done(code == 0 ? Accepted : Rejected);
    }

private:
    void closeRequest() {
        QDBusMessage close =
            QDBusMessage::createMethodCall(kService, path_, kRequest, QStringLiteral("Close"));
        // Never starts a portal only to close a request it cannot have.
        close.setAutoStartService(false);
        bus_.send(close);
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
    QString path_;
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
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallLimitMs), request);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, request, [request, pending] {
        const QDBusPendingReply<QDBusObjectPath> handle = *pending;
        // A portal that does not answer in time, or has no file chooser, leaves the choice to Qt.
        if (handle.isError() || !request->subscribe(handle.value().path())) {
            request->fallBack();
        }
    });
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
