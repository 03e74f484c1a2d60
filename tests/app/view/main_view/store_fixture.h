#pragma once

#include "app/view/main_view/store/main_page_store.h"
#include "devserver/gateway/scenario.h"
#include "tests/app/kestrane/gateway_fixture.h"
#include "tests/support/global_stores.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace store_test {

// A program the fake starter "started": the test ends it.
struct FakeProgram {
    std::function<void()> onEnded;
    void end() const {
        if (onEnded) {
            onEnded();
        }
    }
};

// A store over the development gateway's scenario, signed in as its development user, with
// stand-ins for the programs, the chat presence, the converter and the uploader.
class StoreTest : public gateway_test::GatewayTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces one method's answer; `json` is a scenario entry ({"reply": ...} or {"status": ...}).
    void respond(const std::string& method, const std::string& json);
    // The requests the gateway received for a method, decoded.
    template <class Args>
    std::vector<Args> requests(const std::string& method) const;
    QStringList methodsCalled() const;

    std::unique_ptr<MainPageStore> store;
    std::shared_ptr<User> user;
    std::vector<StudioStart> studioStarts;
    std::vector<LauncherStart> launcherStarts;
    std::vector<std::shared_ptr<FakeProgram>> programs;
    // What the next start of a program yields: a program (true) or none (false).
    bool startYieldsProgram = true;
    Wemble::UserStateType ownPresence = Wemble::UserStateTypeAway;
    std::function<QCoro::Task<Wemble::UserStateType>(QString)> otherPresence;
    QStringList uploadedTo;
    QStringList removed; // converted files handed back for removal
    QList<double> progress;
};

template <class Args>
std::vector<Args> StoreTest::requests(const std::string& method) const {
    std::vector<Args> found;
    for (const auto& call : server->calls()) {
        if (call.method == "/Gateway/" + method) {
            Args args;
            args.ParseFromString(call.request);
            found.push_back(args);
        }
    }
    return found;
}

} // namespace store_test
