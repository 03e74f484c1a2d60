/*
 * Builds analytics events and hands each one to the posting worker as a URL whose query holds the
 * parameters. One process-wide state, filled by initialize and reached through state(), keeps the
 * client id, the session numbers and the current page, so an event affects those after it. The
 * builders change that state and send() reads it: pageView moves the page location on, and
 * applyFirstEventRule clears the session-start flags. An event therefore has to be sent before the
 * next one is built, or it goes out with the later event's state.
 */
#include "app/utils/analytics/ga_event.h"

#include "app/platform_dependent/shared_preference.h"
#include "app/utils/analytics/collector_poster.h"
#include "app/utils/logger.h"

#include <QDateTime>
#include <QLocale>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QUrl>
#include <stdexcept>

namespace {

const QString kApplicationVersion = QStringLiteral("1.0.2");
const QString kDocumentTitle = QStringLiteral("Zorvan Desktop");
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

struct AnalyticsState {
    bool initialized = false;
    DeploymentSettings settings;
    QString language;
    QString country;
    QString clientId;
    qint64 sessionId = 0;
    qint64 sessionHitsCount = 0;
    bool isFirstVisit = false;
    bool isNewSessionId = false;
    bool isSessionStart = false;
    // Empty until an event is built, true after the first, false from the second on.
    std::optional<bool> isFirstEvent;
    // Set by pageView. Until then send() has no value for dl and writes it as a bare name.
    std::optional<QString> documentLocation;
    std::function<QString()> userIdSource;
    CollectorPoster* poster = nullptr;
};

AnalyticsState& state() {
    static AnalyticsState value;
    return value;
}

const AnalyticsState& initializedState() {
    if (!state().initialized) {
        throw std::logic_error("GAEvent used before GAEvent::initialize");
    }
    return state();
}

// The bound is exclusive, so the number runs from 0 to 4294967294.
QString randomNumber() { return QString::number(QRandomGenerator::global()->bounded(4294967295u)); }

qint64 nowSeconds() { return QDateTime::currentSecsSinceEpoch(); }

// A random number and the current second joined by a dot, such as 123456789.1700000000.
QString newClientId() { return randomNumber() + "." + QString::number(nowSeconds()); }

// Names and values are percent-encoded whole, so no outside text can add or override a parameter.
QByteArray encodeQuery(const CollectorRequest::Query& query) {
    QByteArray encoded;
    for (const auto& [name, value] : query) {
        if (!encoded.isEmpty()) {
            encoded += '&';
        }
        encoded += QUrl::toPercentEncoding(name);
        // A missing value and an empty one differ: without a value _et stays "_et", while an empty
        // dt becomes "dt=".
        if (value) {
            encoded += '=' + QUrl::toPercentEncoding(*value);
        }
    }
    return encoded;
}

} // namespace

void GAEvent::initialize(const std::optional<QString>& storedClientId, const DeploymentSettings& settings,
                         const QString& localeName) {
    AnalyticsState& current = state();
    // "en_US" gives "en" and "us". value() returns an empty string for a missing part, so a name
    // without an underscore leaves the country empty.
    const QStringList locale = localeName.toLower().split('_');
    current.language = locale.value(0);
    current.country = locale.value(1);
    current.settings = settings;
    current.isFirstVisit = !storedClientId.has_value();
    current.clientId = storedClientId.value_or(newClientId());
    current.isNewSessionId = true;
    current.isSessionStart = true;
    current.sessionId = nowSeconds();
    current.sessionHitsCount = 0;
    // The next event counts as the first again, and the next page view has no referrer.
    current.isFirstEvent.reset();
    current.documentLocation.reset();
    // A repeated call keeps the worker that already runs instead of starting a second one.
    if (!current.poster) {
        current.poster = CollectorPoster::start();
    }
    current.initialized = true;
}

void GAEvent::setUserIdSource(std::function<QString()> source) { state().userIdSource = std::move(source); }

QString GAEvent::clientId() { return initializedState().clientId; }

QString GAEvent::userLocale() {
    const AnalyticsState& current = initializedState();
    return current.country.isEmpty() ? current.language : current.language + "_" + current.country;
}

qint64 GAEvent::sessionId() { return initializedState().sessionId; }

GAEvent& GAEvent::custom(const QString& eventName, const Attributes& eventAttributes) {
    name_ = eventName;
    attributes_ = eventAttributes;
    // The source is asked for every custom event, so a sign-in or sign-out since the last one is
    // seen. Without a source the id is empty and send() leaves out uid.
    const auto& source = state().userIdSource;
    userId_ = source ? source() : QString();
    applyFirstEventRule();
    return *this;
}

