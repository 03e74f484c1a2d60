/*
 * Ties one browser client to the engine through a texture for its frames and a channel for calls
 * from the page. The application long-polls with next_call: a page call gets a number and either
 * answers the waiting poll or joins a queue, and the application's next poll can carry the reply
 * back under that number. Detaching clears the registrar pointer, after which new frames and
 * destroy() no longer reach the engine.
 */
#include "panelweb_plugin/view_holder.h"

#include "platform/engine/engine_view.h"
#include "platform/engine/texture_registrar.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <limits>

namespace panelweb {

namespace {

constexpr char kNextCall[] = "next_call";

// Tells the view's client the ratio of the engine's view whenever that view lands on another
// screen: the application reports the ratio only when it makes the view.
class RatioFollower : public QObject {
public:
    RatioFollower(QWidget& engineView, std::function<void(float)> changed)
        : engineView_(&engineView), changed_(std::move(changed)) {
        engineView.installEventFilter(this);
    }

protected:
    // Only observes: returning false lets the event go on to the view. Moving from a screen of
    // ratio 1.0 to one of 1.5 passes 1.5 on.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == engineView_ && event->type() == QEvent::ScreenChangeInternal) {
            changed_(static_cast<float>(engineView_->devicePixelRatioF()));
        }
        return false;
    }

private:
    QPointer<QWidget> engineView_;
    std::function<void(float)> changed_;
};

} // namespace

// The order matters: the client supplies the texture to register, and the id that comes back names
// the channel.
ViewHolder::ViewHolder(engine::PluginRegistrar& registrar, BrowserHost& host, ViewInfo info)
    : registrar_(&registrar) {
    client_ = std::make_unique<ChromiumEmbeddedClient>(
        std::move(info), host, [this] { onFrameAvailable(); },
        [this](const std::string& method, engine::EncodableMap arguments, PageReply reply) {
            onJsCall(method, std::move(arguments), std::move(reply));
        });
    if (QWidget* engineView = registrar.view()) {
        ratioFollower_ = std::make_unique<RatioFollower>(
            *engineView, [this](float dpr) { client_->setDevicePixelRatio(dpr); });
    }
    textureId_ = registrar.textureRegistrar().registerTexture(&client_->texture()->texture);
    channel_.emplace(registrar.messenger(), channelName(textureId_));
    channel_->setMethodCallHandler(
        [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
            handleMethodCall(call, std::move(result));
        });
}

// A waiting poll gets an empty success so that the application isn't left hanging. The texture
// isn't unregistered here; that takes a call to destroy() beforehand.
ViewHolder::~ViewHolder() {
    if (pendingNextCall_) {
        pendingNextCall_->success();
    }
    client_->close();
    if (channel_) {
        channel_->setMethodCallHandler({});
    }
}

// The id is written in lower-case hexadecimal without padding: 26 gives "zorvan/chromium/1a".
std::string ViewHolder::channelName(std::int64_t id) {
    return "zorvan/chromium/" + QByteArray::number(static_cast<qulonglong>(id), 16).toStdString();
}

void ViewHolder::destroy() {
    client_->close();
    if (registrar_ != nullptr && textureId_ != 0) {
        // The empty callback matters for its capture, which holds the client's texture handle for
        // as long as the registrar keeps the callback.
        registrar_->textureRegistrar().unregisterTexture(textureId_, [texture = client_->texture()] {});
    }
}

void ViewHolder::detachFromEngine() {
    ratioFollower_.reset();
    if (pendingNextCall_) {
        pendingNextCall_->success();
        pendingNextCall_.reset();
    }
    if (channel_) {
        channel_->setMethodCallHandler({});
        channel_.reset();
    }
    registrar_ = nullptr;
}

void ViewHolder::onFrameAvailable() {
    if (registrar_ != nullptr && textureId_ != 0) {
        registrar_->textureRegistrar().markTextureFrameAvailable(textureId_);
    }
}

void ViewHolder::onJsCall(const std::string& method, engine::EncodableMap arguments, PageReply reply) {
    const std::int32_t id = nextCallId_;
    // Wraps from 2147483647 to 0, since a signed overflow would be undefined.
    nextCallId_ = nextCallId_ == std::numeric_limits<std::int32_t>::max() ? 0 : nextCallId_ + 1;
    QueuedCall call{id, method, std::move(arguments)};
    if (pendingNextCall_) {
        // Stored before the poll is answered, so the reply is already there to be found when the
        // application responds. With no poll waiting and the queue full, the call is dropped and
        // its reply isn't kept.
        replies_[id] = std::move(reply);
        answerPending(call);
    } else if (queued_.size() < kMaxQueuedCalls) {
        replies_[id] = std::move(reply);
        queued_.push_back(std::move(call));
    }
    // Bounds the replies still owed. A reply that arrives later for an entry erased here is
    // ignored by deliverReply.
    while (replies_.size() > kMaxUnansweredCalls) {
        replies_.erase(replies_.begin());
    }
}

void ViewHolder::answerPending(const QueuedCall& call) {
    // Moving the result out empties the member first, so one poll carries exactly one page call
    // and the next one is queued.
    const std::unique_ptr<engine::MethodResult> result = std::move(pendingNextCall_);
    result->success(engine::EncodableMap{
        {"id", call.id},
        {"method", call.method},
        {"arguments", call.arguments},
    });
}

void ViewHolder::handleMethodCall(const engine::MethodCall& call,
                                  std::unique_ptr<engine::MethodResult> result) {
    if (call.method != kNextCall) {
        result->notImplemented();
        return;
    }
    const engine::EncodableValue& arguments = call.arguments;
    // Null only polls; a map answers an earlier page call and polls in the same step. A malformed
    // map is refused before anything changes, so a poll already waiting stays in place.
    if (!arguments.isNull()) {
        const engine::EncodableValue* id = engine::findInMap(arguments, "id");
        const engine::EncodableValue* reply = engine::findInMap(arguments, "reply");
        const std::optional<std::int64_t> idValue = id != nullptr ? id->integerValue() : std::nullopt;
        if (!idValue || reply == nullptr || !reply->holds<engine::EncodableMap>()) {
            result->error("bad-arguments", "next_call takes null or {\"id\": integer, \"reply\": map}");
            return;
        }
        deliverReply(arguments);
    }
    // A newer long poll replaces a waiting one, which is never answered.
    pendingNextCall_ = std::move(result);
    // Oldest first: with calls 5 and 6 queued, this poll gets 5 at once and the next poll gets 6.
    if (!queued_.empty()) {
        const QueuedCall first = std::move(queued_.front());
        queued_.pop_front();
        answerPending(first);
    }
}

void ViewHolder::deliverReply(const engine::EncodableValue& arguments) {
    // Dereferenced without checks because handleMethodCall has verified both entries.
    const std::int64_t id = *engine::findInMap(arguments, "id")->integerValue();
    // Without the range check the cast could hit another call's reply: 4294967301 would turn into
    // 5.
    if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
        return;
    }
    const auto found = replies_.find(static_cast<std::int32_t>(id));
    if (found == replies_.end()) {
        return;
    }
    // Taken out of the map before it runs, so each reply is used at most once and the callback may
    // lead to changes in the map.
    const PageReply reply = std::move(found->second);
    replies_.erase(found);
    reply(*engine::findInMap(arguments, "reply")->getIf<engine::EncodableMap>());
}

} // namespace panelweb
