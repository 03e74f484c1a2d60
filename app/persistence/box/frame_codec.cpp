/*
 * Turns a key and an optional value into one checksummed frame and back. Writing goes from append
 * through putKey and putValue, where putValue and putRecord call each other for nested records;
 * decode mirrors this with readKey, readValue and readRecord over a Reader confined to the bytes
 * between length and checksum. A frame has to pass intactLength before decode, textFrame or
 * recordInteger gets it, since these take its length as given. The last two answer narrower
 * questions without building the value. The registry passed in decides which record types can be
 * written and read.
 */
#include "app/persistence/box/frame_codec.h"

#include "app/persistence/box/box_error.h"
#include "app/persistence/box/record.h"

#include <QtEndian>
#include <bit>
#include <cmath>
#include <libdeflate.h>
#include <limits>

namespace box::frame {

namespace {

enum KeyKind : std::uint8_t { kIntegerKey = 0, kTextKey = 1 };

// The tag byte before each value. Tags from 32 up are records, 32 plus the type id, so type ids
// end at 223 to fit a byte (32 + 223 = 255). The list, zoneless date-time and big integer tags are
// known here just to be refused with a clearer message.
enum ValueType : std::uint8_t {
    kNull = 0,
    kInteger = 1,
    kDouble = 2,
    kBool = 3,
    kText = 4,
    kFirstListType = 5,
    kLastListType = 12,
    kZonelessDateTime = 16,
    kBigInteger = 17,
    kDateTime = 18,
    kFirstRecordType = 32,
};

// The CRC-32 of zip and zlib; libdeflate computes it with carry-less multiplication.
std::uint32_t checksum(const char* bytes, std::uint32_t length) { return libdeflate_crc32(0, bytes, length); }

void putU8(QByteArray& out, std::uint8_t value) { out.append(static_cast<char>(value)); }

void putU32(QByteArray& out, std::uint32_t value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void putDouble(QByteArray& out, double value) {
    char bytes[8];
    // The bit pattern is moved into an integer of the same size so that it can be put in
    // little-endian order without changing the number.
    qToLittleEndian(std::bit_cast<std::uint64_t>(value), bytes);
    out.append(bytes, 8);
}

void putKey(QByteArray& out, const BoxKey& key) {
    if (const auto* integer = std::get_if<std::uint32_t>(&key)) {
        putU8(out, kIntegerKey);
        putU32(out, *integer);
        return;
    }
    const QByteArray utf8 = std::get<QString>(key).toUtf8();
    // The size is stored in one byte, and it counts UTF-8 bytes rather than characters: 128
    // letters of two bytes each make 256 and are refused.
    if (utf8.size() > kMaxTextKeyBytes) {
        throw BoxError(QStringLiteral("A text key may hold at most %1 bytes in UTF-8; this one has %2.")
                           .arg(kMaxTextKeyBytes)
                           .arg(utf8.size()));
    }
    putU8(out, kTextKey);
    putU8(out, static_cast<std::uint8_t>(utf8.size()));
    out.append(utf8);
}

// Records nest far less than this; the limit keeps reading hostile files off deep recursion,
// and writing refuses what reading would refuse.
constexpr int kMaxRecordNesting = 64;

BoxError tooDeep() {
    return BoxError(QStringLiteral("Records are nested deeper than %1 levels.").arg(kMaxRecordNesting));
}

void putValue(QByteArray& out, const Value& value, const AdapterRegistry& registry, int depth);

void putRecord(QByteArray& out, const Record& record, const AdapterRegistry& registry, int depth) {
    // The outermost record is at depth 0, so 64 levels (0 to 63) pass and the 65th is refused.
    if (depth >= kMaxRecordNesting) {
        throw tooDeep();
    }
    const std::uint8_t typeId = record.typeId();
    if (!registry.contains(typeId)) {
        throw BoxError(
            QStringLiteral("Cannot write record type %1: no adapter is registered for it.").arg(typeId));
    }
    const RecordFields fields = record.fields();
    // The field count takes one byte. Throwing here or deeper may leave part of the frame in out;
    // append cuts that off.
    if (fields.size() > 255) {
        throw BoxError(QStringLiteral("A record holds at most 255 fields."));
    }
    putU8(out, static_cast<std::uint8_t>(kFirstRecordType + typeId));
    putU8(out, static_cast<std::uint8_t>(fields.size()));
    for (const auto& [index, field] : fields) {
        putU8(out, index);
        putValue(out, field, registry, depth + 1);
    }
}

void putValue(QByteArray& out, const Value& value, const AdapterRegistry& registry, int depth) {
    std::visit(
        [&](const auto& held) {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                putU8(out, kNull);
            } else if constexpr (std::is_same_v<T, bool>) {
                putU8(out, kBool);
                putU8(out, held ? 1 : 0);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                putU8(out, kInteger);
                // A double holds integers exactly up to 2^53 in magnitude; 2^53 + 1 is stored as
                // 2^53.
                putDouble(out, static_cast<double>(held));
            } else if constexpr (std::is_same_v<T, double>) {
                putU8(out, kDouble);
                putDouble(out, held);
            } else if constexpr (std::is_same_v<T, QString>) {
                const QByteArray utf8 = held.toUtf8();
                putU8(out, kText);
                putU32(out, static_cast<std::uint32_t>(utf8.size()));
                out.append(utf8);
            } else if constexpr (std::is_same_v<T, DateTime>) {
                putU8(out, kDateTime);
                putDouble(out, static_cast<double>(held.millisecondsSinceEpoch));
                putU8(out, held.isUtc ? 1 : 0);
            } else {
                // What remains is a pointer to a record; a null one has no type id to write, and
                // an absent value is written as kNull instead.
                if (!held) {
                    throw BoxError(QStringLiteral("Cannot write an empty record."));
                }
                putRecord(out, *held, registry, depth);
            }
        },
        value);
}

// Reads the bytes between a frame's length field and its checksum.
class Reader {
public:
    Reader(const char* begin, const char* end) : at_(begin), end_(end) {}

