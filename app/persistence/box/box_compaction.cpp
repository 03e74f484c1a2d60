// Compaction of a box's data file: when it starts, and how the index follows the frames it
// moves.
#include "app/persistence/box/box.h"
#include "app/persistence/box/box_error.h"
#include "app/persistence/box/box_file.h"
#include "app/utils/logger.h"

#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace box {

namespace {

// A box is compacted once more than this many entries were replaced or deleted, and they are
// more than this share of the live ones.
constexpr std::size_t kCompactionMinimum = 60;
constexpr double kCompactionRatio = 0.15;

} // namespace

bool Box::needsCompaction() const {
    if (deletedEntries_ <= kCompactionMinimum) {
        return false;
    }
    return index_.empty() ||
           static_cast<double>(deletedEntries_) / static_cast<double>(index_.size()) > kCompactionRatio;
}

void Box::compactIfNeeded() {
    settleCompaction(false);
    if (compaction_ || !needsCompaction()) {
        return;
    }
    startCompaction(true);
}

void Box::compact() {
    ensureOpen();
    settleCompaction(true);
    startCompaction(false);
    const QString failure = settleCompaction(true);
    if (!failure.isEmpty()) {
        throw BoxError(failure);
    }
}

// The new file is written and flushed on a worker thread, as boxes are opened; writes go on to
// the old file meanwhile and are carried over to the new one before it replaces it. Values left
// in the file are read by their old offsets until the compaction is taken in.
void Box::startCompaction(bool logFailure) {
    std::vector<const Entry*> live;
    live.reserve(index_.size());
    for (const IndexEntry& slot : index_) {
        live.push_back(&slot.entry);
    }
    std::sort(live.begin(), live.end(), [](const Entry* a, const Entry* b) { return a->offset < b->offset; });
    std::vector<BoxFile::Frame> frames;
    frames.reserve(live.size());
    Compaction compaction;
    compaction.moves.reserve(live.size());
    for (const Entry* entry : live) {
        frames.push_back({entry->offset, entry->length});
        compaction.moves.emplace_back(entry->offset, compaction.compactedSize);
        compaction.compactedSize += entry->length;
    }
    compaction.snapshotEnd = file_->size();
    compaction.deletedEntries = std::exchange(deletedEntries_, 0);
    // The file outlives the work: closing waits for it.
    compaction.failure =
        QtConcurrent::run([file = file_.get(), frames = std::move(frames),
                           snapshotEnd = compaction.snapshotEnd, name = name_, logFailure]() -> QString {
            try {
                file->compact(frames, snapshotEnd);
                return {};
            } catch (const std::exception& error) {
                // Whatever stops it leaves the old file in use; nothing may reach the close that
                // waits for it, which can run in a destructor.
                const QString failure = QString::fromUtf8(error.what());
                if (logFailure) {
                    logger::log(QStringLiteral("Compacting the box \"%1\" failed: %2").arg(name, failure),
                                LogLevel::warning);
                }
                return failure;
            }
        });
    compaction_ = std::move(compaction);
}

// Takes in a finished compaction: frames that were live when it started moved to the new file's
// front, later ones by as much as the file shrank; a failed compaction gives back what it was to
// drop. Returns the failure. Without wait, a compaction still running is left to run.
QString Box::settleCompaction(bool wait) {
    if (!compaction_ || (!wait && !compaction_->failure.isFinished())) {
        return {};
    }
    const QString failure = compaction_->failure.result();
    if (failure.isEmpty()) {
        const auto& moves = compaction_->moves;
        for (IndexEntry& slot : index_) {
            qint64& offset = slot.entry.offset;
            if (offset >= compaction_->snapshotEnd) {
                offset += compaction_->compactedSize - compaction_->snapshotEnd;
                continue;
            }
            offset = std::lower_bound(moves.begin(), moves.end(), offset, [](const auto& move, qint64 old) {
                         return move.first < old;
                     })->second;
        }
        file_->compactionTakenIn();
    } else {
        deletedEntries_ += compaction_->deletedEntries;
    }
    compaction_.reset();
    return failure;
}

} // namespace box
