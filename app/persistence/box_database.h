#pragma once

#include "app/persistence/box/box.h"
#include "app/persistence/box/box_error.h"
#include "app/persistence/box/box_store.h"
#include "app/persistence/lost_messages.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

// The application's two databases of boxes: the shared one in the application-support folder
// ("user", "cached-image") and the per-user chat cache in "vesprin_<user id>" beside it.
// Main thread only.
namespace box_database {

// The process-wide store: registered record types and open boxes.
box::BoxStore& store();

// Registers the shared record types and starts opening "user" and "cached-image" in the
// application-support folder (see sharedDatabaseOpened). A box that fails to open is not reported to the
// caller but to the error handler of detached work; using it later fails with box::BoxNotFoundError. A box
// whose file cannot be decoded is logged, its file kept beside it as "<name>.box.unreadable", and opened
// empty. Boxes are read and replayed on worker threads and handed back to the main thread.
QCoro::Task<> initSharedDatabase();

// Completes once the shared boxes have been tried (opened or failed), at once after that. Throws
// box::BoxError when the application object goes away before that.
QCoro::Task<> sharedDatabaseOpened();

// Ids that become parts of file and folder names must be 1 to 128 ASCII letters, digits, ".",
// "-" or "_", not starting with ".".

// Why the per-user database could not be opened, in words for the user ("the disk is full"),
// and what failed: what() is the cause, ": " and the failure's own text.
class OpenError : public box::BoxError {
public:
    OpenError(const QString& cause, const QString& failure);
    const QString& cause() const { return cause_; }

private:
    QString cause_;
};

// The folder of the user's own database, "vesprin_<user id>" in the application-support folder.
QString individualFolder(const QString& userId);

using LostMessages = lost_messages::Handler;

// Opens the five per-user boxes in the user's own folder (created user-only), registering the
// per-user record types the first time. The database of another user that is still open is
// closed first. Throws std::invalid_argument for a user id that is unsafe as a folder name,
// OpenError when the folder or a box cannot be opened.
// A message box that cannot be read is set aside and starts empty; one whose end is damaged or
// cut off keeps the records before it. lostMessages hears of either before anything is lost on
// disk: the channel's messages from its start, or those after the last whole record's time.
QCoro::Task<> initializeIndividualDatabase(QString userId, LostMessages lostMessages = {});

// The name of the channel's message box. Box files are named in lower case, so the box of an id
// with capitals is "message_", the id in lower case, "." and the places of its capitals (one
// hexadecimal digit per four characters, the first character in the lowest bit); an id without
// capitals keeps "message-" and the id. Ids that differ only in case never share a box.
QString messageBoxName(const QString& channelId);

// The message box of the channel, to write into: opened, and created when missing, on first use.
// At most 64 message boxes are open at once: the least recently used one closes, and opens again
// when next asked for. Throws std::invalid_argument for a channel id that is
// unsafe as a file name, box::BoxNotFoundError while the per-user database is not open.
QCoro::Task<std::shared_ptr<box::Box>> getMessageBox(QString channelId);

// Reads the message box of the channel with `read`, creating nothing: yields false, without
// calling read, when the box has no file. An open box is read at once. A box this call opens is
// read on the worker thread that opened it (read must not throw, and may run on either thread),
// then closed again once no read or writer needs it, unless keepOpen (a channel in use, whose
// box may stay open as getMessageBox's do). Throws as getMessageBox.
QCoro::Task<bool> readMessageBox(QString channelId, std::function<void(const box::Box&)> read, bool keepOpen);

// Whether the per-user database needs the first full sync whatever the user's marker says: not
// open, or one of its five boxes was missing or set aside as unreadable when it opened (the data
// folder lost, a damaged box), now or at an earlier start whose sync did not end.
bool needsFirstSync();
// The first full sync has filled the per-user database.
void firstSyncDone();

// Closes the per-user boxes and every open message box.
void closeIndividualDatabase();

} // namespace box_database
