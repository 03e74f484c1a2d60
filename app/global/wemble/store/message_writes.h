#pragma once

#include "app/wemble/proto/message.pb.h"

#include <QCoroTask>

// Chat messages the service has accepted go into their channel's box. One that cannot be
// written now (a full disk, a database that is not open) is kept and written again, oldest
// first, until it can be, so the history holds every accepted message once.
namespace message_writes {

enum class Outcome {
    stored, // written now
    known,  // stored before under its id
    kept,   // kept for a later try
};

QCoro::Task<Outcome> store(Wemble::Message message);

// Drops what is kept: it belongs to the user whose session has ended.
void forget();

} // namespace message_writes
