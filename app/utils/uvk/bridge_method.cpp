/*
 * Gives checked access to a call's arguments by position. The readers share one bounds check and
 * then test the JSON type; both failures throw BridgeArgumentError with the same wording, so a
 * missing argument reads like one of the wrong type.
 */
#include "app/utils/uvk/bridge_method.h"

#include <string>

namespace uvk {

namespace {

const Json& at(const Json& arguments, size_t index, const char* expected) {
    if (!arguments.is_array() || index >= arguments.size()) {
        throw BridgeArgumentError(index, expected);
    }
    return arguments[index];
}

} // namespace

BridgeArgumentError::BridgeArgumentError(size_t index, const char* expected)
    : std::invalid_argument("argument " + std::to_string(index) + " is not " + expected) {}

QString textArgument(const Json& arguments, size_t index) {
    const Json& value = at(arguments, index, "a text");
    if (!value.is_string()) {
        throw BridgeArgumentError(index, "a text");
    }
    return QString::fromStdString(value.get<std::string>());
}

int64_t integerArgument(const Json& arguments, size_t index) {
    const Json& value = at(arguments, index, "an integer");
    // The JSON type decides, not the value: 3 passes, 3.0 does not.
    if (!value.is_number_integer()) {
        throw BridgeArgumentError(index, "an integer");
    }
    return value.get<int64_t>();
}

// Returns a reference into `arguments`, which must outlive the use of the list.
const Json& listArgument(const Json& arguments, size_t index) {
    const Json& value = at(arguments, index, "a list");
    if (!value.is_array()) {
        throw BridgeArgumentError(index, "a list");
    }
    return value;
}

} // namespace uvk
