/*
 * Translates method calls and their answers to and from bytes, using the standard value encoding
 * for all parts except the leading envelope byte. Decoding checks the shape as well as the values:
 * method names and error codes must be strings, and bytes left over after the last value make the
 * message invalid. MethodResponse objects come from factories that fill only the part belonging to
 * their kind.
 */
#include "platform/engine/method_codec.h"

#include "platform/engine/standard_codec.h"

namespace engine {

namespace {

constexpr std::uint8_t kSuccessEnvelope = 0;
constexpr std::uint8_t kErrorEnvelope = 1;

MethodError readError(StandardReader& reader) {
    MethodError error;
    const EncodableValue code = reader.readValue();
    const EncodableValue message = reader.readValue();
    error.details = reader.readValue();
    const auto* codeText = code.getIf<std::string>();
    const auto* messageText = message.getIf<std::string>();
    if (codeText == nullptr || (messageText == nullptr && !message.isNull())) {
        throw CodecError("invalid error envelope");
    }
    error.code = *codeText;
    // A null message leaves error.message unset, whereas an empty string sets it, so the two stay
    // distinct after a round trip.
    if (messageText != nullptr) {
        error.message = *messageText;
    }
    return error;
}

} // namespace

MethodResponse MethodResponse::success(EncodableValue value) {
    MethodResponse response;
    response.kind_ = Kind::success;
    response.value_ = std::move(value);
    return response;
}

MethodResponse MethodResponse::failure(MethodError error) {
    MethodResponse response;
    response.kind_ = Kind::error;
    response.error_ = std::move(error);
    return response;
}

// A default-constructed response already has this kind.
MethodResponse MethodResponse::notImplemented() { return MethodResponse(); }

MethodResponse MethodResponse::abandoned() {
    MethodResponse response;
    response.kind_ = Kind::abandoned;
    return response;
}

namespace method_codec {

QByteArray encodeMethodCall(const MethodCall& call) {
    StandardWriter writer;
    // For the method "hi" with null arguments the bytes are 7, 2, 'h', 'i', 0: string type,
    // length, text, null type.
    writer.writeValue(EncodableValue(call.method));
    writer.writeValue(call.arguments);
    return writer.take();
}

MethodCall decodeMethodCall(QByteArrayView message) {
    StandardReader reader(message);
    const EncodableValue name = reader.readValue();
    EncodableValue arguments = reader.readValue();
    const auto* method = name.getIf<std::string>();
    if (method == nullptr || !reader.atEnd()) {
        throw CodecError("invalid method call");
    }
    return MethodCall{*method, std::move(arguments)};
}

QByteArray encodeSuccessEnvelope(const EncodableValue& value) {
    StandardWriter writer;
    writer.writeByte(kSuccessEnvelope);
    writer.writeValue(value);
    return writer.take();
}

QByteArray encodeErrorEnvelope(const MethodError& error) {
    StandardWriter writer;
    writer.writeByte(kErrorEnvelope);
    writer.writeValue(EncodableValue(error.code));
    // A missing message is written as null rather than left out, because readError expects three
    // values in a fixed order.
    writer.writeValue(error.message ? EncodableValue(*error.message) : EncodableValue());
    writer.writeValue(error.details);
    return writer.take();
}

MethodResponse decodeEnvelope(QByteArrayView envelope) {
    if (envelope.isEmpty()) {
        return MethodResponse::notImplemented();
    }
    // The reader gets the whole envelope, not just the part after the kind byte, because alignment
    // counts from the start. In a success holding a double, the type is at offset 1 and the number
    // at offset 8, after six padding bytes.
    StandardReader reader(envelope);
    const std::uint8_t kind = reader.readByte();
    MethodResponse response;
    if (kind == kSuccessEnvelope) {
        response = MethodResponse::success(reader.readValue());
    } else if (kind == kErrorEnvelope) {
        response = MethodResponse::failure(readError(reader));
    } else {
        throw CodecError("invalid envelope");
    }
    if (!reader.atEnd()) {
        throw CodecError("envelope has trailing bytes");
    }
    return response;
}

} // namespace method_codec

} // namespace engine
