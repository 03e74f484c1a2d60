#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Nonzero when `data` (a signed JSON document of `size` bytes) carries a valid signature by the
// key this library was built with.
__attribute__((visibility("default"))) int32_t wardle_verify(const uint8_t* data, int32_t size);

#ifdef __cplusplus
}
#endif
