/*
 * Checks how the plug-in keeps its views, from creation and control calls through painting and
 * page calls to destruction. The test speaks as the application through call() and nextCall(), and
 * as the page through the fake browser's client. It then compares the answers, the views in the
 * process state and the shared log. One id ties a view together: it names the view's channel, its
 * texture and the target of control calls. Views belong to the process and not to the engine, so
 * teardown has to close them separately.
 */
#include "tests/panelweb_plugin/fake_browser_host.h"
#include "tests/panelweb_plugin/plugin_fixture.h"
#include "tests/platform/engine/engine_test_support.h"

#include <set>

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;
using panelweb::processState;
using plugin_test::call;
using plugin_test::createView;
using plugin_test::viewArguments;

namespace {

class ViewRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        panelweb::executeProcess(std::make_unique<FakeBrowserHost>(log, -1, &browsers));
        engine = plugin_test::startEngine();
        ASSERT_NE(engine, nullptr);
        // The engine's view is not shown, because these tests need messages and texture frames but
        // no window input.
        PanelWebRegisterWithRegistrar(&engine->registrarForPlugin("PanelWeb"));
    }
    void TearDown() override {
        // One test has already destroyed the engine and called terminate when this runs, so both
        // steps must bear being repeated.
        engine.reset();
        panelweb::terminate([] {});
        processState().browser.reset();
    }

    // A browser may be made after its create call is answered, so this runs the event loop until
    // one shows the url. If none comes, the failure is recorded and the result is null, which
    // callers check before use.
    FakeBrowser* browserShowing(const QString& url) {
        EXPECT_TRUE(test_wait::until([&] {
            return std::any_of(browsers.begin(), browsers.end(),
                               [&](FakeBrowser* b) { return b->url() == url; });
        })) << url.toStdString();
        for (FakeBrowser* browser : browsers) {
            if (browser->url() == url) {
                return browser;
            }
        }
        return nullptr;
    }

    std::vector<std::string> log;
    std::vector<FakeBrowser*> browsers;
    std::unique_ptr<engine::Engine> engine;
};

bool logged(const std::vector<std::string>& log, const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) != log.end();
}

TEST_F(ViewRegistry, EachViewGetsItsOwnIdChannelAndBrowser) {
    const std::int64_t first = createView(viewArguments("https://a.test/"));
    const std::int64_t second = createView(viewArguments("https://b.test/", 0, 0, 320, 200));
    EXPECT_NE(first, second);
    // The id is written into the channel name as lower-case hexadecimal without a prefix: 0x2a5c
    // ends the name as 2a5c.
    EXPECT_EQ(panelweb::ViewHolder::channelName(0x2a5c), "zorvan/chromium/2a5c");

    FakeBrowser* b = browserShowing("https://b.test/");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size(), QSize(320, 200));
    ASSERT_NE(browserShowing("https://a.test/"), nullptr);
    // Each view's own channel serves "next_call" only.
    for (const std::int64_t id : {first, second}) {
        // An unknown method must be answered as not implemented, which also shows that the view's
        // channel has a handler at all.
        EXPECT_EQ(call(panelweb::ViewHolder::channelName(id), "other").kind(),
                  MethodResponse::Kind::notImplemented);
    }
}

