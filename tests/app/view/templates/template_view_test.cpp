#include "app/global/store/global_store.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/templates/template_view.h"
#include "tests/app/view/main_view/sign_out.h"
#include "tests/app/view/main_view/store_fixture.h"
#include "tests/app/view/main_view/toast_probe.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/support/wait_until.h"

#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A reply of `count` templates numbered from `first`.
std::string templates(int first, int count) {
    std::string values;
    for (int i = 0; i < count; ++i) {
        values += (i ? "," : "") + std::string(R"({"id": "t)") + std::to_string(first + i) +
                  R"(", "name": "Template )" + std::to_string(first + i) + R"("})";
    }
    return R"({"reply": {"values": [)" + values + "]}}";
}

class TemplateViewTest : public store_test::StoreTest {
protected:
    std::unique_ptr<QWidget> showPage() {
        auto* content = new QWidget;
        auto window = std::make_unique<Navigator>(content);
        window->resize(1160, 760);
        view = new TemplateView(*store, content);
        view->setGeometry(180, 0, 980, 760);
        window->show();
        settle();
        return window;
    }

    void settle() {
        ASSERT_TRUE(test_wait::until([this] { return view->state() != TemplateView::State::loading; }));
        // The new content takes its size and what it replaced goes.
        ASSERT_TRUE(widget_probe::deliverPosted());
    }

    std::vector<std::pair<int, int>> loads() const {
        std::vector<std::pair<int, int>> found;
        for (const auto& args : requests<GetTemplateArgs>("GetTemplates")) {
            found.emplace_back(args.start(), args.count());
        }
        return found;
    }

    QString toastText() const { return toast_probe::text(); }

    TemplateView* view = nullptr;
};

TEST_F(TemplateViewTest, PagesFollowTheirCounts) {
    const struct {
        int received;
        bool more;
    } firsts[] = {{60, true}, {59, false}};
    for (const auto& c : firsts) {
        server->clearCalls();
        respond("GetTemplates", templates(0, c.received));
        auto window = showPage();
        ASSERT_EQ(view->state(), TemplateView::State::loaded);
        EXPECT_EQ(view->more(), c.more) << c.received;
        ASSERT_EQ(loads().size(), 1u);
        EXPECT_EQ(loads()[0].first, 0);
        EXPECT_EQ(static_cast<int>(view->findChildren<TemplateCardView*>().size()), c.received);
    }

    respond("GetTemplates", R"({"status": 14, "message": "down"})");
    auto window = showPage();
    ASSERT_EQ(view->state(), TemplateView::State::failed);
    ASSERT_NE(view->findChild<QWidget*>("Reload"), nullptr);
    const struct {
        int received;
        bool more;
    } reloads[] = {{100, true}, {99, false}};
    for (const auto& c : reloads) {
        respond("GetTemplates", templates(0, c.received));
        view->reload();
        settle();
        EXPECT_EQ(view->more(), c.more) << c.received;
    }
}

TEST_F(TemplateViewTest, ReachingTheEndLoadsFortyMore) {
    respond("GetTemplates", templates(0, 60));
    auto window = showPage();
    auto* grid = view->findChild<TemplateListView*>("TemplateListView");
    ASSERT_NE(grid, nullptr);
    const struct {
        int received;
        bool more;
    } pages[] = {{40, true}, {39, false}};
    int held = 60;
    for (const auto& page : pages) {
        server->clearCalls();
        respond("GetTemplates", templates(held, page.received));
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
        EXPECT_TRUE(test_wait::until([grid] { return !grid->loadingMore(); }));
        ASSERT_EQ(loads().size(), 1u);
        EXPECT_EQ(loads()[0].first, held);
        held += page.received;
        EXPECT_EQ(grid->more(), page.more);
        EXPECT_EQ(static_cast<int>(view->findChildren<TemplateCardView*>().size()), held);
    }
}

