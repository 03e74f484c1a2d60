#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/template_chooser/choose_template_alert.h"
#include "tests/app/view/main_view/sign_out.h"
#include "tests/app/view/main_view/store_fixture.h"
#include "tests/app/view/main_view/toast_probe.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/support/wait_until.h"

#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

// A reply of `count` templates numbered from `first`.
std::string templates(int first, int count) {
    std::string values;
    for (int i = 0; i < count; ++i) {
        values += (i ? "," : "") + std::string(R"({"id": "t)") + std::to_string(first + i) +
                  R"(", "name": "Template )" + std::to_string(first + i) + R"(", "categoryId": "c"})";
    }
    return R"({"reply": {"values": [)" + values + "]}}";
}

class ChooseTemplateTest : public store_test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        content = new QWidget;
        window = std::make_unique<Navigator>(content);
        window->resize(1160, 760);
        window->show();
    }

    // Opens the chooser with an onCreate that makes the space through the store, as its callers do.
    ChooseTemplateView* open(bool createYields = true) {
        auto* view = new ChooseTemplateView(
            *store,
            [this, createYields](std::shared_ptr<Template> chosen) -> QCoro::Task<bool> {
                created << QString::fromStdString(chosen->id());
                QCoro::Task<std::optional<QString>> making = store->createDraftGames(chosen);
                const std::optional<QString> id = co_await std::move(making);
                ++createsEnded;
                co_return id.has_value() && createYields;
            },
            [this] {
                ++closes;
                closedBeforeCreate = created.isEmpty();
            });
        showDialog(content, view);
        EXPECT_TRUE(test_wait::until([view] { return view->state() != ChooseTemplateView::State::loading; }));
        return view;
    }

    std::vector<std::pair<int, int>> loads() const {
        std::vector<std::pair<int, int>> found;
        for (const auto& args : requests<GetTemplateArgs>("GetTemplates")) {
            found.emplace_back(args.start(), args.count());
        }
        return found;
    }

    QString toastText() const { return toast_probe::text(); }

    static void scrollToEnd(InnerTemplateListView& list) {
        QScrollBar* bar = list.list()->verticalScrollBar();
        bar->setValue(bar->maximum());
    }

    static void wheelWithoutDelta(InnerTemplateListView& list) {
        QWidget* viewport = list.list()->viewport();
        QWheelEvent event(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &event);
    }

    bool routeOpen() const { return !window->findChildren<DialogRoute*>().isEmpty(); }

    QWidget* content = nullptr;
    std::unique_ptr<Navigator> window;
    QStringList created;
    int createsEnded = 0;
    int closes = 0;
    bool closedBeforeCreate = false;
};

TEST_F(ChooseTemplateTest, FirstPageDecidesTheBody) {
    const struct {
        int received;
        ChooseTemplateView::State state;
        bool hasMore;
    } cases[] = {{39, ChooseTemplateView::State::loaded, true},
                 {38, ChooseTemplateView::State::loaded, false},
                 {4, ChooseTemplateView::State::loaded, false},
                 {0, ChooseTemplateView::State::empty, false}};
    for (const auto& c : cases) {
        server->clearCalls();
        respond("GetTemplates", templates(0, c.received));
        ChooseTemplateView* view = open();
        ASSERT_EQ(view->state(), c.state) << c.received;
        ASSERT_EQ(loads(), (std::vector<std::pair<int, int>>{{0, 39}})) << c.received;
        if (c.received == 0) {
            EXPECT_EQ(view->findChild<InnerTemplateCard*>(), nullptr);
        } else {
            ASSERT_NE(view->listView(), nullptr);
            EXPECT_EQ(view->listView()->hasMore(), c.hasMore) << c.received;
            EXPECT_EQ(view->findChildren<InnerTemplateCard*>().size(), c.received);
        }
        view->leave();
        ASSERT_TRUE(test_wait::until([this] { return !routeOpen(); })) << c.received;
    }
}

