/*
 * Stands between Wayland clients and a compositor, and offers the clients an xdg_activation_v1
 * global that it answers itself. The constructor listens on a socket and starts a thread in run(),
 * which opens an upstream connection for each client and passes messages both ways. relayEvents
 * announces the added global; relayRequests catches the requests to it and puts real compositor
 * objects behind the same ids, so both ends agree on which ids are in use. Activated tokens are
 * collected under mutex_ for activations() to read from another thread.
 */
#include "tests/runner/activation_relay.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kDisplayId = 1;
constexpr uint32_t kGetRegistry = 1;
constexpr uint32_t kBind = 0;
constexpr uint32_t kGlobalEvent = 0;
// Binds of this name are caught by the relay, so it must differ from the names the compositor
// gives its own globals.
constexpr uint32_t kActivationName = 0xFFFF0A11;
constexpr uint32_t kCreateRegion = 1;
// xdg_activation_v1 requests (its destroy is dropped), and those of its tokens.
constexpr uint32_t kGetActivationToken = 1;
constexpr uint32_t kActivate = 2;
constexpr uint32_t kTokenCommit = 3;
constexpr uint32_t kTokenDestroy = 4;
constexpr size_t kMaxFds = 28;

// The copy avoids an unaligned read. Words are in host byte order, as on the Wayland wire; the
// caller makes sure that four bytes exist at the offset.
uint32_t word(const std::vector<char>& data, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, data.data() + offset, 4);
    return value;
}

void putWord(std::vector<char>& out, uint32_t value) {
    const auto* bytes = reinterpret_cast<const char*>(&value);
    out.insert(out.end(), bytes, bytes + 4);
}

// The length counts the closing zero but not the padding: "wl_compositor" has 13 characters, so 14
// is written, then 14 bytes and 2 of padding. Padding by the size of `out` works because whole
// words precede the string.
void putString(std::vector<char>& out, const std::string& text) {
    putWord(out, static_cast<uint32_t>(text.size() + 1));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back('\0');
    while (out.size() % 4 != 0) {
        out.push_back('\0');
    }
}

// The string argument at `offset` of a message; `offset` moves past it.
std::string readString(const std::vector<char>& message, size_t& offset) {
    const uint32_t length = word(message, offset);
    offset += 4;
    std::string text(message.data() + offset, length > 0 ? length - 1 : 0);
    // Skips the padding too: a length of 14 moves the offset by 16.
    offset += (length + 3) / 4 * 4;
    return text;
}

std::vector<char> makeMessage(uint32_t object, uint32_t opcode, const std::vector<char>& arguments) {
    std::vector<char> out;
    putWord(out, object);
    // The upper half holds the size including the 8-byte header, the lower half the opcode. A
    // message without arguments therefore has size 8.
    putWord(out, static_cast<uint32_t>((arguments.size() + 8) << 16) | opcode);
    out.insert(out.end(), arguments.begin(), arguments.end());
    return out;
}

// Data received but not yet passed on. An incomplete message stays in `bytes` until the rest
// arrives; the descriptors are owned here until sendAll takes them.
struct Chunk {
    std::vector<char> bytes;
    std::vector<int> fds;
};

// Reads what is there; false at the end of the stream.
bool receive(int fd, Chunk& chunk) {
    char buffer[16384];
    char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    iovec io{buffer, sizeof buffer};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd, &header, MSG_CMSG_CLOEXEC);
    // A read error ends the connection just as the end of the stream does.
    if (got <= 0) {
        return false;
    }
    chunk.bytes.insert(chunk.bytes.end(), buffer, buffer + got);
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // CMSG_LEN(0) is the header alone, so two descriptors leave 8 bytes, which gives a
            // count of 2.
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const auto* fds = reinterpret_cast<const int*>(CMSG_DATA(c));
            chunk.fds.insert(chunk.fds.end(), fds, fds + count);
        }
    }
    return true;
}

bool sendAll(int fd, const std::vector<char>& bytes, std::vector<int>& fds) {
    size_t sent = 0;
    while (sent < bytes.size() || !fds.empty()) {
        char control[CMSG_SPACE(sizeof(int) * kMaxFds)]{};
        iovec io{const_cast<char*>(bytes.data() + sent), bytes.size() - sent};
        msghdr header{};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        const size_t count = std::min(fds.size(), kMaxFds);
        if (count > 0) {
            header.msg_control = control;
            header.msg_controllen = CMSG_SPACE(sizeof(int) * count);
            cmsghdr* c = CMSG_FIRSTHDR(&header);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * count);
            std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * count);
        }
        if (io.iov_len == 0 && count == 0) {
            break;
        }
        // Without MSG_NOSIGNAL, a peer that has gone would end the whole process with SIGPIPE
        // instead of failing this call.
        const ssize_t done = ::sendmsg(fd, &header, MSG_NOSIGNAL);
        if (done < 0 || (done == 0 && count == 0)) {
            return false;
        }
        // The kernel has made its own references for the receiver, so these copies are closed.
        // They also leave the caller's list, or the Connection's destructor would close the same
        // numbers again.
        for (size_t i = 0; i < count; ++i) {
            ::close(fds[i]);
        }
        fds.erase(fds.begin(), fds.begin() + static_cast<std::ptrdiff_t>(count));
        sent += static_cast<size_t>(done);
    }
    return true;
}

