// The transport module as the application loads it, and the hand-over of channels that are
// still being made.
#include "app/kestrane/proto/gateway.pb.h"
#include "app/transport/transport.h"
#include "devserver/gateway/gateway_server.h"
#include "devserver/tls/test_ca.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QThread>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(TransportModule, CallsTheGatewayOverTheModulesChannel) {
    devserver::gateway::GatewayServer server;
    CheckTokenReply valid;
    valid.set_valid(true);
    server.setResponse("CheckToken", devserver::gateway::reply(valid));

    transport::Transport* loaded = transport::moduleSource(QStringLiteral(TRANSPORT_MODULE))();
    ASSERT_NE(loaded, nullptr);
    const std::shared_ptr<transport::Channel> channel =
        loaded->makeChannel({"127.0.0.1:" + std::to_string(server.port()), devserver::tls::caPem(), 0, 0});
    CheckTokenArgs request;
    request.set_accesstoken("tok");
    std::promise<std::pair<transport::Status, std::string>> ended;
    channel->call("/Gateway/CheckToken", {{"authorization", "abc"}}, request.SerializeAsString(),
                  [&ended](transport::Status status, std::string reply) {
                      ended.set_value({std::move(status), std::move(reply)});
                  });
    std::future<std::pair<transport::Status, std::string>> outcome = ended.get_future();
    ASSERT_EQ(outcome.wait_for(await_task::scaled(20s)), std::future_status::ready);
    const auto [status, reply] = outcome.get();
    EXPECT_EQ(status.code, 0) << status.message;
    CheckTokenReply decoded;
    ASSERT_TRUE(decoded.ParseFromString(reply));
    EXPECT_TRUE(decoded.valid());
    ASSERT_EQ(server.calls().size(), 1u);
    EXPECT_EQ(server.calls().front().request, request.SerializeAsString());
}

// gRPC serves every channel's and server's callbacks from threads that end with the last of
// them. Here the owner lets go of its channel, and the server goes, while a call's completion
// still runs: what the completion held goes last, and must not end those threads from one of
// their own (the process aborts).
TEST(TransportModule, TheLastChannelLetGoWhileACallCompletesLeavesTheTransportWorking) {
    transport::Transport* loaded = transport::moduleSource(QStringLiteral(TRANSPORT_MODULE))();
    ASSERT_NE(loaded, nullptr);
    CheckTokenArgs request;
    request.set_accesstoken("tok");
    for (int round = 1; round <= 3; ++round) {
        auto server = std::make_unique<devserver::gateway::GatewayServer>();
        server->setResponse("CheckToken", devserver::gateway::reply(CheckTokenReply()));
        std::shared_ptr<transport::Channel> channel = loaded->makeChannel(
            {"127.0.0.1:" + std::to_string(server->port()), devserver::tls::caPem(), 0, 0});
        auto ended = std::make_shared<std::promise<int>>();
        std::future<int> outcome = ended->get_future();
        std::promise<void> letGo;
        const std::shared_future<void> ownerLetGo = letGo.get_future().share();
        channel->call("/Gateway/CheckToken", {}, request.SerializeAsString(),
                      [ended, ownerLetGo](transport::Status status, std::string) {
                          ended->set_value(status.code);
                          ownerLetGo.wait();
                      });
        ASSERT_EQ(outcome.wait_for(await_task::scaled(20s)), std::future_status::ready) << "round " << round;
        EXPECT_EQ(outcome.get(), 0) << "round " << round;
        channel.reset();
        server.reset();
        letGo.set_value();
        // Before the next round's channel: the completion's thread lets go of the last one.
        std::this_thread::sleep_for(100ms);
    }
}

TEST(TransportModule, AMissingModuleIsReportedByItsLoad) {
    const transport::Source source = transport::moduleSource(QStringLiteral("/nonexistent/transport.so"));
    try {
        source();
        FAIL() << "a missing module loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("cannot load the transport module"), std::string::npos);
    }
}

TEST(PendingChannel, WaitingUsesRunOnTheMainThreadInOrderOnceTheChannelIsHandedIn) {
    const auto pending = transport::PendingChannel::unfulfilled();
    std::vector<int> order;
    bool onMainThread = true;
    for (int use = 1; use <= 2; ++use) {
        pending->whenReady([&, use](const std::shared_ptr<transport::Channel>& channel,
                                    const QString& failure) {
            onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            EXPECT_EQ(channel, nullptr);
            EXPECT_EQ(failure, QStringLiteral("no channel"));
            order.push_back(use);
        });
    }
    std::thread([&pending] { pending->fail(QStringLiteral("no channel")); }).join();
    EXPECT_TRUE(order.empty()) << "the uses run from the main thread's event loop";
    ASSERT_TRUE(test_wait::until([&order] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(onMainThread);

    // Once settled, a use runs at once; the first outcome stays.
    pending->fulfil(nullptr);
    QString later;
    pending->whenReady(
        [&later](const std::shared_ptr<transport::Channel>&, const QString& failure) { later = failure; });
    EXPECT_EQ(later, QStringLiteral("no channel"));
}

} // namespace
