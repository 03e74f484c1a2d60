#include "app/global/store/global_store.h"
#include "app/utils/spawn.h"
#include "app/utils/uvk/notifiers.h"
#include "app/view/my_spaces/empty_state_view.h"
#include "app/view/my_spaces/my_spaces_view.h"
#include "app/view/my_spaces/space_cards.h"
#include "app/view/template_chooser/choose_template_alert.h"
#include "tests/app/kestrane/gateway_fixture.h"
#include "tests/app/view/main_view/sign_out.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/app/view/my_spaces/my_spaces_fixture.h"
#include "tests/support/wait_until.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace my_spaces_test;

QStringList cardNames(QWidget* view) {
    QStringList names;
    for (auto* card : view->findChildren<ProjectCard*>()) {
        names << card->findChild<QLabel*>("ProjectName")->text().remove(QChar(0x200B));
    }
    return names;
}

QCoro::Task<> keep(QCoro::Task<bool> task, std::shared_ptr<std::optional<bool>> out) {
    *out = co_await std::move(task);
}

// Runs a task to its end in the background; the test watches the screen meanwhile.
struct Running {
    std::shared_ptr<std::optional<bool>> result = std::make_shared<std::optional<bool>>();
    explicit Running(QCoro::Task<bool> task) { spawn(keep(std::move(task), result), QStringLiteral("test")); }
    bool finish() const {
        return test_wait::until([this] { return result->has_value(); }) && result->value_or(false);
    }
};

TEST_F(MySpacesTest, NewSpaceFromTheGridShowsTheCardThenMinimisesAndStartsTheCreationTool) {
    useSpacesModel(seed(1, 0));
    launchDelay = std::chrono::milliseconds(300);
    auto window = showPage();
    QTest::mouseClick(view->findChild<NewSpaceCard*>(), Qt::LeftButton);
    EXPECT_EQ(events("start_creation").size(), 1);
    ASSERT_EQ(choosersShown, 1);
    EXPECT_TRUE(view->creating());

    Running creating(choose("template-race"));
    // The reloaded grid shows the new space while the pause before the start still runs.
    ASSERT_TRUE(test_wait::until([&] { return view->findChildren<ProjectCard*>().size() == 2; }));
    EXPECT_EQ(cardNames(view), QStringList({"Developer's Racing", "Full 0"}));
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(studioStarts.empty());
    EXPECT_EQ(view->state(), MyProjectView::State::loaded);

    ASSERT_TRUE(creating.finish());
    EXPECT_TRUE(window->isMinimized());
    ASSERT_TRUE(test_wait::until([&] { return !studioStarts.empty(); }));
    const std::string made = model->spaceIds().front();
    EXPECT_EQ(studioStarts[0].gameId, QString::fromStdString(made));
    EXPECT_EQ(studioStarts[0].templateId, "template-race");
    EXPECT_EQ(studioStarts[0].sceneId, "");
    EXPECT_FALSE(view->creating());
    // The new space is empty: the manage button appears.
    ASSERT_EQ(view->emptyGames().size(), 1);
    EXPECT_EQ(view->emptyGames()[0]->id(), made);
}

TEST_F(MySpacesTest, TheTemplateChooserMakesTheSpaceWhoseCardTheGridThenShows) {
    useSpacesModel(seed(1, 0));
    MySpacesContext withChooser = context();
    withChooser.showChooseTemplate = choose_template_alert::showChooseTemplate;
    auto window = showPage(withChooser);
    QTest::mouseClick(view->findChild<NewSpaceCard*>(), Qt::LeftButton);
    auto* chooser = window->findChild<ChooseTemplateView*>();
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(test_wait::until([&] { return chooser->listView() != nullptr; }));
    chooser->listView()->select(1);
    chooser->listView()->create();
    ASSERT_TRUE(test_wait::until([&] { return !studioStarts.empty(); }));
    EXPECT_EQ(cardNames(view), QStringList({"Developer's Racing", "Full 0"}));
    EXPECT_TRUE(window->isMinimized());
    EXPECT_EQ(studioStarts[0].gameId, QString::fromStdString(model->spaceIds().front()));
    EXPECT_EQ(studioStarts[0].templateId, "template-race");
    EXPECT_FALSE(view->creating());
    EXPECT_EQ(events("create_space").size(), 1);
}

