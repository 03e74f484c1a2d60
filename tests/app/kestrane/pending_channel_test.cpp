// Calls made while the gateway's channel is still being made (the transport loads after the
// first frame): they wait without blocking, go out once it is there, and end when it is not.
#include "app/kestrane/gateway_client.h"
#include "app/transport/grpc_transport.h"
#include "devserver/gateway/gateway_server.h"
#include "devserver/tls/test_ca.h"
#include "tests/app/kestrane/gateway_fixture.h"

#include <thread>

namespace {

using gateway_test::await;
using kestrane::CallError;
using kestrane::GatewayCall;
using kestrane::GatewayClient;

// Turns the three ways a call can end into a status: a valid reply is OK, a reply with valid unset
// is INTERNAL, and a CallError keeps its own code and message. OK therefore also proves that the
// server's reply was decoded.
QCoro::Task<grpc::Status> outcomeOf(GatewayCall<CheckTokenReply> call) {
    try {
        const std::shared_ptr<CheckTokenReply> reply = co_await call;
        co_return reply->valid() ? grpc::Status() : grpc::Status(grpc::StatusCode::INTERNAL, "not valid");
    } catch (const CallError& error) {
        co_return grpc::Status(error.code(), error.statusMessage());
    }
}

class PendingChannelTest : public gateway_test::GatewayTest {
protected:
    // The base comes first, because it creates the server that is given a response here.
    void SetUp() override {
        GatewayTest::SetUp();
        CheckTokenReply valid;
        valid.set_valid(true);
        server->setResponse("CheckToken", devserver::gateway::reply(valid));
    }

    std::shared_ptr<transport::Channel> gatewayChannel() const {
        return transport::grpcTransport().makeChannel(
            {"127.0.0.1:" + std::to_string(server->port()), devserver::tls::caPem(), 0, 0});
    }

    // Declared before client, which is initialized from it; members are built in declaration
    // order.
    std::shared_ptr<transport::PendingChannel> pending = transport::PendingChannel::unfulfilled();
    GatewayClient client{pending, {}};
};

TEST_F(PendingChannelTest, ACallWaitsForTheChannelAndThenReachesTheGateway) {
    QCoro::Task<grpc::Status> outcome = outcomeOf(client.checkToken(CheckTokenArgs()));
    // Gives a call that wrongly went out early the chance to show itself before the checks below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(outcome.isReady());
    EXPECT_TRUE(server->calls().empty());

    // Handed in from a worker, as the transport's loading does.
    std::thread([this] { pending->fulfil(gatewayChannel()); }).join();
    const auto status = await(std::move(outcome));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->ok()) << status->error_message();
    ASSERT_EQ(server->calls().size(), 1u);
    EXPECT_EQ(server->calls().front().method, "/Gateway/CheckToken");
}

TEST_F(PendingChannelTest, ACallCancelledBeforeTheChannelIsMadeIsNeverSent) {
    // The call is kept in a variable so that it can be cancelled first and awaited afterwards.
    const GatewayCall<CheckTokenReply> call = client.checkToken(CheckTokenArgs());
    call.cancel();
    // The channel does arrive, so the empty call list below is due to the cancellation and not to
    // a missing connection.
    pending->fulfil(gatewayChannel());
    const auto status = await(outcomeOf(call));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->error_code(), grpc::StatusCode::CANCELLED);
    EXPECT_TRUE(server->calls().empty());
}

TEST_F(PendingChannelTest, CallsEndUnavailableWhenTheChannelCannotBeMade) {
    QCoro::Task<grpc::Status> first = outcomeOf(client.checkToken(CheckTokenArgs()));
    pending->fail(QStringLiteral("cannot load the transport module"));
    const auto firstStatus = await(std::move(first));
    // Made after the failure, this call must end the same way as the one that was already waiting.
    const auto laterStatus = await(outcomeOf(client.checkToken(CheckTokenArgs())));
    for (const auto& status : {firstStatus, laterStatus}) {
        ASSERT_TRUE(status);
        EXPECT_EQ(status->error_code(), grpc::StatusCode::UNAVAILABLE);
        EXPECT_EQ(status->error_message(), "cannot load the transport module");
    }
}

} // namespace