int connectTo(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // Copying one byte less than the array into a zeroed address keeps the path terminated.
    std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One client and its connection to the compositor.
struct Connection {
    int client = -1;
    int server = -1;
    Chunk fromClient;
    Chunk fromServer;
    // These three sets hold object ids chosen by the client. At the compositor an id in
    // `activations` is a wl_compositor and one in `tokens` a wl_region.
    std::set<uint32_t> registries;
    std::set<uint32_t> activations;
    std::set<uint32_t> tokens;
    // The name under which the compositor announced wl_compositor, needed to bind it in place of
    // the added global.
    uint32_t compositorName = 0;
    int tokensMade = 0;

    ~Connection() {
        ::close(client);
        ::close(server);
        for (const int fd : fromClient.fds) {
            ::close(fd);
        }
        for (const int fd : fromServer.fds) {
            ::close(fd);
        }
    }
};

// Whole messages at the front of `chunk`, taken out of it.
std::vector<std::vector<char>> takeMessages(Chunk& chunk) {
    std::vector<std::vector<char>> messages;
    size_t offset = 0;
    while (chunk.bytes.size() - offset >= 8) {
        const uint32_t size = word(chunk.bytes, offset + 4) >> 16;
        // A size below the header's 8 bytes is not a valid message, and a size of 0 would keep the
        // loop from advancing. With 20 bytes holding a message of 12 and the start of one of 16,
        // the first is taken and 8 bytes remain.
        if (size < 8 || chunk.bytes.size() - offset < size) {
            break;
        }
        messages.emplace_back(chunk.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                              chunk.bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
        offset += size;
    }
    chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return messages;
}

// Client to compositor: everything passes but what concerns the added global.
bool relayRequests(Connection& c, const std::function<void(const std::string&)>& onActivate) {
    std::vector<char> toServer;
    std::vector<char> toClient;
    for (const auto& message : takeMessages(c.fromClient)) {
        const uint32_t object = word(message, 0);
        const uint32_t opcode = word(message, 4) & 0xffff;
        if (object == kDisplayId && opcode == kGetRegistry) {
            // Only noted here: the request still goes on below, as the registry itself is the
            // compositor's.
            c.registries.insert(word(message, 8));
        } else if (c.registries.count(object) != 0 && opcode == kBind &&
                   word(message, 8) == kActivationName) {
            // The arguments are name, interface, version and new id. For "xdg_activation_v1" the
            // string takes 4 + 20 bytes, so the version is at 36 and the id at 40.
            size_t offset = 12;
            readString(message, offset);
            const uint32_t id = word(message, offset + 4);
            c.activations.insert(id);
            std::vector<char> arguments;
            // Binds wl_compositor under the id the client chose. Dropping the bind instead would
            // leave a gap in the client's ids, which the compositor would reject at the next new
            // object.
            putWord(arguments, c.compositorName);
            putString(arguments, "wl_compositor");
            putWord(arguments, 1);
            putWord(arguments, id);
            const auto bind = makeMessage(object, kBind, arguments);
            toServer.insert(toServer.end(), bind.begin(), bind.end());
            continue;
        } else if (c.activations.count(object) != 0) {
            if (opcode == kGetActivationToken) {
                const uint32_t token = word(message, 8);
                c.tokens.insert(token);
                std::vector<char> arguments;
                putWord(arguments, token);
                // A region nobody uses holds the token's id at the compositor; it can be created
                // because the object behind the activation is a wl_compositor.
                const auto region = makeMessage(object, kCreateRegion, arguments);
                toServer.insert(toServer.end(), region.begin(), region.end());
            } else if (opcode == kActivate) {
                size_t offset = 8;
                onActivate(readString(message, offset));
            }
            // Nothing else addressed to the activation object goes on, since the compositor would
            // read its opcodes as those of wl_compositor.
            continue;
        } else if (c.tokens.count(object) != 0) {
            if (opcode == kTokenCommit) {
                std::vector<char> arguments;
                // Answers with the token's done event, opcode 0. The count is per connection, so
                // the first token of each client is "relay-token-1".
                putString(arguments, "relay-token-" + std::to_string(++c.tokensMade));
                const auto done = makeMessage(object, 0, arguments);
                toClient.insert(toClient.end(), done.begin(), done.end());
            } else if (opcode == kTokenDestroy) {
                // Destroying the region makes the compositor release the id, and the client may
                // then reuse it. Left in the set, a later object with that id would be taken for a
                // token.
                c.tokens.erase(object);
                const auto destroy = makeMessage(object, 0, {});
                toServer.insert(toServer.end(), destroy.begin(), destroy.end());
            }
            continue;
        }
        toServer.insert(toServer.end(), message.begin(), message.end());
    }
    std::vector<int> none;
    // Descriptors from the client go only to the compositor; the events made here carry none.
    return sendAll(c.server, toServer, c.fromClient.fds) && sendAll(c.client, toClient, none);
}

// Compositor to client: everything passes; each registry learns of the added global right after
// the compositor's wl_compositor, which stands in for it.
bool relayEvents(Connection& c) {
    std::vector<char> toClient;
    for (const auto& message : takeMessages(c.fromServer)) {
        toClient.insert(toClient.end(), message.begin(), message.end());
        const uint32_t object = word(message, 0);
        const uint32_t opcode = word(message, 4) & 0xffff;
        if (c.registries.count(object) == 0 || opcode != kGlobalEvent) {
            continue;
        }
        size_t offset = 12;
        if (readString(message, offset) != "wl_compositor") {
            continue;
        }
        // Stored before the client can learn of the added global, so the name is known by the time
        // a bind of that global arrives.
        c.compositorName = word(message, 8);
        std::vector<char> arguments;
        putWord(arguments, kActivationName);
        putString(arguments, "xdg_activation_v1");
        putWord(arguments, 1);
        const auto global = makeMessage(object, kGlobalEvent, arguments);
        toClient.insert(toClient.end(), global.begin(), global.end());
    }
    return sendAll(c.client, toClient, c.fromServer.fds);
}

} // namespace

ActivationRelay::ActivationRelay(const QString& runtimeFolder, const QString& socketName,
                                 const QString& upstreamName)
    : upstreamPath_(runtimeFolder + "/" + upstreamName) {
    const QByteArray path = QFile::encodeName(runtimeFolder + "/" + socketName);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    ::unlink(path.constData());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(fd);
        return;
    }
    // Set only once the socket listens and the wake pipe exists, so the destructor can tell from
    // it whether there is a thread to join.
    listener_ = fd;
    thread_ = std::thread([this] { run(); });
}

