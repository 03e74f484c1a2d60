// The standard codec's decoder, and the encoder on whatever it accepts.
#include "platform/engine/standard_codec.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const engine::EncodableValue value = engine::standard_codec::decodeMessage(
            QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
        engine::standard_codec::encodeMessage(value);
    } catch (const engine::CodecError&) {
    }
    return 0;
}
