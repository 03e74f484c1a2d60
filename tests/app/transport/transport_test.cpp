// The transport module as the application loads it, and the hand-over of channels that are
// still being made.
#include "app/kestrane/proto/gateway.pb.h"
#include "app/transport/transport.h"
#include "devserver/gateway/gateway_server.h"
#include "devserver/tls/test_ca.h"

#include <QCoreApplication>
#include <QTest>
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
    ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
    const auto [status, reply] = outcome.get();
    EXPECT_EQ(status.code, 0) << status.message;
    CheckTokenReply decoded;
    ASSERT_TRUE(decoded.ParseFromString(reply));
    EXPECT_TRUE(decoded.valid());
    ASSERT_EQ(server.calls().size(), 1u);
    EXPECT_EQ(server.calls().front().request, request.SerializeAsString());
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
    ASSERT_TRUE(QTest::qWaitFor([&order] { return order.size() == 2; }, 10'000));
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
