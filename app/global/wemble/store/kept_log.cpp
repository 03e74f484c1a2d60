/*
 * Condenses a run of failed message writes into a few log lines through one state shared by the
 * whole process. The first startBatch raises a flag that mutes the later ones, and endBatch lowers
 * it and clears the count. Without endBatch the next batch would start unannounced and the log's
 * backlog would stay held.
 */
#include "app/global/wemble/store/kept_log.h"

#include "app/utils/logger.h"

namespace kept_log {

namespace {

struct Batch {
    bool told = false;
    std::size_t beyondBound = 0;
};

Batch& batch() {
    static Batch state;
    return state;
}

} // namespace

void startBatch(const QString& reason, std::size_t keptCount, std::size_t keptBytes) {
    Batch& state = batch();
    if (state.told) {
        return;
    }
    state.told = true;
    // The room that comes back goes to the messages before the lines the log could not write.
    logger::holdBacklog(true);
    // The limits from message_writes, 5000 messages and 1 << 20 bytes, read here as 5000 and 1024
    // KiB.
    logger::log("cannot store chat messages: " + logger::outside(reason) +
                    QStringLiteral("; they are kept (up to %1 of them, %2 KiB, in memory, the rest fetched "
                                   "again from the chat service) and written once they can be")
                        .arg(keptCount)
                        .arg(keptBytes / 1024),
                LogLevel::error);
}

void beyondBound() { ++batch().beyondBound; }

std::size_t beyondBoundCount() { return batch().beyondBound; }

void stored(std::size_t written, std::size_t waiting) {
    // A try that wrote nothing stays silent, or a full disk would add a line at every retry, 200
    // ms apart.
    if (written > 0) {
        logger::log(QStringLiteral("%1 chat messages that could not be written before are stored; %2 wait")
                        .arg(written)
                        .arg(waiting));
    }
}

void endBatch(bool tellBeyondBound) {
    Batch& state = batch();
    if (tellBeyondBound && state.beyondBound > 0) {
        logger::log(QStringLiteral("%1 chat messages that were not kept in memory are fetched again")
                        .arg(state.beyondBound));
    }
    // forget() gets here even when no batch began; these resets then change nothing.
    state.told = false;
    state.beyondBound = 0;
    logger::holdBacklog(false);
}

} // namespace kept_log
