#include "app/platform_dependent/session.h"

#include "app/platform_dependent/serial_jobs.h"
#include "app/platform_dependent/shared_preference.h"
#include "app/utils/logger.h"
#include "app/utils/spawn.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>
#include <type_traits>

namespace session {

namespace {

const QString kEntry = QStringLiteral("session");

// Test runs share one keyring; each test process names its own service.
QString serviceName() {
    const QString override = qEnvironmentVariable("ZORVAN_CREDENTIAL_SERVICE");
    return override.isEmpty() ? QStringLiteral("Zorvan Desktop") : override;
}

struct JobResult {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QByteArray data;

    bool ok() const { return error == QKeychain::NoError; }
    QString describe() const { return QString::number(error) + " " + errorString; }
};

// How long a quitting application waits for the credential store's jobs under way.
constexpr std::chrono::milliseconds kQuitLimit{3000};

// Runs the event loop until every credential job has ended or the limit has passed. The jobs
// answer through the event loop, which has stopped by the time the application quits: without
// this, a session stored just before quitting would be lost half-written.
void finishPendingJobs(SerialJobs& jobs, std::chrono::milliseconds limit) {
    if (jobs.idle()) {
        return;
    }
    const QDeadlineTimer deadline(limit);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (jobs.idle() || deadline.hasExpired()) {
            loop.quit();
        }
    });
    poll.start(10);
    loop.exec();
    // The finished jobs delete themselves later; that later is now, the loop having returned.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Jobs on the same entry must not overlap (a read between a write's steps, two writes racing).
SerialJobs& credentialJobs() {
    static SerialJobs jobs;
    [[maybe_unused]] static const bool finishedAtQuit = [] {
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QObject::connect(application, &QCoreApplication::aboutToQuit, application,
                             [] { finishPendingJobs(jobs, kQuitLimit); });
        }
        return true;
    }();
    return jobs;
}

// The job deletes itself after its finished signal; everything is read from it before then.
template <typename Job>
QCoro::Task<JobResult> run(Job* job) {
    auto waiting = credentialJobs().turn();
    const SerialJobs::Turn turn = co_await waiting;
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(kEntry);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    JobResult result{job->error(), job->errorString(), {}};
    if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>) {
        result.data = job->binaryData();
    }
    co_return result;
}

QCoro::Task<bool> storeInCredentials(RememberedSession remembered) {
    auto* job = new QKeychain::WritePasswordJob(serviceName());
    const QJsonObject entry{{"userId", remembered.userId}, {"token", remembered.token}};
    job->setBinaryData(QJsonDocument(entry).toJson(QJsonDocument::Compact));
    const JobResult result = co_await run(job);
    if (!result.ok()) {
        logger::log("Storing the session in the credential store failed: " + result.describe(),
                    LogLevel::warning);
    }
    co_return result.ok();
}

QCoro::Task<std::optional<RememberedSession>> readFromCredentials() {
    auto* job = new QKeychain::ReadPasswordJob(serviceName());
    const JobResult result = co_await run(job);
    if (!result.ok()) {
        if (result.error != QKeychain::EntryNotFound) {
            logger::log("Reading the session from the credential store failed: " + result.describe(),
                        LogLevel::warning);
        }
        co_return std::nullopt;
    }
    const QJsonObject entry = QJsonDocument::fromJson(result.data).object();
    const QString token = entry.value("token").toString();
    if (token.isEmpty()) {
        logger::log("The credential store holds an unreadable session entry", LogLevel::warning);
        co_return std::nullopt;
    }
    co_return RememberedSession{entry.value("userId").toString(), token};
}

// A read started ahead of the restore. Every write and every restore starts a new generation,
// and a read's result serves only the restore of its own generation, once.
struct Prefetch {
    unsigned generation = 0;
    bool reading = false;
    std::optional<std::optional<RememberedSession>> result;

    void next() {
        ++generation;
        reading = false;
        result.reset();
    }
};

Prefetch& prefetch() {
    static Prefetch shared;
    return shared;
}

