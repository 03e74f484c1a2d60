/*
 * Turns the loosely typed argument map of a control call into checked C++ values. Every reader
 * goes through require(), which finds the entry, and then tests the kind of the value itself. A
 * failure leaves as an ArgumentError naming the key or the rule broken, so a caller never receives
 * a half-filled ViewInfo.
 */
#include "panelweb_plugin/control_arguments.h"

#include <cmath>
#include <limits>

namespace panelweb {

namespace {

// Checks for a map before searching it, so wrong arguments and a missing key give different
// messages. The result is a reference to the entry found, so the arguments must outlive its use.
const engine::EncodableValue& require(const engine::EncodableValue& arguments, const char* key) {
    if (!arguments.holds<engine::EncodableMap>()) {
        throw ArgumentError("the arguments must be a map");
    }
    const engine::EncodableValue* value = engine::findInMap(arguments, key);
    if (value == nullptr) {
        throw ArgumentError(std::string("\"") + key + "\" is missing");
    }
    return *value;
}

std::int64_t readInteger(const engine::EncodableValue& arguments, const char* key) {
    const std::optional<std::int64_t> value = require(arguments, key).integerValue();
    if (!value) {
        throw ArgumentError(std::string("\"") + key + "\" must be an integer");
    }
    return *value;
}

} // namespace

std::int64_t readId(const engine::EncodableValue& arguments) { return readInteger(arguments, "id"); }

int readInt32(const engine::EncodableValue& arguments, const char* key) {
    const std::int64_t value = readInteger(arguments, key);
    // Compared while still 64 bits wide: 2147483648 is refused here, where the cast alone would
    // turn it into another number.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        throw ArgumentError(std::string("\"") + key + "\" is out of range");
    }
    return static_cast<int>(value);
}

bool readBool(const engine::EncodableValue& arguments, const char* key) {
    const bool* value = require(arguments, key).getIf<bool>();
    if (value == nullptr) {
        throw ArgumentError(std::string("\"") + key + "\" must be a bool");
    }
    return *value;
}

std::string readString(const engine::EncodableValue& arguments, const char* key) {
    const std::string* value = require(arguments, key).getIf<std::string>();
    if (value == nullptr) {
        throw ArgumentError(std::string("\"") + key + "\" must be text");
    }
    return *value;
}

ViewInfo readViewInfo(const engine::EncodableValue& arguments) {
    ViewInfo info;
    info.height = readInt32(arguments, "height");
    info.width = readInt32(arguments, "width");
    info.top = readInt32(arguments, "top");
    info.left = readInt32(arguments, "left");
    info.url = QString::fromStdString(readString(arguments, "url"));
    const engine::EncodableValue& dpr = require(arguments, "dpr");
    const double* ratio = dpr.getIf<double>();
    // The finite test is needed besides the sign test, because NaN <= 0 is false and would pass.
    if (ratio == nullptr || !std::isfinite(*ratio) || *ratio <= 0) {
        throw ArgumentError("\"dpr\" must be a positive number");
    }
    // Zero is accepted for either side, and top and left may be negative.
    if (info.width < 0 || info.height < 0) {
        throw ArgumentError("the size must not be negative");
    }
    info.dpr = static_cast<float>(*ratio);
    return info;
}

} // namespace panelweb
