/*
 * Drives a ChromiumView against a fake plug-in over a message bus and checks what the two tell
 * each other during creation, resizing, focus changes, page calls and disposal. The view sits in a
 * holder inside a top-level widget; showing that widget leads to the creation call, whose answer
 * supplies the id that later messages carry. Waits on a condition cover the asynchronous steps,
 * and a round trip on the bus comes before checks that nothing more was sent. Two tests hold back
 * the creation answer to resize or delete the view while it has no id.
 */
#include "app/chromium/chromium.h"
#include "platform/engine/method_channel.h"
#include "platform/engine/texture_registrar.h"
#include "platform/engine/texture_widget.h"
#include "tests/app/chromium/fake_plugin.h"
#include "tests/platform/engine/engine_test_support.h"

#include <QTest>
#include <deque>
#include <gtest/gtest.h>

using chromium::ChromiumView;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

// The bus and the textures are declared before engineView, so they are still alive when it deletes
// its child widgets.
class ChromiumViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        engineView.resize(800, 600);
        holder = new QWidget(&engineView);
        // The holder's offset makes the view's place in engineView differ from its place in its
        // parent: 30 + 12 gives the left of 42 and 40 + 7 the top of 47 that the creation message
        // must carry.
        holder->setGeometry(30, 40, 500, 400);
    }

    // The creation callback appends to created, so a test can see whether, and how often, a
    // controller was handed out.
    ChromiumView* build(chromium::Handlers handlers = {}) {
        auto* view = chromium::Chromium::buildChromiumView(
            {&bus.application(), &textures, &engineView}, "https://pages.test/desktop/tutorial",
            std::move(handlers),
            [this](chromium::ChromiumController controller) { created.push_back(controller.id()); }, holder);
        // Set before the window is shown, so the creation message carries this size and not a
        // default one.
        view->setGeometry(12, 7, 300, 200);
        return view;
    }

    engine::MessageBus bus;
    engine::TextureRegistrar textures;
    QWidget engineView;
    QWidget* holder = nullptr;
    FakePlugin plugin{bus.platform(), 255};
    std::vector<std::int64_t> created;
};

TEST_F(ChromiumViewTest, FirstLayoutCreatesTheViewOnceThenShowsItsTextureAndPolls) {
    ChromiumView* view = build();
    engineView.show();
    // The width goes to 310 and back before the test waits, so a single creation with the final
    // width of 300 is expected, not one for each resize.
    view->resize(310, 200);
    view->resize(300, 200);
    ASSERT_TRUE(test_wait::until([&] { return view->viewId().has_value(); }));
    ASSERT_EQ(plugin.methods(), std::vector<std::string>{"chromium_view"})
        << "exactly one, whatever the builds before";
    EXPECT_EQ(plugin.calls[0].second,
              EncodableValue(EncodableMap{{"url", "https://pages.test/desktop/tutorial"},
                                          {"width", 300},
                                          {"height", 200},
                                          {"left", 42},
                                          {"top", 47},
                                          {"dpr", 1.0}}));
    EXPECT_EQ(created, std::vector<std::int64_t>{255});
    // The channel name ends in the id in hexadecimal: 255 is ff.
    EXPECT_EQ(chromium::viewChannelName(255), "zorvan/chromium/ff");
    ASSERT_TRUE(test_wait::until([&] { return !plugin.polls.empty(); }));
    // The first poll has no page call to answer yet, so its arguments are null; later polls carry
    // the reply to the call before them.
    EXPECT_TRUE(plugin.polls[0].isNull());
    auto* texture = view->findChild<engine::TextureWidget*>("ChromiumTexture");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->textureId(), 255);

    // Size changes are told; moves are not.
    view->move(100, 100);
    view->resize(250, 180);
    // Once the round trip is over, a message wrongly sent for the move would be in the list too.
    ASSERT_TRUE(engine_test::roundTrip(bus.application()));
    EXPECT_EQ(plugin.methods(), (std::vector<std::string>{"chromium_view", "view_size_changed"}));
    EXPECT_EQ(plugin.calls[1].second,
              EncodableValue(EncodableMap{{"id", std::int64_t{255}}, {"width", 250}, {"height", 180}}));
}

