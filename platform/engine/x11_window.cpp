#include "platform/engine/x11_window.h"

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace engine::x11_window {

namespace {

// A client message carries this many bytes of a startup-notification message.
constexpr int kBytesPerEvent = 20;

template <class Reply>
std::unique_ptr<Reply, decltype(&std::free)> owned(Reply* reply) {
    return {reply, &std::free};
}

// The X connection Qt draws its windows on; nullptr where the application is not on X11.
xcb_connection_t* connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_window_t idOf(QWidget& window) { return static_cast<xcb_window_t>(window.winId()); }

// The atoms of the names, asked for together so that their answers come in one round trip.
template <size_t N>
std::array<xcb_atom_t, N> atoms(xcb_connection_t* x, const std::array<const char*, N>& names) {
    std::array<xcb_intern_atom_cookie_t, N> asked{};
    for (size_t i = 0; i < N; ++i) {
        asked[i] = xcb_intern_atom(x, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
    }
    std::array<xcb_atom_t, N> found{};
    for (size_t i = 0; i < N; ++i) {
        const auto reply = owned(xcb_intern_atom_reply(x, asked[i], nullptr));
        found[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    return found;
}

// The message that ends the feedback of `startupId`, without its terminating NUL; a value with
// blanks, quotes or backslashes goes in quotes.
QByteArray removeMessage(const QString& startupId) {
    const QByteArray id = startupId.toUtf8();
    if (!id.contains(' ') && !id.contains('"') && !id.contains('\\')) {
        return "remove: ID=" + id;
    }
    QByteArray quoted = "\"";
    for (const char c : id) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return "remove: ID=" + quoted + '"';
}

} // namespace

void markStartupId(QWidget& window, const QString& startupId) {
    xcb_connection_t* x = startupId.isEmpty() ? nullptr : connection();
    if (x == nullptr) {
        return;
    }
    const QByteArray id = startupId.toUtf8();
    const auto [property, type] = atoms<2>(x, {"_NET_STARTUP_ID", "UTF8_STRING"});
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, idOf(window), property, type, 8,
                        static_cast<uint32_t>(id.size()), id.constData());
    xcb_flush(x);
}

void endLaunchFeedback(QWidget& window, const QString& startupId) {
    xcb_connection_t* x = startupId.isEmpty() ? nullptr : connection();
    if (x == nullptr) {
        return;
    }
    const auto geometry = owned(xcb_get_geometry_reply(x, xcb_get_geometry(x, idOf(window)), nullptr));
    if (!geometry) {
        return;
    }
    const xcb_window_t root = geometry->root;
    // The message goes to every client on the root, in pieces under a window of its own that
    // tells its pieces from those of other messages; the NUL ends it.
    const xcb_window_t sender = xcb_generate_id(x);
    xcb_create_window(x, XCB_COPY_FROM_PARENT, sender, root, -100, -100, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const auto [begin, more] = atoms<2>(x, {"_NET_STARTUP_INFO_BEGIN", "_NET_STARTUP_INFO"});
    const QByteArray message = removeMessage(startupId) + '\0';
    for (qsizetype offset = 0; offset < message.size(); offset += kBytesPerEvent) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = sender;
        event.type = offset == 0 ? begin : more;
        std::memcpy(event.data.data8, message.constData() + offset,
                    static_cast<size_t>(std::min<qsizetype>(kBytesPerEvent, message.size() - offset)));
        xcb_send_event(x, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&event));
    }
    xcb_destroy_window(x, sender);
    xcb_flush(x);
}

void deiconify(QWidget& window) {
    xcb_connection_t* x = connection();
    if (x == nullptr) {
        return;
    }
    const auto attributes =
        owned(xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, idOf(window)), nullptr));
    if (attributes && attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
        xcb_map_window(x, idOf(window));
        xcb_flush(x);
    }
}

} // namespace engine::x11_window
