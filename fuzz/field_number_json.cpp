// Stored chat messages in their field-number JSON form.
#include "app/wemble/field_number_json.h"

#include "app/wemble/proto/message.pb.h"

#include <cstdint>
#include <string_view>

// Writes back whatever message the input gave, so reading and writing both run on every input; the
// written text is dropped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Wemble::Message message = wemble::fromJsonOrEmpty<Wemble::Message>(text);
    wemble::toJson(message);
    return 0;
}
