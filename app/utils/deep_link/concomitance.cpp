/*
 * Fetches deep links from the runner by a repeated channel call and passes each to the registered
 * handlers. The first listenDeeplink starts the loop; keepListening then waits for a reply,
 * delivers it and asks again until the engine shuts down or a call fails. Listener and loop share
 * one State, and handOver uses the same channel to collect the links no listen has received.
 */
#include "app/utils/deep_link/concomitance.h"

#include "app/utils/spawn.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

constexpr char kChannel[] = "vesprin/concomitance";
constexpr char kListenMethod[] = "listen_next_deeplink";
constexpr char kHandOverMethod[] = "hand_over_deeplinks";

std::string describeFailure(const engine::MethodResponse& response) {
    // Such a response is told apart first, because the code and message below are read from an
    // error.
    if (response.kind() == engine::MethodResponse::Kind::notImplemented) {
        return "not implemented";
    }
    return response.error().code + (response.error().message ? ": " + *response.error().message : "");
}

} // namespace

struct DeeplinkListener::State {
    explicit State(engine::BinaryMessenger& messenger) : channel(messenger, kChannel) {}

    engine::MethodChannel channel;
    // In order of registration, which is also the order of delivery.
    std::vector<std::pair<int, Handler>> handlers;
    int nextHandlerId = 1;
    bool keepingListening = false;
};

namespace {

// Each link goes to the handlers registered when it arrived: a handler added or removed while
// they run changes only the next delivery. A handler that throws is reported; the others and
// the loop go on.
QCoro::Task<> keepListening(std::shared_ptr<DeeplinkListener::State> state) {
    for (;;) {
        const engine::MethodResponse response = co_await state->channel.invoke(kListenMethod);
        if (response.kind() == engine::MethodResponse::Kind::abandoned) {
            co_return; // the engine is shutting down
        }
        if (!response.isSuccess()) {
            // Ends the loop; the exception leaves through the task given to spawn.
            throw std::runtime_error(std::string(kListenMethod) + " failed: " + describeFailure(response));
        }
        const std::optional<QString> link = response.value().stringValue();
        if (!link) {
            // A reply without text carries no link, so the loop just asks again.
            continue;
        }
        // Going through the live vector would break when a handler calls listenDeeplink, which can
        // reallocate it.
        const auto snapshot = state->handlers;
        for (const auto& entry : snapshot) {
            try {
                entry.second(*link);
            } catch (...) {
                spawn_detail::reportUncaught(std::current_exception(), QStringLiteral("deep-link handler"));
            }
        }
    }
}

} // namespace

DeeplinkListener::DeeplinkListener(engine::BinaryMessenger& messenger)
    : state_(std::make_shared<State>(messenger)) {}

std::function<void()> DeeplinkListener::listenDeeplink(Handler handler) {
    // Ids are not reused, so calling a removal function twice cannot remove another handler.
    const int id = state_->nextHandlerId++;
    state_->handlers.emplace_back(id, std::move(handler));
    if (!state_->keepingListening) {
        // Stays set from here on, so later handlers join the running loop instead of starting a
        // second poll.
        state_->keepingListening = true;
        spawn(keepListening(state_), QStringLiteral("listen_next_deeplink"));
    }
    // The weak pointer lets a caller keep the function without keeping the channel alive; once the
    // state is gone, calling it does nothing.
    return [weak = std::weak_ptr<State>(state_), id] {
        if (const auto state = weak.lock()) {
            std::erase_if(state->handlers, [id](const auto& entry) { return entry.first == id; });
        }
    };
}

bool DeeplinkListener::isKeepingListening() const { return state_->keepingListening; }

QCoro::Task<QStringList> DeeplinkListener::handOver() {
    // A copy of its own keeps the channel alive across the wait, even if the listener is destroyed
    // meanwhile.
    const std::shared_ptr<State> state = state_;
    const engine::MethodResponse response = co_await state->channel.invoke(kHandOverMethod);
    QStringList links;
    if (!response.isSuccess()) {
        co_return links;
    }
    if (const auto* list = response.value().getIf<engine::EncodableList>()) {
        for (const engine::EncodableValue& entry : *list) {
            // Entries that are not text are left out; the others keep their order.
            if (const std::optional<QString> link = entry.stringValue()) {
                links << *link;
            }
        }
    }
    co_return links;
}

namespace concomitance {

DeeplinkListener& listener(engine::BinaryMessenger& messenger) {
    static DeeplinkListener process(messenger);
    return process;
}

} // namespace concomitance