// Each page call answers the waiting poll and returns once the next poll is in, so the last entry
// of polls is what the view made of that call.
TEST_F(ChromiumViewTest, PageCallsReachTheirHandlersAndTheRepliesGoWithTheNextPoll) {
    std::vector<std::string> handled;
    ChromiumView* view = build({
        {"document_ready",
         [&](const EncodableMap&) {
             handled.push_back("ready");
             // No value still counts as an answer: the next poll carries id 0 with an empty reply
             // map, unlike the null poll after a call that failed.
             return std::nullopt;
         }},
        {"echo",
         [&](const EncodableMap& arguments) {
             return EncodableMap{{"got", *arguments.find("text")}};
         }},
        {"broken",
         [&](const EncodableMap&) -> std::optional<EncodableMap> {
             // The exception must not end the polling: the poll that follows is null, just as for
             // a method without a handler.
             throw std::invalid_argument("no url");
         }},
    });
    engineView.show();
    ASSERT_TRUE(test_wait::until([&] { return !plugin.polls.empty(); }));

    ASSERT_TRUE(plugin.pageCalls(0, "document_ready"));
    EXPECT_EQ(handled, std::vector<std::string>{"ready"});
    EXPECT_EQ(plugin.polls.back(), EncodableValue(EncodableMap{{"id", 0}, {"reply", EncodableMap{}}}));
    ASSERT_TRUE(plugin.pageCalls(1, "echo", {{"text", "hi"}}));
    EXPECT_EQ(plugin.polls.back(),
              EncodableValue(EncodableMap{{"id", 1}, {"reply", EncodableMap{{"got", "hi"}}}}));
    // No handler, or a failing one: the call stays unanswered and the poll goes on.
    for (const char* method : {"unknown", "broken"}) {
        ASSERT_TRUE(plugin.pageCalls(2, method)) << method;
        EXPECT_TRUE(plugin.polls.back().isNull()) << method;
    }

    // Disposal: "destroy_view" with the bare id; the plug-in's null answer ends the poll.
    const std::size_t polls = plugin.polls.size();
    // The fake still holds an open poll at this point. It is answered by hand below, after the
    // view is gone, to show that the answer starts no new poll.
    delete view;
    ASSERT_TRUE(engine_test::roundTrip(bus.application()));
    ASSERT_EQ(plugin.methods().back(), "destroy_view");
    EXPECT_EQ(plugin.calls.back().second, EncodableValue(std::int64_t{255}));
    plugin.poll->success();
    ASSERT_TRUE(engine_test::roundTrip(bus.application()));
    EXPECT_EQ(plugin.polls.size(), polls) << "no further poll after disposal";
}

TEST_F(ChromiumViewTest, FocusAndControllerCallsNameTheView) {
    ChromiumView* view = build();
    auto* other = new QWidget(&engineView);
    other->setFocusPolicy(Qt::StrongFocus);
    engineView.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&engineView, test_wait::scaledMs()));
    // The focus messages name the view by its id, so the id must have arrived before the click.
    ASSERT_TRUE(test_wait::until([&] { return view->viewId().has_value(); }));

    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(5, 5));
    // Giving the focus to another widget takes it from the view, which accounts for the message
    // with focused false.
    other->setFocus();
    // A controller needs just the messenger and the id, so the test makes its own instead of
    // keeping the one passed to the creation callback.
    const chromium::ChromiumController controller(bus.application(), 255);
    controller.disableEvents();
    controller.enableEvents();
    controller.changeUrl("https://docs.test/?from=desktop");
    ASSERT_TRUE(engine_test::roundTrip(bus.application()));
    const std::vector<std::pair<std::string, EncodableValue>> expected{
        {"view_focus_changed", EncodableMap{{"id", std::int64_t{255}}, {"focused", true}}},
        {"view_focus_changed", EncodableMap{{"id", std::int64_t{255}}, {"focused", false}}},
        {"view_set_events_enabled", EncodableMap{{"id", std::int64_t{255}}, {"enabled", false}}},
        {"view_set_events_enabled", EncodableMap{{"id", std::int64_t{255}}, {"enabled", true}}},
        {"view_change_url",
         EncodableMap{{"id", std::int64_t{255}}, {"url", "https://docs.test/?from=desktop"}}},
    };
    // The first recorded call is the creation, which the comparison skips; the rest must match in
    // order as well as in content.
    EXPECT_EQ(std::vector(plugin.calls.begin() + 1, plugin.calls.end()), expected);
}

