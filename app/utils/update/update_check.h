#pragma once

#include "app/utils/update/update_environment.h"
#include "app/utils/update/update_files_manager.h"

#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace update_check {

// Plans the trees against the manifest, calling fileHashed once per hashed file on this
// thread. Yields the plan when an update is needed, null otherwise; null too at the start right
// after a hand-over to the updater, whatever the manifest now says (see hand_over_note).
QCoro::Task<std::shared_ptr<UpdateFilesManager>>
planUpdate(GetDesktopVersionReply manifest, UpdateEnvironment environment, std::function<void()> fileHashed);

} // namespace update_check
