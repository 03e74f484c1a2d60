#pragma once

#include "platform/engine/method_channel.h"

#include <QTest>

namespace engine_test {

// Runs the event loop until the condition holds (or a generous limit passes).
template <typename Condition>
bool waitFor(Condition condition) {
    return QTest::qWaitFor(condition, 5000);
}

// Awaits one invocation and stores its response.
inline QCoro::Task<void> invokeInto(engine::MethodChannel channel, std::string method,
                                    engine::EncodableValue arguments,
                                    std::optional<engine::MethodResponse>* out) {
    *out = co_await channel.invoke(std::move(method), std::move(arguments));
}

} // namespace engine_test