TEST_F(ViewRegistry, ControlCallsChangeOnlyTheViewTheyName) {
    const std::int64_t id = createView(viewArguments("https://a.test/"));
    FakeBrowser* browser = browserShowing("https://a.test/");
    ASSERT_NE(browser, nullptr);
    // The reference stays valid for the whole test because nothing here destroys the view.
    panelweb::ViewHolder& view = *processState().views.at(id);

    // Ids arrive in whichever width the encoding picked for them.
    const EncodableValue narrowId = static_cast<std::int32_t>(id);
    // The map gives the height before the width, while QSize takes the width first. Getting
    // 500x250 shows that the values are found by key and not by position.
    EXPECT_TRUE(call("zorvan/chromium", "view_size_changed",
                     EncodableMap{{"id", narrowId}, {"height", 250}, {"width", 500}})
                    .isSuccess());
    EXPECT_EQ(browser->size(), QSize(500, 250));
    EXPECT_TRUE(call("zorvan/chromium", "view_focus_changed", EncodableMap{{"id", id}, {"focused", true}})
                    .isSuccess());
    EXPECT_TRUE(view.focused());
    EXPECT_TRUE(
        call("zorvan/chromium", "view_set_events_enabled", EncodableMap{{"id", id}, {"enabled", false}})
            .isSuccess());
    EXPECT_FALSE(view.eventsEnabled());
    EXPECT_TRUE(
        call("zorvan/chromium", "view_change_url", EncodableMap{{"id", id}, {"url", "https://c.test/"}})
            .isSuccess());
    EXPECT_EQ(browser->url(), "https://c.test/");

    // An id that names no view is answered with null and changes nothing.
    const MethodResponse unknown = call("zorvan/chromium", "view_size_changed",
                                        EncodableMap{{"id", id + 100}, {"height", 1}, {"width", 1}});
    EXPECT_TRUE(unknown.isSuccess());
    EXPECT_TRUE(unknown.value().isNull());
    EXPECT_EQ(browser->size(), QSize(500, 250));
}

TEST_F(ViewRegistry, BadArgumentsAreAnsweredWithAnErrorAndChangeNothing) {
    const std::int64_t id = createView(viewArguments("https://a.test/"));
    // Each case breaks one rule: no map at all, a missing dpr, a url that is a number, a negative
    // width, a width of 2 to the power 40 that does not fit 32 bits, a missing height, an id given
    // as text, a flag given as a number, a missing url, and a bare id where a map is needed.
    const struct {
        const char* method;
        EncodableValue arguments;
    } cases[] = {
        {"chromium_view", EncodableValue()},
        {"chromium_view",
         EncodableMap{{"url", "https://x.test/"}, {"width", 1}, {"height", 1}, {"left", 0}, {"top", 0}}},
        {"chromium_view",
         EncodableMap{{"url", 5}, {"width", 1}, {"height", 1}, {"left", 0}, {"top", 0}, {"dpr", 1.0}}},
        {"chromium_view", EncodableMap{{"url", "https://x.test/"},
                                       {"width", -1},
                                       {"height", 1},
                                       {"left", 0},
                                       {"top", 0},
                                       {"dpr", 1.0}}},
        {"chromium_view", EncodableMap{{"url", "https://x.test/"},
                                       {"width", std::int64_t{1} << 40},
                                       {"height", 1},
                                       {"left", 0},
                                       {"top", 0},
                                       {"dpr", 1.0}}},
        {"view_size_changed", EncodableMap{{"id", id}, {"width", 10}}},
        {"view_size_changed", EncodableMap{{"id", "1"}, {"width", 10}, {"height", 10}}},
        {"view_focus_changed", EncodableMap{{"id", id}, {"focused", 1}}},
        {"view_change_url", EncodableMap{{"id", id}}},
        {"view_set_events_enabled", EncodableValue(id)},
    };
    for (const auto& c : cases) {
        const MethodResponse response = call("zorvan/chromium", c.method, c.arguments);
        EXPECT_EQ(response.kind(), MethodResponse::Kind::error) << c.method;
        EXPECT_EQ(response.error().code, "bad-arguments") << c.method;
    }
    // One view means that none of the refused creations left anything behind.
    EXPECT_EQ(processState().views.size(), 1u);
    panelweb::ViewHolder& view = *processState().views.at(id);
    EXPECT_FALSE(view.focused());
    EXPECT_TRUE(view.eventsEnabled());
    // The width is still the 400 that viewArguments() gives by default. The refused size calls
    // carried a width of 10, so a partly applied call would show here.
    EXPECT_EQ(view.client().info().width, 400);
}