TEST_F(MySpacesTest, TapsWhileASpaceIsBeingMadeAreIgnored) {
    useSpacesModel(seed(1, 0));
    auto window = showPage();
    auto* tile = view->findChild<NewSpaceCard*>();
    QTest::mouseClick(tile, Qt::LeftButton);
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_EQ(choosersShown, 1);

    // Closing the chooser without a choice ends the creation.
    std::exchange(chooserClose, {})();
    EXPECT_FALSE(view->creating());
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_EQ(choosersShown, 2);

    Running creating(choose("template-empty"));
    EXPECT_TRUE(view->creating());
    if (auto* current = view->findChild<NewSpaceCard*>()) {
        QTest::mouseClick(current, Qt::LeftButton);
    }
    EXPECT_EQ(choosersShown, 2);
    ASSERT_TRUE(creating.finish());
    EXPECT_EQ(model->spaceIds().size(), 2u);
    // Once the creation tool has ended, the next tap opens the chooser again.
    ASSERT_TRUE(test_wait::until([&] { return !programs.empty(); }));
    programs.back()->end();
    QTest::mouseClick(view->findChild<NewSpaceCard*>(), Qt::LeftButton);
    EXPECT_EQ(choosersShown, 3);
}

TEST_F(MySpacesTest, AFailedCreationNeitherReloadsNorStartsAnything) {
    respond("GetGames", spaces(2));
    respond("CreateDraftGame", R"({"reply": {"succeed": false, "code": "500", "message": "full"}})");
    auto window = showPage();
    QTest::mouseClick(view->findChild<NewSpaceCard*>(), Qt::LeftButton);
    server->clearCalls();
    Running creating(choose("template-race"));
    EXPECT_FALSE(creating.finish());
    EXPECT_EQ(methodsCalled(), QStringList({"CreateDraftGame"}));
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(studioStarts.empty());
    EXPECT_FALSE(view->creating());
}

TEST_F(MySpacesTest, AFailedReloadAfterCreatingKeepsTheGridAndStillStarts) {
    respond("GetGames", spaces(2));
    auto window = showPage();
    QTest::mouseClick(view->findChild<NewSpaceCard*>(), Qt::LeftButton);
    respond("GetGames", R"({"status": 14, "message": "down"})");
    Running creating(choose("template-race"));
    ASSERT_TRUE(creating.finish());
    EXPECT_EQ(view->findChildren<ProjectCard*>().size(), 2);
    EXPECT_EQ(view->state(), MyProjectView::State::loaded);
    EXPECT_TRUE(window->isMinimized());
    ASSERT_TRUE(test_wait::until([&] { return !studioStarts.empty(); }));
    EXPECT_EQ(studioStarts[0].gameId, "draft-2");
}

TEST_F(MySpacesTest, AFailedReloadAfterCreatingThatOvertookASaveReloadShowsReload) {
    respond("GetGames", spaces(2));
    auto window = showPage();
    respond("CreateDraftGame", R"({"reply": {"succeed": true, "gameId": "draft-2"}, "delayMs": 200})");
    QTest::mouseClick(view->findChild<NewSpaceCard*>(), Qt::LeftButton);
    Running creating(choose("template-race"));
    // The creation tool saves while the space is being made: its reload is held the longest.
    respond("GetGames", R"({"reply": {"values": []}, "delayMs": 700})");
    server->clearCalls();
    uvk::saveNotifier().flip();
    ASSERT_TRUE(test_wait::until([&] { return requests<GetGamesArgs>("GetGames").size() == 1; }));
    // The reload after the creation is the newest, and fails.
    respond("GetGames", R"({"status": 14, "message": "down"})");
    ASSERT_TRUE(creating.finish());
    ASSERT_TRUE(test_wait::until([&] { return view->state() == MyProjectView::State::failed; }));
    // The older reload's late answer changes nothing on screen; it reports its load, which the
    // grid's own reload after creating does not.
    QTest::qWait(700);
    EXPECT_EQ(view->state(), MyProjectView::State::failed);
    auto* reload = view->findChild<QWidget*>("Reload");
    ASSERT_NE(reload, nullptr);
    const auto loads = events("page_loaded", 2);
    ASSERT_EQ(loads.size(), 2);
    EXPECT_EQ(loads[1].parameter("ep.load_success"), std::optional<QString>("true"));

    respond("GetGames", spaces(3));
    QTest::mouseClick(reload, Qt::LeftButton);
    EXPECT_TRUE(test_wait::until([&] { return view->findChildren<ProjectCard*>().size() == 3; }));
    const auto after = events("page_loaded", 3);
    // A moment for a second report that must not come.
    QTest::qWait(100);
    EXPECT_EQ(events("page_loaded", 3).size(), 3);
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[2].parameter("ep.load_success"), std::optional<QString>("true"));
}

