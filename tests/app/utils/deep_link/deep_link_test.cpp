/*
 * Tests the deep-link code inside one process, from the listener's call loop to parsing links and
 * holding them during start-up. A MessageBus joins the DeeplinkListener to a RunnerEnd that plays
 * the runner and keeps a listen call pending until the test answers it. After each answer
 * engine_test::roundTrip lets the messages cross before anything is checked. Most parsing tests
 * pass an opener that records id and status, and steer sign-in through accessToken and current in
 * the global store. That store and the held links belong to the whole process, so the tests reset
 * or empty them.
 */
#include "app/global/store/global_store.h"
#include "app/utils/deep_link/concomitance.h"
#include "app/utils/deep_link/deep_link.h"
#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "app/utils/spawn.h"
#include "app/view/main_view/store/main_page_store.h"
#include "platform/engine/method_channel.h"
#include "tests/platform/engine/engine_test_support.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>

using engine::EncodableValue;

namespace {

// The runner's end of the channel, answered by the test: it holds each listen until told.
class RunnerEnd {
public:
    explicit RunnerEnd(engine::BinaryMessenger& messenger) : channel_(messenger, "vesprin/concomitance") {
        channel_.setMethodCallHandler(
            [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
                // There is one slot for the pending result: a call arriving while another is held
                // would replace it. The tests rely on the listener calling again only after it has
                // been answered.
                methods.push_back(call.method);
                pending_ = std::move(result);
            });
    }

    bool holdsListen() const { return pending_ != nullptr && pending_->isPending(); }

    // The slot is emptied before the result is completed, so a following listen finds it free and
    // holdsListen() never reports the old call. A call must be held when this runs, since the
    // pointer is dereferenced unchecked; the tests make a round trip first.
    void answer(const EncodableValue& value) { std::exchange(pending_, nullptr)->success(value); }
    void notImplemented() { std::exchange(pending_, nullptr)->notImplemented(); }

    std::vector<std::string> methods;

private:
    engine::MethodChannel channel_;
    std::unique_ptr<engine::MethodResult> pending_;
};

class DeeplinkListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler is process-wide and captures this, so TearDown has to replace it before the
        // fixture is destroyed. Errors are kept as "context: text", the form the tests compare.
        setSpawnErrorHandler([this](std::exception_ptr error, const QString& context) {
            errors.append(context + ": " + errorText(error));
        });
    }
    void TearDown() override { setSpawnErrorHandler({}); }

    // Members are destroyed in reverse order, so the bus must be declared before the runner and
    // the listener that are built on its two ends.
    engine::MessageBus bus;
    RunnerEnd runner{bus.platform()};
    DeeplinkListener listener{bus.application()};
    QStringList errors;
};

TEST_F(DeeplinkListenerTest, TextRepliesReachEveryHandlerInOrderAndNullRepliesAskAgain) {
    QStringList heard;
    listener.listenDeeplink([&](const QString& link) { heard.append("first " + link); });
    listener.listenDeeplink([&](const QString& link) { heard.append("second " + link); });
    ASSERT_TRUE(engine_test::roundTrip(bus.platform()));
    EXPECT_EQ(runner.methods, std::vector<std::string>{"listen_next_deeplink"}) << "one loop, one call";

    // An empty EncodableValue is the null reply, meaning that no link has come yet.
    runner.answer(EncodableValue());
    ASSERT_TRUE(engine_test::roundTrip(bus.platform()));
    EXPECT_TRUE(heard.isEmpty());
    EXPECT_TRUE(runner.holdsListen()) << "a null reply is followed by the next call";

    runner.answer(EncodableValue("zorvan://vesprin/game/a1"));
    ASSERT_TRUE(engine_test::roundTrip(bus.platform()));
    EXPECT_EQ(heard, QStringList({"first zorvan://vesprin/game/a1", "second zorvan://vesprin/game/a1"}));
    EXPECT_TRUE(runner.holdsListen());
    // Three calls in all: the first one, one after the null reply and one after the link.
    EXPECT_EQ(runner.methods.size(), 3u);
}

