// The development gateway seen from a plain gRPC client.
#include "app/kestrane/proto/gateway.grpc.pb.h"
#include "devserver/gateway/gateway_server.h"
#include "tests/support/wait_until.h"

#include <future>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using devserver::gateway::GatewayServer;

// The client trusts only the development authority, so a call succeeds only if the server's
// certificate comes from it. Each call opens a new channel. The blocking calls below can use the
// returned stub as a temporary, while an asynchronous one needs it kept.
std::unique_ptr<Gateway::Stub> stubFor(const GatewayServer& server) {
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = devserver::tls::caPem();
    return Gateway::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(server.port()), grpc::SslCredentials(tls)));
}

TEST(GatewayServer, RecordsMethodMetadataAndRequestBytes) {
    GatewayServer server;
    SignInReply scripted;
    scripted.set_accesstoken("tok");
    // Responses are set by the bare method name, while recorded calls carry the full path,
    // "/Gateway/SignIn".
    server.setResponse("SignIn", devserver::gateway::reply(scripted));

    SignInArgs args;
    args.set_email("a@b");
    grpc::ClientContext context;
    context.AddMetadata("authorization", "abc");
    SignInReply received;
    ASSERT_TRUE(stubFor(server)->SignIn(&context, args, &received).ok());
    EXPECT_EQ(received.accesstoken(), "tok");

    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "/Gateway/SignIn");
    // The server keeps the request as the bytes it received, so the comparison is with the
    // serialized form.
    EXPECT_EQ(calls[0].request, args.SerializeAsString());
    ASSERT_EQ(calls[0].metadata.count("authorization"), 1u);
    EXPECT_EQ(calls[0].metadata.find("authorization")->second, "abc");
    EXPECT_FALSE(calls[0].cancelled);
}

TEST(GatewayServer, UnscriptedAndUnknownMethodsAreUnimplemented) {
    GatewayServer server;
    grpc::ClientContext context;
    CheckTokenReply reply;
    const grpc::Status status = stubFor(server)->CheckToken(&context, CheckTokenArgs(), &reply);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    // The message names the method, which tells a developer which response still has to be set.
    EXPECT_NE(status.error_message().find("CheckToken"), std::string::npos);

    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = devserver::tls::caPem();
    // The generated stub can only call methods of its own service, so a foreign path needs the
    // generic one.
    grpc::GenericStub generic(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(server.port()), grpc::SslCredentials(tls)));
    grpc::ClientContext otherContext;
    // No bytes at all is a valid protobuf message with every field unset.
    grpc::Slice empty(std::string{});
    grpc::ByteBuffer request(&empty, 1);
    grpc::ByteBuffer response;
    std::promise<grpc::Status> done;
    generic.UnaryCall(&otherContext, "/Other/Method", grpc::StubOptions(), &request, &response,
                      [&done](grpc::Status result) { done.set_value(result); });
    // Waiting here also keeps the context and both buffers alive until the callback has run.
    EXPECT_EQ(done.get_future().get().error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

TEST(GatewayServer, ScriptedFailureCarriesCodeAndMessage) {
    GatewayServer server;
    server.setResponse("GetUser", devserver::gateway::failure(grpc::StatusCode::INVALID_ARGUMENT, "1023"));
    grpc::ClientContext context;
    GetUserReply reply;
    const grpc::Status status = stubFor(server)->GetUser(&context, GetUserArgs(), &reply);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(status.error_message(), "1023");
}

TEST(GatewayServer, StalledCallEndsWhenTheClientCancels) {
    GatewayServer server;
    // kStall takes the place of a delay: the reply is held back, so the call can end only from
    // outside.
    server.setResponse("GetUser", devserver::gateway::reply(GetUserReply(), devserver::gateway::kStall));
    grpc::ClientContext context;
    // Cancel only once the server holds the call: on a loaded machine the call can take longer
    // than any fixed pause to arrive.
    std::thread canceller([&context, &server] {
        // Gives up after 500 waits of 10 ms, about 5 seconds, and cancels anyway, so that the
        // blocking call below returns even if the server never saw it.
        for (int i = 0; i < 500 && server.calls().empty(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        context.TryCancel();
    });
    GetUserReply reply;
    const grpc::Status status = stubFor(server)->GetUser(&context, GetUserArgs(), &reply);
    canceller.join();
    EXPECT_EQ(status.error_code(), grpc::StatusCode::CANCELLED);
    // The client learns of its own cancellation at once, the server a little later, so its record
    // is polled rather than read once.
    EXPECT_TRUE(
        test_wait::until([&server] { return server.calls().size() == 1 && server.calls()[0].cancelled; }));
    ASSERT_EQ(server.calls().size(), 1u);
    EXPECT_TRUE(server.calls()[0].cancelled);
}

TEST(GatewayServer, StoppingEndsCallsStillInFlight) {
    // Held by pointer so that the server can be destroyed in the middle of the test.
    auto server = std::make_unique<GatewayServer>();
    server->setResponse("GetUser", devserver::gateway::reply(GetUserReply(), devserver::gateway::kStall));
    auto stub = stubFor(*server);
    std::promise<grpc::Status> done;
    grpc::ClientContext context;
    GetUserArgs args;
    GetUserReply reply;
    stub->async()->GetUser(&context, &args, &reply, [&done](grpc::Status status) { done.set_value(status); });
    // Without this wait the server could stop before the call reached it, and nothing would be in
    // flight.
    EXPECT_TRUE(test_wait::until([&server] { return !server->calls().empty(); }));
    server.reset();
    auto result = done.get_future();
    // The limited wait turns a call that never ends into a failed test instead of a hang.
    ASSERT_EQ(result.wait_for(await_task::scaled(10s)), std::future_status::ready);
    EXPECT_FALSE(result.get().ok());
}

TEST(GatewayServer, ListensOnLoopbackOnly) {
    // Wildcard addresses, a private network address and a host name are all refused by the
    // constructor.
    for (const char* address : {"0.0.0.0", "192.168.1.10", "example.com", "::"}) {
        devserver::gateway::ServerOptions options;
        options.address = address;
        EXPECT_THROW(GatewayServer{options}, std::invalid_argument) << address;
    }
    devserver::gateway::ServerOptions ipv6;
    ipv6.address = "::1";
    // A refused address throws invalid_argument, which is not a runtime_error. Rejecting "::1"
    // would thus fail the test, and only a failure to listen leads to the skip.
    try {
        GatewayServer server(ipv6);
        EXPECT_GT(server.port(), 0);
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
}

} // namespace