TEST_F(MySpacesTest, CreateSpaceOnTheEmptyPageEndsWithTheGridOfTheNewSpace) {
    useSpacesModel(seed(0, 0));
    auto window = showPage();
    ASSERT_NE(view->findChild<EmptyProjectView*>(), nullptr);
    QTest::mouseClick(view->findChild<QWidget*>("CreateSpace"), Qt::LeftButton);
    ASSERT_EQ(choosersShown, 1);
    Running creating(choose("template-race"));
    ASSERT_TRUE(creating.finish());
    EXPECT_EQ(view->findChild<EmptyProjectView*>(), nullptr);
    ASSERT_TRUE(test_wait::until([&] { return !cardNames(view).isEmpty(); }));
    EXPECT_EQ(cardNames(view), QStringList({"Developer's Racing"}));
    EXPECT_TRUE(window->isMinimized());
    ASSERT_TRUE(test_wait::until([&] { return !studioStarts.empty(); }));
    EXPECT_EQ(studioStarts[0].gameId, QString::fromStdString(model->spaceIds().front()));
    EXPECT_EQ(studioStarts[0].templateId, "template-race");
}

TEST_F(MySpacesTest, EitherCreateButtonWhileTheCreationToolRunsOnlyToasts) {
    for (const bool empty : {false, true}) {
        useSpacesModel(seed(empty ? 0 : 1, 0));
        auto window = showPage();
        store->studioRunning.set(true);
        QWidget* button = empty ? view->findChild<QWidget*>("CreateSpace") : view->findChild<NewSpaceCard*>();
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(toastText(), "Studio is running.");
        EXPECT_EQ(toastWidth(), 175);
        EXPECT_EQ(choosersShown, 0);
        EXPECT_FALSE(view->creating());
        store->studioRunning.set(false);
    }
}

} // namespace

namespace {

class EmptyStateTest : public MySpacesTest {
protected:
    std::unique_ptr<Navigator> showState() {
        auto* content = new QWidget;
        auto window = std::make_unique<Navigator>(content);
        window->resize(1160, 760);
        game = std::make_shared<Game>();
        game->set_id("empty-space");
        game->set_status("DRAFT");
        state = new EmptyStateView(*store, 40, game, context(), content);
        state->setGeometry(180, 200, 980, 560);
        window->show();
        return window;
    }

    enum class From { newSpace, createSpace, chooseTemplate };

    // The page a creation starts from, shown: the grid's new space tile, the empty My Spaces
    // page's "Create Space", or the empty space's "Choose a Template"; its button pressed as a
    // person presses it. The gateway's spaces are the caller's.
    std::unique_ptr<Navigator> pressCreate(From from) {
        view = nullptr;
        state = nullptr;
        if (from == From::chooseTemplate) {
            auto window = showState();
            widget_probe::heldClick(*state->findChild<QWidget*>("ChooseTemplate"));
            return window;
        }
        auto window = showPage();
        QWidget* button = from == From::newSpace ? static_cast<QWidget*>(view->findChild<NewSpaceCard*>())
                                                 : view->findChild<QWidget*>("CreateSpace");
        EXPECT_NE(button, nullptr);
        if (button != nullptr) {
            widget_probe::heldClick(*button);
        }
        return window;
    }

