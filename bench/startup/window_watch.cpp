/*
 * Follows one program at a time over an X connection of its own and notes when its first top-level
 * window is mapped and drawn on. The constructor agrees on a damage version and then asks the root
 * window for news of its children. From then on pump hands events to handle, which puts a damage
 * object on new top-level windows and picks the first mapped one that carries the followed process
 * id. Times are read from the monotonic clock when pump wakes, not taken from the events, so they
 * compare with a start time from that clock.
 */
#include "window_watch.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

// The damage extension spoken over libxcb's generic request interface: its own client library
// is not among the project's packages, and the few requests needed are small.
namespace {

// Not const: libxcb knows the extension by this object and keeps a number of its own in the second
// field.
xcb_extension_t damageExtension = {"DAMAGE", 0};

// Requests and events are numbered apart, so the version request and the notify event can both be
// 0.
constexpr std::uint8_t kDamageQueryVersion = 0;
constexpr std::uint8_t kDamageCreate = 1;
constexpr std::uint8_t kDamageNotify = 0;        // offset from the extension's first event
constexpr std::uint8_t kReportRawRectangles = 0; // one report for each drawing operation

// The request structs are sent as they lie in memory, so the order and size of their fields are
// the protocol's. The major opcode and the length stay 0 here; libxcb fills them in.
struct QueryVersionRequest {
    std::uint8_t majorOpcode;
    std::uint8_t minorOpcode;
    std::uint16_t length;
    std::uint32_t clientMajor;
    std::uint32_t clientMinor;
};

struct QueryVersionReply {
    std::uint8_t responseType;
    std::uint8_t pad0;
    std::uint16_t sequence;
    std::uint32_t length;
    std::uint32_t major;
    std::uint32_t minor;
    std::uint8_t pad1[16];
};

struct CreateRequest {
    std::uint8_t majorOpcode;
    std::uint8_t minorOpcode;
    std::uint16_t length;
    std::uint32_t damage;
    std::uint32_t drawable;
    std::uint8_t level;
    // Brings the request to 16 bytes, as X counts request lengths in units of four.
    std::uint8_t pad[3];
};

struct NotifyEvent {
    std::uint8_t responseType;
    std::uint8_t level;
    std::uint16_t sequence;
    std::uint32_t drawable;
    std::uint32_t damage;
    std::uint32_t timestamp;
    std::int16_t x, y;
    std::uint16_t width, height;
    std::int16_t geometryX, geometryY;
    std::uint16_t geometryWidth, geometryHeight;
};
static_assert(sizeof(NotifyEvent) == 32);

// libxcb uses the two entries before the request's own for the header it may add.
template <typename Request>
unsigned int sendRequest(xcb_connection_t* connection, Request& request, std::uint8_t minorOpcode,
                         bool isVoid) {
    request.minorOpcode = minorOpcode;
    const xcb_protocol_request_t description{1, &damageExtension, minorOpcode,
                                             isVoid ? std::uint8_t{1} : std::uint8_t{0}};
    iovec parts[3]{};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    // Without the checked flag, a failed request comes back among the events as an error of type
    // 0, which handle passes over. That can happen when a window is gone before its damage request
    // arrives.
    return xcb_send_request(connection, 0, parts + 2, &description);
}

long long nowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};

} // namespace

// The destructor does not run when a constructor throws, so each failure disconnects first.
WindowWatch::WindowWatch() {
    int screenNumber = 0;
    connection_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection_) != 0) {
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to the X display");
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber; ++i) {
        xcb_screen_next(&screens);
    }
    root_ = screens.data->root;

    // This reply belongs to libxcb's cache and must not be freed, unlike those held in a
    // unique_ptr here.
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection_, &damageExtension);
    if (damage == nullptr || damage->present == 0) {
        xcb_disconnect(connection_);
        throw std::runtime_error("the X display has no damage extension");
    }
    damageEvent_ = static_cast<std::uint8_t>(damage->first_event + kDamageNotify);
    // The server answers damage requests only from a client that has told its version.
    QueryVersionRequest query{0, 0, 0, 1, 1};
    const unsigned int sequence = sendRequest(connection_, query, kDamageQueryVersion, false);
    std::unique_ptr<QueryVersionReply, FreeDeleter> version(
        static_cast<QueryVersionReply*>(xcb_wait_for_reply(connection_, sequence, nullptr)));
    if (!version || version->major < 1) {
        xcb_disconnect(connection_);
        throw std::runtime_error("the X display's damage extension is too old");
    }

    const char pidName[] = "_NET_WM_PID";
    // The length leaves out the final zero byte. The 0 before it makes the server create the name
    // if nobody has used it yet, so the atom is also right for programs started later.
    std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> atom(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, sizeof pidName - 1, pidName), nullptr));
    pidAtom_ = atom ? atom->atom : std::uint32_t{XCB_ATOM_NONE};

    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    // Requests wait in a buffer: unsent, the mask could reach the server after a program has
    // already made its window.
    xcb_flush(connection_);
}