TEST_F(ChooseTemplateTest, FourTemplatesMakeTwoCentredRows) {
    respond("GetTemplates", templates(0, 4));
    ChooseTemplateView* view = open();
    const QList<InnerTemplateCard*> cards = view->findChildren<InnerTemplateCard*>();
    ASSERT_EQ(cards.size(), 4);
    QList<QPoint> positions;
    for (auto* card : cards) {
        positions << card->pos();
        EXPECT_EQ(card->size(), QSize(256, 160));
    }
    EXPECT_EQ(positions, (QList<QPoint>{{54, 20}, {330, 20}, {606, 20}, {54, 200}}));
    EXPECT_EQ(view->size(), QSize(916, 656));
    // Names may be cut after any character: a zero-width space between every two.
    QString joined;
    for (const QChar c : QStringLiteral("Template 0")) {
        joined += (joined.isEmpty() ? QString() : QString(QChar(0x200B))) + c;
    }
    EXPECT_EQ(cards[0]->findChild<QLabel*>("InnerTemplateName")->text(), joined);
}

TEST_F(ChooseTemplateTest, FurtherPagesUntilOneIsShort) {
    respond("GetTemplates", templates(0, 39));
    InnerTemplateListView* list = open()->listView();
    ASSERT_NE(list, nullptr);

    // A failed page keeps the list, tells so, and is asked again only when the end is reached again.
    respond("GetTemplates", R"({"status": 14, "message": "down"})");
    scrollToEnd(*list);
    EXPECT_TRUE(list->loadingMore());
    ASSERT_TRUE(test_wait::until([list] { return !list->loadingMore(); }));
    EXPECT_EQ(toastText(), "Failed to load.");
    // A moment for a load that must not go.
    QTest::qWait(50);
    EXPECT_EQ(loads(), (std::vector<std::pair<int, int>>{{0, 39}, {39, 39}}));
    EXPECT_TRUE(list->hasMore());
    EXPECT_EQ(list->templates().size(), 39);

    respond("GetTemplates", templates(39, 39));
    wheelWithoutDelta(*list);
    ASSERT_TRUE(test_wait::until([list] { return list->templates().size() == 78; }));
    EXPECT_TRUE(list->hasMore());

    respond("GetTemplates", templates(0, 0));
    scrollToEnd(*list);
    ASSERT_TRUE(test_wait::until([list] { return !list->hasMore(); }));
    EXPECT_EQ(list->templates().size(), 78);
    EXPECT_EQ(list->list()->widget()->findChildren<InnerTemplateCard*>().size(), 78);
    scrollToEnd(*list);
    wheelWithoutDelta(*list);
    // A moment for a load that must not go.
    QTest::qWait(50);
    EXPECT_EQ(loads(), (std::vector<std::pair<int, int>>{{0, 39}, {39, 39}, {39, 39}, {78, 39}}));
}

TEST_F(ChooseTemplateTest, FailedFirstPageOffersReload) {
    respond("GetTemplates", R"({"status": 14, "message": "down"})");
    ChooseTemplateView* view = open();
    ASSERT_EQ(view->state(), ChooseTemplateView::State::failed);
    auto* reload = view->findChild<QWidget*>("Reload");
    ASSERT_NE(reload, nullptr);
    EXPECT_TRUE(toastText().isEmpty());

    respond("GetTemplates", templates(0, 2));
    widget_probe::click(*reload);
    EXPECT_EQ(view->state(), ChooseTemplateView::State::loading);
    ASSERT_TRUE(test_wait::until([view] { return view->state() == ChooseTemplateView::State::loaded; }));
    EXPECT_EQ(view->findChildren<InnerTemplateCard*>().size(), 2);
}

TEST_F(ChooseTemplateTest, RepeatedCreateClicksMakeOneSpace) {
    respond("GetTemplates", templates(0, 5));
    ChooseTemplateView* view = open();
    InnerTemplateListView* list = view->listView();
    auto* create = view->findChild<ConfirmButton*>("Create");
    ASSERT_NE(create, nullptr);
    EXPECT_FALSE(create->isButtonEnabled());
    widget_probe::click(*create);
    EXPECT_EQ(closes, 0) << "Create does nothing while nothing is selected";

    const QList<InnerTemplateCard*> cards = list->list()->widget()->findChildren<InnerTemplateCard*>();
    widget_probe::click(*cards[4]);
    EXPECT_EQ(list->selectedIndex(), 4);
    EXPECT_TRUE(cards[4]->selected());
    EXPECT_TRUE(create->isButtonEnabled());
    widget_probe::click(*cards[4]);
    EXPECT_EQ(list->selectedIndex(), 4) << "tapping the selected card keeps it selected";

    widget_probe::click(*create);
    widget_probe::click(*create);
    widget_probe::click(*create);
    EXPECT_FALSE(routeOpen() && window->findChild<DialogRoute*>()->isVisible());
    ASSERT_TRUE(
        test_wait::until([this] { return !requests<CreateDraftGameArgs>("CreateDraftGame").empty(); }));
    // A moment for a second creation that must not come.
    QTest::qWait(100);
    EXPECT_EQ(requests<CreateDraftGameArgs>("CreateDraftGame").size(), 1u);
    EXPECT_EQ(created, QStringList{"t4"});
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(closedBeforeCreate);
    EXPECT_FALSE(routeOpen());

    const auto hits = events("create_space");
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].parameter("ep.create_from"), std::optional<QString>("my_spaces"));
    EXPECT_EQ(hits[0].parameter("ep.template_id"), std::optional<QString>("t4"));
    EXPECT_EQ(hits[0].parameter("ep.user_id"), std::optional<QString>("dev-user"));
    EXPECT_TRUE(toastText().isEmpty());
}