TEST_F(DeeplinkListenerTest, HandlersChangedDuringADeliveryTakeEffectFromTheNextLink) {
    QStringList heard;
    // The first handler captures this variable by reference before it is filled, hence the check
    // for an empty function when a link arrives.
    std::function<void()> removeSecond;
    listener.listenDeeplink([&](const QString& link) {
        heard.append("first " + link);
        if (removeSecond) {
            // The exchange clears the variable before calling it, so the removal and the new
            // registration happen for the first link only.
            std::exchange(removeSecond, nullptr)();
            listener.listenDeeplink([&](const QString& later) { heard.append("third " + later); });
        }
    });
    removeSecond = listener.listenDeeplink([&](const QString& link) { heard.append("second " + link); });
    ASSERT_TRUE(engine_test::roundTrip(bus.platform()));

    runner.answer(EncodableValue("one"));
    ASSERT_TRUE(engine_test::roundTrip(bus.platform()));
    runner.answer(EncodableValue("two"));
    ASSERT_TRUE(engine_test::roundTrip(bus.platform()));
    // While "one" is being delivered, the second handler is removed and the third added. The
    // second still hears "one" and the third does not; for "two" it is the other way round.
    EXPECT_EQ(heard, QStringList({"first one", "second one", "first two", "third two"}));
    EXPECT_TRUE(runner.holdsListen());
}

TEST_F(DeeplinkListenerTest, AThrowingHandlerIsReportedAndListeningGoesOn) {
    QStringList heard;
    listener.listenDeeplink([](const QString&) { throw std::runtime_error("broken handler"); });
    listener.listenDeeplink([&](const QString& link) { heard.append(link); });
    ASSERT_TRUE(engine_test::roundTrip(bus.platform()));
    runner.answer(EncodableValue("one"));
    ASSERT_TRUE(engine_test::roundTrip(bus.platform()));
    EXPECT_EQ(heard, QStringList({"one"}));
    // The exception goes to the spawn error handler with the listener's own context text, and the
    // second handler above still got the same link.
    EXPECT_EQ(errors, QStringList({"deep-link handler: broken handler"}));
    EXPECT_TRUE(runner.holdsListen());
}

TEST_F(DeeplinkListenerTest, AnErrorReplyEndsListeningForGood) {
    int calls = 0;
    const auto remove = listener.listenDeeplink([&](const QString&) { ++calls; });
    ASSERT_TRUE(engine_test::roundTrip(bus.platform()));
    // A "not implemented" reply means that the other end does not know the method, so asking again
    // would only repeat the failure.
    runner.notImplemented();
    ASSERT_TRUE(engine_test::roundTrip(bus.platform()));
    EXPECT_FALSE(runner.holdsListen());
    EXPECT_EQ(errors, QStringList({"listen_next_deeplink: listen_next_deeplink failed: not implemented"}));

    // Removing the only handler and adding another must not count as a fresh start: the runner has
    // still seen just the one call.
    remove();
    listener.listenDeeplink([&](const QString&) { ++calls; });
    ASSERT_TRUE(engine_test::roundTrip(bus.platform()));
    EXPECT_EQ(runner.methods.size(), 1u) << "the loop is not started again";
    EXPECT_EQ(calls, 0);
}

class ParseUrlTest : public ::testing::Test {
protected:
    // The path has to be set up before a test asks for the folder that holds the log. A fatal
    // failure in SetUp makes the framework skip the test body.
    void SetUp() override { ASSERT_TRUE(path::initialize()); }
    void TearDown() override {
        // Later tests in the same process must again find nobody signed in and the start-up
        // undecided.
        app::globalStore().accessToken.set(std::nullopt);
        app::globalStore().current.set(Current::loading);
    }

    std::vector<std::pair<QString, QString>> opened;
    deep_link::SharePageOpener opener = [this](const QString& id, const QString& status) {
        opened.emplace_back(id, status);
    };
};

TEST_F(ParseUrlTest, SignedInTheTwoPrefixesOpenTheShareSpacePage) {
    app::globalStore().accessToken.set(QStringLiteral("session-token"));
    // The accepted ids use letters, digits, a hyphen and an underscore. An empty id, one with
    // slashes and dots, one with a query or one of 129 letters opens nothing. A refused link is
    // not cut down to a usable part: "a1?x=1" must not open "a1".
    const struct {
        QString link;
        std::optional<std::pair<QString, QString>> opens;
    } cases[] = {
        {"zorvan://vesprin/draft/draft-1", std::pair<QString, QString>("draft-1", "DRAFT")},
        {"zorvan://vesprin/game/game_2", std::pair<QString, QString>("game_2", "PUBLISHED")},
        {"zorvan://vesprin/signup-completed", std::nullopt},
        {"zorvan://vesprin/draft/", std::nullopt},
        {"zorvan://vesprin/game/../../etc", std::nullopt},
        {"zorvan://vesprin/game/a1?x=1", std::nullopt},
        {"zorvan://vesprin/game/" + QString(129, 'a'), std::nullopt},
        {"https://vesprin/game/a1", std::nullopt},
    };
    for (const auto& c : cases) {
        opened.clear();
        deep_link::parseUrl(c.link, opener);
        if (c.opens) {
            // Exactly one page per link, and front() is reached only when there is one.
            ASSERT_EQ(opened.size(), 1u) << c.link.toStdString();
            EXPECT_EQ(opened.front(), *c.opens);
        } else {
            EXPECT_TRUE(opened.empty()) << c.link.toStdString();
        }
    }
}

