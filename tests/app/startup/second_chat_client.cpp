/*
 * Keeps one two-way gRPC chat stream open over TLS for the object's lifetime and offers blocking
 * request-and-reply calls on it. Posting and the direct channel lookup build their requests and
 * pass them to one exchange method, which numbers them from a running counter and pairs replies by
 * id. A stream that ends during an exchange surfaces as std::runtime_error.
 */
#include "tests/app/startup/second_chat_client.h"

#include "app/wemble/proto/wemble.grpc.pb.h"
#include "devserver/tls/test_ca.h"

#include <grpcpp/grpcpp.h>
#include <map>
#include <stdexcept>

// Members are destroyed in reverse order, so the call goes before the context it was started with.
struct SecondChatClient::Stream {
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<Wemble::Wemble::Stub> stub;
    grpc::ClientContext context;
    std::unique_ptr<grpc::ClientReaderWriter<Wemble::Request, Wemble::Response>> call;
};

SecondChatClient::SecondChatClient(int port, const std::string& token) : stream_(std::make_unique<Stream>()) {
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = devserver::tls::caPem();
    stream_->channel = grpc::CreateChannel("localhost:" + std::to_string(port), grpc::SslCredentials(tls));
    stream_->stub = Wemble::Wemble::NewStub(stream_->channel);
    // Metadata is sent as the call starts, so it has to be in the context before Chat().
    stream_->context.AddMetadata("authorization", token);
    stream_->context.AddMetadata("sessionid", "");
    stream_->context.AddMetadata("platform", "desktop");
    stream_->call = stream_->stub->Chat(&stream_->context);
    Wemble::Response first;
    // Taking the first push here leaves exchange() to start after it; a throw skips the
    // destructor, as construction never completed.
    if (!stream_->call->Read(&first) || !first.has_version()) {
        throw std::runtime_error("the second chat client got no initialisation push");
    }
}

// Cancelling lets Finish() return without the unread pushes being drained; its status is dropped.
SecondChatClient::~SecondChatClient() {
    stream_->call->WritesDone();
    stream_->context.TryCancel();
    stream_->call->Finish();
}

// Overwrites the id of each request. Replies may arrive in any order but are returned in request
// order; an empty list returns at once without reading.
std::vector<Wemble::Response> SecondChatClient::exchange(std::vector<Wemble::Request> requests) {
    std::map<std::string, Wemble::Response> replies;
    std::vector<std::string> ids;
    for (Wemble::Request& request : requests) {
        request.set_id("second-" + std::to_string(++nextId_));
        ids.push_back(request.id());
        if (!stream_->call->Write(request)) {
            throw std::runtime_error("the second chat client's stream ended");
        }
    }
    while (replies.size() < ids.size()) {
        Wemble::Response response;
        if (!stream_->call->Read(&response)) {
            throw std::runtime_error("the second chat client's stream ended");
        }
        // Pushes to this user (their id is not one of ours) are of no interest here.
        if (response.id().starts_with("second-")) {
            replies[response.id()] = response;
        }
    }
    std::vector<Wemble::Response> ordered;
    for (const std::string& id : ids) {
        ordered.push_back(replies[id]);
    }
    return ordered;
}

// The ids line up with the texts; a text whose reply created no message yields an empty id.
std::vector<std::string> SecondChatClient::post(const std::string& channelId,
                                                const std::vector<std::string>& texts) {
    std::vector<std::string> ids;
    for (const Wemble::Message& message : postMessages(channelId, texts)) {
        ids.push_back(message.id());
    }
    return ids;
}

std::vector<Wemble::Message> SecondChatClient::postMessages(const std::string& channelId,
                                                            const std::vector<std::string>& texts) {
    std::vector<Wemble::Message> posted;
    // A few at a time, so neither side's window fills while the other waits.
    constexpr std::size_t kChunk = 100;
    // 250 texts go out as 100, 100 and 50, each batch fully answered before the next is written.
    for (std::size_t from = 0; from < texts.size(); from += kChunk) {
        std::vector<Wemble::Request> requests;
        for (std::size_t i = from; i < std::min(texts.size(), from + kChunk); ++i) {
            Wemble::Request request;
            auto* post = request.mutable_postmessage();
            post->set_type(Wemble::PLAIN);
            post->set_channelid(channelId);
            // Foretells the number exchange() will assign: with nextId_ at 100 and from at 100, i
            // = 102 gives 103, the third id of that batch.
            post->set_nonce("second-nonce-" + std::to_string(nextId_ + 1 + i - from) + "-" + texts[i]);
            post->set_text(texts[i]);
            requests.push_back(request);
        }
        for (const Wemble::Response& reply : exchange(std::move(requests))) {
            // An empty message holds the place, keeping results aligned with texts.
            posted.push_back(reply.has_messagecreated() ? reply.messagecreated().message()
                                                        : Wemble::Message());
        }
    }
    return posted;
}

std::string SecondChatClient::directChannelWith(const std::string& userId) {
    Wemble::Request request;
    request.mutable_requeststranger()->set_userid(userId);
    const auto replies = exchange({request});
    // Without a strangerrequest in the reply, protobuf's default instance makes this an empty
    // string.
    return replies[0].strangerrequest().channelid();
}
