/*
 * Plays the plug-in in tests: it answers the creation call with a fixed id, unless told to hold
 * it, and other calls with an empty success. Calls on the shared channel are kept in calls, while
 * polls on the view's own channel are kept in polls with the latest result in poll. The test
 * completes that result itself or through pageCalls.
 */
#pragma once

#include "app/chromium/chromium.h"
#include "platform/engine/method_channel.h"
#include "tests/support/wait_until.h"

#include <memory>
#include <string>
#include <vector>

using engine::EncodableMap;
using engine::EncodableValue;

// The plug-in's end of the channels as the application sees it: records each call and holds
// each view's long poll until the test answers it.
struct FakePlugin {
    // Both handlers capture this, so the object must stay in place while the messenger can still
    // call them.
    explicit FakePlugin(engine::BinaryMessenger& platform, std::int64_t viewId)
        : messenger(platform), id(viewId) {
        engine::MethodChannel(messenger, "zorvan/chromium")
            .setMethodCallHandler(
                [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
                    // Recorded before it is answered, so a test that sees the effect of an answer
                    // also finds the call.
                    calls.emplace_back(call.method, call.arguments);
                    if (call.method == "chromium_view") {
                        if (holdCreation) {
                            heldCreation = std::move(result);
                        } else {
                            result->success(EncodableValue(id));
                        }
                    } else {
                        result->success();
                    }
                });
        // The id is fixed up front, so this channel has its handler before the view can send a
        // first poll.
        engine::MethodChannel(messenger, chromium::viewChannelName(id))
            .setMethodCallHandler(
                [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
                    polls.push_back(call.arguments);
                    poll = std::move(result);
                });
    }

    std::vector<std::string> methods() const {
        std::vector<std::string> names;
        for (const auto& [method, arguments] : calls) {
            names.push_back(method);
        }
        return names;
    }
    // Hands a page call to the waiting poll and waits for the next one.
    bool pageCalls(std::int32_t callId, const std::string& method, EncodableMap arguments = {}) {
        // Counted before the answer goes out, so a poll that comes in during the answer is noticed
        // too.
        const std::size_t before = polls.size();
        // Moved out first because the answer can bring a new poll, whose result is stored in the
        // same member. A poll must be waiting when this is called.
        std::unique_ptr<engine::MethodResult> waiting = std::move(poll);
        waiting->success(
            EncodableMap{{"id", callId}, {"method", method}, {"arguments", std::move(arguments)}});
        return test_wait::until([&] { return polls.size() > before; });
    }

    engine::BinaryMessenger& messenger;
    std::int64_t id;
    bool holdCreation = false;
    std::unique_ptr<engine::MethodResult> heldCreation;
    std::vector<std::pair<std::string, EncodableValue>> calls;
    std::vector<EncodableValue> polls;
    std::unique_ptr<engine::MethodResult> poll;
};
