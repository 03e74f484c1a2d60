#pragma once

#include "platform/engine/method_channel.h"

#include <QString>
#include <functional>
#include <memory>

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

    // Shared with the running loop, which may outlive the listener.
    struct State;

private:
    std::shared_ptr<State> state_;
};

namespace concomitance {

// The process's listener, made on the messenger at the first call; later calls return it.
DeeplinkListener& listener(engine::BinaryMessenger& messenger);

} // namespace concomitance
