#pragma once

#include "panelweb_plugin/view_info.h"
#include "platform/engine/encodable_value.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace panelweb {

// A control call whose arguments lack a key or carry a value of another kind.
class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Readers of the control calls' argument maps; each throws ArgumentError. Integers are taken
// in whichever width the encoding chose for them.
std::int64_t readId(const engine::EncodableValue& arguments);
int readInt32(const engine::EncodableValue& arguments, const char* key);
bool readBool(const engine::EncodableValue& arguments, const char* key);
std::string readString(const engine::EncodableValue& arguments, const char* key);
// "height", "width", "top", "left", "url" and "dpr" (a positive number).
ViewInfo readViewInfo(const engine::EncodableValue& arguments);

} // namespace panelweb