GAEvent& GAEvent::pageView() {
    AnalyticsState& current = state();
    name_ = QStringLiteral("page_view");
    // The old location has to be read before the next line replaces it. The first page view after
    // initialize thus has no referrer; the second names the site origin plus "/".
    referrer_ = current.documentLocation;
    current.documentLocation = current.settings.siteOrigin + "/";
    applyFirstEventRule();
    return *this;
}

GAEvent& GAEvent::userEngagement() {
    name_ = QStringLiteral("user_engagement");
    applyFirstEventRule();
    return *this;
}

// The first event of a run carries the session-start parameters; no later one does.
void GAEvent::applyFirstEventRule() {
    AnalyticsState& current = state();
    // The flags are cleared when the second event is built, not when the first is sent. From the
    // third event on this changes nothing that matters.
    if (!current.isFirstEvent) {
        current.isFirstEvent = true;
    } else if (*current.isFirstEvent) {
        current.isFirstEvent = false;
        current.isNewSessionId = false;
        current.isFirstVisit = false;
        current.isSessionStart = false;
    }
}

void GAEvent::send() {
    // Called for its check alone: it throws before initialize, so the poster used at the end is
    // set. The next line fetches the same state writable, to count the hit.
    initializedState();
    AnalyticsState& current = state();
    const auto one = std::optional<QString>(QStringLiteral("1"));
    // _s is raised before it is written, so the first event after initialize carries 1. ul joins
    // language and country with a hyphen ("en-us"), where userLocale() uses an underscore.
    CollectorRequest::Query query{
        {"v", QStringLiteral("2")},
        {"tid", current.settings.analyticsMeasurementId},
        {"gtm", current.settings.analyticsGtm},
        {"_p", randomNumber()},
        {"_z", current.settings.analyticsZ},
        {"cid", current.clientId},
        {"ul", current.country.isEmpty() ? current.language : current.language + "-" + current.country},
        {"sr", QString::number(kScreenWidth) + "x" + QString::number(kScreenHeight)},
        {"_s", QString::number(++current.sessionHitsCount)},
        {"sid", QString::number(current.sessionId)},
        {"sct", one},
        {"seg", one},
        {"av", kApplicationVersion},
        {"en", name_},
        {"dl", current.documentLocation},
        {"dt", kDocumentTitle},
    };
    if (current.isFirstVisit) {
        query.append({"_fv", one});
    }
    if (current.isNewSessionId) {
        query.append({"_nsi", one});
    }
    if (current.isSessionStart) {
        query.append({"_ss", one});
    }
    if (referrer_) {
        query.append({"dr", referrer_});
    }
    // Each event is read once, so the engagement timer never has a value to give.
    if (name_ != "page_view" && name_ != "user_engagement") {
        query.append({"_et", std::nullopt});
    }
    if (userId_ && !userId_->isEmpty()) {
        query.append({"uid", userId_});
    }
    // The prefix keeps attributes apart from the parameters above: an attribute called "en" is
    // sent as "ep.en" and leaves the event name alone.
    for (const auto& [key, value] : attributes_) {
        query.append({"ep." + key, value});
    }

    CollectorRequest request;
    // encodeQuery has already escaped the query, so the text is parsed as encoded. Strict mode
    // makes the URL invalid on a malformed address instead of repairing it.
    request.url = QUrl::fromEncoded(
        current.settings.analyticsCollector.toUtf8() + "/g/collect?" + encodeQuery(query), QUrl::StrictMode);
    request.headers = {
        {"User-Agent", "Zorvan/" + kApplicationVersion + " (" + QSysInfo::kernelType() + ")"},
        {"Origin", current.settings.siteOrigin},
    };
    if (current.documentLocation) {
        request.headers.append({"Referrer", *current.documentLocation});
    }
    current.poster->post(request);
}

namespace analytics {

void initialize(const DeploymentSettings& settings) {
    const auto preferences = SharedPreference::getInstance();
    std::optional<QString> stored;
    try {
        stored = preferences->getString(desktopKey("CLIENT_ID"));
    } catch (const SharedPreference::UnreadableError& error) {
        // The run counts under a client id of its own; the store refuses to write it over the
        // stored one.
        logger::log(QStringLiteral("The analytics client id is not known: ") + error.what(),
                    LogLevel::warning);
    }
    // Has to come before GAEvent::clientId() below, which throws until the state is initialized.
    GAEvent::initialize(stored, settings, QLocale::system().name());
    if (!stored) {
        preferences->setString(desktopKey("CLIENT_ID"), GAEvent::clientId());
    }
}

void finishSending(std::chrono::milliseconds timeout) {
    if (CollectorPoster* poster = state().poster) {
        poster->drain(timeout);
    }
}

} // namespace analytics
