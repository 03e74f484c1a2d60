/*
 * Writes and reads values as a type byte followed by a payload, recursing for lists and maps.
 * StandardWriter picks the type byte from the alternative held in the value's variant, and
 * StandardReader switches on that byte to rebuild the value. The two sides mirror each other step
 * by step, so a change to sizes, padding or types must be made in both. Reading goes through take,
 * which checks the bounds and moves the position; element counts are checked against the bytes
 * left before memory is reserved for them.
 */
#include "platform/engine/standard_codec.h"

#include <QStringDecoder>
#include <bit>
#include <cstring>

namespace engine {

namespace {

enum Type : std::uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kLargeInt = 5, // a hexadecimal string; read as a string, never written
    kFloat64 = 6,
    kString = 7,
    kUint8List = 8,
    kInt32List = 9,
    kInt64List = 10,
    kFloat64List = 11,
    kList = 12,
    kMap = 13,
    kFloat32List = 14,
};

// Sizes up to 253 fit the first byte itself; 254 or 255 there announces a 16-bit or 32-bit size.
constexpr std::size_t kTwoByteSize = 254;
constexpr std::size_t kFourByteSize = 255;

// Deeper nesting than any real message; refusing it keeps a crafted message from
// exhausting the stack.
constexpr int kMaxDepth = 256;

static_assert(std::endian::native == std::endian::little, "the encoding is little-endian, as is this host");

} // namespace

template <typename T>
void StandardWriter::writeScalar(T value) {
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// For example, 253 becomes one byte, 254 becomes 254, 254, 0, and 65536 becomes 255, 0, 0, 1, 0.
void StandardWriter::writeSize(std::size_t size) {
    if (size < kTwoByteSize) {
        writeByte(static_cast<std::uint8_t>(size));
    } else if (size <= 0xFFFF) {
        writeByte(kTwoByteSize);
        writeScalar(static_cast<std::uint16_t>(size));
    } else {
        writeByte(kFourByteSize);
        writeScalar(static_cast<std::uint32_t>(size));
    }
}

void StandardWriter::writeAlignment(int alignment) {
    // The outer remainder turns a full step into zero: with alignment 8, a buffer of 1 byte gets 7
    // more, and one of 8 bytes gets 0 instead of 8.
    const qsizetype padding = (alignment - bytes_.size() % alignment) % alignment;
    bytes_.append(padding, '\0');
}

template <typename T>
void StandardWriter::writeTypedList(std::uint8_t type, const std::vector<T>& values) {
    writeByte(type);
    writeSize(values.size());
    // Padding follows the size even for an empty list, and the reader skips it likewise. Two
    // 32-bit integers at the start of a buffer take 1 type, 1 size, 2 padding and 8 data bytes.
    writeAlignment(sizeof(T));
    bytes_.append(reinterpret_cast<const char*>(values.data()),
                  static_cast<qsizetype>(values.size() * sizeof(T)));
}

void StandardWriter::writeValue(const EncodableValue& value) {
    // The held type decides the encoding, not the magnitude: a 64-bit integer holding 5 is still
    // written as kInt64. An alternative without a branch would write no bytes, so a new one needs
    // a branch here and a case in readValueOfType.
    std::visit(
        [this](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                writeByte(kNull);
            } else if constexpr (std::is_same_v<T, bool>) {
                writeByte(v ? kTrue : kFalse);
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                writeByte(kInt32);
                writeScalar(v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                writeByte(kInt64);
                writeScalar(v);
            } else if constexpr (std::is_same_v<T, double>) {
                writeByte(kFloat64);
                writeAlignment(8);
                writeScalar(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                writeByte(kString);
                writeSize(v.size());
                bytes_.append(v.data(), static_cast<qsizetype>(v.size()));
            } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
                writeTypedList(kUint8List, v);
            } else if constexpr (std::is_same_v<T, std::vector<std::int32_t>>) {
                writeTypedList(kInt32List, v);
            } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
                writeTypedList(kInt64List, v);
            } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                writeTypedList(kFloat64List, v);
            } else if constexpr (std::is_same_v<T, std::vector<float>>) {
                writeTypedList(kFloat32List, v);
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                writeByte(kList);
                writeSize(v.size());
                for (const EncodableValue& item : v) {
                    writeValue(item);
                }
            } else if constexpr (std::is_same_v<T, EncodableMap>) {
                writeByte(kMap);
                writeSize(v.size());
                for (const auto& [key, item] : v) {
                    writeValue(key);
                    writeValue(item);
                }
            }
        },
        value.variant());
}

const char* StandardReader::take(std::size_t count) {
    // Comparing with the remaining bytes avoids adding count to position_, which could overflow.
    // The difference is not negative, because position_ never passes the end.
    if (count > static_cast<std::size_t>(bytes_.size() - position_)) {
        throw CodecError("message ends early");
    }
    const char* start = bytes_.data() + position_;
    position_ += static_cast<qsizetype>(count);
    return start;
}