    GamePtr game;
    EmptyStateView* state = nullptr;
};

TEST_F(EmptyStateTest, ChooseATemplateOpensTheSpaceWithItAfterAPauseAndMakesNoSpace) {
    launchDelay = std::chrono::milliseconds(200);
    auto window = showState();
    auto* button = state->findChild<QWidget*>("ChooseTemplate");
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(choosersShown, 1);
    server->clearCalls();
    Running starting(choose("template-race"));
    EXPECT_TRUE(state->choosing());
    EXPECT_FALSE(window->isMinimized());
    ASSERT_TRUE(starting.finish());
    EXPECT_TRUE(window->isMinimized());
    ASSERT_TRUE(test_wait::until([&] { return !studioStarts.empty(); }));
    EXPECT_EQ(studioStarts[0].gameId, "empty-space");
    EXPECT_EQ(studioStarts[0].templateId, "template-race");
    EXPECT_EQ(studioStarts[0].sceneId, "");
    EXPECT_FALSE(methodsCalled().contains("CreateDraftGame"));
    EXPECT_FALSE(state->choosing());
}

TEST_F(EmptyStateTest, EveryStartThatFailsBringsTheWindowBackAndSaysSoEvenAfterThePageIsGone) {
    for (const From from : {From::newSpace, From::createSpace, From::chooseTemplate}) {
        SCOPED_TRACE(static_cast<int>(from));
        studioStarts.clear();
        startYieldsProgram = false;
        choosersShown = 0;
        useSpacesModel(seed(from == From::newSpace ? 1 : 0, 0));
        const std::unique_ptr<Navigator> window = pressCreate(from);
        QWidget* page = from == From::chooseTemplate ? static_cast<QWidget*>(state) : view;
        ASSERT_EQ(choosersShown, 1);
        Running creating(choose("template-race"));
        // The user leaves the page before the creation tool is asked to start.
        delete page;
        view = nullptr;
        state = nullptr;
        ASSERT_TRUE(creating.finish());
        ASSERT_TRUE(test_wait::until([&] { return !studioStarts.empty(); }));
        ASSERT_TRUE(test_wait::until([&] { return toastText() == "Failed to start Studio."; }));
        EXPECT_FALSE(window->isMinimized());
        EXPECT_EQ(toastWidth(), 215);
        EXPECT_EQ(Toast::singleToast()->entry()->parentWidget(), window.get());
        Toast::closeToastCallback();
    }
}

TEST_F(EmptyStateTest, SigningOutWhileASpaceIsMadeOrOpensDropsWhatWasLeftToDo) {
    const struct {
        const char* name;
        From from;
        bool duringTheMaking; // otherwise during the pause before the start
    } cases[] = {
        {"grid, while made", From::newSpace, true},
        {"empty page, while made", From::createSpace, true},
        {"grid, in the pause", From::newSpace, false},
        // The empty space makes no space: its pause is all there is before the start.
        {"empty space, in the pause", From::chooseTemplate, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::globalStore().currentUser.set(user);
        studioStarts.clear();
        choosersShown = 0;
        launchDelay = std::chrono::milliseconds(c.duringTheMaking ? 20 : 400);
        respond("GetGames", spaces(c.from == From::newSpace ? 2 : 0));
        respond("CreateDraftGame", R"({"reply": {"succeed": true, "gameId": "draft-9"}, "delayMs": )" +
                                       std::to_string(c.duringTheMaking ? 300 : 0) + "}");
        const std::unique_ptr<Navigator> window = pressCreate(c.from);
        ASSERT_EQ(choosersShown, 1);
        server->clearCalls();
        Running creating(choose("template-race"));
        if (c.from == From::chooseTemplate) {
            ASSERT_TRUE(state->choosing());
        } else if (!c.duringTheMaking) {
            ASSERT_TRUE(test_wait::until([&] { return methodsCalled().contains("GetGames"); }));
        }
        store_test::signOut();
        ASSERT_TRUE(creating.finish());
        // A moment for a start that must not come.
        QTest::qWait(c.duringTheMaking ? 100 : 500);
        EXPECT_TRUE(studioStarts.empty());
        EXPECT_FALSE(window->isMinimized());
        EXPECT_TRUE(toastText().isEmpty());
        const bool reloads = c.from != From::chooseTemplate && !c.duringTheMaking;
        EXPECT_EQ(methodsCalled().count("GetGames"), reloads ? 1 : 0);
        EXPECT_EQ(methodsCalled().count("CreateDraftGame"), c.from == From::chooseTemplate ? 0 : 1);
        EXPECT_FALSE(view != nullptr ? view->creating() : state->choosing());
    }
}

TEST_F(EmptyStateTest, WhileTheCreationToolRunsOnlyAToastShows) {
    auto window = showState();
    store->studioRunning.set(true);
    QTest::mouseClick(state->findChild<QWidget*>("ChooseTemplate"), Qt::LeftButton);
    EXPECT_EQ(toastText(), "Studio is running.");
    EXPECT_EQ(toastWidth(), 175);
    EXPECT_EQ(choosersShown, 0);
}

} // namespace
