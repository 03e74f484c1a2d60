#pragma once

#include "app/transport/transport.h"
#include "app/wemble/proto/wemble.pb.h"

#include <QObject>
#include <deque>
#include <functional>
// Status and its codes are gRPC's, from its headers alone: the stream goes through the
// transport module, and this code does not link gRPC.
#include <grpcpp/support/status.h>
#include <memory>

namespace wemble_client::detail {

// The main-thread end of one "/Wemble.Wemble/Chat" call. The transport's events arrive on its
// own threads and are handed here in order; requests go out one at a time from a queue, and
// wait while the channel is still being made. The call keeps its channel, so the channel goes
// when the call object goes.
class ChatCall final : public QObject {
public:
    struct Handlers {
        std::function<void(ChatCall&, const Wemble::Response&)> received;
        // The call has ended: every response has been handed over before this.
        std::function<void(ChatCall&, const grpc::Status&)> finished;
    };

    ChatCall(const std::shared_ptr<transport::PendingChannel>& channel, transport::Metadata metadata,
             Handlers handlers);
    // Cancels the call if it is still open; the stream finishes on its own afterwards.
    ~ChatCall() override;

    // False once the service or a cancel has ended the incoming side.
    bool isOpen() const { return !readsEnded_ && (opening_ || stream_ != nullptr); }

    void write(Wemble::Request request);
    void cancel();

private:
    class Events;

    void open(const std::shared_ptr<transport::Channel>& channel, const QString& failure);
    void onReceived(const Wemble::Response& response);
    void onReadsEnded();
    void onWriteDone(bool ok);
    void onFinished(const grpc::Status& status);
    void writeNext();
    void release();

    std::shared_ptr<transport::Channel> channel_;
    transport::Metadata metadata_;
    Handlers handlers_;
    // Valid while this object holds the stream open, null before it opens and afterwards.
    transport::Stream* stream_ = nullptr;
    bool opening_ = true;
    bool cancelled_ = false;
    bool readsEnded_ = false;
    bool writing_ = false;
    std::deque<Wemble::Request> queue_;
};

} // namespace wemble_client::detail
