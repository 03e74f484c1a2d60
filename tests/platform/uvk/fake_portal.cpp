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
    if (!value.canConvert<QDBusArgument>()) {
        return QStringLiteral("<not a(sa(us))>");
    }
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

FakePortal::FakePortal(QStringList answers, bool fileChooser)
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                "fake-portal-" + QUuid::createUuid().toString(QUuid::Id128))),
      answers_(std::move(answers)) {
    if (fileChooser && !connection_.registerObject(kPath, this, QDBusConnection::ExportAllSlots)) {
        return;
    }
    registered_ = connection_.registerService(kService);
}

FakePortal::~FakePortal() {
    connection_.unregisterService(kService);
    connection_.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(connection_.name());
}

QDBusObjectPath FakePortal::OpenFile(const QString& parent, const QString& title,
                                     const QVariantMap& options) {
    Call call;
    call.parent = parent;
    call.title = title;
    call.currentFolder = options.value(QStringLiteral("current_folder")).toByteArray();
    call.filters = describeFilters(options.value(QStringLiteral("filters")));
    call.modal = options.value(QStringLiteral("modal"), true).toBool();
    call.applicationBlocked = QApplication::activeModalWidget() != nullptr;
    calls_.push_back(call);

    QString sender = message().service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString request =
        kPath + "/request/" + sender + "/" + options.value(QStringLiteral("handle_token")).toString();
    const QString answer = answers_.isEmpty() ? QString() : answers_.takeFirst();
    // The portal answers once the user has chosen, after the call has returned its handle.
    QTimer::singleShot(0, this, [this, request, answer] {
        QDBusMessage response = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        QVariantMap results;
        if (!answer.isEmpty()) {
            results.insert(QStringLiteral("uris"), QStringList{QUrl::fromLocalFile(answer).toString()});
        }
        response << (answer.isEmpty() ? 1U : 0U) << results;
        connection_.send(response);
    });
    return QDBusObjectPath(request);
}
