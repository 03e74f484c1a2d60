#include "tests/runner/x11_stack.h"

#include "tests/support/test_env.h"

#include <QList>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// ICCCM's IconicState.
constexpr uint32_t kIconicState = 3;

template <class Reply>
std::unique_ptr<Reply, decltype(&std::free)> owned(Reply* reply) {
    return {reply, &std::free};
}

} // namespace

Twm::Twm() {
    const QString configuration = test_env::freshDir("twm") + "/twmrc";
    // New windows are placed at once instead of by the pointer; the private X server has only its
    // built-in fonts.
    test_env::writeFile(configuration, "RandomPlacement\nUsePPosition \"on\"\nTitleFont \"fixed\"\n"
                                       "ResizeFont \"fixed\"\nMenuFont \"fixed\"\nIconFont \"fixed\"\n"
                                       "IconManagerFont \"fixed\"\n");
    // It complains of every character set the fixed font lacks.
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start("twm", {"-f", configuration});
}

Twm::~Twm() {
    process_.terminate();
    process_.waitForFinished();
}

X11Stack::X11Stack() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return;
    }
    connection_ = connection;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

X11Stack::~X11Stack() {
    if (connection_ != nullptr) {
        xcb_disconnect(connection_);
    }
}

xcb_atom_t X11Stack::atom(const char* name) const {
    const auto reply = owned(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

bool X11Stack::windowManagerRuns() const {
    // Only the window manager selects the redirect of the root's structure requests. The masks of
    // all clients are read, not tried: a client that took the redirect even for a moment would
    // make a window manager starting then give up.
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, root_), nullptr);
    const bool redirected =
        attributes != nullptr && (attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
    std::free(attributes);
    return redirected;
}

xcb_window_t X11Stack::find(const QByteArray& title) const {
    // Breadth-first below the root: frames hold their client one or two levels down.
    QList<xcb_window_t> level{root_};
    for (int depth = 0; depth < 4 && !level.isEmpty(); ++depth) {
        QList<xcb_window_t> next;
        for (const xcb_window_t parent : level) {
            const auto tree =
                owned(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, parent), nullptr));
            if (!tree) {
                continue;
            }
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
                const auto name = owned(xcb_get_property_reply(
                    connection_,
                    xcb_get_property(connection_, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256),
                    nullptr));
                // Qt's hidden group leader carries the title too, but no class.
                const auto windowClass = owned(xcb_get_property_reply(
                    connection_,
                    xcb_get_property(connection_, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_ANY, 0, 256),
                    nullptr));
                if (name && windowClass && xcb_get_property_value_length(windowClass.get()) > 0 &&
                    QByteArray(static_cast<const char*>(xcb_get_property_value(name.get())),
                               xcb_get_property_value_length(name.get())) == title) {
                    return children[i];
                }
                next.append(children[i]);
            }
        }
        level = next;
    }
    return 0;
}

bool X11Stack::viewable(xcb_window_t window) const {
    const auto attributes = owned(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

xcb_window_t X11Stack::topLevelOf(xcb_window_t window) const {
    while (true) {
        const auto tree =
            owned(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
        if (!tree || tree->parent == root_ || tree->parent == XCB_WINDOW_NONE) {
            return window;
        }
        window = tree->parent;
    }
}

bool X11Stack::onTop(xcb_window_t window) const {
    const xcb_window_t frame = topLevelOf(window);
    const auto tree = owned(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (!tree) {
        return false;
    }
    // Children come bottom to top; the last viewable one is on top.
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
        if (viewable(children[i])) {
            return children[i] == frame;
        }
    }
    return false;
}

QSize X11Stack::size(xcb_window_t window) const {
    const auto geometry =
        owned(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    return geometry ? QSize(geometry->width, geometry->height) : QSize();
}

void X11Stack::minimise(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_CHANGE_STATE");
    event.data.data32[0] = kIconicState;
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
}

xcb_window_t X11Stack::cover(int width, int height) {
    const xcb_window_t window = xcb_generate_id(connection_);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const uint32_t background = screen->white_pixel;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL, &background);
    xcb_map_window(connection_, window);
    xcb_flush(connection_);
    return window;
}

void X11Stack::listenForStartupMessages() {
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
}

QList<QByteArray> X11Stack::startupMessages() {
    const xcb_atom_t begin = atom("_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom("_NET_STARTUP_INFO");
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const auto owner = owned(event);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) {
            continue;
        }
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (message->format != 8 || (message->type != begin && message->type != more)) {
            continue;
        }
        // Pieces of one message come under one window; the first piece starts it afresh.
        QByteArray& text = partialMessages_[message->window];
        if (message->type == begin) {
            text.clear();
        }
        text.append(reinterpret_cast<const char*>(message->data.data8), 20);
        const qsizetype end = text.indexOf('\0');
        if (end >= 0) {
            startupMessages_.append(text.left(end));
            partialMessages_.remove(message->window);
        }
    }
    return startupMessages_;
}

QByteArray X11Stack::text(xcb_window_t window, const char* name) const {
    const auto reply = owned(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, atom(name), XCB_ATOM_ANY, 0, 1024), nullptr));
    return reply ? QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                              xcb_get_property_value_length(reply.get()))
                 : QByteArray();
}
