#include "app/persistence/box/box.h"
#include "app/persistence/box/box_file.h"
#include "app/persistence/box/frame_reader.h"
#include "tests/app/persistence/box/box_test_support.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace box_test;
using box::Box;
using box::BoxFile;
using box::FrameReader;

namespace {

// A frame with a text key and a text value of the given size.
QByteArray textFrame(int key, int valueBytes) {
    QByteArray body = hex("01");
    const QByteArray keyBytes = QByteArray::number(key);
    body.append(static_cast<char>(keyBytes.size())).append(keyBytes);
    char size[4];
    qToLittleEndian(static_cast<quint32>(valueBytes), size);
    body.append('\x04').append(size, 4).append(QByteArray(valueBytes, static_cast<char>('a' + key % 26)));
    return frameWithBody(body);
}

// Frames of every size from a few bytes to several buffers' worth, so that frame ends fall at
// every place in a buffer and some frames straddle two or more.
std::vector<QByteArray> mixedFrames() {
    std::vector<QByteArray> frames;
    for (int i = 0; i < 40; ++i) {
        frames.push_back(textFrame(i, (i * 37) % 23 + (i % 9 == 4 ? 150 : 0)));
    }
    return frames;
}

QByteArray joined(const std::vector<QByteArray>& frames) {
    QByteArray bytes;
    for (const QByteArray& frame : frames) {
        bytes += frame;
    }
    return bytes;
}

// What the reader gives, frame by frame.
std::vector<QByteArray> readAll(FrameReader& reader) {
    std::vector<QByteArray> frames;
    for (QByteArrayView frame = reader.next(); !frame.empty(); frame = reader.next()) {
        frames.push_back(frame.toByteArray());
    }
    return frames;
}

class FrameReaderBuffers : public ::testing::TestWithParam<qint64> {};

TEST_P(FrameReaderBuffers, GivesEveryFrameWholeWhereverTheBufferEnds) {
    const QString folder = freshFolder();
    const std::vector<QByteArray> frames = mixedFrames();
    test_env::writeFile(folder + "/sample.box", joined(frames));
    const BoxFile file(folder, "sample");
    FrameReader reader(file, GetParam());
    EXPECT_EQ(readAll(reader), frames);
    EXPECT_EQ(reader.offset(), joined(frames).size());
    EXPECT_EQ(reader.end(), joined(frames).size());
}

// Every way the intact frames can end: a torn last frame, a damaged checksum and a length past
// the end of the file, each starting at every place around a buffer boundary.
TEST_P(FrameReaderBuffers, StopsAtTheFirstFrameThatIsNotIntactWhereverItStarts) {
    const qint64 buffer = GetParam();
    const QByteArray last = textFrame(99, 30);
    QByteArray damaged = last;
    damaged[10] = static_cast<char>(damaged[10] ^ 1);
    QByteArray pastTheEnd = last;
    qToLittleEndian(static_cast<quint32>(0x7ffffff0), pastTheEnd.data());
    const std::vector<std::pair<const char*, QByteArray>> tails = {
        {"torn", last.left(last.size() - 5)},
        {"torn in its length", last.left(2)},
        {"damaged", damaged},
        {"of no length", hex("00 00 00 00 00 00 00 00 00 00 00 00")},
        {"past the end", pastTheEnd}};
    for (const auto& [what, tail] : tails) {
        for (qint64 start = std::max<qint64>(buffer - 12, 0); start <= buffer + 12; ++start) {
            // Intact frames of 16 bytes and more fill the space before `start`.
            if (start > 0 && start < 16) {
                continue;
            }
            std::vector<QByteArray> intact;
            qint64 filled = 0;
            while (start - filled >= 32) {
                const auto valueBytes = static_cast<int>(std::min<qint64>(start - filled - 32, 1000));
                intact.push_back(textFrame(static_cast<int>(intact.size()) % 10, valueBytes));
                filled += intact.back().size();
            }
            if (start > filled) {
                intact.push_back(textFrame(1, static_cast<int>(start - filled - 16)));
                filled += intact.back().size();
            }
            ASSERT_EQ(filled, start);
            const QString folder = freshFolder();
            test_env::writeFile(folder + "/sample.box", joined(intact) + tail);
            const BoxFile file(folder, "sample");
            FrameReader reader(file, buffer);
            EXPECT_EQ(readAll(reader), intact) << what << " at " << start;
            EXPECT_EQ(reader.offset(), start) << what << " at " << start;
            EXPECT_EQ(reader.end(), start + tail.size()) << what << " at " << start;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameReaderBuffers,
                         ::testing::Values(8, 24, 61, 256, FrameReader::kDefaultBufferBytes));

// A box much larger than the reader's buffer, its values of many sizes (one larger than the
// buffer), opens whole; a torn frame at its end is cut off.
TEST(FrameReaderBoxes, ALargeBoxOpensWholeAndItsTornTailIsCutOff) {
    const QString folder = freshFolder();
    std::vector<std::pair<box::BoxKey, box::Value>> entries;
    for (int i = 0; i < 3000; ++i) {
        const int size =
            i == 1500 ? static_cast<int>(FrameReader::kDefaultBufferBytes) + 1000 : (i * 131) % 700;
        entries.emplace_back(QStringLiteral("key-%1").arg(i, 5, 10, QChar(u'0')),
                             QString(size, QChar(u'a' + i % 26)));
    }
    Box::open(folder, "sample", registryWithNotes())->putAll(entries);
    const QString data = folder + "/sample.box";
    const qint64 intact = QFile(data).size();
    ASSERT_GT(intact, 3 * FrameReader::kDefaultBufferBytes);
    appendToFile(data, textFrame(7, 500).left(300));

    auto box = Box::open(folder, "sample", registryWithNotes());
    EXPECT_EQ(QFile(data).size(), intact);
    ASSERT_EQ(box->length(), entries.size());
    const std::vector<box::Value> values = box->values();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(values[i], entries[i].second) << i;
    }
}

// The index is sized from the first frames read: frames that grow or shrink later on must still
// all be indexed, in key order, with the right number of replaced entries.
TEST(FrameReaderBoxes, BoxesWhoseFramesChangeSizeOpenWhole) {
    const std::vector<std::pair<const char*, std::function<int(int)>>> shapes = {
        {"small, then large",
         [](int i) {
             return i < 1000 ? 0 : 400;
         }},
        {"large, then small",
         [](int i) {
             return i < 1000 ? 400 : 0;
         }},
        {"alternating", [](int i) {
             return i % 2 == 0 ? 1 : 300;
         }}};
    for (const auto& [shape, sizeOf] : shapes) {
        const QString folder = freshFolder();
        QByteArray file;
        for (int i = 0; i < 4000; ++i) {
            file += textFrame(i % 3000, sizeOf(i));
        }
        test_env::writeFile(folder + "/sample.box", file);
        auto box = Box::open(folder, "sample", registryWithNotes());
        EXPECT_EQ(box->length(), 3000u) << shape;
        EXPECT_EQ(box->deletedEntries(), 1000u) << shape;
        EXPECT_EQ(box->get(QString("2999")), box::Value(QString(sizeOf(2999), QChar(u'a' + 2999 % 26))))
            << shape;
        EXPECT_EQ(box->get(QString("5")), box::Value(QString(sizeOf(3005), QChar(u'a' + 5)))) << shape;
    }
}

} // namespace