TEST_F(ViewRegistry, UnknownMethodsAreNotImplementedAndNamesCompareExactly) {
    // The first name differs from a real method only in case, and the second is the beginning of
    // destroy_view. With null arguments the real methods answer with an error or with null, so a
    // loose match could not pass as not implemented.
    for (const char* method : {"Chromium_View", "destroy", ""}) {
        EXPECT_EQ(call("zorvan/chromium", method, EncodableValue()).kind(),
                  MethodResponse::Kind::notImplemented)
            << method;
    }
}

TEST_F(ViewRegistry, DestroyClosesTheBrowserAnswersTheWaitingPollAndUnregistersTheTexture) {
    const std::int64_t id = createView(viewArguments("https://a.test/"));
    ASSERT_NE(browserShowing("https://a.test/"), nullptr);
    // This poll is left waiting on purpose: destroying the view has to answer it, or the
    // application would wait for a page that is gone.
    const plugin_test::PendingCall poll = plugin_test::nextCall(id);

    // Null (a view that was never made) and a map destroy nothing.
    for (const EncodableValue& nothing : {EncodableValue(), EncodableValue(EncodableMap{{"id", id}})}) {
        EXPECT_TRUE(call("zorvan/chromium", "destroy_view", nothing).value().isNull());
    }
    EXPECT_EQ(processState().views.size(), 1u);
    // The poll is still open, so the ignored calls have not touched the view either.
    EXPECT_FALSE(poll.answered());

    bool unregistered = false;
    // The connection is made before the destroy call so that the signal cannot be missed. It may
    // arrive after the answer, which is why the test waits for it at the end.
    QObject::connect(&engine->textureRegistrar(), &engine::TextureRegistrar::textureUnregistered,
                     [&](qint64 gone) { unregistered = unregistered || gone == id; });
    EXPECT_TRUE(call("zorvan/chromium", "destroy_view", static_cast<std::int32_t>(id)).value().isNull());
    EXPECT_TRUE(processState().views.empty());
    // The view is gone from the map once the destroy call is answered, but the poll's own answer
    // may need further turns of the event loop.
    ASSERT_TRUE(poll.wait());
    EXPECT_TRUE(poll.get().isSuccess());
    // A null value tells the end of the view apart from a page call, which comes as a map with an
    // id, a method and arguments.
    EXPECT_TRUE(poll.get().value().isNull());
    EXPECT_TRUE(logged(log, "browser closed https://a.test/"));
    EXPECT_TRUE(test_wait::until([&] { return unregistered; }));

    // Later calls address an id the plug-in no longer knows.
    EXPECT_TRUE(
        call("zorvan/chromium", "view_size_changed", EncodableMap{{"id", id}, {"height", 1}, {"width", 1}})
            .value()
            .isNull());
}

TEST_F(ViewRegistry, PaintsReachTheEngineTextureAsRgbaUntilTheViewCloses) {
    const std::int64_t id = createView(viewArguments("https://a.test/"));
    FakeBrowser* browser = browserShowing("https://a.test/");
    ASSERT_NE(browser, nullptr);

    // The page paints in the platform's byte order (blue, green, red, alpha in memory).
    const uchar bgra[] = {0x10, 0x20, 0x30, 0xFF, 0x10, 0x20, 0x30, 0xFF};
    // QImage only wraps the array it is given. The copy owns its pixels, so the plug-in may keep
    // the image after this call.
    browser->client().onPaint(QImage(bgra, 2, 1, QImage::Format_ARGB32).copy());
    // The frame arrives later through the event loop, and its width of 2 tells it from having no
    // frame yet.
    ASSERT_TRUE(test_wait::until([&] { return engine->textureRegistrar().frame(id).width() == 2; }));
    const QImage frame = engine->textureRegistrar().frame(id).convertToFormat(QImage::Format_RGBA8888);
    // The first pixel's bytes 10 20 30 FF, read as blue, green, red and alpha, become 30 20 10 FF.
    // Only red and blue change places, so a missing conversion would show.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(frame.constBits()), 4),
              QByteArray("\x30\x20\x10\xFF", 4));

    // Closing releases the browser; a paint still in flight reaches the view's client.
    auto& client = processState().views.at(id)->client();
    // Only the client is closed here. The view stays in the map, so its texture can still be read
    // afterwards.
    client.close();
    // The late frame is 3 pixels wide, so it could not be mistaken for the earlier one with a
    // width of 2.
    QImage later(3, 3, QImage::Format_ARGB32);
    later.fill(Qt::green);
    client.onPaint(later);
    // The time the frame before took to arrive, many times over.
    QTest::qWait(50);
    EXPECT_EQ(engine->textureRegistrar().frame(id).width(), 2)
        << "no frame reaches the engine after the close";
}

