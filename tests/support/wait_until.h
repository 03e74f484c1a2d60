#pragma once

#include "await_task.h"

#include <QTest>
#include <chrono>

// Waiting in a widget test for something the event loop brings about (a page loaded, a reply
// shown). A wait ends as soon as its condition holds, so only a failing test ever waits the whole
// limit; the limit is stretched like every other test limit for the slow (sanitizer) build.
namespace test_wait {

inline constexpr std::chrono::milliseconds kLimit = await_task::kLimit;

// The scaled limit in milliseconds, for Qt's own blocking waits (QProcess::waitForFinished...).
inline int scaledMs(std::chrono::milliseconds limit = kLimit) {
    return static_cast<int>(await_task::scaled(limit).count());
}

// Runs the event loop until `ready()` holds or the scaled limit has passed; whether it holds.
template <class Predicate>
[[nodiscard]] bool until(Predicate ready, std::chrono::milliseconds limit = kLimit) {
    return QTest::qWaitFor(ready, scaledMs(limit));
}

} // namespace test_wait
