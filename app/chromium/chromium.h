#pragma once

#include "platform/engine/binary_messenger.h"
#include "platform/engine/encodable_value.h"

#include <QPointer>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace engine {
class TextureRegistrar;
class TextureWidget;
} // namespace engine

namespace chromium {

// The handle of one web view. It outlives the view: calls made after the view is gone
// address an id the plug-in no longer knows and change nothing.
class ChromiumController {
public:
    ChromiumController(engine::BinaryMessenger& messenger, std::int64_t id)
        : messenger_(&messenger), id_(id) {}

    std::int64_t id() const { return id_; }
    void changeUrl(const QString& url) const;
    void enableEvents() const;
    void disableEvents() const;

private:
    engine::BinaryMessenger* messenger_;
    std::int64_t id_;
};

// What a web view needs of the engine: the application's end of the messenger, the textures
// the plug-in draws into, and the engine's view, from whose corner positions are measured.
struct ChromiumServices {
    engine::BinaryMessenger* messenger = nullptr;
    engine::TextureRegistrar* textures = nullptr;
    QWidget* engineView = nullptr;
};

// A function a page may call. It takes the call's named arguments and returns the reply
// (none for an empty one); it throws std::invalid_argument when it cannot take them.
using Handler = std::function<std::optional<engine::EncodableMap>(const engine::EncodableMap& arguments)>;
using Handlers = std::map<std::string, Handler>;

class ChromiumViewState;

// The web-view control: shows a page that the plug-in renders into an engine texture,
// measured and created when it is first laid out. The control itself is the view's keyboard
// focus: a press on it takes the focus, and its focus changes are the view's.
class ChromiumView : public QWidget {
    Q_OBJECT
public:
    ChromiumView(const ChromiumServices& services, QString url, Handlers handlers,
                 std::function<void(ChromiumController)> onCreated, QWidget* parent = nullptr);
    ~ChromiumView() override;

    // None until the plug-in has made the view.
    std::optional<std::int64_t> viewId() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void scheduleMeasurement();
    void onDimensionChanged();
    void onCreatedView(std::int64_t id);
    void onFocusChanged();

    ChromiumServices services_;
    QString url_;
    std::function<void(ChromiumController)> onCreated_;
    std::shared_ptr<ChromiumViewState> state_;
    std::optional<QSize> lastSize_;
    // The size the plug-in knows: the one the view was made with, then each one told since.
    QSize toldSize_;
    bool measurementScheduled_ = false;
    bool creating_ = false;
    QPointer<engine::TextureWidget> texture_;
};

// The one way screens make a web view.
namespace Chromium {
ChromiumView* buildChromiumView(const ChromiumServices& services, const QString& url, Handlers handlers,
                                std::function<void(ChromiumController)> onCreated, QWidget* parent = nullptr);
} // namespace Chromium

// The name of a view's own channel: "zorvan/chromium/" and the id in lowercase hexadecimal.
std::string viewChannelName(std::int64_t id);

} // namespace chromium
