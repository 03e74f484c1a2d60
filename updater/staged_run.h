#pragma once

#include "platform/common/tree_rule.h"
#include "updater/journal/install_folder.h"
#include "updater/journal/install_journal.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace updater {

// How the steps of a run failed so far.
struct StepFailures {
    int count = 0;
    // The last failure was the system refusing the user (EACCES, EPERM): raised rights may mend it,
    // as they cannot mend a full disk or a broken release.
    int refused = 0;
};

// The steps of an update script, staged as one run of the install folder and recorded in the
// run's journal (install_journal.h) before each acts. Folders are made at once; new files and
// links are written under staged names beside their places; removals are only noted. Nothing
// the launcher uses changes until the run is put in place (install_run.h), so a run that stops
// part-way leaves the install as it was. Each step returns false (logs why, and notes it in the
// journal) when it cannot be carried out; later steps see the tree as the earlier ones leave it.
class StagedRun {
public:
    // journal: the run's journal, open for appending; both must outlive the run. afterStep, when
    // set, is called after each step is noted.
    StagedRun(const InstallFolder& folder, int journal, std::function<void()> afterStep = {});

    // Also notes each failure in the cells, which may be shared with another process.
    void shareFailures(StepFailures* cells) { failureCells_ = cells; }

    // Stages a copy of the source, with its mode masked to 0755, for the destination; the
    // source must be a regular file and the destination's folder must exist.
    bool copyFile(const std::string& source, const std::string& destination);

    // Notes a file or link (never what a link points to) as going; folders are refused. An entry
    // that is not there, nor its folder, counts as removed.
    bool deleteFile(const std::string& path);

    // Creates the folder and its missing parents. A folder that is there counts as made: the
    // elevated run repeats the whole script.
    bool createDirectory(const std::string& path);

    // Sets the mode, masked to 0755, of a file or folder that is not a link (of the staged copy
    // when the run has one for the path).
    bool changeMode(const std::string& path, long long mode);

    // Stages the link folder/name pointing at target, when the install folder may hold it by the
    // rule the update planner applies (tree_rule). A link there already with the same target
    // counts as made.
    bool createSymbol(const std::string& folder, const std::string& target, const std::string& name);

private:
    using Components = InstallFolder::Components;

    // Notes the step in the journal; its number, or 0 when it cannot be noted. The number is
    // one whose staged and kept names are not in use in the entry's folder, so that the run
    // never takes an entry that lies there.
    unsigned record(install_journal::Kind kind, const Components& components);
    // Appends the lines to the journal; false with errno set when they cannot be, or would take it
    // past what a run may write while it stages (install_journal::kMaxStagingBytes).
    bool note(const std::string& lines, bool flush);
    unsigned freeNumber(const Components& components) const;
    bool fail(const std::string& operation, const std::string& path, const std::string& reason,
              bool refused = false);
    // The step's record could not be noted: the journal is full or cannot be written.
    bool failForJournal(const std::string& operation, const std::string& path);
    static std::string journalFullReason();
    // A new entry may not take a name of the form the run stages and keeps entries under.
    bool failForRunName(const std::string& operation, const std::string& path);
    bool failWithErrno(const std::string& operation, const std::string& path);
    // The entry's folder, opened through real folders; nothing (the failure logged and noted)
    // when it cannot be, or, when folderMissing is given, when a folder on the way is not there,
    // which is then set instead.
    std::optional<InstallFolder::Entry> entryAt(const char* operation, const std::string& path,
                                                const Components& components, bool* folderMissing = nullptr);
    // Takes a file or link that the run removes out of the way of the folder at components (in
    // the open folder parent) at once; false with errno set when it cannot.
    bool clearWay(int parent, const Components& components);
    // The entry as the run leaves it so far: what it stages, else the disk.
    tree_rule::Entry lookup(const Components& components) const;

    const InstallFolder& folder_;
    int journal_;
    std::function<void()> afterStep_;
    unsigned next_ = 1;
    std::map<std::string, tree_rule::Entry> planned_; // by path below the folder
    std::map<std::string, unsigned> staged_;          // the record of each path's staged entry
    std::map<std::string, unsigned> removed_;         // the record of each path's removal
    StepFailures failures_;
    StepFailures* failureCells_ = nullptr;
    bool journalFull_ = false; // said once; no record goes in after it but the closing one
    bool closed_ = false;      // the failed record that closes a full journal is noted
};

} // namespace updater
