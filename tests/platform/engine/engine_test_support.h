#pragma once

#include "platform/engine/method_channel.h"
#include "tests/support/wait_until.h"

#include <memory>

namespace engine_test {

// Awaits one invocation and stores its response.
inline QCoro::Task<void> invokeInto(engine::MethodChannel channel, std::string method,
                                    engine::EncodableValue arguments,
                                    std::optional<engine::MethodResponse>* out) {
    *out = co_await channel.invoke(std::move(method), std::move(arguments));
}

// Whether a message sent now from `from` comes back answered (no handler takes it, so the other
// end answers it empty). Messages and replies travel in the order sent, so by then every message
// sent before has reached the other end, and what that end answered at once is back.
inline bool roundTrip(engine::BinaryMessenger& from) {
    auto back = std::make_shared<bool>(false);
    from.send("test/round_trip", {}, [back](std::optional<QByteArray>) { *back = true; });
    return test_wait::until([back] { return *back; });
}

} // namespace engine_test
