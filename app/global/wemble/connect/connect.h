#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

class WembleStore;

// Brings the chat cache and the store in line with the service after each (re)connect.
namespace wemble_connect {

// After every connect: contacts by checksum, presence, changed friend requests, blocked list.
// Completes when every step has ended; fails with the first error.
QCoro::Task<> onStartUpToServer(WembleStore& store, QString userId);

// The first sync of a user on this machine: channels, contacts and friend requests in full.
QCoro::Task<> onEverBeginToServer(WembleStore& store);

// The checksum of a contact list: the MD5 of the sorted ids joined, one byte per UTF-16 unit.
QString contactsChecksum(QStringList userIds);

} // namespace wemble_connect
