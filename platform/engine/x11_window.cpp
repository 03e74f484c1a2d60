#include "platform/engine/x11_window.h"

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace engine::x11_window {

namespace {

// A client message carries this many bytes of a startup-notification message.
constexpr int kBytesPerEvent = 20;

struct Connection {
    xcb_connection_t* x = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
};

template <class Reply>
std::unique_ptr<Reply, decltype(&std::free)> owned(Reply* reply) {
    return {reply, &std::free};
}

// The X connection Qt draws the window on, and the root of the window's screen.
Connection connectionOf(QWidget& window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return {};
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) {
        return {};
    }
    xcb_connection_t* x = x11->connection();
    const auto geometry = owned(
        xcb_get_geometry_reply(x, xcb_get_geometry(x, static_cast<xcb_window_t>(window.winId())), nullptr));
    return geometry ? Connection{x, geometry->root} : Connection{};
}

xcb_atom_t atom(xcb_connection_t* x, const char* name) {
    const auto reply = owned(xcb_intern_atom_reply(
        x, xcb_intern_atom(x, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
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
    const Connection connection = connectionOf(window);
    if (connection.x == nullptr || startupId.isEmpty()) {
        return;
    }
    const QByteArray id = startupId.toUtf8();
    xcb_change_property(connection.x, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()),
                        atom(connection.x, "_NET_STARTUP_ID"), atom(connection.x, "UTF8_STRING"), 8,
                        static_cast<uint32_t>(id.size()), id.constData());
    xcb_flush(connection.x);
}

void endLaunchFeedback(QWidget& window, const QString& startupId) {
    const Connection connection = connectionOf(window);
    if (connection.x == nullptr || startupId.isEmpty()) {
        return;
    }
    xcb_connection_t* x = connection.x;
    // The message goes to every client on the root, in pieces under a window of its own that
    // tells its pieces from those of other messages; the NUL ends it.
    const xcb_window_t sender = xcb_generate_id(x);
    xcb_create_window(x, XCB_COPY_FROM_PARENT, sender, connection.root, -100, -100, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t begin = atom(x, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(x, "_NET_STARTUP_INFO");
    const QByteArray message = removeMessage(startupId) + '\0';
    for (qsizetype offset = 0; offset < message.size(); offset += kBytesPerEvent) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = sender;
        event.type = offset == 0 ? begin : more;
        std::memcpy(event.data.data8, message.constData() + offset,
                    static_cast<size_t>(std::min<qsizetype>(kBytesPerEvent, message.size() - offset)));
        xcb_send_event(x, 0, connection.root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_destroy_window(x, sender);
    xcb_flush(x);
}

void deiconify(QWidget& window) {
    const Connection connection = connectionOf(window);
    if (connection.x == nullptr) {
        return;
    }
    const auto id = static_cast<xcb_window_t>(window.winId());
    const auto attributes = owned(
        xcb_get_window_attributes_reply(connection.x, xcb_get_window_attributes(connection.x, id), nullptr));
    if (attributes && attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
        xcb_map_window(connection.x, id);
        xcb_flush(connection.x);
    }
}

} // namespace engine::x11_window
