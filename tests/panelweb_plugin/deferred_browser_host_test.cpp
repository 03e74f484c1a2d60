/*
 * Checks that DeferredBrowserHost loads its browser library only when the first browser is wanted.
 * The loader counts its calls and hands out fakes that write to a shared log, so the log shows
 * which calls reached the library and in what order. Calls made before loading are kept and passed
 * on at that point: first execute, then initialize, then create.
 */
#include "panelweb_plugin/deferred_browser_host.h"
#include "panelweb_plugin/process_state.h"
#include "tests/panelweb_plugin/fake_browser_host.h"

#include <gtest/gtest.h>

using panelweb::DeferredBrowserHost;

namespace {

// createBrowser needs a client to report to, and these tests look only at the host, so nothing is
// done with the reports.
class SilentClient : public panelweb::BrowserClient {
public:
    void onPaint(const QImage&) override {}
    void onCursorChange(const QCursor&) override {}
    void onPageCall(const std::string&, engine::EncodableMap, panelweb::PageReply) override {}
};

// A library loader that counts its loads and makes fake libraries answering executeProcess
// with the given decision, or none at all.
struct CountingLoader {
    // The fakes write into the test's own vector, and the loader captures this struct by pointer.
    // Both therefore have to stay alive and in place for as long as the host may load.
    std::vector<std::string>& log;
    std::optional<int> decision;
    int loads = 0;

    DeferredBrowserHost::Loader loader() {
        return [this]() -> std::unique_ptr<panelweb::BrowserHost> {
            ++loads;
            if (!decision) {
                return nullptr;
            }
            return std::make_unique<FakeBrowserHost>(log, *decision);
        };
    }
};

const panelweb::BrowserGeometry kGeometry{QSize(100, 50), 1.0};

} // namespace

TEST(DeferredBrowserHost, TheLibraryLoadsWithTheFirstBrowserAndServesTheRest) {
    std::vector<std::string> log;
    CountingLoader counting{log, -1};
    DeferredBrowserHost host(counting.loader());
    SilentClient client;

    // The host gives -1 by itself, without asking a library, as the load count of 0 below
    // confirms.
    EXPECT_EQ(host.executeProcess(), -1);
    host.initialize({"/opt/zorvan/data"});
    // The settings of the first call win, so the log holds /opt/zorvan/data and not this folder.
    host.initialize({"/elsewhere"});
    EXPECT_EQ(counting.loads, 0) << "nothing of the library before the first browser";
    EXPECT_EQ(host.loaded(), nullptr);

    // The returned browser is a temporary that ends with the statement, which is why the log has a
    // "browser closed" right after each "create".
    EXPECT_NE(host.createBrowser("http://a/", kGeometry, client), nullptr);
    EXPECT_NE(host.createBrowser("http://b/", kGeometry, client), nullptr);
    EXPECT_EQ(counting.loads, 1);
    EXPECT_NE(host.loaded(), nullptr);

    host.closeAllBrowsers();
    host.doMessageLoopWork();
    host.shutDown();
    EXPECT_EQ(log, (std::vector<std::string>{"execute", "initialize /opt/zorvan/data", "create http://a/",
                                             "browser closed http://a/", "create http://b/",
                                             "browser closed http://b/", "close", "work", "shut down"}));
}

TEST(DeferredBrowserHost, ALibraryThatCannotServeGivesNoBrowserAndIsNotTriedAgain) {
    const struct {
        const char* what;
        std::optional<int> decision;
        std::vector<std::string> log;
    } cases[] = {
        {"the module does not load", std::nullopt, {}},
        {"the library is of another interface", 0, {"execute"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> log;
        CountingLoader counting{log, c.decision};
        DeferredBrowserHost host(counting.loader());
        SilentClient client;
        host.initialize({"/data"});

        EXPECT_EQ(host.createBrowser("http://a/", kGeometry, client), nullptr) << c.what;
        // The second attempt has to fail without calling the loader again, so the load count stays
        // at 1.
        EXPECT_EQ(host.createBrowser("http://a/", kGeometry, client), nullptr) << c.what;
        // With no usable library these calls go nowhere. The log of the second case ends at
        // "execute", so a library that answers 0 instead of -1 isn't even initialized.
        host.closeAllBrowsers();
        host.doMessageLoopWork();
        host.shutDown();
        EXPECT_EQ(counting.loads, 1) << c.what;
        EXPECT_EQ(host.loaded(), nullptr) << c.what;
        EXPECT_EQ(log, c.log) << c.what;
    }
}

TEST(DeferredBrowserHost, TerminatingALauncherThatShowedNoPageNeverLoadsTheLibrary) {
    std::vector<std::string> log;
    CountingLoader counting{log, -1};
    auto host = std::make_unique<DeferredBrowserHost>(counting.loader());
    host->initialize({"/data"});
    // Takes over the host, which terminate later finds through the process state.
    EXPECT_EQ(panelweb::executeProcess(std::move(host)), -1);

    int pauses = 0;
    panelweb::terminate([&pauses] { ++pauses; });

    // The pauses take place although no library was loaded, so shutting down must not depend on
    // one.
    EXPECT_EQ(pauses, 10);
    EXPECT_EQ(counting.loads, 0);
    EXPECT_TRUE(log.empty());
    // The process state outlives this test, but the host's loader points to the local counting
    // struct, so the host has to go before that struct does.
    panelweb::processState().browser.reset();
}
