#include "app/persistence/box/frame_reader.h"

#include "app/persistence/box/box_file.h"
#include "app/persistence/box/frame_codec.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace box {

namespace {

constexpr qint64 kLengthBytes = 4;

} // namespace

FrameReader::FrameReader(const BoxFile& file, qint64 bufferBytes)
    : file_(file), bufferBytes_(std::max(bufferBytes, qint64{frame::kMinLength})), end_(file.size()) {}

QByteArrayView FrameReader::next() {
    qint64 kept = filled_ - at_;
    std::uint32_t length = 0;
    if (kept >= kLengthBytes) {
        length = qFromLittleEndian<std::uint32_t>(buffer_.get() + at_);
    }
    // Most frames lie whole in the buffer; for the others it is refilled first.
    if (kept < kLengthBytes || length > kept) {
        if (!fill(kLengthBytes)) {
            return {};
        }
        length = qFromLittleEndian<std::uint32_t>(buffer_.get() + at_);
        // A length that runs past the end of the file is a torn or damaged frame: nothing is
        // read for it.
        if (length < frame::kMinLength || !fill(length)) {
            return {};
        }
        kept = filled_ - at_;
    }
    const char* start = buffer_.get() + at_;
    if (length < frame::kMinLength || frame::intactLength(start, kept) != length) {
        return {};
    }
    at_ += length;
    return QByteArrayView(start, length);
}

bool FrameReader::fill(qint64 need) {
    const qint64 kept = filled_ - at_;
    if (kept >= need) {
        return true;
    }
    if (need > end_ - offset()) {
        return false;
    }
    // What is left of the buffer moves to its front, and the rest of it is read anew.
    if (need > capacity_) {
        const qint64 capacity = std::max(need, std::min(bufferBytes_, end_ - offset()));
        auto grown = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(capacity));
        if (kept > 0) {
            std::memcpy(grown.get(), buffer_.get() + at_, static_cast<std::size_t>(kept));
        }
        buffer_ = std::move(grown);
        capacity_ = capacity;
    } else if (kept > 0) {
        std::memmove(buffer_.get(), buffer_.get() + at_, static_cast<std::size_t>(kept));
    }
    start_ += at_;
    at_ = 0;
    filled_ = kept;
    const qint64 wanted = std::min(capacity_ - kept, end_ - (start_ + kept));
    const qint64 got = file_.read(start_ + kept, buffer_.get() + kept, wanted);
    filled_ += got;
    if (got < wanted) {
        // The file is shorter than it was when opened.
        end_ = start_ + filled_;
    }
    return filled_ >= need;
}

} // namespace box