QCoro::Task<> readAhead(unsigned generation) {
    QCoro::Task<std::optional<RememberedSession>> reading = readFromCredentials();
    std::optional<RememberedSession> stored = co_await std::move(reading);
    Prefetch& p = prefetch();
    if (p.generation == generation) {
        p.result = std::move(stored);
        p.reading = false;
    }
}

// The prefetched read's result, when it belongs to this restore; the restore's generation ends.
QCoro::Task<std::optional<std::optional<RememberedSession>>> takePrefetched() {
    Prefetch& p = prefetch();
    const unsigned generation = p.generation;
    if (p.reading) {
        // The read asked for its turn first, so it has finished once this turn comes.
        auto waiting = credentialJobs().turn();
        const SerialJobs::Turn turn = co_await waiting;
    }
    std::optional<std::optional<RememberedSession>> taken;
    if (p.generation == generation) {
        taken = std::move(p.result);
    }
    p.next();
    co_return taken;
}

// Earlier installations kept the token in the clear, one byte per character.
// Preferences that cannot be read now hold no session for this start; they are left as they are.
QCoro::Task<std::optional<RememberedSession>> migrateOldToken() {
    const auto preferences = SharedPreference::getInstance();
    std::optional<RememberedSession> old;
    try {
        if (const auto bytes = preferences->getBytes(desktopKey("TOKEN"))) {
            old = RememberedSession{preferences->getString(desktopKey("USERID")).value_or(QString()),
                                    QString::fromLatin1(*bytes)};
        }
    } catch (const SharedPreference::UnreadableError& error) {
        logger::log(QStringLiteral("No session of an earlier installation is looked for: ") + error.what(),
                    LogLevel::warning);
    }
    if (!old) {
        co_return std::nullopt;
    }
    const RememberedSession remembered = *old;
    // The old copy goes only once the new one is stored: without a credential store the session
    // stays where it was and is tried again at the next start.
    const bool stored = co_await storeInCredentials(remembered);
    if (stored) {
        SharedPreference::getInstance()->remove(desktopKey("TOKEN"));
    } else {
        logger::log("The remembered session could not be moved to the credential store", LogLevel::warning);
    }
    co_return remembered;
}

} // namespace

QCoro::Task<bool> persistSession(QString userId, QString token) {
    prefetch().next();
    SharedPreference::getInstance()->setString(desktopKey("USERID"), userId);
    // Temporaries inside a co_await expression are destroyed twice by this compiler; keep them named.
    RememberedSession remembered{userId, token};
    const bool stored = co_await storeInCredentials(std::move(remembered));
    co_return stored;
}

QCoro::Task<std::optional<RememberedSession>> recoverSession() {
    QCoro::Task<std::optional<std::optional<RememberedSession>>> taking = takePrefetched();
    std::optional<std::optional<RememberedSession>> prefetched = co_await std::move(taking);
    std::optional<RememberedSession> stored;
    if (prefetched) {
        stored = std::move(*prefetched);
    } else {
        QCoro::Task<std::optional<RememberedSession>> reading = readFromCredentials();
        stored = co_await std::move(reading);
    }
    if (!stored) {
        stored = co_await migrateOldToken();
    }
    co_return stored;
}

void prefetchSession() {
    Prefetch& p = prefetch();
    if (p.reading || p.result) {
        return;
    }
    p.reading = true;
    spawn(readAhead(p.generation), QStringLiteral("prefetchSession"));
}

void preloadCredentialStore() {
    // The client library the credential store's jobs load by this name on first use; their own
    // load then finds it mapped.
    QThreadPool::globalInstance()->start([] {
        QLibrary(QStringLiteral("secret-1"), 0).load();
        QMetaObject::invokeMethod(QCoreApplication::instance(), prefetchSession, Qt::QueuedConnection);
    });
}

QCoro::Task<> removeSession() {
    prefetch().next();
    SharedPreference::getInstance()->remove(desktopKey("USERID"));
    auto* job = new QKeychain::DeletePasswordJob(serviceName());
    const JobResult result = co_await run(job);
    if (!result.ok() && result.error != QKeychain::EntryNotFound) {
        logger::log("Removing the session from the credential store failed: " + result.describe(),
                    LogLevel::warning);
    }
    SharedPreference::getInstance()->remove(desktopKey("TOKEN"));
}

} // namespace session
