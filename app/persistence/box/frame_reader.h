#pragma once

#include <QByteArrayView>
#include <QtGlobal>
#include <memory>

namespace box {

class BoxFile;

// Reads the intact frames at the start of a data file in order, through one buffer of a fixed
// size that is refilled as it is used up: each frame is checked and decoded while its bytes are
// still in the cache, and the whole file is never held at once. A frame longer than the buffer
// gets a buffer of its size.
class FrameReader {
public:
    static constexpr qint64 kDefaultBufferBytes = 256 * 1024;

    explicit FrameReader(const BoxFile& file, qint64 bufferBytes = kDefaultBufferBytes);

    // The next intact frame, valid until the next call; empty where the intact frames end (at
    // the end of the file, at a frame that runs past it, or at a damaged one).
    QByteArrayView next();
    // Where the frame after the last one given starts.
    qint64 offset() const { return start_ + at_; }
    // Where the data file ends, as far as it could be read.
    qint64 end() const { return end_; }

private:
    // Makes the buffer hold at least `need` bytes from the next frame on, reading what follows
    // from the file; false when the file holds fewer.
    bool fill(qint64 need);

    const BoxFile& file_;
    const qint64 bufferBytes_;
    std::unique_ptr<char[]> buffer_;
    qint64 capacity_ = 0;
    qint64 start_ = 0;  // the file offset of the buffer's first byte
    qint64 filled_ = 0; // bytes of the buffer read from the file
    qint64 at_ = 0;     // where the next frame starts in the buffer
    qint64 end_ = 0;
};

} // namespace box
