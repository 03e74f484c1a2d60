// The main page store's page, history and their observers.
#include "app/utils/path.h"
#include "app/view/main_view/store/main_page_store.h"
#include "tests/app/kestrane/gateway_fixture.h"

#include <QObject>
#include <gtest/gtest.h>

namespace {

// Builds page data as a caller of switchToPage would, with the game id filled in only for pages
// that need one.
std::shared_ptr<PageData> entry(PageEnum page, const QString& gameId = {}) {
    auto data = freshPageData(page);
    data->gameId = gameId;
    return data;
}

TEST(MainPageStoreNavigation, ANewStoreShowsMySpacesWithNothingRunning) {
    MainPageStore store;
    observable::untracked([&] {
        EXPECT_EQ(store.page.get(), PageEnum::mySpace);
        EXPECT_FALSE(store.studioRunning.get());
        EXPECT_FALSE(store.launcherRunning.get());
        EXPECT_FALSE(store.publishing.get());
        EXPECT_EQ(store.controller.get(), nullptr);
        // The selected game is an empty object rather than null, so its id can be read before
        // anything was selected.
        EXPECT_TRUE(store.selectedGame.get()->id().empty());
    });
    EXPECT_TRUE(store.history().isEmpty());
    EXPECT_EQ(store.pageData()->page, PageEnum::mySpace);
    EXPECT_EQ(store.pageData()->userStateType, Wemble::UserStateTypeOnline);
}

// Opening a page that is already shown must still replace its data and notify, which a plain
// comparison of old and new page would suppress.
TEST(MainPageStoreNavigation, SwitchToTheShownPageStillNotifiesAndStartsAfresh) {
    MainPageStore store;
    QObject owner;
    int runs = 0;
    PageDataPtr seen;
    observable::observe(&owner, [&] {
        // Reading the page inside the observer is what subscribes it; the value itself is not
        // needed.
        store.page.get();
        seen = store.pageData();
        ++runs;
    });
    store.switchToPage(entry(PageEnum::gameDetail, "g1"));
    const PageDataPtr before = store.pageData();
    store.switchTo(PageEnum::mySpace);
    store.switchTo(PageEnum::mySpace);
    // One run comes from registering the observer, one from switchToPage and one from each
    // switchTo, including the second to the same page.
    EXPECT_EQ(runs, 4);
    // Observers ran after the action: they saw the new page data, not the old one.
    EXPECT_EQ(seen, store.pageData());
    EXPECT_NE(store.pageData(), before);
    EXPECT_EQ(store.pageData()->page, PageEnum::mySpace);
    EXPECT_TRUE(store.history().isEmpty());
}

// Each case starts on the play page, opens further pages and goes back. Entries are compared by
// pointer, so back() has to bring back the same object with whatever state it holds, not a fresh
// one for the same page.
TEST(MainPageStoreNavigation, HistoryReturnsTheVeryEntriesInReverseOrder) {
    const struct {
        std::vector<PageEnum> opened;
        int backs;
        PageEnum expected;
        int remaining;
    } cases[] = {
        {{PageEnum::gameDetail, PageEnum::otherProfile}, 1, PageEnum::gameDetail, 1},
        {{PageEnum::gameDetail, PageEnum::otherProfile}, 2, PageEnum::play, 0},
        {{PageEnum::profile}, 1, PageEnum::play, 0},
    };
    for (const auto& c : cases) {
        MainPageStore store;
        store.switchTo(PageEnum::play);
        std::vector<PageDataPtr> shown{store.pageData()};
        for (PageEnum page : c.opened) {
            store.switchToPage(entry(page));
            shown.push_back(store.pageData());
        }
        for (int i = 0; i < c.backs; ++i) {
            store.back();
        }
        EXPECT_EQ(observable::untracked([&] { return store.page.get(); }), c.expected);
        // With two pages opened and two steps back, shown has three entries and the index is 3 - 1
        // - 2 = 0, the play page's entry.
        EXPECT_EQ(store.pageData(), shown[shown.size() - 1 - static_cast<std::size_t>(c.backs)]);
        EXPECT_EQ(store.history().length(), c.remaining);
    }
}

// switchToPage adds to the history, whereas switchTo starts over, so nothing remains to go back
// to.
TEST(MainPageStoreNavigation, SwitchToForgetsTheHistory) {
    MainPageStore store;
    store.switchToPage(entry(PageEnum::gameDetail));
    store.switchTo(PageEnum::play);
    EXPECT_TRUE(store.history().isEmpty());
}

TEST(MainPageStoreNavigation, TheShareLinkTransitKeepsTheLinksEntryAndBackLeavesIt) {
    MainPageStore store;
    store.switchTo(PageEnum::play);
    auto link = entry(PageEnum::shareGame, "share-key-1");
    link->status = "DRAFT";
    store.switchToPage(link);
    // Setting the page directly changes only what is shown: the link's entry stays the page data
    // and no history is added. One back() therefore leads past the share page straight to play.
    store.page.set(PageEnum::gameDetail);
    EXPECT_EQ(observable::untracked([&] { return store.page.get(); }), PageEnum::gameDetail);
    EXPECT_EQ(store.pageData(), link);
    store.back();
    EXPECT_EQ(observable::untracked([&] { return store.page.get(); }), PageEnum::play);
}

TEST(MainPageStoreNavigation, BackWithoutHistoryChangesNothingAndIsLogged) {
    ASSERT_TRUE(path::initialize());
    MainPageStore store;
    store.switchTo(PageEnum::play);
    const PageDataPtr before = store.pageData();
    QObject owner;
    int runs = 0;
    observable::observe(&owner, [&] {
        store.page.get();
        ++runs;
    });
    EXPECT_NO_THROW(store.back());
    EXPECT_EQ(store.pageData(), before);
    EXPECT_EQ(observable::untracked([&] { return store.page.get(); }), PageEnum::play);
    // The single run is the one from registering: a back() that finds no history must not notify
    // either.
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(gateway_test::logText().contains("back() without a page to return to"));
}

} // namespace
