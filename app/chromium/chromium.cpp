/*
 * Shows a web page that a plug-in renders into an engine texture, and lets that page call handlers
 * of the application. The first measurement of a visible ChromiumView asks the plug-in for a view;
 * the answer brings the id, after which the texture is added and the long poll starts. Each poll
 * carries the reply to the previous call and returns with the next one. The control and its
 * pending callbacks share one ChromiumViewState, so an answer that arrives after the control is
 * gone still finds valid state.
 */
#include "app/chromium/chromium.h"

#include "app/utils/logger.h"
#include "platform/engine/method_channel.h"
#include "platform/engine/texture_widget.h"

#include <QMouseEvent>
#include <QTimer>
#include <stdexcept>

namespace chromium {

namespace {

constexpr char kControlChannel[] = "zorvan/chromium";

void send(engine::BinaryMessenger& messenger, const std::string& method,
          const engine::EncodableValue& arguments) {
    engine::MethodChannel(messenger, kControlChannel).invokeMethod(method, arguments);
}

} // namespace

// What the long poll shares with its control; it outlives a disposed control until the
// poll's last call returns.
class ChromiumViewState : public std::enable_shared_from_this<ChromiumViewState> {
public:
    ChromiumViewState(engine::BinaryMessenger& messenger, Handlers handlers)
        : messenger_(messenger), handlers_(std::move(handlers)) {}

    // Set once, by onCreatedView. It must be there before the first reverseHandleCall, which
    // builds the channel name from it.
    std::optional<std::int64_t> id;
    // True from the view's creation until the control is destroyed; the poll ends at the first
    // answer that finds it false.
    bool running = false;
    // Tells a creation answer still under way that its control is gone.
    bool disposed = false;

    // Sends one poll, with the reply to the call before it; the first has none and sends null. The
    // callback holds a shared pointer, which keeps this state alive until the answer comes.
    void reverseHandleCall(engine::EncodableValue pendingReply = {}) {
        auto self = shared_from_this();
        engine::MethodChannel(messenger_, viewChannelName(*id))
            .invokeMethod("next_call", pendingReply,
                          [self](engine::MethodResponse response) { self->onNextCall(std::move(response)); });
    }

private:
    void onNextCall(engine::MethodResponse response) {
        // Checked before dispatch, so no handler runs for a control that has been destroyed.
        if (!running) {
            return;
        }
        if (!response.isSuccess()) {
            // The plug-in refused or dropped the poll (or the engine is shutting down).
            logger::log("Web view " + QString::number(*id) + " stopped listening to its page");
            return;
        }
        // The handler runs to its end before the next poll is sent, so a page's calls are answered
        // one at a time, in order.
        reverseHandleCall(dispatch(response.value()));
    }

    // The reply to send with the next poll: null unless a handler answered the call.
    engine::EncodableValue dispatch(const engine::EncodableValue& call) const {
        // A call is a map with a "method" text and, optionally, "arguments" and "id". A call of
        // another shape, or one without a handler, gets a null reply and the poll goes on.
        const auto* map = call.getIf<engine::EncodableMap>();
        const engine::EncodableValue* method = engine::findInMap(call, "method");
        if (map == nullptr || method == nullptr || !method->holds<std::string>()) {
            return {};
        }
        const auto handler = handlers_.find(*method->getIf<std::string>());
        if (handler == handlers_.end()) {
            return {};
        }
        const engine::EncodableValue* arguments = engine::findInMap(call, "arguments");
        const engine::EncodableMap* argumentMap =
            arguments != nullptr ? arguments->getIf<engine::EncodableMap>() : nullptr;
        try {
            // A handler without arguments to read gets an empty map. For a call with id 7 the
            // result is {id: 7, reply: {...}}, and the reply is an empty map when the handler
            // returns none.
            std::optional<engine::EncodableMap> reply =
                handler->second(argumentMap != nullptr ? *argumentMap : engine::EncodableMap{});
            const engine::EncodableValue* callId = engine::findInMap(call, "id");
            return engine::EncodableMap{{"id", callId != nullptr ? *callId : engine::EncodableValue()},
                                        {"reply", reply.value_or(engine::EncodableMap{})}};
        } catch (const std::exception& error) {
            // A failing handler leaves its call unanswered; the page's later calls still come.
            logger::log("Web view handler " + QString::fromStdString(*method->getIf<std::string>()) +
                            " failed: " + QString::fromUtf8(error.what()),
                        LogLevel::warning);
            return {};
        }
    }

    engine::BinaryMessenger& messenger_;
    Handlers handlers_;
};

std::string viewChannelName(std::int64_t id) {
    // The cast makes the digits unsigned: 255 ends in "ff", and -1 would end in sixteen f's
    // instead of a minus sign.
    return "zorvan/chromium/" + QByteArray::number(static_cast<qulonglong>(id), 16).toStdString();
}

void ChromiumController::changeUrl(const QString& url) const {
    chromium::send(*messenger_, "view_change_url", engine::EncodableMap{{"id", id_}, {"url", url}});
}

void ChromiumController::enableEvents() const {
    chromium::send(*messenger_, "view_set_events_enabled",
                   engine::EncodableMap{{"id", id_}, {"enabled", true}});
}

void ChromiumController::disableEvents() const {
    chromium::send(*messenger_, "view_set_events_enabled",
                   engine::EncodableMap{{"id", id_}, {"enabled", false}});
}

ChromiumView::ChromiumView(const ChromiumServices& services, QString url, Handlers handlers,
                           std::function<void(ChromiumController)> onCreated, QWidget* parent)
    : QWidget(parent), services_(services), url_(std::move(url)), onCreated_(std::move(onCreated)),
      state_(std::make_shared<ChromiumViewState>(*services.messenger, std::move(handlers))) {
    setObjectName(QStringLiteral("ChromiumView"));
    setFocusPolicy(Qt::ClickFocus);
    // Keys, input-method text and hover reach the page through the plug-in, which watches the
    // engine's window; the control only has to be able to hold them.
    setAttribute(Qt::WA_InputMethodEnabled);
    setMouseTracking(true);
}

ChromiumView::~ChromiumView() {
    // Stops the poll from calling handlers. If the id has not come yet, the message below carries
    // null, and the creation answer destroys the view once it knows the id.
    state_->running = false;
    state_->disposed = true;
    send(*services_.messenger, "destroy_view",
         state_->id ? engine::EncodableValue(*state_->id) : engine::EncodableValue());
}

// The id is set slightly before the texture exists; until both are there the view counts as not
// made.
std::optional<std::int64_t> ChromiumView::viewId() const { return texture_ ? state_->id : std::nullopt; }

void ChromiumView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scheduleMeasurement();
}

