#pragma once

#include "platform/uvk/download_handle.h"

namespace uvk {

// Runs every queued transfer of the handle on the calling thread and returns the unfinished
// entries; sets the handle's reason.
uvk_cursor* runDownload(uvk_download& download);

// Asks a running (or not yet started) download to end as soon as possible.
void stopDownload(uvk_download& download, int32_t code);

} // namespace uvk
