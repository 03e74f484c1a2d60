/*
 * Drives method channels over a message bus: a call is encoded, carried to the other end and
 * handed to that end's handler, whose MethodResult turns into the MethodResponse the caller
 * awaits. invokeInto starts a call and fills an optional when it completes, so the tests pump the
 * event loop until the optional has a value. A response is a success, an error, not implemented,
 * or abandoned, the last when the handler's result is destroyed or the bus goes before an answer.
 */
#include "platform/engine/method_channel.h"
#include "platform/engine/standard_codec.h"
#include "tests/platform/engine/engine_test_support.h"

#include <gtest/gtest.h>

using namespace engine;
using engine_test::invokeInto;

namespace {

// The platform end of a small calculator channel, as a plug-in would write it.
void installCalculator(MethodChannel& channel) {
    // The handler owns result and answers it once per call. The throw branch leaves it unanswered;
    // the channel then reports the exception to the caller as an error.
    channel.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (call.method == "add") {
            // Both lookups are dereferenced directly, so add must be called with a map that holds
            // integers under a and b.
            const auto a = findInMap(call.arguments, "a")->integerValue();
            const auto b = findInMap(call.arguments, "b")->integerValue();
            result->success(EncodableValue(static_cast<std::int64_t>(*a + *b)));
        } else if (call.method == "fail") {
            result->error("bad_input", "cannot do that", EncodableValue(EncodableList{1, 2}));
        } else if (call.method == "throw") {
            throw std::runtime_error("handler broke");
        } else {
            result->notImplemented();
        }
    });
}

// If the wait runs out, the test is marked as failed and an abandoned response is returned, so
// callers can compare without meeting an empty optional.
MethodResponse invokeAndWait(const MethodChannel& channel, const std::string& method,
                             EncodableValue arguments) {
    std::optional<MethodResponse> response;
    invokeInto(channel, method, std::move(arguments), &response);
    EXPECT_TRUE(test_wait::until([&] { return response.has_value(); })) << method;
    return response.value_or(MethodResponse::abandoned());
}

} // namespace

TEST(MethodChannel, ApplicationCallsThePlatformAndAwaitsEachKindOfAnswer) {
    MessageBus bus;
    MethodChannel platformSide(bus.platform(), "calc");
    installCalculator(platformSide);
    const MethodChannel applicationSide(bus.application(), "calc");

    // a is given as a plain int and b as a 64-bit one; integerValue reads both, and the handler
    // returns 2 + 40 as a 64-bit 42.
    const MethodResponse sum =
        invokeAndWait(applicationSide, "add", EncodableMap{{"a", 2}, {"b", std::int64_t{40}}});
    EXPECT_EQ(sum.kind(), MethodResponse::Kind::success);
    EXPECT_EQ(sum.value(), EncodableValue(std::int64_t{42}));

    const MethodResponse failure = invokeAndWait(applicationSide, "fail", EncodableValue());
    EXPECT_EQ(failure.kind(), MethodResponse::Kind::error);
    EXPECT_EQ(failure.error(),
              (MethodError{"bad_input", "cannot do that", EncodableValue(EncodableList{1, 2})}));

    EXPECT_EQ(invokeAndWait(applicationSide, "Add", EncodableValue()).kind(),
              MethodResponse::Kind::notImplemented);

    const MethodResponse thrown = invokeAndWait(applicationSide, "throw", EncodableValue());
    EXPECT_EQ(thrown.kind(), MethodResponse::Kind::error);
    EXPECT_EQ(thrown.error().code, "error");
    EXPECT_EQ(thrown.error().message, "handler broke");

    // With no handler on this name the bus answers with an empty message, which the caller sees as
    // the same kind as an explicit notImplemented.
    const MethodChannel nobody(bus.application(), "nobody/listens");
    EXPECT_EQ(invokeAndWait(nobody, "add", EncodableValue()).kind(), MethodResponse::Kind::notImplemented);
}

TEST(MethodChannel, PlatformCallsTheApplicationOnTheSameChannelName) {
    MessageBus bus;
    MethodChannel applicationSide(bus.application(), "vesprin/concomitance");
    std::vector<std::string> seen;
    applicationSide.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        seen.push_back(call.method);
        result->success();
    });
    MethodChannel platformSide(bus.platform(), "vesprin/concomitance");
    installCalculator(platformSide);

    std::optional<MethodResponse> fromApplication;
    platformSide.invokeMethod("window_closed", EncodableValue(),
                              [&](MethodResponse response) { fromApplication = std::move(response); });
    // Both directions are in flight at once here. Waiting for this call also runs the loop for
    // window_closed, and each call must reach the handler of the opposite end.
    const MethodResponse fromPlatform =
        invokeAndWait(applicationSide, "add", EncodableMap{{"a", 1}, {"b", 1}});

    ASSERT_TRUE(test_wait::until([&] { return fromApplication.has_value(); }));
    EXPECT_EQ(fromApplication->kind(), MethodResponse::Kind::success);
    EXPECT_EQ(seen, std::vector<std::string>{"window_closed"});
    EXPECT_EQ(fromPlatform.value(), EncodableValue(std::int64_t{2}));
}

