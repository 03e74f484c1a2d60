#pragma once

#include "app/utils/update/update_environment.h"
#include "app/utils/update/update_files_manager.h"

#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace update_check {

// Plans the trees against the manifest, calling fileHashed once per hashed file on this
// thread. Yields the plan when an update is needed, null otherwise. After a hand-over to the
// updater (see hand_over_note): null while that updater still runs, and at the start right after
// its run, whatever the manifest now says; a release that did not land is held back for a day
// (the plan, when other trees change, holds its hand-over).
QCoro::Task<std::shared_ptr<UpdateFilesManager>>
planUpdate(GetDesktopVersionReply manifest, UpdateEnvironment environment, std::function<void()> fileHashed);

} // namespace update_check
