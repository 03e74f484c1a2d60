#include "platform/uvk/pipe.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace uvk {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        fail("pipe path " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Only peers running as this user may use a pipe.
bool sameUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::geteuid();
}

int newSocket() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        fail("socket");
    }
    return fd;
}

int newWakeEvent() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        fail("eventfd");
    }
    return fd;
}

} // namespace

Pipe::Pipe(std::string path, int listening, int peer)
    : path_(std::move(path)), listening_(listening), wake_(newWakeEvent()), peer_(peer) {}

Pipe::~Pipe() {
    for (const int fd : {listening_, wake_, peer_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (listening_ >= 0) {
        ::unlink(path_.c_str());
    }
}

std::unique_ptr<Pipe> Pipe::host(const std::string& path) {
    const sockaddr_un address = addressOf(path);
    const int fd = newSocket();
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        fail("bind " + path);
    }
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, 8) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = error;
        fail("listen " + path);
    }
    return std::unique_ptr<Pipe>(new Pipe(path, fd, -1));
}

std::unique_ptr<Pipe> Pipe::connectTo(const std::string& path) {
    const sockaddr_un address = addressOf(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail("socket");
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        fail("connect " + path);
    }
    if (!sameUser(fd)) {
        ::close(fd);
        errno = EACCES;
        fail("host of another user at " + path);
    }
    return std::unique_ptr<Pipe>(new Pipe(path, -1, fd));
}

int32_t Pipe::inhale(uvk_inhale_callback callback) {
    const std::lock_guard readLock(readMutex_);
    for (;;) {
        if (stopped_) {
            return UVK_INHALE_STOPPED;
        }
        if (hostClosed_) {
            return UVK_INHALE_HOST_CLOSED;
        }
        pollfd watched[3] = {{wake_, POLLIN, 0}, {peer_, POLLIN, 0}, {listening_, POLLIN, 0}};
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return UVK_INHALE_UNAVAILABLE;
        }
        if (watched[0].revents != 0) {
            continue;
        }
        Event event = Event::none;
        if (watched[1].revents != 0) {
            event = readPeer(callback);
        }
        if (event == Event::none && watched[2].revents != 0) {
            event = acceptPeer();
        }
        if (event == Event::peerLost && listening_ < 0) {
            hostClosed_ = true;
            return UVK_INHALE_HOST_CLOSED;
        }
        if (event != Event::none) {
            return UVK_INHALE_AGAIN;
        }
    }
}

Pipe::Event Pipe::readPeer(uvk_inhale_callback callback) {
    switch (reader_.readFrom(peer_)) {
    case FrameReader::Result::needMore: return Event::none;
    case FrameReader::Result::complete:
        if (callback != nullptr) {
            callback(reader_.data(), reader_.length());
        }
        reader_.reset();
        return Event::delivered;
    case FrameReader::Result::invalid:
    case FrameReader::Result::closed: break;
    }
    dropPeer();
    return Event::peerLost;
}

Pipe::Event Pipe::acceptPeer() {
    const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return Event::none;
    }
    if (!sameUser(fd)) {
        ::close(fd);
        return Event::none;
    }
    replacePeer(fd);
    return Event::peerChanged;
}

void Pipe::replacePeer(int fd) {
    const std::lock_guard lock(writeMutex_);
    if (peer_ >= 0) {
        ::close(peer_);
    }
    peer_ = fd;
    peerBroken_ = false;
    reader_.reset();
}

void Pipe::dropPeer() {
    const std::lock_guard lock(writeMutex_);
    ::close(peer_);
    peer_ = -1;
    reader_.reset();
}

void Pipe::stop() {
    stopped_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

void Pipe::exhale(const uint8_t* bytes, uint32_t length, std::chrono::milliseconds timeout) {
    const uint8_t header[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    const std::lock_guard lock(writeMutex_);
    if (peer_ < 0 || peerBroken_) {
        return;
    }
    if (!sendAll(header, bytes, length, timeout)) {
        // The stream now holds a partial message; the inhaling thread sees the shutdown and
        // closes the socket.
        ::shutdown(peer_, SHUT_RDWR);
        peerBroken_ = true;
    }
}

bool Pipe::sendAll(const uint8_t* header, const uint8_t* bytes, uint32_t length,
                   std::chrono::milliseconds timeout) {
    const size_t total = 4 + static_cast<size_t>(length);
    size_t sent = 0;
    while (sent < total) {
        iovec parts[2];
        int count = 0;
        if (sent < 4) {
            parts[count++] = {const_cast<uint8_t*>(header + sent), 4 - sent};
        }
        const size_t bodySent = sent < 4 ? 0 : sent - 4;
        parts[count++] = {const_cast<uint8_t*>(bytes + bodySent), length - bodySent};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t written = ::sendmsg(peer_, &message, MSG_NOSIGNAL);
        if (written > 0) {
            sent += static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return false;
        }
        // A peer that takes nothing for the whole timeout is not reading.
        pollfd writable{peer_, POLLOUT, 0};
        if (::poll(&writable, 1, static_cast<int>(timeout.count())) == 0) {
            return false;
        }
    }
    return true;
}

} // namespace uvk
