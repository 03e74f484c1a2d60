/*
 * Reads one message at a time, first the 4-byte header, then the body it sizes, keeping the
 * progress in members so that a message may arrive over many calls. After a complete or invalid
 * result the reader needs reset(), or the next read would carry on with the old header.
 */
#include "platform/uvk/frame_reader.h"

#include "platform/uvk/uvk.h"

#include <cerrno>
#include <sys/socket.h>

namespace uvk {

namespace {

enum class Chunk { some, wouldBlock, closed };

// wanted must be above 0, because a recv result of 0 counts as the peer's close; errors other than
// an interruption or an empty socket count as closed too.
Chunk receive(int fd, uint8_t* into, size_t wanted, size_t& received) {
    for (;;) {
        const ssize_t count = ::recv(fd, into, wanted, 0);
        if (count > 0) {
            received = static_cast<size_t>(count);
            return Chunk::some;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Chunk::wouldBlock;
        }
        return Chunk::closed;
    }
}

} // namespace

FrameReader::Result FrameReader::readFrom(int fd) {
    if (headerRead_ < sizeof header_) {
        const Result header = readHeader(fd);
        if (header != Result::complete) {
            return header;
        }
    }
    return readBody(fd);
}

FrameReader::Result FrameReader::readHeader(int fd) {
    while (headerRead_ < sizeof header_) {
        size_t received = 0;
        switch (receive(fd, header_ + headerRead_, sizeof header_ - headerRead_, received)) {
        case Chunk::some: headerRead_ += received; break;
        case Chunk::wouldBlock: return Result::needMore;
        case Chunk::closed: return Result::closed;
        }
    }
    // Least significant byte first: 2C 01 00 00 gives 0x2C + 0x100 = 300.
    length_ = static_cast<uint32_t>(header_[0]) | static_cast<uint32_t>(header_[1]) << 8 |
              static_cast<uint32_t>(header_[2]) << 16 | static_cast<uint32_t>(header_[3]) << 24;
    // Checked before body_ is sized, so a corrupt length allocates nothing.
    if (length_ == 0 || length_ > UVK_MAX_MESSAGE_LENGTH) {
        return Result::invalid;
    }
    // Two trailing zeros let a reader that stops at a NUL never run past the message.
    body_.assign(length_ + 2u, 0);
    bodyRead_ = 0;
    return Result::complete;
}

FrameReader::Result FrameReader::readBody(int fd) {
    while (bodyRead_ < length_) {
        size_t received = 0;
        switch (receive(fd, body_.data() + bodyRead_, length_ - bodyRead_, received)) {
        case Chunk::some: bodyRead_ += received; break;
        case Chunk::wouldBlock: return Result::needMore;
        case Chunk::closed: return Result::closed;
        }
    }
    return Result::complete;
}

// header_ keeps its old bytes, which are overwritten before they are decoded again.
void FrameReader::reset() {
    headerRead_ = 0;
    length_ = 0;
    body_.clear();
    bodyRead_ = 0;
}

} // namespace uvk
