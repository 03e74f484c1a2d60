/*
 * Checks the chat service's contract in two ways: from the protobuf descriptors linked into the
 * program, and by sending messages through the generated stub to a server in the same process. The
 * echo service copies each request's id into its reply, so the client can match answers to
 * requests and see their order. The client writes both requests, closes its sending side and then
 * reads until the stream ends, which in turn needs the server's loop to finish.
 */
#include "app/wemble/proto/wemble.grpc.pb.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// Answers every request with a reply carrying its id and an empty result.
class EchoChat final : public Wemble::Wemble::Service {
    grpc::Status Chat(grpc::ServerContext*,
                      grpc::ServerReaderWriter<Wemble::Response, Wemble::Request>* stream) override {
        Wemble::Request request;
        // Read returns false once the client has closed its sending side and no message is left,
        // so the handler then returns OK and ends the call.
        while (stream->Read(&request)) {
            Wemble::Response reply;
            reply.set_id(request.id());
            // Touching the empty message is enough to select it in the result oneof, although no
            // field in it is set.
            reply.mutable_empty();
            stream->Write(reply);
        }
        return grpc::Status::OK;
    }
};

} // namespace

TEST(ChatService, MethodIsABidirectionalStreamAtItsPath) {
    const auto* service = Wemble::Request::descriptor()->file()->FindServiceByName("Wemble");
    ASSERT_NE(service, nullptr);
    ASSERT_EQ(service->method_count(), 1);
    const auto* chat = service->method(0);
    EXPECT_EQ("/" + service->full_name() + "/" + chat->name(), "/Wemble.Wemble/Chat");
    EXPECT_TRUE(chat->client_streaming());
    EXPECT_TRUE(chat->server_streaming());
    EXPECT_EQ(chat->input_type(), Wemble::Request::descriptor());
    EXPECT_EQ(chat->output_type(), Wemble::Response::descriptor());
}

TEST(ChatService, GeneratedStubsCarryEnvelopesOverLoopback) {
    EchoChat echo;
    int port = 0;
    grpc::ServerBuilder builder;
    // Port 0 lets the system pick a free port, which BuildAndStart stores in the variable.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&echo);
    const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    ASSERT_NE(server, nullptr);
    ASSERT_GT(port, 0);

    auto stub = Wemble::Wemble::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    auto stream = stub->Chat(&context);
    for (const char* id : {"1", "2"}) {
        Wemble::Request request;
        request.set_id(id);
        request.mutable_getchannels();
        ASSERT_TRUE(stream->Write(request));
    }
    // Without this the server would keep waiting for a third request, and the last Read below
    // would block.
    stream->WritesDone();

    Wemble::Response reply;
    ASSERT_TRUE(stream->Read(&reply));
    EXPECT_EQ(reply.id(), "1");
    ASSERT_TRUE(stream->Read(&reply));
    EXPECT_EQ(reply.id(), "2");
    EXPECT_EQ(reply.result_case(), Wemble::Response::kEmpty);
    EXPECT_FALSE(stream->Read(&reply));
    EXPECT_TRUE(stream->Finish().ok());
    server->Shutdown();
}
