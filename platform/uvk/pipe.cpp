/*
 * Carries framed messages over a Unix socket between one reading thread at a time and any number
 * of writers. inhale waits on the stop event, the peer and the listening socket, and handles at
 * most one message or peer change per call, so it has to be called again for the next. exhale and
 * exhaleTo write under writeMutex_, which inhale itself takes only to change the peer. A failed
 * write just shuts the socket down; the next inhale sees the end of the stream and closes it.
 */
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
    // sun_path also holds the closing NUL, so the longest path is one byte shorter than the array.
    // fail() reads errno, which no system call has set here.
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

FileDescriptor newSocket() {
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.isValid()) {
        fail("socket");
    }
    return fd;
}

FileDescriptor newWakeEvent() {
    FileDescriptor fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd.isValid()) {
        fail("eventfd");
    }
    return fd;
}

// Removes a bound socket file again when setting up its pipe fails after the bind.
class BoundSocketFile {
public:
    explicit BoundSocketFile(const std::string& path) : path_(path) {}
    ~BoundSocketFile() {
        if (!kept_) {
            ::unlink(path_.c_str());
        }
    }
    BoundSocketFile(const BoundSocketFile&) = delete;
    BoundSocketFile& operator=(const BoundSocketFile&) = delete;

    void keep() { kept_ = true; }

private:
    const std::string& path_;
    bool kept_ = false;
};

} // namespace

// A client starts with its one peer as serial 1; a host starts at 0, so its first accepted peer
// becomes 1.
Pipe::Pipe(std::string path, FileDescriptor listening, FileDescriptor peer)
    : path_(std::move(path)), listening_(std::move(listening)), wake_(newWakeEvent()), peer_(std::move(peer)),
      peerSerial_(peer_.isValid() ? 1 : 0) {}

Pipe::~Pipe() {
    if (listening_.isValid()) {
        ::unlink(path_.c_str());
    }
}

std::unique_ptr<Pipe> Pipe::host(const std::string& path) {
    const sockaddr_un address = addressOf(path);
    FileDescriptor listening = newSocket();
    if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail("bind " + path);
    }
    // Made only after bind has succeeded, so a file that was already at the path is left alone.
    BoundSocketFile bound(path);
    // The mode is set before listen, as no peer can connect until the socket listens.
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(listening.get(), 8) != 0) {
        fail("listen " + path);
    }
    std::unique_ptr<Pipe> pipe(new Pipe(path, std::move(listening), FileDescriptor()));
    // The constructor may throw when it makes the wake event, and ~Pipe would not run then, so the
    // guard lets go only now.
    bound.keep();
    return pipe;
}

std::unique_ptr<Pipe> Pipe::connectTo(const std::string& path) {
    const sockaddr_un address = addressOf(path);
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.isValid()) {
        fail("socket");
    }
    // connect runs while the socket still blocks, so that a full backlog at the host makes it wait
    // instead of failing with EAGAIN; the reads and writes that follow need it non-blocking.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::fcntl(fd.get(), F_SETFL, O_NONBLOCK) != 0) {
        fail("connect " + path);
    }
    if (!sameUser(fd.get())) {
        errno = EACCES;
        fail("host of another user at " + path);
    }
    return std::unique_ptr<Pipe>(new Pipe(path, FileDescriptor(), std::move(fd)));
}