TEST_F(ChooseTemplateTest, FailedCreationIsToldOverThePage) {
    const struct {
        const char* reply;
        bool createYields;
    } cases[] = {{R"({"reply": {"succeed": false, "code": "1000"}})", true},
                 {R"({"reply": {"succeed": true, "gameId": "g"}})", false}};
    for (const auto& c : cases) {
        Toast::closeToastCallback();
        respond("GetTemplates", templates(0, 1));
        respond("CreateDraftGame", c.reply);
        ChooseTemplateView* view = open(c.createYields);
        widget_probe::click(*view->findChildren<InnerTemplateCard*>()[0]);
        widget_probe::click(*view->findChild<ConfirmButton*>("Create"));
        ASSERT_TRUE(test_wait::until([this] { return !toastText().isEmpty(); })) << c.reply;
        EXPECT_EQ(toastText(), "Create space failed, please retry.");
        EXPECT_EQ(Toast::singleToast()->entry()->parentWidget(), window.get());
    }
}

TEST_F(ChooseTemplateTest, ACreationThatFailsAfterASignOutTellsNothing) {
    respond("GetTemplates", templates(0, 1));
    respond("CreateDraftGame", R"({"reply": {"succeed": false, "code": "1000"}, "delayMs": 300})");
    ChooseTemplateView* view = open();
    widget_probe::heldClick(*view->findChildren<InnerTemplateCard*>()[0]);
    widget_probe::heldClick(*view->findChild<ConfirmButton*>("Create"));
    ASSERT_TRUE(test_wait::until([this] { return methodsCalled().contains("CreateDraftGame"); }));
    store_test::signOut();
    ASSERT_TRUE(test_wait::until([this] { return createsEnded == 1; }));
    // A moment for a toast that must not come.
    QTest::qWait(100);
    EXPECT_EQ(toastText(), "");
}

TEST_F(ChooseTemplateTest, CancelAndCrossOnlyClose) {
    respond("GetTemplates", templates(0, 3));
    for (const char* control : {"Cancel", "CloseIconWidget"}) {
        closes = 0;
        ChooseTemplateView* view = open();
        auto* button = view->findChild<QWidget*>(control);
        ASSERT_NE(button, nullptr) << control;
        widget_probe::click(*view->findChildren<InnerTemplateCard*>()[1]);
        widget_probe::click(*button);
        widget_probe::click(*button);
        EXPECT_EQ(closes, 1) << control;
        EXPECT_TRUE(test_wait::until([this] { return !routeOpen(); })) << control;
    }
    EXPECT_TRUE(created.isEmpty());
    EXPECT_TRUE(requests<CreateDraftGameArgs>("CreateDraftGame").empty());
}

TEST_F(ChooseTemplateTest, APageArrivingAfterCloseIsDropped) {
    respond("GetTemplates", R"({"delayMs": 200, "reply": {"values": [{"id": "t0"}]}})");
    auto* view = new ChooseTemplateView(*store, {}, [this] { ++closes; });
    showDialog(content, view);
    view->leave();
    ASSERT_TRUE(test_wait::until([this] { return loads().size() == 1; }));
    // The held page arrives meanwhile and must change nothing.
    QTest::qWait(400);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(loads().size(), 1u);
    EXPECT_FALSE(routeOpen());
}

} // namespace
