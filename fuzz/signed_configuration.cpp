// The signed configuration as the signature library checks it.
#include "platform/wardle/wardle.h"

#include <climits>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size <= INT32_MAX) {
        wardle_verify(data, static_cast<int32_t>(size));
    }
    return 0;
}
