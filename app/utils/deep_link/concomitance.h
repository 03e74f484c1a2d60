#pragma once

#include "platform/engine/method_channel.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

// The application's long poll on the runner's channel "vesprin/concomitance": one
// "listen_next_deeplink" call outstanding at a time, each text reply handed to the handlers.
class DeeplinkListener {
public:
    using Handler = std::function<void(const QString& link)>;

    explicit DeeplinkListener(engine::BinaryMessenger& messenger);

    // Adds the handler; the first one starts the loop, which then runs for the life of the
    // listener. The returned function removes the handler again.
    std::function<void()> listenDeeplink(Handler handler);

    bool isKeepingListening() const;

    // Ends the runner's taking of links for good ("hand_over_deeplinks"): the links it holds that
    // no listen has had yet, in order. Every link a listen had before has reached the handlers by
    // then. Empty when the runner does not know the call.
    QCoro::Task<QStringList> handOver();

    // Shared with the running loop, which may outlive the listener.
    struct State;

private:
    std::shared_ptr<State> state_;
};

namespace concomitance {

// The process's listener, made on the messenger at the first call; later calls return it.
DeeplinkListener& listener(engine::BinaryMessenger& messenger);

} // namespace concomitance
