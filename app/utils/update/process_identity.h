#pragma once

#include <QString>
#include <optional>

// A process as the system knows it in this boot: its id, which a later process may take once it
// has ended, with the time it started, which tells the two apart.
struct ProcessIdentity {
    qint64 pid = 0;
    qint64 startTicks = 0; // since the boot, as the system counts them
    QString boot;          // the boot's id

    // The process's identity while it runs (or has ended and not yet been waited for).
    static std::optional<ProcessIdentity> of(qint64 pid);
    // Whether that very process still runs: the same boot, the same start, and not ended.
    bool isRunning() const;
};
