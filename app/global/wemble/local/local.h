#pragma once

#include <QCoroTask>
#include <QString>

class WembleStore;

// Fills the chat store from the per-user cache of a user who was synced on this machine.
namespace wemble_local {

// Active channels with their members, then their newest messages; active contacts (all counted
// offline); every cached friend request. Completes when every step has ended; fails with the
// first error.
QCoro::Task<> onStartUpInLocal(WembleStore& store, QString userId);

} // namespace wemble_local
