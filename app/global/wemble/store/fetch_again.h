#pragma once

#include <QCoroTask>

// Fetches from the chat service what the note of unstored messages says the signed-in user's
// cache misses (FetchUpdatedMessages, a page at a time), stores it, and drops each channel from
// the note once all of it is stored. Nothing is done while messages are kept in memory: they are
// written first.
namespace fetch_again {

QCoro::Task<> fetchMissing();

} // namespace fetch_again
