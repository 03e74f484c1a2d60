/*
 * Pins down the bytes of a box file and how they are read. Some tests write through a Box and
 * compare the file with literal hex; others write handmade frames, with correct checksums, and
 * open a box on them or pass them straight to the frame codec. A frame is a length, a key, a value
 * (left out for a deletion) and a checksum. Since the checksums are right, a refusal comes from
 * decoding the contents and not from a torn or damaged end.
 */
#include "app/persistence/box/box.h"
#include "app/persistence/box/box_error.h"
#include "app/persistence/box/frame_codec.h"
#include "tests/app/persistence/box/box_test_support.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QtEndian>
#include <bit>
#include <functional>
#include <gtest/gtest.h>

using namespace box_test;
using box::Box;
using box::BoxKey;
using box::Value;

namespace {

// The box name decides the file names: the tests read and write sample.box in the folder and look
// for sample.lock beside it.
std::shared_ptr<Box> openIn(const QString& folder) {
    return Box::open(folder, "sample", registryWithNotes());
}

// One change to a box and the hex it must add to the file. What `before` writes is needed for the
// change but is not part of the comparison.
struct ByteExample {
    const char* name;
    std::function<void(Box&)> before;
    std::function<void(Box&)> operation;
    const char* appended;
};

class ByteExamples : public ::testing::TestWithParam<ByteExample> {};

TEST_P(ByteExamples, AppendExactlyTheseBytes) {
    const ByteExample& example = GetParam();
    const QString folder = freshFolder();
    auto box = openIn(folder);
    example.before(*box);
    // Both snapshots are taken while the box is open, so the bytes must have reached the file by
    // the time each operation returns. The first must remain an untouched prefix of the second:
    // changes only append.
    const QByteArray before = test_env::readFile(folder + "/sample.box");
    example.operation(*box);
    const QByteArray after = test_env::readFile(folder + "/sample.box");
    ASSERT_TRUE(after.startsWith(before));
    EXPECT_EQ(spaced(after.mid(before.size())), spaced(hex(example.appended)));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ByteExamples,
    ::testing::Values(
        ByteExample{"BoolUnderTextKey", [](Box&) {}, [](Box& b) { b.put(QString("a"), true); },
                    "0d 00 00 00 01 01 61 03 01 6e 7f a5 87"},
        ByteExample{"DeletionOfTextKey", [](Box& b) { b.put(QString("a"), true); },
                    [](Box& b) { b.deleteKey(QString("a")); }, "0b 00 00 00 01 01 61 3c 81 07 bd"},
        ByteExample{"IntegerUnderIntegerKey", [](Box&) {}, [](Box& b) { b.put(0u, std::int64_t{5}); },
                    "16 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 14 40 56 ad cd 08"},
        ByteExample{"DeletingAnAbsentKeyWritesNothing", [](Box& b) { b.put(QString("a"), true); },
                    [](Box& b) { b.deleteKey(QString("b")); }, ""}),
    [](const auto& example) { return std::string(example.param.name); });

TEST(FrameFormat, EveryKindOfValueReadsBackAfterReopening) {
    // Integers are stored as doubles, so 1 << 53 is the top of the range in which each whole
    // number is exact. The other values cover null, an empty text, characters of two and four
    // UTF-8 bytes, and a time before 1970.
    const std::vector<Value> values = {
        std::monostate{},
        true,
        false,
        std::int64_t{5},
        std::int64_t{-7},
        std::int64_t{1} << 53,
        1.5,
        -0.25,
        QString(),
        QString::fromUtf8("h\xc3\xa9llo \xf0\x9f\x98\x80"),
        box::DateTime{1700000000123, true},
        box::DateTime{-86400000, false},
    };
    const QString folder = freshFolder();
    {
        auto box = openIn(folder);
        for (std::uint32_t i = 0; i < values.size(); ++i) {
            box->put(i, values[i]);
        }
    }
    auto reopened = openIn(folder);
    ASSERT_EQ(reopened->length(), values.size());
    for (std::uint32_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(reopened->get(i), values[i]) << "value " << i;
    }
}

TEST(FrameFormat, RecordFieldsFollowTheirCountAndReadBackTyped) {
    const QString folder = freshFolder();
    {
        auto box = openIn(folder);
        box->put(QString("n"), std::make_shared<NoteRecord>("hi", 3));
    }
    // Record type 5 is type byte 37, then two fields: 0 a text "hi", 1 the integer 3.
    const QByteArray expectedValue = hex("25 02 00 04 02 00 00 00 68 69 01 01 00 00 00 00 00 00 08 40");
    // The value starts at byte 7: four bytes of length, then the key kind, the key's size and the
    // single letter "n".
    EXPECT_EQ(spaced(test_env::readFile(folder + "/sample.box").mid(7, expectedValue.size())),
              spaced(expectedValue));
    auto reopened = openIn(folder);
    const auto note =
        std::dynamic_pointer_cast<NoteRecord>(std::get<box::RecordPtr>(*reopened->get(QString("n"))));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text, "hi");
    EXPECT_EQ(note->number, 3);
}

