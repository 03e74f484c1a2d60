#pragma once

// The entry of libuvk_transfers.so, the part of the development-kit library that moves files
// with curl. The library loads it when a download first starts, so that processes linking the
// library do not start with curl and the TLS, LDAP and SSH libraries curl brings.

#include "platform/uvk/download_handle.h"

#include <cstdint>

#define UVK_TRANSFERS_MODULE "libuvk_transfers.so"

extern "C" {
// Runs every queued transfer of the download on the calling thread, settling each entry; the
// reason of the first entry that failed, or UVK_REASON_ALL_FINISHED when none did.
__attribute__((visibility("default"))) int32_t uvk_transfers_run(uvk_download* download);
}