TEST_F(TemplateViewTest, AClickCreatesExactlyOneSpaceAndStartsTheStudio) {
    respond("GetTemplates", templates(0, 3));
    respond("CreateDraftGame", R"({"reply": {"succeed": true, "gameId": "new-space"}, "delayMs": 200})");
    auto window = showPage();
    const auto cards = view->findChildren<TemplateCardView*>();
    ASSERT_EQ(cards.size(), 3);
    QTest::mouseClick(cards[2], Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseClick(cards[2], Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(view->creating());
    EXPECT_TRUE(test_wait::until([this] { return !studioStarts.empty(); }));
    // A moment for a second creation that must not come.
    QTest::qWait(100);
    EXPECT_EQ(requests<CreateDraftGameArgs>("CreateDraftGame").size(), 1u);
    ASSERT_EQ(studioStarts.size(), 1u);
    EXPECT_EQ(studioStarts[0].gameId, "new-space");
    EXPECT_EQ(studioStarts[0].templateId, "t2");
    EXPECT_EQ(studioStarts[0].sceneId, "");
}

TEST_F(TemplateViewTest, LeavingThePageWhileTheSpaceIsMadeStillOpensIt) {
    const struct {
        bool starts;
        bool minimisedAfter;
        const char* toast;
    } cases[] = {
        {true, true, ""},
        {false, false, "Failed to start Studio."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.starts);
        studioStarts.clear();
        startYieldsProgram = c.starts;
        respond("GetTemplates", templates(0, 2));
        respond("CreateDraftGame", R"({"reply": {"succeed": true, "gameId": "new-space"}, "delayMs": 300})");
        auto window = showPage();
        QTest::mouseClick(view->findChildren<TemplateCardView*>()[1], Qt::LeftButton, {}, QPoint(20, 20));
        // The user moves to another page while the gateway still makes the space.
        delete view;
        view = nullptr;
        ASSERT_TRUE(test_wait::until([this] { return !studioStarts.empty(); }));
        EXPECT_EQ(studioStarts[0].gameId, "new-space");
        EXPECT_EQ(studioStarts[0].templateId, "t1");
        ASSERT_TRUE(test_wait::until(
            [&] { return window->isMinimized() == c.minimisedAfter && toastText() == c.toast; }));
        EXPECT_EQ(window->isMinimized(), c.minimisedAfter);
        EXPECT_EQ(toastText(), c.toast);
        if (*c.toast != 0) {
            // Over whatever page the window shows now.
            EXPECT_EQ(Toast::singleToast()->entry()->parentWidget(), window.get());
        }
        Toast::closeToastCallback();
        for (const auto& program : programs) {
            program->end();
        }
    }
}

TEST_F(TemplateViewTest, SigningOutWhileTheSpaceIsMadeOpensNothing) {
    for (const char* reply : {R"({"reply": {"succeed": true, "gameId": "new-space"}, "delayMs": 300})",
                              R"({"status": 14, "message": "down", "delayMs": 300})"}) {
        SCOPED_TRACE(reply);
        app::globalStore().currentUser.set(user);
        respond("GetTemplates", templates(0, 2));
        respond("CreateDraftGame", reply);
        auto window = showPage();
        widget_probe::heldClick(*view->findChildren<TemplateCardView*>()[1]);
        store_test::signOut();
        ASSERT_TRUE(test_wait::until([this] { return !view->creating(); }));
        // A moment for a start or a toast that must not come.
        QTest::qWait(100);
        EXPECT_TRUE(studioStarts.empty());
        EXPECT_FALSE(window->isMinimized());
        EXPECT_EQ(toastText(), "");
    }
}

TEST_F(TemplateViewTest, FailuresAndARunningStudioOnlyToast) {
    respond("GetTemplates", templates(0, 1));
    auto window = showPage();
    auto* card = view->findChild<TemplateCardView*>();
    ASSERT_NE(card, nullptr);

    respond("CreateDraftGame", R"({"status": 14, "message": "down"})");
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(test_wait::until([this] { return !view->creating(); }));
    EXPECT_EQ(toastText(), "Create space failed, please retry.");
    EXPECT_TRUE(studioStarts.empty());

    server->clearCalls();
    store->studioRunning.set(true);
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(test_wait::until([this] { return toastText() == "Studio is running."; }));
    // A moment for a call that must not go.
    QTest::qWait(50);
    EXPECT_TRUE(requests<CreateDraftGameArgs>("CreateDraftGame").empty());
}

} // namespace