// The eight little-endian bytes that follow type byte 01; 5.0, for example, ends in 14 40.
QByteArray doubleBytes(double value) {
    QByteArray bytes(8, '\0');
    qToLittleEndian(std::bit_cast<quint64>(value), bytes.data());
    return bytes;
}

// A stored double need not be whole or in range: 2.7 reads as 2 and -2.7 as -2, rounded towards
// zero, and 1e300 becomes the largest 64-bit integer. A flag byte of 5 counts as true, and 0 as
// false.
TEST(FrameFormat, StoredNumbersAndFlagsAreReadLeniently) {
    struct Case {
        QByteArray valueBytes;
        Value expected;
    };
    const std::vector<Case> cases = {
        {hex("01") + doubleBytes(2.7), std::int64_t{2}},
        {hex("01") + doubleBytes(-2.7), std::int64_t{-2}},
        {hex("01") + doubleBytes(1e300), std::numeric_limits<std::int64_t>::max()},
        {hex("03 05"), true},
        {hex("03 00"), false},
    };
    const QString folder = freshFolder();
    QByteArray file;
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        // An integer key is kind 0 and four little-endian bytes. Only the lowest byte is filled
        // from the index, which is enough for fewer than 256 cases.
        QByteArray key = hex("00");
        key.append(static_cast<char>(i)).append(3, '\0');
        file += frameWithBody(key + cases[i].valueBytes);
    }
    test_env::writeFile(folder + "/sample.box", file);
    auto box = openIn(folder);
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(box->get(i), cases[i].expected) << "case " << i;
    }
}

TEST(FrameFormat, DeeplyNestedRecordsFailTheOpeningInsteadOfTheStack) {
    // Each level adds a record header and a field number, three bytes, and a null ends the chain.
    // With 100000 levels, a reader that recursed without a limit would exhaust the stack before it
    // could report an error.
    const auto nested = [](int levels) {
        QByteArray body = hex("01 01 62");
        for (int i = 0; i < levels; ++i) {
            body += hex("25 01 00"); // a note whose field 0 holds the next note
        }
        return frameWithBody(body + hex("00"));
    };
    const QString folder = freshFolder();
    test_env::writeFile(folder + "/sample.box", nested(100000));
    try {
        openIn(folder);
        FAIL() << "the box opened";
    } catch (const box::BoxError& error) {
        EXPECT_EQ(std::string(error.what()), "Records are nested deeper than 64 levels.");
    }
    EXPECT_EQ(test_env::readFile(folder + "/sample.box").size(), nested(100000).size());
}