TEST_F(ParseUrlTest, SignedOutALinkIsOnlyLoggedAndNotKeptForLater) {
    deep_link::parseUrl("zorvan://vesprin/draft/draft-9", opener);
    // Signing in after the link was parsed must not bring it back.
    app::globalStore().accessToken.set(QStringLiteral("session-token"));
    EXPECT_TRUE(opened.empty());
    // Flushing first makes sure that the line logged by parseUrl is in the file when it is read.
    logger::flush();
    QFile log(path::applicationSupportDirectory() + "/log.txt");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("zorvan://vesprin/draft/draft-9"));
}

TEST_F(ParseUrlTest, ASharedSpaceOpensTheMainPagesSharePage) {
    app::globalStore().accessToken.set(QStringLiteral("session-token"));
    // This test uses the real opener, so the effect shows in the shared main page store. No
    // MainView is built here to move on to the detail, so the page stays at shareGame.
    deep_link::parseUrl("zorvan://vesprin/draft/draft-3", deep_link::openSharedSpace);
    MainPageStore& store = view::mainPageStore();
    EXPECT_EQ(store.page.get(), PageEnum::shareGame);
    ASSERT_TRUE(store.pageData());
    EXPECT_EQ(store.pageData()->gameId, "draft-3");
    EXPECT_EQ(store.pageData()->status, "DRAFT");
    EXPECT_EQ(store.pageData()->userStateType, Wemble::UserStateTypeOnline);
}

TEST_F(ParseUrlTest, InitDeepLinkListensOnTheChannelAndOpensPagesFromIt) {
    engine::MessageBus bus;
    RunnerEnd runner(bus.platform());
    DeeplinkListener listener(bus.application());
    deep_link::initDeepLink(listener, opener);
    ASSERT_TRUE(engine_test::roundTrip(bus.platform()));
    app::globalStore().accessToken.set(QStringLiteral("session-token"));
    // Current::main marks the start-up as decided, so the link answered next is acted on without
    // being held.
    app::globalStore().current.set(Current::main);
    runner.answer(EncodableValue("zorvan://vesprin/game/g-7"));
    ASSERT_TRUE(engine_test::roundTrip(bus.platform()));
    EXPECT_EQ(opened, (std::vector<std::pair<QString, QString>>{{"g-7", "PUBLISHED"}}));
    logger::flush();
    QFile log(path::applicationSupportDirectory() + "/log.txt");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("Deep link been initialized."));
}

