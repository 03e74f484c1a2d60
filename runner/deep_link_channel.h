#pragma once

#include "platform/engine/method_channel.h"
#include "runner/copy_data.h"

#include <functional>
#include <memory>
#include <string>

// The runner's end of "vesprin/concomitance". The application keeps one "listen_next_deeplink"
// call outstanding; the channel holds it and answers it with the next link. Links are not
// queued: one that arrives while no call is held is dropped.
class DeepLinkChannel {
public:
    using StartArguments = std::function<QList<std::string>()>;

    static constexpr char kName[] = "vesprin/concomitance";
    static constexpr char kListenMethod[] = "listen_next_deeplink";

    // The start arguments are read when the first listen arrives; its answer is the first of
    // them, if any.
    DeepLinkChannel(engine::BinaryMessenger& messenger, StartArguments startArguments);
    // A held listen is answered with null; the channel's handler is removed.
    ~DeepLinkChannel();

    DeepLinkChannel(const DeepLinkChannel&) = delete;
    DeepLinkChannel& operator=(const DeepLinkChannel&) = delete;

    // Answers the held listen with the record's link and lets it go. Records that are not
    // links (tag other than 0), and records arriving while no listen is held, are dropped.
    void deliver(const CopyDataRecord& record);

private:
    void handleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result);

    engine::MethodChannel channel_;
    StartArguments startArguments_;
    std::unique_ptr<engine::MethodResult> pendingListen_;
    bool firstListenHandled_ = false;
};