ActivationRelay::~ActivationRelay() {
    if (listener_ < 0) {
        return;
    }
    // The flag goes first, so that the thread finds it set when the byte wakes it from a poll
    // without a timeout.
    stopping_ = true;
    (void)::write(wake_[1], "x", 1);
    // The thread polls the listener and the pipe, so they may be closed only after it has ended.
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

QStringList ActivationRelay::activations() const {
    const std::lock_guard lock(mutex_);
    return activations_;
}

void ActivationRelay::run() {
    std::vector<std::unique_ptr<Connection>> connections;
    while (!stopping_) {
        // Rebuilt each round: the listener and the wake pipe come first, then two entries for each
        // connection, so connection i has entries 2 + 2i and 3 + 2i.
        std::vector<pollfd> polled{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (const auto& connection : connections) {
            polled.push_back({connection->client, POLLIN, 0});
            polled.push_back({connection->server, POLLIN, 0});
        }
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            continue;
        }
        if ((polled[0].revents & POLLIN) != 0) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = client >= 0 ? connectTo(upstreamPath_) : -1;
            if (server >= 0) {
                auto connection = std::make_unique<Connection>();
                connection->client = client;
                connection->server = server;
                connections.push_back(std::move(connection));
            } else if (client >= 0) {
                ::close(client);
            }
        }
        std::vector<Connection*> ended;
        // Bounded by `polled`, not by `connections`: one accepted just above has no entries yet
        // and waits for the next round. With one older connection there are 4 entries and the loop
        // runs once.
        for (size_t i = 0; i + 2 < polled.size(); i += 2) {
            Connection& c = *connections[i / 2];
            // A hang-up or error counts as ready too, so that receive meets the end of the stream
            // and the connection is dropped; otherwise poll would return at once again and again.
            const bool clientReady = (polled[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
            const bool serverReady = (polled[i + 3].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
            bool alive = true;
            if (clientReady) {
                alive = receive(c.client, c.fromClient) && relayRequests(c, [this](const std::string& token) {
                            // Runs on the relay's thread, while activations() may be copying the
                            // list on another.
                            const std::lock_guard lock(mutex_);
                            activations_.append(QString::fromStdString(token));
                        });
            }
            if (alive && serverReady) {
                alive = receive(c.server, c.fromServer) && relayEvents(c);
            }
            if (!alive) {
                ended.push_back(&c);
            }
        }
        // Removed only after the loop, which finds connections by their position. Destroying a
        // Connection closes both sockets, so the other side sees the end as well.
        std::erase_if(connections, [&](const auto& connection) {
            return std::find(ended.begin(), ended.end(), connection.get()) != ended.end();
        });
    }
}