TEST_F(ViewRegistry, ViewsOutliveTheEngineUntilTerminateClosesThemInIdOrder) {
    const std::int64_t first = createView(viewArguments("https://a.test/"));
    const std::int64_t second = createView(viewArguments("https://b.test/"));
    // Creation order gives rising ids, and the closing order checked below rests on that.
    ASSERT_LT(first, second);
    ASSERT_NE(browserShowing("https://b.test/"), nullptr);
    ASSERT_NE(browserShowing("https://a.test/"), nullptr);

    engine.reset();
    // Destroying the engine must not take the views with it; they wait in the process state for
    // terminate.
    EXPECT_EQ(processState().views.size(), 2u);
    log.clear();
    panelweb::terminate([] {});
    // More entries follow these three, from the work passes and the shutdown, so the size is
    // checked only as a minimum. The views release their browsers before the host is asked to
    // close what is left.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "browser closed https://a.test/");
    EXPECT_EQ(log[1], "browser closed https://b.test/");
    EXPECT_EQ(log[2], "close");
    EXPECT_TRUE(processState().views.empty());
}

// Plays page calls into a view and collects what reaches each page callback.
struct PagePlayer {
    explicit PagePlayer(FakeBrowser& played) : browser(played) {}

    FakeBrowser& browser;
    // Replies are stored under the number of the page call they answer, counted from 0. In a new
    // view these numbers match the ids the plug-in gives its calls, so the tests can use one for
    // the other.
    std::map<int, EncodableMap> answers;
    int calls = 0;

    void pageCalls(const std::string& method, EncodableMap arguments = {}) {
        const int index = calls++;
        // The callback keeps this object's address, so a player must stay in place until its last
        // reply has come.
        browser.client().onPageCall(method, std::move(arguments),
                                    [this, index](const EncodableMap& reply) { answers[index] = reply; });
    }
};

// Builds poll arguments that also carry the answer to an earlier call. One message thus returns a
// reply and asks for the next call.
EncodableValue reply(std::int32_t id, EncodableMap value) {
    return EncodableMap{{"id", id}, {"reply", std::move(value)}};
}