WindowWatch::~WindowWatch() { xcb_disconnect(connection_); }

// `watched_` is kept, as it tells which windows have a damage object whoever owns them. With
// `window_` back at 0, late reports for the previous program's window are ignored.
void WindowWatch::follow(pid_t pid) {
    pid_ = pid;
    window_ = 0;
    mappedAt_.reset();
    firstDamageAt_.reset();
    lastDamageAt_.reset();
    damageCount_ = 0;
}

void WindowWatch::pump(std::chrono::microseconds timeout) {
    pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
    const timespec wait{static_cast<time_t>(timeout.count() / 1000000),
                        static_cast<long>(timeout.count() % 1000000) * 1000};
    // A wait cut short by a signal is treated like one that ran out.
    if (ppoll(&descriptor, 1, &wait, nullptr) < 0 && errno != EINTR) {
        throw std::runtime_error(std::string("cannot wait for the X display: ") + std::strerror(errno));
    }
    // One time for the whole batch, so events handled in the same call cannot be told apart by
    // time.
    const long long now = nowNanoseconds();
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        handle(event, now);
        std::free(event);
    }
    if (xcb_connection_has_error(connection_) != 0) {
        throw std::runtime_error("lost the X display");
    }
    // Sends the damage requests that handle has just queued, before the next wait.
    xcb_flush(connection_);
}

void WindowWatch::handle(const void* event, long long now) {
    // The top bit marks an event sent by another client; without it 0x90 becomes 16, a create
    // notification.
    const std::uint8_t type = static_cast<const xcb_generic_event_t*>(event)->response_type & 0x7f;
    if (type == XCB_CREATE_NOTIFY) {
        const auto* created = static_cast<const xcb_create_notify_event_t*>(event);
        // Watched from its creation, so no drawing between its mapping and the watch is missed.
        if (created->parent == root_ && created->override_redirect == 0) {
            // Menus, tooltips and the like, which bypass the window manager, never get here and so
            // cannot be taken for the program's window.
            watchDamage(created->window);
        }
    } else if (type == XCB_DESTROY_NOTIFY) {
        watched_.erase(static_cast<const xcb_destroy_notify_event_t*>(event)->window);
    } else if (type == XCB_MAP_NOTIFY) {
        const auto* mapped = static_cast<const xcb_map_notify_event_t*>(event);
        // The process id is asked for at mapping, since it may not be set yet at creation, and
        // last, since it costs a round trip to the server.
        if (window_ == 0 && watched_.contains(mapped->window) && belongsToProgram(mapped->window)) {
            window_ = mapped->window;
            mappedAt_ = now;
        }
    } else if (type == damageEvent_) {
        const auto* damage = static_cast<const NotifyEvent*>(event);
        // Other watched windows report too, and drawing before the mapping comes while `window_`
        // is 0; neither counts.
        if (window_ != 0 && damage->drawable == window_) {
            if (!firstDamageAt_) {
                firstDamageAt_ = now;
            }
            lastDamageAt_ = now;
            ++damageCount_;
        }
    }
}

void WindowWatch::watchDamage(std::uint32_t window) {
    // At the raw level the server reports each drawing without the damage having to be cleared in
    // between, so the object's id need not be kept.
    CreateRequest create{0, 0, 0, xcb_generate_id(connection_), window, kReportRawRectangles, {}};
    sendRequest(connection_, create, kDamageCreate, true);
    watched_.insert(window);
}

bool WindowWatch::belongsToProgram(std::uint32_t window) const {
    std::unique_ptr<xcb_get_property_reply_t, FreeDeleter> property(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    // One 32-bit value was asked for; a window without the property gives a length of 0.
    if (!property || xcb_get_property_value_length(property.get()) != 4) {
        return false;
    }
    std::uint32_t owner = 0;
    std::memcpy(&owner, xcb_get_property_value(property.get()), sizeof owner);
    return static_cast<pid_t>(owner) == pid_;
}
