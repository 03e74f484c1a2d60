/*
 * Keeps a yes-or-no fact as the presence of an empty file in a folder, so that it outlasts the
 * process.
 */
#include "app/persistence/first_sync_note.h"

#include "app/utils/atomic_file.h"
#include "app/utils/logger.h"

#include <QFile>

namespace first_sync_note {

namespace {

QString pathIn(const QString& folder) { return folder + "/first-sync.pending"; }

} // namespace

bool exists(const QString& folder) { return QFile::exists(pathIn(folder)); }

void write(const QString& folder) {
    if (exists(folder)) {
        return;
    }
    if (!atomic_file::write(pathIn(folder), {})) {
        logger::log(QStringLiteral("Cannot note that the chat cache needs a full sync in ") + folder,
                    LogLevel::warning);
    }
}

// When there is no note, QFile::remove returns false; the result is ignored, so calling this twice
// does no harm.
void remove(const QString& folder) { QFile::remove(pathIn(folder)); }

} // namespace first_sync_note
