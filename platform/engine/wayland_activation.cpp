#include "platform/engine/wayland_activation.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cstring>
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>
#include <xdg-activation-v1-client-protocol.h>

namespace engine::wayland_activation {

namespace {

void announced(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* activation = static_cast<xdg_activation_v1**>(data);
    if (*activation == nullptr && std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
        *activation = static_cast<xdg_activation_v1*>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
    }
}

void withdrawn(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener kGlobals{announced, withdrawn};

// The compositor's xdg_activation_v1 on Qt's connection, or nullptr where it offers none. The
// globals are read on a queue of their own: waiting for them dispatches none of Qt's events,
// whichever thread Qt reads those on.
xdg_activation_v1* bindActivation(wl_display* display) {
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* onQueue = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(onQueue), queue);
    wl_registry* registry = wl_display_get_registry(onQueue);
    wl_proxy_wrapper_destroy(onQueue);
    xdg_activation_v1* activation = nullptr;
    wl_registry_add_listener(registry, &kGlobals, &activation);
    wl_display_roundtrip_queue(display, queue);
    wl_registry_destroy(registry);
    // The global has no events; it leaves the queue, which goes now.
    if (activation != nullptr) {
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(activation), nullptr);
    }
    wl_event_queue_destroy(queue);
    return activation;
}

} // namespace

void activate(QWidget& window, const QString& token) {
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    QWindow* handle = window.windowHandle();
    if (token.isEmpty() || native == nullptr || handle == nullptr ||
        !QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        return;
    }
    auto* display = static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
    auto* surface = static_cast<wl_surface*>(native->nativeResourceForWindow("surface", handle));
    if (display == nullptr || surface == nullptr) {
        return;
    }
    // Qt keeps one connection for the application's life: the global is bound once, at the first
    // request.
    static xdg_activation_v1* const activation = bindActivation(display);
    if (activation == nullptr) {
        return;
    }
    xdg_activation_v1_activate(activation, token.toUtf8().constData(), surface);
    wl_display_flush(display);
}

} // namespace engine::wayland_activation
