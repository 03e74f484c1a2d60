#pragma once

#include "app/utils/update/update_environment.h"

#include <qcoro/qcorotask.h>

// Before the launcher plans an update: an updater run that was stopped part-way (a crash, a
// kill, a lost machine) is finished or undone from its journal beside the update script, and
// log.txt says what became of it, or why the last updater run undid its update.
namespace interrupted_update {

enum class Settled {
    // No run was stopped part-way (or the last run undid itself and said why).
    clear,
    // A run stopped part-way was finished or undone now.
    interrupted,
    // The launcher's files must be left alone: an updater is at work on them, or a run that
    // could be neither finished nor undone keeps staged entries there for a later start.
    leftAlone,
};

// Blocks on the disk (renames, flushes): never on the UI thread.
Settled settle(const UpdateEnvironment& environment);

// settle on a worker thread; the caller's thread goes on with its events meanwhile.
QCoro::Task<Settled> settleOffThread(UpdateEnvironment environment);

} // namespace interrupted_update
