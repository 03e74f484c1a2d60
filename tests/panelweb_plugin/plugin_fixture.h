/*
 * Lets a test act as the application that talks to the plug-in. It starts an engine with the
 * test's application module and then sends method calls over that application's end of the
 * messenger. call() runs the event loop until the answer is there, while nextCall() returns at
 * once and leaves a slot to be filled later. An engine must be started before either is used,
 * because the module stores its context only when its main function runs.
 */
#pragma once

#include "panelweb_plugin/panelweb_plugin.h"
#include "panelweb_plugin/process_state.h"
#include "platform/engine/engine.h"
#include "platform/engine/method_channel.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QLibrary>
#include <gtest/gtest.h>
#include <optional>

namespace plugin_test {

inline std::unique_ptr<engine::Engine> startEngine(QSize size = QSize(800, 600)) {
    return engine::Engine::create({test_env::freshDir("assets"), QStringLiteral(PANELWEB_TEST_APP_PATH), {}},
                                  size);
}

// The application's end of the messenger of the engine started last.
inline engine::BinaryMessenger& appMessenger() {
    // Resolving through the same path reaches the module that the engine loaded, and with it the
    // context pointer that the module stored. Each start overwrites that pointer.
    QLibrary module(QStringLiteral(PANELWEB_TEST_APP_PATH));
    using ContextFunction = engine::AppContext* (*)();
    const auto context = reinterpret_cast<ContextFunction>(module.resolve("panelweb_test_context"));
    return context()->messenger();
}

// Calls a method on the plug-in and runs the event loop until it is answered.
inline engine::MethodResponse call(const std::string& channel, const std::string& method,
                                   const engine::EncodableValue& arguments = {},
                                   std::chrono::milliseconds limit = test_wait::kLimit) {
    std::optional<engine::MethodResponse> response;
    engine::MethodChannel(appMessenger(), channel)
        .invokeMethod(method, arguments,
                      [&response](engine::MethodResponse answer) { response = std::move(answer); });
    EXPECT_TRUE(test_wait::until([&] { return response.has_value(); }, limit)) << method;
    // On a timeout the failure is already recorded. An abandoned response lets the caller go on
    // without reading an empty optional.
    return response.value_or(engine::MethodResponse::abandoned());
}

// A "next_call" that the test collects later.
struct PendingCall {
    // The slot is shared with the reply callback, so it stays valid when an answer comes after the
    // test has discarded this object.
    std::shared_ptr<std::optional<engine::MethodResponse>> response =
        std::make_shared<std::optional<engine::MethodResponse>>();

    bool answered() const { return response->has_value(); }
    bool wait(std::chrono::milliseconds limit = test_wait::kLimit) const {
        return test_wait::until([this] { return answered(); }, limit);
    }
    // Call this only once answered() is true; before that the optional is empty.
    const engine::MethodResponse& get() const { return **response; }
};

inline PendingCall nextCall(std::int64_t viewId, const engine::EncodableValue& arguments = {}) {
    PendingCall pending;
    // The callback captures the shared slot by value and not the local object, which is returned
    // and may be copied or replaced while the poll is still held.
    engine::MethodChannel(appMessenger(), panelweb::ViewHolder::channelName(viewId))
        .invokeMethod("next_call", arguments, [response = pending.response](engine::MethodResponse answer) {
            *response = std::move(answer);
        });
    return pending;
}

inline engine::EncodableMap viewArguments(const std::string& url, int left = 200, int top = 100,
                                          int width = 400, int height = 300) {
    return {{"url", url}, {"width", width}, {"height", height}, {"left", left}, {"top", top}, {"dpr", 1.0}};
}

inline std::int64_t createView(const engine::EncodableMap& arguments) {
    const engine::MethodResponse response = call("zorvan/chromium", "chromium_view", arguments);
    EXPECT_TRUE(response.isSuccess());
    const auto* id = response.value().getIf<std::int64_t>();
    EXPECT_NE(id, nullptr) << "view ids travel as 64-bit integers";
    // Without a usable id the failure is already recorded, and 0 lets the test go on to its own
    // checks.
    return id != nullptr ? *id : 0;
}

} // namespace plugin_test
