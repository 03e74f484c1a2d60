/*
 * Plays the desktop portal over a bus connection of its own, so callers in the same process still
 * reach it by D-Bus messages. Construction exports the object and then claims the service name.
 * Each OpenFile call registers a request object, is recorded and announced by called(), and then
 * goes unanswered or is answered from the event loop, depending on the mode. A Close on a request
 * object comes back through FakePortal::close, which records it.
 */
#include "tests/platform/uvk/fake_portal.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QTimer>
#include <QUrl>
#include <QUuid>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");

// a(sa(us)) as text.
QString describeFilters(const QVariant& value) {
    // An option the caller left out is an invalid variant and ends here, so it reads differently
    // from an empty array, which gives an empty text.
    if (!value.canConvert<QDBusArgument>()) {
        return QStringLiteral("<not a(sa(us))>");
    }
    // Must stay const: QDBusArgument's const beginArray and beginStructure read, the non-const
    // ones write.
    const auto argument = value.value<QDBusArgument>();
    QStringList filters;
    argument.beginArray();
    while (!argument.atEnd()) {
        QString name;
        argument.beginStructure();
        argument >> name;
        QStringList rules;
        argument.beginArray();
        while (!argument.atEnd()) {
            uint kind = 0;
            QString pattern;
            argument.beginStructure();
            argument >> kind >> pattern;
            argument.endStructure();
            rules << QString::number(kind) + " " + pattern;
        }
        argument.endArray();
        argument.endStructure();
        filters << name + ": " + rules.join(QStringLiteral(", "));
    }
    argument.endArray();
    return filters.join(QStringLiteral("; "));
}

} // namespace

// One request object of the portal: its caller may close it.
class FakeRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")

public:
    // As a child of the portal it lives until the portal is destroyed, even after Close.
    FakeRequest(QString path, FakePortal& portal)
        : QObject(&portal), path_(std::move(path)), portal_(portal) {}

public slots:
    void Close() { portal_.close(path_); }

private:
    QString path_;
    FakePortal& portal_;
};

// The random name makes Qt open a new connection; a name already in use would give back the
// existing one.
FakePortal::FakePortal(QStringList answers, Mode mode)
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                "fake-portal-" + QUuid::createUuid().toString(QUuid::Id128))),
      answers_(std::move(answers)), mode_(mode) {
    // The object goes up before the name, so whoever sees the name finds the chooser. Without a
    // chooser the name is still claimed.
    if (mode != Mode::withoutChooser &&
        !connection_.registerObject(kPath, this,
                                    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)) {
        return;
    }
    registered_ = connection_.registerService(kService);
}

FakePortal::~FakePortal() {
    connection_.unregisterService(kService);
    for (const Call& call : calls_) {
        connection_.unregisterObject(call.request);
    }
    connection_.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(connection_.name());
}

QDBusObjectPath FakePortal::OpenFile(const QString& parent, const QString& title,
                                     const QVariantMap& options) {
    // A sender ":1.42" becomes "1_42", giving ".../request/1_42/<token>". message() holds only
    // during a D-Bus call.
    QString sender = message().service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString request =
        kPath + "/request/" + sender + "/" + options.value(QStringLiteral("handle_token")).toString();
    // Registered ahead of the mode checks, so a request can be closed even when the call never
    // returns.
    connection_.registerObject(request, new FakeRequest(request, *this), QDBusConnection::ExportAllSlots);

    Call call;
    call.request = request;
    call.parent = parent;
    call.title = title;
    call.currentFolder = options.value(QStringLiteral("current_folder")).toByteArray();
    call.filters = describeFilters(options.value(QStringLiteral("filters")));
    call.modal = options.value(QStringLiteral("modal"), true).toBool();
    call.applicationBlocked = QApplication::activeModalWidget() != nullptr;
    // Stored before the signal, so slots already find it in calls().
    calls_.push_back(call);
    emit called();

    if (mode_ == Mode::neverReturns) {
        // Qt then sends no reply and drops the empty path returned below.
        setDelayedReply(true);
        return {};
    }
    if (mode_ == Mode::neverAnswers) {
        return QDBusObjectPath(request);
    }
    // Taken now, so answers follow call order; once they run out, each further call is a cancel.
    const QString answer = answers_.isEmpty() ? QString() : answers_.takeFirst();
    // The portal answers once the user has chosen, after the call has returned its handle.
    QTimer::singleShot(0, this, [this, request, answer, cancelCode = cancelCode_] {
        QDBusMessage response = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        QVariantMap results;
        if (!answer.isEmpty()) {
            results.insert(QStringLiteral("uris"), QStringList{QUrl::fromLocalFile(answer).toString()});
        }
        response << (answer.isEmpty() ? cancelCode : 0U) << results;
        connection_.send(response);
    });
    return QDBusObjectPath(request);
}

void FakePortal::close(const QString& request) {
    closed_.append(request);
    emit requestClosed(request);
}

#include "fake_portal.moc"