void ChromiumView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (texture_) {
        texture_->setGeometry(rect());
    }
    // Before the first measurement a resize only schedules one; afterwards each new size is
    // handled at once.
    if (lastSize_) {
        onDimensionChanged();
    } else {
        scheduleMeasurement();
    }
}

void ChromiumView::scheduleMeasurement() {
    // Several show and resize events in one pass of the event loop lead to a single measurement,
    // taken after they are handled. The timer is bound to this control and does not fire once it
    // is destroyed.
    if (std::exchange(measurementScheduled_, true)) {
        return;
    }
    QTimer::singleShot(0, this, [this] {
        measurementScheduled_ = false;
        onDimensionChanged();
    });
}

void ChromiumView::onDimensionChanged() {
    const QSize current = size();
    if (!lastSize_) {
        // A hidden control leaves lastSize_ empty, so the next show or resize schedules another
        // measurement. As lastSize_ is set only at the end, creating_ keeps a nested call from
        // asking for a second view.
        if (creating_ || !isVisible()) {
            return;
        }
        creating_ = true;
        QWidget* engineView = services_.engineView;
        const QPoint corner = engineView != nullptr && engineView->isAncestorOf(this)
                                  ? mapTo(engineView, QPoint(0, 0))
                                  : mapTo(window(), QPoint(0, 0));
        const engine::EncodableMap arguments{
            {"url", url_},        {"width", current.width()}, {"height", current.height()},
            {"left", corner.x()}, {"top", corner.y()},        {"dpr", devicePixelRatioF()}};
        // The answer may come after this control's end, so the callback checks a guarded pointer
        // and holds the state and the messenger itself.
        QPointer<ChromiumView> self(this);
        std::shared_ptr<ChromiumViewState> state = state_;
        engine::BinaryMessenger* messenger = services_.messenger;
        engine::MethodChannel(*messenger, kControlChannel)
            .invokeMethod("chromium_view", arguments,
                          [self, state, messenger](engine::MethodResponse response) {
                              const std::optional<std::int64_t> id =
                                  response.isSuccess() ? response.value().integerValue() : std::nullopt;
                              // The id stays empty after a failure, so later size and focus
                              // changes send nothing.
                              if (!id) {
                                  logger::log("Web view could not be created", LogLevel::warning);
                                  return;
                              }
                              if (!self || state->disposed) {
                                  // Made for a control that is already gone: it must not stay.
                                  send(*messenger, "destroy_view", engine::EncodableValue(*id));
                                  return;
                              }
                              self->onCreatedView(*id);
                          });
        // A view asked for at 800 x 600 and resized to 1024 x 768 before its id arrives sends
        // nothing then, and this stays 800 x 600. The call from onCreatedView sees the difference
        // and sends the new size.
        toldSize_ = current;
    } else if (state_->id && toldSize_ != current) {
        send(*services_.messenger, "view_size_changed",
             engine::EncodableMap{
                 {"id", *state_->id}, {"width", current.width()}, {"height", current.height()}});
        toldSize_ = current;
    }
    lastSize_ = current;
}

// The creator gets its controller before the poll starts, so it can act before the page's first
// call is handled.
void ChromiumView::onCreatedView(std::int64_t id) {
    if (onCreated_) {
        onCreated_(ChromiumController(*services_.messenger, id));
    }
    state_->id = id;
    state_->running = true;
    state_->reverseHandleCall();
    texture_ = new engine::TextureWidget(*services_.textures, id, this);
    texture_->setObjectName(QStringLiteral("ChromiumTexture"));
    // The texture covers the whole control; presses have to pass through it to reach
    // mousePressEvent, which takes the focus.
    texture_->setAttribute(Qt::WA_TransparentForMouseEvents);
    texture_->setGeometry(rect());
    texture_->show();
    // A size or focus change that came before the id is told now.
    onDimensionChanged();
    // Only a held focus needs telling: without an id, no earlier gain was sent that a loss would
    // have to undo.
    if (hasFocus()) {
        onFocusChanged();
    }
}

void ChromiumView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void ChromiumView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    onFocusChanged();
}

void ChromiumView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    onFocusChanged();
}

void ChromiumView::onFocusChanged() {
    if (state_->id) {
        send(*services_.messenger, "view_focus_changed",
             engine::EncodableMap{{"id", *state_->id}, {"focused", hasFocus()}});
    }
}

ChromiumView* Chromium::buildChromiumView(const ChromiumServices& services, const QString& url,
                                          Handlers handlers,
                                          std::function<void(ChromiumController)> onCreated,
                                          QWidget* parent) {
    return new ChromiumView(services, url, std::move(handlers), std::move(onCreated), parent);
}

} // namespace chromium