// The callback runs with readMutex_ held, so it must not call inhale on the same pipe; writeMutex_
// is free then, so it may answer with exhale.
int32_t Pipe::inhale(uvk_inhale_callback callback) {
    const std::lock_guard readLock(readMutex_);
    for (;;) {
        if (stopped_) {
            return UVK_INHALE_STOPPED;
        }
        if (hostClosed_) {
            return UVK_INHALE_HOST_CLOSED;
        }
        pollfd watched[3] = {
            {wake_.get(), POLLIN, 0}, {peer_.get(), POLLIN, 0}, {listening_.get(), POLLIN, 0}};
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return UVK_INHALE_UNAVAILABLE;
        }
        // The wake event is never read, so it stays signalled; going round again reaches the
        // stopped_ test before any more input is taken.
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
        // A client cannot get another peer, so the loss is final and remembered for later calls; a
        // host returns UVK_INHALE_AGAIN and can accept the next peer.
        if (event == Event::peerLost && isClient()) {
            hostClosed_ = true;
            return UVK_INHALE_HOST_CLOSED;
        }
        if (event != Event::none) {
            return UVK_INHALE_AGAIN;
        }
    }
}

Pipe::Event Pipe::readPeer(uvk_inhale_callback callback) {
    switch (reader_.readFrom(peer_.get())) {
    case FrameReader::Result::needMore: return Event::none;
    case FrameReader::Result::complete:
        // The bytes lie in the reader's buffer, which the reset below empties, so the callback
        // must copy what it wants to keep.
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
    FileDescriptor fd(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd.isValid() || !sameUser(fd.get())) {
        return Event::none;
    }
    replacePeer(std::move(fd));
    return Event::peerChanged;
}

void Pipe::replacePeer(FileDescriptor fd) {
    const std::lock_guard lock(writeMutex_);
    peer_ = std::move(fd);
    ++peerSerial_;
    peerBroken_ = false;
    // Drops a half-received message of the old peer, which would otherwise be joined to the first
    // bytes of the new one.
    reader_.reset();
}

void Pipe::dropPeer() {
    const std::lock_guard lock(writeMutex_);
    // peerSerial_ stays as it is: exhaleTo with this serial still passes its test, and
    // exhaleLocked then returns because there is no peer.
    peer_.reset();
    reader_.reset();
}

void Pipe::stop() {
    stopped_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

void Pipe::exhale(const uint8_t* bytes, uint32_t length, std::chrono::milliseconds timeout) {
    const std::lock_guard lock(writeMutex_);
    exhaleLocked(bytes, length, timeout);
}

uint64_t Pipe::peerSerial() {
    const std::lock_guard lock(writeMutex_);
    return peerSerial_;
}

void Pipe::exhaleTo(uint64_t serial, const uint8_t* bytes, uint32_t length,
                    std::chrono::milliseconds timeout) {
    const std::lock_guard lock(writeMutex_);
    // An answer for a peer that has gone must never reach the one that took its place.
    if (serial == peerSerial_) {
        exhaleLocked(bytes, length, timeout);
    }
}

void Pipe::exhaleLocked(const uint8_t* bytes, uint32_t length, std::chrono::milliseconds timeout) {
    const uint8_t header[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    if (!peer_.isValid() || peerBroken_) {
        return;
    }
    if (!sendAll(header, bytes, length, timeout)) {
        // The stream now holds a partial message; the inhaling thread sees the shutdown and
        // closes the socket.
        ::shutdown(peer_.get(), SHUT_RDWR);
        peerBroken_ = true;
    }
}

bool Pipe::sendAll(const uint8_t* header, const uint8_t* bytes, uint32_t length,
                   std::chrono::milliseconds timeout) {
    const size_t total = 4 + static_cast<size_t>(length);
    size_t sent = 0;
    // Each round sends what is left: with length 10 the total is 14, and if the first call takes 6
    // bytes, the header and 2 body bytes are out, so the next offers 8 bytes from bytes + 2.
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
        const ssize_t written = ::sendmsg(peer_.get(), &message, MSG_NOSIGNAL);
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
        pollfd writable{peer_.get(), POLLOUT, 0};
        // The timeout starts afresh at each wait, so a slow peer that keeps reading may hold
        // writeMutex_ for longer in all.
        if (::poll(&writable, 1, static_cast<int>(timeout.count())) == 0) {
            return false;
        }
    }
    return true;
}

} // namespace uvk