std::uint8_t StandardReader::readByte() { return static_cast<std::uint8_t>(*take(1)); }

template <typename T>
T StandardReader::readScalar() {
    T value;
    // A scalar can start at any address, which memcpy permits and reading through a cast pointer
    // would not.
    std::memcpy(&value, take(sizeof(T)), sizeof(T));
    return value;
}

std::size_t StandardReader::readSize() {
    const std::uint8_t first = readByte();
    if (first < kTwoByteSize) {
        return first;
    }
    if (first == kTwoByteSize) {
        return readScalar<std::uint16_t>();
    }
    return readScalar<std::uint32_t>();
}

void StandardReader::readAlignment(int alignment) {
    const qsizetype padding = (alignment - position_ % alignment) % alignment;
    take(static_cast<std::size_t>(padding));
}

template <typename T>
std::vector<T> StandardReader::readTypedList() {
    const std::size_t count = readSize();
    readAlignment(sizeof(T));
    // Dividing keeps count * sizeof(T) from overflowing and refuses a false count before the
    // vector is allocated. With 10 bytes left, 10 / 8 allows one double, so a count of 2 throws.
    if (count > static_cast<std::size_t>(bytes_.size() - position_) / sizeof(T)) {
        throw CodecError("message ends early");
    }
    std::vector<T> values(count);
    // An empty vector's data() may be null, which memcpy must not be given.
    if (count > 0) {
        std::memcpy(values.data(), take(count * sizeof(T)), count * sizeof(T));
    }
    return values;
}

std::string StandardReader::readUtf8() {
    const std::size_t length = readSize();
    const char* start = take(length);
    // Stateless makes a sequence cut off at the end an error instead of input held for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works lazily, so the conversion to QString is what runs it and sets the error
    // state. The converted text is dropped; the original bytes are returned.
    [[maybe_unused]] const QString checked =
        decoder.decode(QByteArrayView(start, static_cast<qsizetype>(length)));
    if (decoder.hasError()) {
        throw CodecError("string is not valid UTF-8");
    }
    return std::string(start, length);
}

EncodableList StandardReader::readList() {
    const std::size_t count = readSize();
    // Every element takes at least one byte; a larger count cannot be genuine.
    if (count > static_cast<std::size_t>(bytes_.size() - position_)) {
        throw CodecError("message ends early");
    }
    EncodableList list;
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        list.push_back(readValue());
    }
    return list;
}

EncodableMap StandardReader::readMap() {
    const std::size_t count = readSize();
    // An entry needs at least one byte for its key and one for its value, so 5 remaining bytes
    // allow at most 2 entries.
    if (count > static_cast<std::size_t>(bytes_.size() - position_) / 2) {
        throw CodecError("message ends early");
    }
    EncodableMap map;
    map.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The key is read in its own statement because the order in which function arguments are
        // evaluated is not fixed.
        EncodableValue key = readValue();
        map.insertOrAssign(std::move(key), readValue());
    }
    return map;
}

EncodableValue StandardReader::readValueOfType(std::uint8_t type) {
    switch (type) {
    case kNull: return EncodableValue();
    case kTrue: return EncodableValue(true);
    case kFalse: return EncodableValue(false);
    case kInt32: return EncodableValue(readScalar<std::int32_t>());
    case kInt64: return EncodableValue(readScalar<std::int64_t>());
    case kFloat64: readAlignment(8); return EncodableValue(readScalar<double>());
    case kLargeInt:
    case kString: return EncodableValue(readUtf8());
    case kUint8List: return EncodableValue(readTypedList<std::uint8_t>());
    case kInt32List: return EncodableValue(readTypedList<std::int32_t>());
    case kInt64List: return EncodableValue(readTypedList<std::int64_t>());
    case kFloat64List: return EncodableValue(readTypedList<double>());
    case kFloat32List: return EncodableValue(readTypedList<float>());
    case kList: return EncodableValue(readList());
    case kMap: return EncodableValue(readMap());
    default: throw CodecError("unknown type " + std::to_string(type));
    }
}

EncodableValue StandardReader::readValue() {
    // The outermost value is level 1 and level 256 is the last accepted, so lists nested 255 deep
    // can still hold a scalar, but 256 deep cannot.
    if (depth_ >= kMaxDepth) {
        throw CodecError("message nested too deeply");
    }
    ++depth_;
    EncodableValue value = readValueOfType(readByte());
    --depth_;
    return value;
}

namespace standard_codec {

QByteArray encodeMessage(const EncodableValue& value) {
    StandardWriter writer;
    writer.writeValue(value);
    return writer.take();
}

EncodableValue decodeMessage(QByteArrayView message) {
    // Without this check readByte would throw on an empty message.
    if (message.isEmpty()) {
        return EncodableValue();
    }
    StandardReader reader(message);
    EncodableValue value = reader.readValue();
    if (!reader.atEnd()) {
        throw CodecError("message has trailing bytes");
    }
    return value;
}

} // namespace standard_codec

} // namespace engine
