#pragma once

#include "app/global/store/global_store.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

// The process-wide stores outlive every test of an executable. In an executable whose shared
// fixture includes this header, each store it knows is put back as a fresh process has it
// before every test, so no test sees what an earlier one left, whatever the order.
namespace global_stores {

// The resets of the stores this executable links; headers of further stores add theirs.
inline std::vector<std::function<void()>>& resets() {
    static std::vector<std::function<void()>> all;
    return all;
}

inline void resetAll() {
    for (const auto& reset : resets()) {
        reset();
    }
}

inline void resetGlobalStore() {
    GlobalStore& global = app::globalStore();
    global.current.set(Current::loading);
    global.currentUser.set(std::make_shared<User>());
    global.accessToken.set(std::nullopt);
    global.updateFilesManager.set(nullptr);
}

namespace detail {

class ResetBeforeEachTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { resetAll(); }
};

// Both run before main, once per executable however many sources include the header.
inline const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetBeforeEachTest);
    return true;
}();
inline const bool globalStoreAdded = (resets().push_back(resetGlobalStore), true);

} // namespace detail

} // namespace global_stores