TEST(FrameFormat, ARecordIntegerIsFoundPastFieldsOfEveryKind) {
    // Key "b", then a record of five fields: 0 a nested note ("hi", 5), 2 true, 3 null,
    // 4 a date-time, and last 1 the integer 3.
    const QByteArray frame =
        frameWithBody(hex("01 01 62 25 05"
                          " 00 25 02 00 04 02 00 00 00 68 69 01 01 00 00 00 00 00 00 14 40"
                          " 02 03 01"
                          " 03 00"
                          " 04 12 00 00 00 00 00 00 f0 3f 01"
                          " 01 01 00 00 00 00 00 00 08 40"));
    const auto length = static_cast<std::uint32_t>(frame.size());
    EXPECT_EQ(box::frame::recordInteger(frame.constData(), length, 1), std::optional<std::int64_t>(3));
    // Fields 0, 2, 3 and 4 exist but are not integers, and 5 is absent; both give no value. The
    // nested note has a field 1 of its own, 5, which must not be taken for the outer record's 3.
    for (const std::uint8_t other : {0, 2, 3, 4, 5}) {
        EXPECT_EQ(box::frame::recordInteger(frame.constData(), length, other), std::nullopt) << int(other);
    }
    // A value that is a text and not a record has no fields, which is no error.
    const QByteArray text = frameWithBody(hex("01 01 62 04 02 00 00 00 68 69"));
    EXPECT_EQ(box::frame::recordInteger(text.constData(), static_cast<std::uint32_t>(text.size()), 0),
              std::nullopt);
    // The text claims 9 bytes where 2 are left. The search for field 1 has to step over it, so it
    // throws instead of answering that the field is absent.
    const QByteArray cut = frameWithBody(hex("01 01 62 25 01 00 04 09 00 00 00 68 69"));
    EXPECT_THROW(box::frame::recordInteger(cut.constData(), static_cast<std::uint32_t>(cut.size()), 1),
                 box::BoxError);
}

struct Undecodable {
    const char* name;
    const char* body; // key and value of a frame whose checksum is correct
    const char* error;
};

class UndecodableFrames : public ::testing::TestWithParam<Undecodable> {};

TEST_P(UndecodableFrames, FailTheOpeningAndLeaveTheFileAlone) {
    const QString folder = freshFolder();
    const QByteArray good = frameWithBody(hex("01 01 61 03 01"));
    // An intact frame on each side shows that neither the entries before the bad one nor those
    // after it make the opening succeed, and that the file is not shortened to its readable part.
    const QByteArray file = good + frameWithBody(hex(GetParam().body)) + good;
    test_env::writeFile(folder + "/sample.box", file);
    try {
        openIn(folder);
        FAIL() << "the box opened";
    } catch (const box::BoxError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().error);
    }
    EXPECT_EQ(test_env::readFile(folder + "/sample.box"), file);
    // The failed opening must give up its lock as well, so no lock file is left behind.
    EXPECT_FALSE(QFile::exists(folder + "/sample.lock"));
}

// The type byte of a record is 32 plus its type, so 21 (hex), which is 33, asks for record type 1,
// and only type 5 is registered. The last case is well formed as a frame; it fails later, when the
// adapter asks for integer field 1.
INSTANTIATE_TEST_SUITE_P(
    Frames, UndecodableFrames,
    ::testing::Values(
        Undecodable{"UnknownValueType", "01 01 62 0e",
                    "Cannot read, unknown typeId: 14. Did you forget to register an adapter?"},
        Undecodable{"UnregisteredRecordType", "01 01 62 21 00",
                    "Cannot read, unknown typeId: 33. Did you forget to register an adapter?"},
        Undecodable{"RecordShortOfFields", "01 01 62 25 02 00 04 00 00 00 00", "Not enough bytes available."},
        Undecodable{"TextLongerThanFrame", "01 01 62 04 09 00 00 00 61", "Not enough bytes available."},
        Undecodable{"TextCutInItsLength", "01 01 62 04 01 00", "Not enough bytes available."},
        Undecodable{"TextKeyLongerThanFrame", "01 09 62 03 01", "Not enough bytes available."},
        Undecodable{"UnknownKeyKind", "07 01 62 03 01", "A frame has the unknown key kind 7."},
        Undecodable{"BytesAfterTheValue", "01 01 62 03 01 00",
                    "A frame holds 1 unexpected bytes after its value."},
        Undecodable{"BytesAfterAText", "01 01 62 04 01 00 00 00 61 00",
                    "A frame holds 1 unexpected bytes after its value."},
        Undecodable{"RecordMissingAField", "01 01 62 25 01 00 04 00 00 00 00",
                    "Record type 5: field 1 is missing or not an integer."}),
    [](const auto& example) { return std::string(example.param.name); });

} // namespace
