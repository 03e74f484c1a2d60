#pragma once

#include "platform/engine/method_channel.h"
#include "runner/copy_data.h"

#include <QQueue>
#include <functional>
#include <memory>
#include <string>

// The runner's end of "vesprin/concomitance". The application keeps one "listen_next_deeplink"
// call outstanding; the channel holds it and answers it with the next link. Links that arrive
// while no call is held wait, in order, for the next calls; when kMaxWaitingLinks wait already,
// the oldest goes (with a warning), so a flood cannot grow the queue without end.
//
// "hand_over_deeplinks" ends the taking of links for good: the application hands over to the
// updater, which is to pass every link on. It is answered with the links that wait for a listen
// (those given to a listen before reach the application first), and links that come later are
// refused, so their starts wait for the updater and give them to the launcher it starts again.
class DeepLinkChannel {
public:
    using StartArguments = std::function<QList<std::string>()>;

    static constexpr char kName[] = "vesprin/concomitance";
    static constexpr char kListenMethod[] = "listen_next_deeplink";
    static constexpr char kHandOverMethod[] = "hand_over_deeplinks";
    static constexpr qsizetype kMaxWaitingLinks = 64;

    // The start arguments are read when the first listen arrives; its answer is the first of
    // them, if any, and the next listens' the others, in order, before any link handed over.
    DeepLinkChannel(engine::BinaryMessenger& messenger, StartArguments startArguments);
    // A held listen is answered with null; the channel's handler is removed.
    ~DeepLinkChannel();

    DeepLinkChannel(const DeepLinkChannel&) = delete;
    DeepLinkChannel& operator=(const DeepLinkChannel&) = delete;

    // Answers the held listen with the record's link and lets it go, or keeps the link for the
    // next listen when none is held. Records that are not links (tag other than 0) are dropped.
    // False once the links are handed over: the record is not taken.
    bool deliver(const CopyDataRecord& record);

private:
    void handleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result);

    engine::MethodChannel channel_;
    StartArguments startArguments_;
    std::unique_ptr<engine::MethodResult> pendingListen_;
    QQueue<std::string> waitingLinks_;
    bool firstListenHandled_ = false;
    bool handedOver_ = false;
};