    bool atEnd() const { return at_ == end_; }
    std::uint8_t peek() const { return static_cast<std::uint8_t>(*at_); }
    qint64 remaining() const { return end_ - at_; }

    const char* take(qint64 count) {
        // The other reading methods, peek aside, come through here, so a size taken from the frame
        // cannot lead past its end. Comparing with what remains avoids forming a pointer beyond
        // the end first.
        if (count > remaining()) {
            throw BoxError(QStringLiteral("Not enough bytes available."));
        }
        const char* taken = at_;
        at_ += count;
        return taken;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(*take(1)); }
    std::uint32_t u32() { return qFromLittleEndian<std::uint32_t>(take(4)); }
    double f64() { return std::bit_cast<double>(qFromLittleEndian<std::uint64_t>(take(8))); }
    QString text(qint64 byteCount) { return QString::fromUtf8(take(byteCount), byteCount); }

private:
    const char* at_;
    const char* end_;
};

// Integers are stored as doubles and read back by truncation toward zero; values beyond the
// 64-bit range saturate, and a NaN is no integer at all.
std::int64_t integerFrom(double stored) {
    if (std::isnan(stored)) {
        throw BoxError(QStringLiteral("An integer value holds NaN."));
    }
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    // 2^63 is one more than the largest 64-bit integer, so it saturates already, whereas -2^63 is
    // the smallest one and converts as it is. Without these checks the cast would be undefined for
    // such values.
    if (stored >= kLimit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (stored < -kLimit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(std::trunc(stored));
}

BoxError unknownType(std::uint8_t type) {
    return BoxError(
        QStringLiteral("Cannot read, unknown typeId: %1. Did you forget to register an adapter?").arg(type));
}

Value readValue(Reader& in, const AdapterRegistry& registry, int depth);

Value readRecord(Reader& in, std::uint8_t type, const AdapterRegistry& registry, int depth) {
    // The same limit as in putRecord, counted the same way, so whatever could be written is not
    // refused here for its depth.
    if (depth >= kMaxRecordNesting) {
        throw tooDeep();
    }
    const RecordAdapter* adapter = registry.find(static_cast<std::uint8_t>(type - kFirstRecordType));
    if (adapter == nullptr) {
        throw unknownType(type);
    }
    const std::uint8_t count = in.u8();
    RecordFields fields;
    fields.reserve(count);
    for (int i = 0; i < count; ++i) {
        const std::uint8_t index = in.u8();
        // Fields are handed on in file order, and a repeated index is kept; the adapter sees both.
        fields.emplace_back(index, readValue(in, registry, depth + 1));
    }
    return adapter->read(fields);
}

Value readValue(Reader& in, const AdapterRegistry& registry, int depth) {
    const std::uint8_t type = in.u8();
    switch (type) {
    case kNull: return std::monostate{};
    case kInteger: return integerFrom(in.f64());
    case kDouble: return in.f64();
    case kBool: return in.u8() != 0;
    case kText: return in.text(in.u32());
    case kDateTime: {
        // Milliseconds are stored like an integer, so NaN is refused and values out of range
        // saturate here too.
        const std::int64_t milliseconds = integerFrom(in.f64());
        return DateTime{milliseconds, in.u8() != 0};
    }
    default: break;
    }
    if (type >= kFirstRecordType) {
        return readRecord(in, type, registry, depth);
    }
    if ((type >= kFirstListType && type <= kLastListType) || type == kZonelessDateTime ||
        type == kBigInteger) {
        throw BoxError(
            QStringLiteral("Cannot read values of kind %1: this store never writes them.").arg(type));
    }
    throw unknownType(type);
}

BoxKey readKey(Reader& in) {
    const std::uint8_t kind = in.u8();
    if (kind == kIntegerKey) {
        return in.u32();
    }
    if (kind == kTextKey) {
        return in.text(in.u8());
    }
    throw BoxError(QStringLiteral("A frame has the unknown key kind %1.").arg(kind));
}

void skipKey(Reader& in) {
    const std::uint8_t kind = in.u8();
    if (kind == kIntegerKey) {
        in.take(4);
    } else if (kind == kTextKey) {
        in.take(in.u8());
    } else {
        throw BoxError(QStringLiteral("A frame has the unknown key kind %1.").arg(kind));
    }
}

// Goes past one value without building it.
void skipValue(Reader& in, int depth) {
    const std::uint8_t type = in.u8();
    switch (type) {
    case kNull: return;
    case kInteger:
    case kDouble: in.take(8); return;
    case kBool: in.take(1); return;
    case kText: in.take(in.u32()); return;
    // Eight bytes of milliseconds and one for the UTC flag.
    case kDateTime: in.take(9); return;
    default: break;
    }
    // Tags left over below 32 have no layout known here, so there is no telling where such a value
    // ends.
    if (type < kFirstRecordType) {
        throw unknownType(type);
    }
    if (depth >= kMaxRecordNesting) {
        throw tooDeep();
    }
    // The field count alone leads to the end of the record, so no adapter is needed.
    const std::uint8_t count = in.u8();
    for (int i = 0; i < count; ++i) {
        in.u8();
        skipValue(in, depth + 1);
    }
}

} // namespace

std::uint32_t append(QByteArray& out, const BoxKey& key, const Value* value,
                     const AdapterRegistry& registry) {
    const qsizetype start = out.size();
    try {
        // Holds the place of the length, which is known once key and value are written. Out may
        // already hold other frames, hence the offsets from start.
        putU32(out, 0);
        putKey(out, key);
        if (value != nullptr) {
            putValue(out, *value, registry, 0);
        }
    } catch (...) {
        out.truncate(start);
        throw;
    }
    // The 4 is for the checksum still to come; the length counts itself and the checksum. Deleting
    // integer key 7 gives 4 + 5 + 4 = 13 bytes.
    const auto length = static_cast<std::uint32_t>(out.size() - start + 4);
    // Has to come before the checksum, which covers the length field as well.
    qToLittleEndian(length, out.data() + start);
    putU32(out, checksum(out.constData() + start, length - 4));
    return length;
}

std::uint32_t intactLength(const char* bytes, qint64 available) {
    if (available < 4) {
        return 0;
    }
    const auto length = qFromLittleEndian<std::uint32_t>(bytes);
    // Both bounds must hold before the checksum is located: a length below 4 would wrap around in
    // length - 4, and one above available would point outside the bytes.
    if (length < kMinLength || length > available) {
        return 0;
    }
    const auto stored = qFromLittleEndian<std::uint32_t>(bytes + length - 4);
    return stored == checksum(bytes, length - 4) ? length : 0;
}

Decoded decode(const char* frame, std::uint32_t length, const AdapterRegistry& registry, Values values) {
    Reader in(frame + 4, frame + length - 4);
    Decoded decoded;
    // An integer key is decoded in either mode; only text is left as a view, which is valid as
    // long as the frame's bytes are.
    if (values == Values::defer && !in.atEnd() && in.peek() == kTextKey) {
        in.u8();
        const std::uint8_t size = in.u8();
        decoded.key = QString();
        decoded.textKey = QByteArrayView(in.take(size), size);
        decoded.keyDeferred = true;
    } else {
        decoded.key = readKey(in);
    }
    // A deletion frame. A stored null differs from it: it has a tag byte and gives a value holding
    // std::monostate.
    if (in.atEnd()) {
        return decoded;
    }
    if (values == Values::defer && in.peek() == kText) {
        in.u8();
        // Taking the bytes checks that the text lies within the frame; converting them is what
        // gets put off.
        in.take(in.u32());
        decoded.deferred = true;
    } else if (values == Values::defer && in.peek() >= kFirstRecordType) {
        // Read to check it, then dropped.
        readValue(in, registry, 0);
        decoded.deferred = true;
    } else {
        decoded.value = readValue(in, registry, 0);
    }
    if (!in.atEnd()) {
        throw BoxError(
            QStringLiteral("A frame holds %1 unexpected bytes after its value.").arg(in.remaining()));
    }
    return decoded;
}

std::optional<TextFrame> textFrame(const char* frame, std::uint32_t length) {
    // Ten bytes are the least for this shape: length, key kind, key size and checksum. This also
    // makes reading bytes 4 and 5 valid.
    if (length < kMinLength + 2 || static_cast<std::uint8_t>(frame[4]) != kTextKey) {
        return std::nullopt;
    }
    const char* key = frame + 6;
    const char* end = frame + length - 4;
    const auto size = static_cast<std::uint8_t>(frame[5]);
    if (size > end - key) {
        return std::nullopt;
    }
    const char* after = key + size;
    if (after == end) {
        return TextFrame{QByteArrayView(key, size), false};
    }
    // The text has to fill the frame exactly after its tag and 4-byte size: for "hi", 7 bytes lie
    // between key and checksum, and 7 - 5 is the stored size 2.
    if (static_cast<std::uint8_t>(*after) == kText && end - after >= 5 &&
        qFromLittleEndian<std::uint32_t>(after + 1) == end - after - 5) {
        return TextFrame{QByteArrayView(key, size), true};
    }
    return std::nullopt;
}

// Walks the fields of the outermost record and stops at the first match, so what follows it is not
// examined.
std::optional<std::int64_t> recordInteger(const char* frame, std::uint32_t length, std::uint8_t index) {
    Reader in(frame + 4, frame + length - 4);
    skipKey(in);
    if (in.atEnd() || in.peek() < kFirstRecordType) {
        return std::nullopt;
    }
    in.u8();
    const std::uint8_t count = in.u8();
    for (int i = 0; i < count; ++i) {
        // The index is consumed but the tag just peeked at, so on a mismatch skipValue still
        // starts at the tag. An equal index with another kind of value is passed over.
        if (in.u8() == index && in.peek() == kInteger) {
            in.u8();
            return integerFrom(in.f64());
        }
        // Fields of the outermost record are at depth 1, as in readRecord.
        skipValue(in, 1);
    }
    return std::nullopt;
}

} // namespace box::frame
