#include "app/utils/spawn.h"

#include "app/utils/logger.h"

#include <mutex>

namespace {

std::mutex handlerMutex;
SpawnErrorHandler customHandler;

void logUncaught(std::exception_ptr error, const QString& context) {
    logger::log(errorText(error) + ' ' + context);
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

} // namespace spawn_detail