// Links that come before the start-up has decided whether somebody is signed in (on the loading
// and update screens: the link the launcher was started with, and links handed over meanwhile, say
// by a double click) are held in order. Once the remembered session has signed the user in they are
// acted on one after the other, so the last one's page is shown; when the sign-in screen shows
// instead they are dropped, also when the user then signs in.
TEST_F(ParseUrlTest, LinksOfTheStartWaitInOrderUntilTheStartUpHasDecidedWhetherSomebodyIsSignedIn) {
    const QString first = QStringLiteral("zorvan://vesprin/draft/d-1");
    const QString second = QStringLiteral("zorvan://vesprin/game/g-2");
    const QString other = QStringLiteral("zorvan://vesprin/signup-completed");
    using Opened = std::vector<std::pair<QString, QString>>;
    // The expected pages follow the order in which links came in across both screens.
    // "signup-completed" is held like the rest but opens nothing, so the fourth case hands over
    // three links and expects two pages.
    const struct {
        const char* name;
        QStringList whileLoading;
        QStringList whileUpdating;
        bool restored; // the remembered session signs the user in
        Opened opens;
    } cases[] = {
        {"start link, session restored", {first}, {}, true, {{"d-1", "DRAFT"}}},
        {"start link, nobody remembered", {first}, {}, false, {}},
        {"two links in a row, session restored",
         {first, second},
         {},
         true,
         {{"d-1", "DRAFT"}, {"g-2", "PUBLISHED"}}},
        {"one while loading, two while updating",
         {second},
         {other, first},
         true,
         {{"g-2", "PUBLISHED"}, {"d-1", "DRAFT"}}},
        {"two links in a row, nobody remembered", {first, second}, {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        opened.clear();
        app::globalStore().accessToken.set(std::nullopt);
        app::globalStore().current.set(Current::loading);
        // Each case gets its own bus, runner and listener, so no call pending from the case before
        // can take an answer.
        engine::MessageBus bus;
        RunnerEnd runner(bus.platform());
        DeeplinkListener listener(bus.application());
        deep_link::initDeepLink(listener, opener);
        const auto handOver = [&](const QStringList& links) {
            for (const QString& link : links) {
                // The round trip brings in the listener's next call, without which there would be
                // nothing to answer. An ASSERT inside this lambda leaves only the lambda, not the
                // test.
                ASSERT_TRUE(engine_test::roundTrip(bus.platform()));
                ASSERT_TRUE(runner.holdsListen());
                runner.answer(EncodableValue(link.toStdString()));
            }
            // Delivers the last link; with an empty list this is all that happens.
            ASSERT_TRUE(engine_test::roundTrip(bus.platform()));
        };
        handOver(c.whileLoading);
        app::globalStore().current.set(Current::update);
        handOver(c.whileUpdating);
        // Gives anything queued a chance to run, so a link opened too early would be seen by the
        // next check.
        QCoreApplication::processEvents();
        EXPECT_TRUE(opened.empty()) << "nobody is signed in yet";

        if (c.restored) {
            // The token is set before the screen changes, so a user is already signed in at the
            // moment the start-up counts as decided.
            app::globalStore().accessToken.set(QStringLiteral("session-token"));
            app::globalStore().current.set(Current::main);
            // Handed over before the held links were acted on: it comes after them.
            handOver({second});
            // The held links are opened through the event loop, so the test waits for their number
            // plus the extra one. For two held links that is three pages: d-1, g-2 and g-2 again.
            EXPECT_TRUE(test_wait::until([&] { return opened.size() == c.opens.size() + 1; }));
            Opened expected = c.opens;
            expected.emplace_back("g-2", "PUBLISHED");
            EXPECT_EQ(opened, expected);
        } else {
            app::globalStore().current.set(Current::account);
            // The sign-in screen gets its turn in the event loop before the token appears, as it
            // would with a user who signs in by hand.
            QCoreApplication::processEvents();
            app::globalStore().accessToken.set(QStringLiteral("session-token"));
            app::globalStore().current.set(Current::main);
            // Several rounds, because handling one queued event may queue another.
            for (int round = 0; round < 3; ++round) {
                QCoreApplication::processEvents();
            }
            EXPECT_TRUE(opened.empty());
        }
        // Later screens change nothing: the links were done with.
        const std::size_t openedBefore = opened.size();
        app::globalStore().current.set(Current::account);
        app::globalStore().current.set(Current::main);
        QCoreApplication::processEvents();
        EXPECT_EQ(opened.size(), openedBefore);
    }
}

// A flood of links during a long start keeps the newest ones, in order.
TEST_F(ParseUrlTest, AtMostTheNewestHeldLinksAreKept) {
    // The held links are process-wide, so whatever an earlier test left is taken out first.
    deep_link::heldLinks().take();
    QStringList sent;
    for (int index = 0; index < deep_link::HeldLinks::kMaxHeld + 3; ++index) {
        sent << QStringLiteral("zorvan://vesprin/game/g-%1").arg(index);
        deep_link::heldLinks().hold(sent.last());
    }
    // Three links more than kMaxHeld were sent, so g-0, g-1 and g-2 fall out and the list starts
    // at g-3. take() also leaves nothing held for later tests.
    EXPECT_EQ(deep_link::heldLinks().take(), sent.mid(3));
}

// What the update's hand-over passes on to the launcher the updater starts again: the last held
// link that opens a page, never one that could not.
TEST_F(ParseUrlTest, TheLastHeldLinkThatOpensAPageIsTheOneHandedOn) {
    // In the fourth case the newest two links open nothing, one having no space id and the other
    // an id with a blank and a line feed, so the search goes back to d-2. In the last case no link
    // can open a page and the result is an empty string.
    const struct {
        QStringList held;
        QString handedOn;
    } cases[] = {
        {{}, {}},
        {{"zorvan://vesprin/game/g-1"}, "zorvan://vesprin/game/g-1"},
        {{"zorvan://vesprin/game/g-1", "zorvan://vesprin/draft/d-2"}, "zorvan://vesprin/draft/d-2"},
        {{"zorvan://vesprin/draft/d-2", "zorvan://vesprin/signup-completed", "zorvan://vesprin/game/a b\n"},
         "zorvan://vesprin/draft/d-2"},
        {{"zorvan://vesprin/game/", "https://vesprin/game/g-1"}, {}},
    };
    for (const auto& c : cases) {
        // Empties the store between cases; otherwise a link held for the case before could be
        // returned for this one.
        deep_link::heldLinks().take();
        for (const QString& link : c.held) {
            deep_link::heldLinks().hold(link);
        }
        EXPECT_EQ(deep_link::heldLinks().lastOpening(), c.handedOn) << c.held.join(' ').toStdString();
    }
    deep_link::heldLinks().take();
}

} // namespace