// A long poll: the handler keeps the result and answers later; a newer call replaces the
// held one, which is dropped unanswered and so completes as abandoned, not as a reply.
TEST(MethodChannel, HeldCallsAnswerLaterOrEndAsAbandoned) {
    MessageBus bus;
    std::unique_ptr<MethodResult> held;
    MethodChannel platformSide(bus.platform(), "poll");
    // Assigning to held destroys the result of the call before, and that is what completes the
    // older call.
    platformSide.setMethodCallHandler(
        [&](const MethodCall&, std::unique_ptr<MethodResult> result) { held = std::move(result); });
    const MethodChannel applicationSide(bus.application(), "poll");

    std::optional<MethodResponse> first;
    std::optional<MethodResponse> second;
    invokeInto(applicationSide, "listen", EncodableValue(), &first);
    ASSERT_TRUE(test_wait::until([&] { return held != nullptr; }));
    invokeInto(applicationSide, "listen", EncodableValue(), &second);
    ASSERT_TRUE(test_wait::until([&] { return first.has_value(); }));
    EXPECT_EQ(first->kind(), MethodResponse::Kind::abandoned);
    EXPECT_FALSE(second.has_value());

    held->success(EncodableValue("zorvan://vesprin/game/7"));
    held->success(EncodableValue("ignored"));
    ASSERT_TRUE(test_wait::until([&] { return second.has_value(); }));
    EXPECT_EQ(second->value(), EncodableValue("zorvan://vesprin/game/7"));
}

TEST(MethodChannel, ARemovedHandlerLeavesNoCallHanging) {
    MessageBus bus;
    MethodChannel platformSide(bus.platform(), "c");
    installCalculator(platformSide);
    const MethodChannel applicationSide(bus.application(), "c");
    std::optional<MethodResponse> response;
    // The message is on its way when the handler is removed, so it arrives to find none and ends
    // as not implemented rather than abandoned.
    invokeInto(applicationSide, "add", EncodableMap{{"a", 1}, {"b", 2}}, &response);
    platformSide.setMethodCallHandler({});
    ASSERT_TRUE(test_wait::until([&] { return response.has_value(); }));
    EXPECT_EQ(response->kind(), MethodResponse::Kind::notImplemented);
}

TEST(MethodChannel, HandlerOutlivesTheChannelObject) {
    MessageBus bus;
    {
        // The handler is kept by the messenger under the channel name, not by this object, so it
        // must not depend on the channel staying alive.
        MethodChannel discarded(bus.platform(), "c");
        installCalculator(discarded);
    }
    const MethodChannel applicationSide(bus.application(), "c");
    EXPECT_EQ(invokeAndWait(applicationSide, "add", EncodableMap{{"a", 3}, {"b", 4}}).value(),
              EncodableValue(std::int64_t{7}));
}

TEST(MethodChannel, MalformedBytesOnEitherSide) {
    MessageBus bus;
    MethodChannel platformSide(bus.platform(), "c");
    installCalculator(platformSide);
    // The outer optional tells whether the callback ran, the inner one whether it brought a reply.
    std::optional<std::optional<QByteArray>> rawReply;
    // A lone integer is a well-formed encoded value but not a method call, so the calculator is
    // not reached.
    bus.application().send("c", standard_codec::encodeMessage(EncodableValue(5)),
                           [&](std::optional<QByteArray> reply) { rawReply = reply; });
    ASSERT_TRUE(test_wait::until([&] { return rawReply.has_value(); }));
    EXPECT_EQ(*rawReply, QByteArray()) << "a message that is no method call is answered as not handled";

    bus.platform().setMessageHandler("garbled", [](const QByteArray&, BinaryReply reply) { reply("\x07"); });
    const MethodResponse response =
        invokeAndWait(MethodChannel(bus.application(), "garbled"), "m", EncodableValue());
    EXPECT_EQ(response.kind(), MethodResponse::Kind::error);
    EXPECT_EQ(response.error().code, "malformed-reply");
}

TEST(MethodChannel, AwaitedCallCompletesWhenTheEngineShutsDown) {
    auto bus = std::make_unique<MessageBus>();
    std::unique_ptr<MethodResult> held;
    MethodChannel platformSide(bus->platform(), "poll");
    platformSide.setMethodCallHandler(
        [&](const MethodCall&, std::unique_ptr<MethodResult> result) { held = std::move(result); });
    std::optional<MethodResponse> response;
    // The temporary channel may go at once because invokeInto takes its channel by value.
    invokeInto(MethodChannel(bus->application(), "poll"), "listen", EncodableValue(), &response);
    ASSERT_TRUE(test_wait::until([&] { return held != nullptr; }));
    bus.reset();
    // No loop turn is made here: destroying the bus must itself resume the waiting coroutine.
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->kind(), MethodResponse::Kind::abandoned);
    held->success(EncodableValue("after shutdown"));
}
