#pragma once

#include "platform/engine/encodable_value.h"
#include "platform/engine/engine_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <stdexcept>

namespace engine {

// Raised when bytes are not a well-formed message of the standard encoding.
class ZORVAN_ENGINE_EXPORT CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Appends values in the standard binary encoding: one type byte, then the payload in
// little-endian order; sizes take 1, 3 or 5 bytes; typed lists and doubles are aligned to
// their element size relative to the start of the whole buffer.
class ZORVAN_ENGINE_EXPORT StandardWriter {
public:
    void writeValue(const EncodableValue& value);
    void writeByte(std::uint8_t byte) { bytes_.append(static_cast<char>(byte)); }
    QByteArray take() { return std::move(bytes_); }

private:
    void writeSize(std::size_t size);
    void writeAlignment(int alignment);
    template <typename T>
    void writeScalar(T value);
    template <typename T>
    void writeTypedList(std::uint8_t type, const std::vector<T>& values);

    QByteArray bytes_;
};

// Reads values of the standard binary encoding; throws CodecError on malformed input.
class ZORVAN_ENGINE_EXPORT StandardReader {
public:
    explicit StandardReader(QByteArrayView bytes) : bytes_(bytes) {}

    EncodableValue readValue();
    std::uint8_t readByte();
    bool atEnd() const { return position_ == bytes_.size(); }

private:
    EncodableValue readValueOfType(std::uint8_t type);
    std::size_t readSize();
    void readAlignment(int alignment);
    const char* take(std::size_t count);
    template <typename T>
    T readScalar();
    template <typename T>
    std::vector<T> readTypedList();
    std::string readUtf8();
    EncodableList readList();
    EncodableMap readMap();

    QByteArrayView bytes_;
    qsizetype position_ = 0;
    int depth_ = 0;
};

// The toolkit's standard message codec. A null value encodes as the single byte 0; an empty
// message decodes as null.
namespace standard_codec {

ZORVAN_ENGINE_EXPORT QByteArray encodeMessage(const EncodableValue& value);
ZORVAN_ENGINE_EXPORT EncodableValue decodeMessage(QByteArrayView message);

} // namespace standard_codec

} // namespace engine
