#pragma once

#include <QTest>
#include <chrono>

// Waiting in a widget test for something the event loop brings about (a page loaded, a reply
// shown). The limit is long enough for the sanitizer build on a loaded machine; a wait ends as
// soon as its condition holds, so only a failing test ever waits that long.
namespace test_wait {

inline constexpr std::chrono::milliseconds kLimit{30000};

// Runs the event loop until `ready()` holds or the limit has passed; whether it holds.
template <class Predicate>
bool until(Predicate ready, std::chrono::milliseconds limit = kLimit) {
    return QTest::qWaitFor(ready, static_cast<int>(limit.count()));
}

} // namespace test_wait