TEST_F(ChromiumViewTest, ASizeChangedWhileTheViewIsMadeIsToldOnceItsIdArrives) {
    plugin.holdCreation = true;
    ChromiumView* view = build();
    engineView.show();
    ASSERT_TRUE(test_wait::until([&] { return plugin.heldCreation != nullptr; }));
    // The window is maximised, then settles, while the plug-in still makes the view.
    view->resize(480, 360);
    // Both sizes fall in the time when there is no id to put in a size message. Only the last one,
    // 470 by 350, is expected once the id is known.
    view->resize(470, 350);
    ASSERT_TRUE(engine_test::roundTrip(bus.application()));
    plugin.heldCreation->success(EncodableValue(std::int64_t{255}));
    ASSERT_TRUE(test_wait::until([&] { return view->viewId().has_value(); }));
    ASSERT_TRUE(engine_test::roundTrip(bus.application())) << "a second, wrong message would be here by now";

    ASSERT_EQ(plugin.methods(), (std::vector<std::string>{"chromium_view", "view_size_changed"}));
    EXPECT_EQ(plugin.calls[1].second,
              EncodableValue(EncodableMap{{"id", std::int64_t{255}}, {"width", 470}, {"height", 350}}));

    // Back to the size the view was made with: told as well, since the plug-in last heard 470 by 350.
    view->resize(300, 200);
    // The repeated size changes nothing, so the total stays at three calls: the creation and two
    // size messages.
    view->resize(300, 200);
    ASSERT_TRUE(engine_test::roundTrip(bus.application()));
    ASSERT_EQ(plugin.methods().size(), 3u);
    EXPECT_EQ(plugin.calls[2].second,
              EncodableValue(EncodableMap{{"id", std::int64_t{255}}, {"width", 300}, {"height", 200}}));
}

// Deleting the view before its creation is answered gives two destroy messages: one at once with
// null, as the id is unknown, and one with 255 when the late answer comes, so that the view made
// in the meantime is closed too.
TEST_F(ChromiumViewTest, AViewMadeForADisposedControlIsDestroyedAtOnce) {
    plugin.holdCreation = true;
    ChromiumView* view = build();
    engineView.show();
    ASSERT_TRUE(test_wait::until([&] { return plugin.heldCreation != nullptr; }));
    delete view;
    ASSERT_TRUE(engine_test::roundTrip(bus.application()));
    // The widget no longer exists when this answer arrives, so the code that handles it cannot
    // depend on the widget.
    plugin.heldCreation->success(EncodableValue(std::int64_t{255}));
    ASSERT_TRUE(engine_test::roundTrip(bus.application()));
    EXPECT_EQ(plugin.methods(), (std::vector<std::string>{"chromium_view", "destroy_view", "destroy_view"}));
    EXPECT_TRUE(plugin.calls[1].second.isNull()) << "disposed before its id was known";
    EXPECT_EQ(plugin.calls[2].second, EncodableValue(std::int64_t{255}));
    // For a view that is already gone, no controller is handed out and no polling starts.
    EXPECT_TRUE(created.empty());
    EXPECT_TRUE(plugin.polls.empty());
}

} // namespace
