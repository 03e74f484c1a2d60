#pragma once

#include "app/global/wemble/store/wemble_store.h"
#include "tests/support/global_stores.h"

// Adds the chat store to the stores put back before every test.
namespace global_stores {

inline void resetWembleStore() { app::wembleStore().clearWembleStore(); }

namespace detail {
inline const bool wembleStoreAdded = (resets().push_back(resetWembleStore), true);
} // namespace detail

} // namespace global_stores
