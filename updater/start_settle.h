#pragma once

#include <string>

// The settle a start of the launcher asks for before it loads anything of the install
// (start_gate.h): by the installed updater (`updater --settle`), and by the launcher's entry itself
// when that updater cannot. It needs the C and C++ libraries alone, which the entry links in.
namespace start_settle {

// Settles the run that the journal at journalPath records, when there is one, and notes what
// became of it beside the journal for the launcher's log (settled_record.h). 1 when it is left for
// later (an updater holds it, or it can be neither finished nor undone), else 0.
int settle(const std::string& launcherPath, const std::string& journalPath);

// The same for the launcher's entry, with the updater's log beside the journal: what that updater
// would write there, the entry writes. Never throws.
int inEntry(const char* launcherPath, const char* journalPath) noexcept;

} // namespace start_settle