TEST_F(ViewRegistry, PageCallsTravelOnTheLongPollAndRepliesReturnByCallId) {
    const std::int64_t id = createView(viewArguments("https://a.test/"));
    FakeBrowser* browser = browserShowing("https://a.test/");
    ASSERT_NE(browser, nullptr);
    PagePlayer page(*browser);

    plugin_test::PendingCall poll = plugin_test::nextCall(id);
    // The round trip is sent after the poll, so once it is answered the plug-in has received the
    // poll. The page call below therefore meets a waiting poll and not an empty channel.
    ASSERT_TRUE(engine_test::roundTrip(plugin_test::appMessenger())) << "the poll is held";
    page.pageCalls("document_ready");
    ASSERT_TRUE(poll.wait());
    EXPECT_EQ(
        poll.get().value(),
        EncodableValue(EncodableMap{{"id", 0}, {"method", "document_ready"}, {"arguments", EncodableMap{}}}));

    // Two calls while the application handles the first wait for the next polls, in order.
    page.pageCalls("first", {{"n", 1}});
    page.pageCalls("second", {{"ok", true}});
    // This poll does two jobs: it delivers the answer to call 0 and fetches call 1, which is
    // already queued.
    poll = plugin_test::nextCall(id, reply(0, {{"a", 1}}));
    ASSERT_TRUE(poll.wait());
    EXPECT_EQ(page.answers[0], (EncodableMap{{"a", 1}}));
    EXPECT_EQ(*engine::findInMap(poll.get().value(), "id"), EncodableValue(1));
    EXPECT_EQ(*engine::findInMap(poll.get().value(), "arguments"), EncodableValue(EncodableMap{{"n", 1}}));
    // A poll without a reply fetches call 2 while call 1 is still unanswered, so two calls are now
    // open at once.
    poll = plugin_test::nextCall(id);
    ASSERT_TRUE(poll.wait());
    EXPECT_EQ(*engine::findInMap(poll.get().value(), "method"), EncodableValue("second"));

    // Replies find their call by id, in any order; one for an unknown id is dropped.
    poll = plugin_test::nextCall(id, reply(2, {{"which", "second"}}));
    ASSERT_TRUE(engine_test::roundTrip(plugin_test::appMessenger()));
    plugin_test::PendingCall newer = plugin_test::nextCall(id, reply(1, {{"which", "first"}}));
    // The result is dropped at once, which is allowed because the callback shares ownership of the
    // answer slot.
    plugin_test::nextCall(id, reply(77, {{"which", "none"}}));
    ASSERT_TRUE(engine_test::roundTrip(plugin_test::appMessenger()));
    EXPECT_EQ(page.answers[1], (EncodableMap{{"which", "first"}}));
    EXPECT_EQ(page.answers[2], (EncodableMap{{"which", "second"}}));
    // Three calls were made and three replies are stored, so the reply with id 77 added none.
    EXPECT_EQ(page.answers.size(), 3u);
    // An unanswered poll is counted as a success here, which makes the check fail without reading
    // an empty slot.
    EXPECT_EQ(poll.answered() ? poll.get().kind() : MethodResponse::Kind::success,
              MethodResponse::Kind::abandoned)
        << "a replaced poll is never answered with a call";
}

TEST_F(ViewRegistry, MalformedPollsAreRefusedAndQueuedCallsAreCapped) {
    const std::int64_t id = createView(viewArguments("https://a.test/"));
    FakeBrowser* browser = browserShowing("https://a.test/");
    ASSERT_NE(browser, nullptr);
    PagePlayer page(*browser);

    // The bad polls are a bare number, an id without a reply, an id given as text, and a reply
    // that is not a map. Each must be answered at once and not held.
    for (const EncodableValue& bad : {EncodableValue(5), EncodableValue(EncodableMap{{"id", 0}}),
                                      EncodableValue(EncodableMap{{"id", "0"}, {"reply", EncodableMap{}}}),
                                      EncodableValue(EncodableMap{{"id", 0}, {"reply", 3}})}) {
        plugin_test::PendingCall refused = plugin_test::nextCall(id, bad);
        ASSERT_TRUE(refused.wait());
        EXPECT_EQ(refused.get().error().code, "bad-arguments");
    }

    // Six more than the queue may hold, so the cap has to turn some away.
    const std::size_t sent = panelweb::ViewHolder::kMaxQueuedCalls + 6;
    for (std::size_t i = 0; i < sent; ++i) {
        // No poll is waiting during this loop, since the refused ones were answered, so the calls
        // gather in the queue.
        page.pageCalls("queued");
    }
    std::set<std::int64_t> delivered;
    for (std::size_t i = 0; i < sent; ++i) {
        plugin_test::PendingCall poll = plugin_test::nextCall(id);
        // A poll with no call queued is held: past this time, none is coming.
        if (!poll.wait(std::chrono::milliseconds(200))) {
            break;
        }
        // A set counts a call that is delivered twice only once. The test checks how many ids
        // arrive and leaves open which calls are dropped.
        delivered.insert(*engine::findInMap(poll.get().value(), "id")->integerValue());
    }
    EXPECT_EQ(delivered.size(), panelweb::ViewHolder::kMaxQueuedCalls) << "distinct ids, up to the cap";
}

} // namespace
