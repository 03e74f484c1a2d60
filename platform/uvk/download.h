#pragma once

#include "platform/uvk/download_handle.h"

namespace uvk {

// A new handle, kept for the rest of the process: the interface has no call that frees one, and
// a worker may still use it after its caller has gone.
uvk_download* newDownload();

// Runs every queued transfer of the handle on the calling thread and returns the unfinished
// entries; sets the handle's reason.
uvk_cursor* runDownload(uvk_download& download);

// Asks a running (or not yet started) download to end as soon as possible.
void stopDownload(uvk_download& download, int32_t code);

} // namespace uvk
