#pragma once

#include "panelweb_plugin/chromium_embedded_client.h"
#include "platform/engine/method_channel.h"
#include "platform/engine/plugin_registrar.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>

namespace panelweb {

// One view in the registry: its client, its texture in the engine and its own channel, on
// which the application's long poll "next_call" collects the page's calls and returns their
// replies.
class ViewHolder {
public:
    // Calls a page makes while the application has no "next_call" waiting wait here, up to
    // this many; later ones are dropped.
    static constexpr std::size_t kMaxQueuedCalls = 64;
    // Replies are kept for this many unanswered calls; the oldest goes first.
    static constexpr std::size_t kMaxUnansweredCalls = 256;

    ViewHolder(engine::PluginRegistrar& registrar, BrowserHost& host, ViewInfo info);
    ~ViewHolder();
    ViewHolder(const ViewHolder&) = delete;
    ViewHolder& operator=(const ViewHolder&) = delete;

    static std::string channelName(std::int64_t id);

    // 0 when the engine could not register the texture.
    std::int64_t textureId() const { return textureId_; }
    ChromiumEmbeddedClient& client() { return *client_; }
    bool focused() const { return focused_; }
    void setFocused(bool focused) { focused_ = focused; }
    bool eventsEnabled() const { return eventsEnabled_; }
    void setEventsEnabled(bool enabled) { eventsEnabled_ = enabled; }
    bool belongsTo(const engine::PluginRegistrar& registrar) const { return registrar_ == &registrar; }

    // Closes the browser and unregisters the texture; the texture's frames stay alive until the
    // engine can no longer copy them.
    void destroy();
    // The engine is going away: its channel and texture registrar are no longer used.
    void detachFromEngine();

private:
    struct QueuedCall {
        std::int32_t id;
        std::string method;
        engine::EncodableMap arguments;
    };

    void onFrameAvailable();
    void onJsCall(const std::string& method, engine::EncodableMap arguments, PageReply reply);
    void handleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result);
    void deliverReply(const engine::EncodableValue& arguments);
    void answerPending(const QueuedCall& call);

    engine::PluginRegistrar* registrar_;
    std::unique_ptr<ChromiumEmbeddedClient> client_;
    std::unique_ptr<QObject> ratioFollower_;
    std::int64_t textureId_ = 0;
    std::optional<engine::MethodChannel> channel_;
    std::unique_ptr<engine::MethodResult> pendingNextCall_;
    std::deque<QueuedCall> queued_;
    std::map<std::int32_t, PageReply> replies_;
    std::int32_t nextCallId_ = 0;
    bool focused_ = false;
    bool eventsEnabled_ = true;
};

} // namespace panelweb
