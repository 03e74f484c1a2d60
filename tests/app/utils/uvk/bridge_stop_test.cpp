#include "app/utils/uvk/notifiers.h"
#include "app/utils/uvk/uvk.h"
#include "platform/engine/method_channel.h"
#include "tests/app/utils/uvk/bridge_fixture.h"
#include "tests/platform/uvk/pipe_peers.h"
#include "tests/support/test_env.h"

#include <QTest>
#include <gtest/gtest.h>

// Each test stops the process's readers for good, so every run of it has a process of its own.
namespace {

using engine::MethodResponse;

// The creation tool's reader has taken this peer once a message of it was handled.
void connectStudio(pipe_peers::RawPeer& studio) {
    ASSERT_TRUE(studio.connected());
    studio.sendFrame(QByteArray(R"({"name":"Hello"})") + '\0');
    ASSERT_TRUE(test_wait::until(
        [] { return bridge_test::logText().contains(R"(receive message from studio: {"name":"Hello"})"); }));
}

// A Save sent now is no longer read.
void expectSavesUnread(pipe_peers::RawPeer& studio) {
    int flips = 0;
    QObject context;
    QObject::connect(&uvk::saveNotifier(), &BoolNotifier::changed, &context, [&] { ++flips; });
    studio.sendFrame(QByteArray(R"({"name":"Save","gameId":"g-1"})") + '\0');
    // The time a running reader takes to pass a Save on many times over.
    QTest::qWait(300);
    EXPECT_EQ(flips, 0);
}

MethodResponse invoke(engine::MessageBus& bus, const std::string& method) {
    std::optional<MethodResponse> response;
    engine::MethodChannel(bus.platform(), "vesprin/concomitance")
        .invokeMethod(method, {}, [&](MethodResponse answer) { response = answer; });
    EXPECT_TRUE(test_wait::until([&] { return response.has_value(); }));
    return response.value_or(MethodResponse::abandoned());
}

TEST(BridgeStop, WindowClosedStopsBothReadersAndTheChannelKeepsAnsweringNull) {
    test_env::inOwnProcess([] {
        engine::MessageBus& bus = bridge_test::startBridge({});
        pipe_peers::RawPeer studio(bridge_test::pipePath(uvk::kStudioPipe));
        connectStudio(studio);

        // The answer comes once both readers have been joined.
        const MethodResponse closed = invoke(bus, "window_closed");
        EXPECT_TRUE(closed.isSuccess());
        EXPECT_TRUE(closed.value().isNull());
        expectSavesUnread(studio);

        for (const char* method : {"window_closed", "listen_next_deeplink", "anything"}) {
            const MethodResponse later = invoke(bus, method);
            EXPECT_TRUE(later.isSuccess() && later.value().isNull()) << method;
        }
    });
}

TEST(BridgeStop, QuittingTheApplicationStopsTheReaders) {
    test_env::inOwnProcess([] {
        bridge_test::startBridge({});
        pipe_peers::RawPeer studio(bridge_test::pipePath(uvk::kStudioPipe));
        connectStudio(studio);

        test_env::endEventLoop();
        expectSavesUnread(studio);
    });
}

} // namespace
