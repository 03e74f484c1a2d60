#pragma once

#include "platform/engine/encodable_value.h"
#include "platform/engine/engine_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>
#include <string>

namespace engine {

struct ZORVAN_ENGINE_EXPORT MethodCall {
    std::string method;
    EncodableValue arguments;
};

struct ZORVAN_ENGINE_EXPORT MethodError {
    std::string code;
    std::optional<std::string> message;
    EncodableValue details;

    friend bool operator==(const MethodError&, const MethodError&) = default;
};

// What the caller of a method learns: a value, an error, that no handler took the call
// (an empty reply), or that the receiver dropped the call without ever answering it.
class ZORVAN_ENGINE_EXPORT MethodResponse {
public:
    enum class Kind { success, error, notImplemented, abandoned };

    static MethodResponse success(EncodableValue value);
    static MethodResponse failure(MethodError error);
    static MethodResponse notImplemented();
    static MethodResponse abandoned();

    Kind kind() const { return kind_; }
    bool isSuccess() const { return kind_ == Kind::success; }
    // The value of a success; null otherwise.
    const EncodableValue& value() const { return value_; }
    // The error of a failure; empty otherwise.
    const MethodError& error() const { return error_; }

private:
    Kind kind_ = Kind::notImplemented;
    EncodableValue value_;
    MethodError error_;
};

// The toolkit's standard method codec: a call is the method name (a string value) followed by
// the arguments; a success envelope is the byte 0 and the value; an error envelope is the
// byte 1, the code, the message (string or null) and the details. Decoding throws CodecError.
namespace method_codec {

ZORVAN_ENGINE_EXPORT QByteArray encodeMethodCall(const MethodCall& call);
ZORVAN_ENGINE_EXPORT MethodCall decodeMethodCall(QByteArrayView message);

ZORVAN_ENGINE_EXPORT QByteArray encodeSuccessEnvelope(const EncodableValue& value);
ZORVAN_ENGINE_EXPORT QByteArray encodeErrorEnvelope(const MethodError& error);

// An empty envelope means not implemented.
ZORVAN_ENGINE_EXPORT MethodResponse decodeEnvelope(QByteArrayView envelope);

} // namespace method_codec

} // namespace engine
