#pragma once

#include "app/wemble/proto/wemble.grpc.pb.h"

#include <QObject>
#include <deque>
#include <functional>
#include <grpcpp/channel.h>
#include <grpcpp/support/status.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wemble_client::detail {

class ChatReactor;

// The main-thread end of one "/Wemble.Wemble/Chat" call. gRPC's callbacks arrive on its own
// threads and are handed here in order; requests go out one at a time from a queue. The
// call keeps its channel, so the channel goes when the call object goes.
class ChatCall final : public QObject {
public:
    struct Handlers {
        std::function<void(ChatCall&, const Wemble::Response&)> received;
        // The call has ended: every response has been handed over before this.
        std::function<void(ChatCall&, const grpc::Status&)> finished;
    };

    ChatCall(std::shared_ptr<grpc::Channel> channel,
             const std::vector<std::pair<std::string, std::string>>& metadata, Handlers handlers);
    // Cancels the call if it is still open; the reactor finishes on its own afterwards.
    ~ChatCall() override;

    // False once the service or a cancel has ended the incoming side.
    bool isOpen() const { return reactor_ != nullptr && !readsEnded_; }

    void write(Wemble::Request request);
    void cancel();

private:
    friend class ChatReactor;

    void onReceived(Wemble::Response response);
    void onReadsEnded();
    void onWriteDone(bool ok);
    void onFinished(grpc::Status status);
    void writeNext();
    void release();

    std::shared_ptr<grpc::Channel> channel_;
    std::unique_ptr<Wemble::Wemble::Stub> stub_;
    Handlers handlers_;
    // Valid while this object holds the call open (the reactor's hold), null afterwards.
    ChatReactor* reactor_ = nullptr;
    bool readsEnded_ = false;
    bool writing_ = false;
    std::deque<Wemble::Request> queue_;
};

} // namespace wemble_client::detail
