#include "app/utils/spawn.h"

#include "app/utils/logger.h"

#include <mutex>

namespace {

std::mutex handlerMutex;
SpawnErrorHandler customHandler;

// The application that postToApplication reaches: set on the main thread, cleared first thing
// in the application's destructor. Held while posting, so the destructor waits for a post that
// has begun.
std::mutex handOffMutex;
QCoreApplication* handOffApplication = nullptr;

void closeApplicationHandOff() {
    const std::lock_guard lock(handOffMutex);
    handOffApplication = nullptr;
}

void logUncaught(std::exception_ptr error, const QString& context) {
    logger::log(logger::outside(errorText(error)) + ' ' + context);
}

} // namespace

void setSpawnErrorHandler(SpawnErrorHandler handler) {
    const std::lock_guard lock(handlerMutex);
    customHandler = std::move(handler);
}

namespace spawn_detail {

void reportUncaught(std::exception_ptr error, const QString& context) noexcept {
    SpawnErrorHandler handler;
    {
        const std::lock_guard lock(handlerMutex);
        handler = customHandler;
    }
    if (handler) {
        try {
            handler(error, context);
            return;
        } catch (...) {
            // A failing handler must not lose the original error: it goes to the log below.
        }
    }
    try {
        logUncaught(error, context);
    } catch (...) {
        logger::log(context);
    }
}

void openApplicationHandOff() {
    QCoreApplication* application = QCoreApplication::instance();
    const std::lock_guard lock(handOffMutex);
    if (application != nullptr && handOffApplication != application) {
        handOffApplication = application;
        // Post routines run at the start of the application's destructor (once each).
        qAddPostRoutine(closeApplicationHandOff);
    }
}

void postToApplication(std::function<void()> work) {
    const std::lock_guard lock(handOffMutex);
    if (handOffApplication != nullptr) {
        QMetaObject::invokeMethod(handOffApplication, std::move(work), Qt::QueuedConnection);
    }
}

} // namespace spawn_detail
