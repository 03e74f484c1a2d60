/*
 * Gives tests both ends of a pipe: a client that writes and reads length-prefixed frames by hand
 * on a Unix socket, and a thread that sits in uvk_inhale and queues what its callback gets. A test
 * fetches the reader of a pipe, connects a peer and calls handshake before relying on the
 * connection, because a finished connect does not yet mean that the host has accepted. Deliveries,
 * return counts and the final result pass from the reader thread to the test under one mutex and
 * one condition variable.
 */
#pragma once

#include "platform/common/file_descriptor.h"
#include "platform/uvk/uvk.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

// Test peers of the development-kit pipes: a raw socket peer and a blocked reader thread.
namespace pipe_peers {

using namespace std::chrono_literals;

// A peer speaking the framing directly on the socket.
class RawPeer {
public:
    explicit RawPeer(const QString& path) {
        fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = path.toUtf8();
        std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()) + 1);
        connected_ = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    bool connected() const { return connected_; }

    void sendFrame(const QByteArray& message) { sendLength(static_cast<uint32_t>(message.size()), message); }

    // Writes length as four bytes, lowest first, then bytes as they are: 300 becomes 2C 01 00 00.
    // The two need not agree, so a test can announce a length without sending a body.
    void sendLength(uint32_t length, const QByteArray& bytes = {}) {
        const char header[4] = {static_cast<char>(length), static_cast<char>(length >> 8),
                                static_cast<char>(length >> 16), static_cast<char>(length >> 24)};
        writeAll(QByteArray(header, 4) + bytes);
    }

    // The next message, or nothing when the connection ended or nothing came in time.
    std::optional<QByteArray> readFrame(std::chrono::milliseconds wait = 5000ms) {
        // The time limit starts anew for each wait on the socket, so a frame that arrives in
        // pieces may take longer in all.
        QByteArray header;
        if (!readExactly(header, 4, wait)) {
            return std::nullopt;
        }
        // Unsigned bytes keep values from 128 up from turning negative, and the cast before the
        // last shift keeps such a top byte from overflowing int. 06 00 00 00 gives 6.
        const auto* bytes = reinterpret_cast<const unsigned char*>(header.constData());
        const uint32_t length =
            bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        QByteArray body;
        if (!readExactly(body, length, wait)) {
            return std::nullopt;
        }
        return body;
    }

    // True when the host closed the connection (after any bytes still buffered).
    bool sawEnd(std::chrono::milliseconds wait = 5000ms) {
        // Buffered bytes are read and thrown away, so frames still waiting are lost to readFrame.
        // A receive error such as a reset also counts as the end.
        char buffer[65536];
        for (;;) {
            pollfd readable{fd_.get(), POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(wait.count())) <= 0) {
                return false;
            }
            const ssize_t count = ::recv(fd_.get(), buffer, sizeof buffer, 0);
            if (count <= 0) {
                return true;
            }
        }
    }

private:
    void writeAll(const QByteArray& bytes) {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            // A stream socket may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns
            // a write to a closed connection into an error instead of a SIGPIPE that would end the
            // process.
            const ssize_t count = ::send(fd_.get(), bytes.constData() + sent,
                                         static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
            if (count <= 0) {
                return;
            }
            sent += count;
        }
    }

    bool readExactly(QByteArray& into, qsizetype size, std::chrono::milliseconds wait) {
        into.resize(size);
        qsizetype got = 0;
        while (got < size) {
            pollfd readable{fd_.get(), POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(wait.count())) <= 0) {
                return false;
            }
            const ssize_t count = ::recv(fd_.get(), into.data() + got, static_cast<size_t>(size - got), 0);
            if (count <= 0) {
                return false;
            }
            got += count;
        }
        return true;
    }

    FileDescriptor fd_;
    bool connected_ = false;
};

struct Delivery {
    QByteArray bytes;
    bool zeroTerminated = false;
};

// A thread blocked in uvk_inhale on one pipe, collecting what the callback gets.
class Reader {
public:
    using Inhale = std::function<int32_t(int32_t, uvk_inhale_callback)>;

    // The reader of a pipe lives as long as the process: a reader of a live pipe stays blocked.
    // The table is never destroyed, so the readers stay reachable at exit.
    static Reader& of(int32_t pipe, const Inhale& inhale = &uvk_inhale) {
        static std::mutex guard;
        static auto* const readers = new std::map<int32_t, Reader*>;
        const std::lock_guard lock(guard);
        // An unseen pipe gets a null entry here, filled just below. The inhale argument counts
        // only on that first call; later calls return the existing reader whatever they pass.
        Reader*& reader = (*readers)[pipe];
        if (reader == nullptr) {
            reader = new Reader(pipe, inhale);
        }
        return *reader;
    }

    std::optional<Delivery> next(std::chrono::milliseconds wait = 5000ms) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, wait, [this] { return !deliveries_.empty(); })) {
            return std::nullopt;
        }
        Delivery first = deliveries_.front();
        deliveries_.pop_front();
        return first;
    }

    // Waits until uvk_inhale has returned 0 at least count times.
    bool waitForReturns(int count, std::chrono::milliseconds wait = 5000ms) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, wait, [this, count] { return zeroReturns_ >= count; });
    }

    std::optional<int32_t> finalResult(std::chrono::milliseconds wait = 5000ms) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, wait, [this] { return finalResult_.has_value(); });
        const auto result = finalResult_;
        lock.unlock();
        if (result && thread_.joinable()) {
            thread_.join();
        }
        return result;
    }

private:
    Reader(int32_t pipe, Inhale inhale) : thread_([this, pipe, inhale] { run(pipe, inhale); }) {}

    // The callback has no context pointer, so the reader is found through the thread-local that
    // run sets. It must therefore be called on the thread that is inside inhale.
    static void deliver(const uint8_t* data, uint32_t length) {
        Reader* self = current;
        const std::lock_guard lock(self->mutex_);
        // The bytes are copied, so a delivery outlives the callback. The zero check reads two
        // bytes past the message, so the buffer must hold at least length + 2 bytes.
        self->deliveries_.push_back({QByteArray(reinterpret_cast<const char*>(data), length),
                                     data[length] == 0 && data[length + 1] == 0});
        self->changed_.notify_all();
    }

    void run(int32_t pipe, const Inhale& inhale) {
        current = this;
        int32_t result = 0;
        // The mutex is not held during inhale, because deliver locks it on this same thread.
        while ((result = inhale(pipe, &Reader::deliver)) == UVK_INHALE_AGAIN) {
            const std::lock_guard lock(mutex_);
            ++zeroReturns_;
            changed_.notify_all();
        }
        const std::lock_guard lock(mutex_);
        finalResult_ = result;
        changed_.notify_all();
    }

    static inline thread_local Reader* current = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Delivery> deliveries_;
    int zeroReturns_ = 0;
    std::optional<int32_t> finalResult_;
    // Declared last so that the mutex, queue and results exist before the thread started by the
    // constructor uses them.
    std::thread thread_;
};

// A reader that has accepted the peer: the peer's first message has arrived.
inline bool handshake(RawPeer& peer, Reader& reader) {
    peer.sendFrame("hello");
    // This takes the oldest delivery, so a message left over from an earlier peer makes the
    // handshake fail.
    const auto first = reader.next();
    return first && first->bytes == "hello";
}

} // namespace pipe_peers
