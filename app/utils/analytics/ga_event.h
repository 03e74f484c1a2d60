#pragma once

#include "app/utils/settings.h"

#include <QList>
#include <QPair>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

// One analytics event, posted to the collector in the web collection protocol. Build it with
// one builder, then send it once; sending never waits and never fails for the caller.
class GAEvent {
public:
    using Attributes = QList<QPair<QString, QString>>;

    // Prepares the process-wide state and starts the posting worker. A stored client id is
    // reused; without one a new id is made and this run counts as a first visit.
    static void initialize(const std::optional<QString>& storedClientId, const DeploymentSettings& settings,
                           const QString& localeName);

    // Where custom events take the signed-in user's id from (empty when nobody is signed in).
    static void setUserIdSource(std::function<QString()> source);

    GAEvent& custom(const QString& name, const Attributes& attributes = {});
    GAEvent& pageView();
    GAEvent& userEngagement();

    void send();

    QString eventName() const { return name_; }
    static QString clientId();
    static QString userLocale();
    static qint64 sessionId();

private:
    void applyFirstEventRule();

    QString name_;
    Attributes attributes_;
    std::optional<QString> userId_;
    std::optional<QString> referrer_;
};

namespace analytics {

// Reads the stored client id ("SOFTWARE", "zorvan", "Desktop", "CLIENT_ID"), initialises
// GAEvent with the system locale, and stores the client id when it was new.
void initialize(const DeploymentSettings& settings);

// For a process about to end: waits, at most `timeout`, until the events sent so far have been
// posted. Does nothing before initialize().
void finishSending(std::chrono::milliseconds timeout);

} // namespace analytics
