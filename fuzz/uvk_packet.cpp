// Packets from the game player's pipe, as the development-kit binding accepts them.
#include "app/uvk_zorvan/packet.h"

#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        return 0;
    }
    if (const auto call = bindings::acceptCall(data, static_cast<std::uint32_t>(size))) {
        Packet::payloadOf(call->arguments);
    }
    return 0;
}
