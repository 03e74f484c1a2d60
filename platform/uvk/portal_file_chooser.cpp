#include "platform/uvk/portal_file_chooser.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

namespace uvk_dialog {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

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

// Waits, as an invisible modal dialog over the window, for the portal's answer to one call.
class PortalRequest : public QDialog {
    Q_OBJECT

public:
    PortalRequest(QWidget* window, QDBusConnection bus) : QDialog(window), bus_(std::move(bus)) {
        setAttribute(Qt::WA_DontShowOnScreen);
        setWindowModality(Qt::ApplicationModal);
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

    // Set once the portal has answered: the chosen path, or "" for a cancel.
    const std::optional<QString>& answer() const { return answer_; }

public slots:
    void respond(uint code, const QVariantMap& results) {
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
    void unsubscribe() {
        if (!path_.isEmpty()) {
            bus_.disconnect(kService, path_, kRequest, QStringLiteral("Response"), this,
                            SLOT(respond(uint, QVariantMap)));
            path_.clear();
        }
    }

    QDBusConnection bus_;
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
    QPointer<PortalRequest> request = new PortalRequest(window, bus);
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
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call), request);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, request, [request, pending] {
        const QDBusPendingReply<QDBusObjectPath> handle = *pending;
        // A portal that does not answer, or has no file chooser, leaves the choice to Qt.
        if (handle.isError() || !request->subscribe(handle.value().path())) {
            request->reject();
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
