#pragma once

#include "app/persistence/box/adapter_registry.h"
#include "app/persistence/box/box_key.h"
#include "app/persistence/box/value.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <optional>

// The byte form of a box's data file: frames of [length][key][tagged value][CRC-32], all
// integers little-endian. A deletion frame has no value between key and checksum.
namespace box::frame {

constexpr std::uint32_t kMinLength = 8;
constexpr int kMaxTextKeyBytes = 255;

// Appends one frame to out: a value frame, or a deletion frame when value is null. Returns its
// length. Throws BoxError (leaving out as it was) for a text key over 255 bytes in UTF-8 and for
// a record whose type is not registered.
std::uint32_t append(QByteArray& out, const BoxKey& key, const Value* value, const AdapterRegistry& registry);

// The length of the intact frame at the start of bytes, or 0 when fewer than 4 bytes are left,
// the length is below 8 or runs past the end, or the checksum does not match.
std::uint32_t intactLength(const char* bytes, qint64 available);

struct Decoded {
    BoxKey key;                 // an empty text when the key is deferred
    QByteArrayView textKey;     // a deferred text key: its UTF-8 bytes inside the frame
    bool keyDeferred = false;   // the key is a text left undecoded in textKey
    std::optional<Value> value; // absent for a deletion frame and for a deferred value
    bool deferred = false;      // the frame holds a text or record that was checked but not kept
};

enum class Values { decode, defer };

// Decodes an intact frame. Throws BoxError when its content cannot be decoded: an unknown key
// kind or value type, a record type without adapter, fields or texts that run past the frame.
// With Values::defer a text key, and a value that is a text or a record, are checked the same
// way but left undecoded: a later decode of the same bytes gives them and cannot fail.
Decoded decode(const char* frame, std::uint32_t length, const AdapterRegistry& registry,
               Values values = Values::decode);

// A frame of the most common shape: a text key with a text value or none.
struct TextFrame {
    QByteArrayView key; // UTF-8, inside the frame
    bool hasValue = false;
};
// The frame as a TextFrame when it has that shape (its key and value checked as decode checks
// them), otherwise empty.
std::optional<TextFrame> textFrame(const char* frame, std::uint32_t length);

// The integer field `index` of the record in an intact frame, read without decoding the rest of
// it; empty when the frame holds no record or its record has no integer field of that index.
// Throws BoxError where decode would for the bytes it goes through.
std::optional<std::int64_t> recordInteger(const char* frame, std::uint32_t length, std::uint8_t index);

} // namespace box::frame
