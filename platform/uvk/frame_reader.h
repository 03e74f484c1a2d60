#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace uvk {

// Reassembles length-prefixed messages (4-byte little-endian length, then the bytes) from a
// non-blocking socket.
class FrameReader {
public:
    enum class Result { needMore, complete, invalid, closed };

    // Reads what the socket holds, up to the end of the current message.
    Result readFrom(int fd);
    // The complete message: length() bytes followed by two 0 bytes.
    const uint8_t* data() const { return body_.data(); }
    uint32_t length() const { return length_; }
    // Forgets the current message; the next read starts a new one.
    void reset();

private:
    Result readHeader(int fd);
    Result readBody(int fd);

    uint8_t header_[4] = {};
    size_t headerRead_ = 0;
    uint32_t length_ = 0;
    std::vector<uint8_t> body_;
    size_t bodyRead_ = 0;
};

} // namespace uvk
