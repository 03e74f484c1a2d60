#include "app/utils/uvk/notifiers.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/my_spaces/batch_manage_draft.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/app/view/my_spaces/my_spaces_fixture.h"
#include "tests/support/wait_until.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace my_spaces_test;

class BatchManageTest : public MySpacesTest {
protected:
    BatchManageDraftView* open(Navigator& window) {
        QTest::mouseClick(view->findChild<QWidget*>("ManageEmptySpaces"), Qt::LeftButton);
        return window.findChild<BatchManageDraftView*>();
    }

    static QList<QWidget*> tiles(BatchManageDraftView* dialog) {
        return dialog->findChildren<QWidget*>("InnerProjectCard");
    }

    static FaceButton* deleteButton(BatchManageDraftView* dialog) {
        return dialog->findChild<FaceButton*>("DeleteSelected");
    }

    static SelectAllButton::Marks marks(BatchManageDraftView* dialog) {
        return dialog->findChild<SelectAllButton*>()->marks();
    }

    void confirm(Navigator& window) {
        auto* alert = window.findChild<BatchDeleteAlert*>();
        ASSERT_NE(alert, nullptr);
        QTest::mouseClick(alert->findChild<QWidget*>("Yes"), Qt::LeftButton);
    }
};

TEST_F(BatchManageTest, TicksDriveSelectAllAndTheDeleteCount) {
    useSpacesModel(seed(1, 4));
    auto window = showPage();
    BatchManageDraftView* dialog = open(*window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->size(), QSize(916, 648));
    const auto shown = tiles(dialog);
    ASSERT_EQ(shown.size(), 4);
    // Three tiles in the first row, the fourth alone in the second.
    EXPECT_EQ(shown[0]->geometry(), QRect(36, 20, 260, 160));
    EXPECT_EQ(shown[2]->pos(), QPoint(36 + 2 * 280, 20));
    EXPECT_EQ(shown[3]->pos(), QPoint(36, 200));
    EXPECT_EQ(deleteButton(dialog)->text(), "Delete (0)");
    EXPECT_FALSE(deleteButton(dialog)->isButtonEnabled());
    EXPECT_EQ(marks(dialog), SelectAllButton::Marks::none);

    QTest::mouseClick(shown[1], Qt::LeftButton);
    EXPECT_TRUE(shown[1]->findChild<ProjectSelected*>()->selected());
    EXPECT_EQ(deleteButton(dialog)->text(), "Delete (1)");
    EXPECT_TRUE(deleteButton(dialog)->isButtonEnabled());
    EXPECT_EQ(marks(dialog), SelectAllButton::Marks::some);

    auto* selectAll = dialog->findChild<SelectAllButton*>();
    QTest::mouseClick(selectAll, Qt::LeftButton);
    EXPECT_EQ(deleteButton(dialog)->text(), "Delete (4)");
    EXPECT_EQ(marks(dialog), SelectAllButton::Marks::all);
    QTest::mouseClick(selectAll, Qt::LeftButton);
    EXPECT_EQ(deleteButton(dialog)->text(), "Delete (0)");
    EXPECT_EQ(marks(dialog), SelectAllButton::Marks::none);
}

TEST_F(BatchManageTest, DeletesExactlyTheTickedSpacesEvenWhenThePageReloadsMeanwhile) {
    useSpacesModel(seed(1, 3));
    auto window = showPage();
    BatchManageDraftView* dialog = open(*window);
    ASSERT_NE(dialog, nullptr);
    const QStringList listed = [&] {
        QStringList ids;
        for (const GamePtr& game : dialog->spaces()) {
            ids << QString::fromStdString(game->id());
        }
        return ids;
    }();
    EXPECT_EQ(listed, QStringList({"empty-2", "empty-1", "empty-0"}));
    QTest::mouseClick(tiles(dialog)[0], Qt::LeftButton);
    QTest::mouseClick(tiles(dialog)[2], Qt::LeftButton);

    // The creation tool saves and a new empty space exists: the page reloads behind the dialog.
    CreateDraftGameArgs newer;
    newer.set_name("Made elsewhere");
    const auto made = model->answer("CreateDraftGame", newer.SerializeAsString());
    ASSERT_TRUE(made.has_value());
    uvk::saveNotifier().flip();
    settle();
    ASSERT_EQ(view->emptyGames().size(), 4);
    // The dialog keeps the list the user sees, with its ticks.
    EXPECT_EQ(tiles(dialog).size(), 3);
    EXPECT_EQ(dialog->selectedIds(), QStringList({"empty-2", "empty-0"}));

    server->clearCalls();
    QTest::mouseClick(deleteButton(dialog), Qt::LeftButton);
    confirm(*window);
    ASSERT_TRUE(test_wait::until([&] { return window->findChild<BatchManageDraftView*>() == nullptr; }));
    const auto asked = requests<BatchDeleteGameArgs>("BatchDeleteGame");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(asked[0].gameids().begin(), asked[0].gameids().end()),
              (std::vector<std::string>{"empty-2", "empty-0"}));
    EXPECT_EQ(model->spaceIds().size(), 3u);
    EXPECT_EQ(model->versions("empty-1").size(), 1u);
    // The page loads again and keeps its manage button while empty spaces remain.
    settle();
    EXPECT_EQ(view->emptyGames().size(), 2);
    EXPECT_TRUE(view->findChild<QWidget*>("ManageEmptySpaces")->isVisible());
}

TEST_F(BatchManageTest, DeletingTheLastEmptySpacesHidesTheManageButton) {
    useSpacesModel(seed(1, 2));
    auto window = showPage();
    BatchManageDraftView* dialog = open(*window);
    QTest::mouseClick(dialog->findChild<SelectAllButton*>(), Qt::LeftButton);
    QTest::mouseClick(deleteButton(dialog), Qt::LeftButton);
    confirm(*window);
    ASSERT_TRUE(test_wait::until([&] { return view->state() == MyProjectView::State::loading; }));
    settle();
    EXPECT_TRUE(view->emptyGames().isEmpty());
    EXPECT_FALSE(view->findChild<QWidget*>("ManageEmptySpaces")->isVisible());
    EXPECT_EQ(model->spaceIds(), std::vector<std::string>{"full-0"});
}

TEST_F(BatchManageTest, NoAndTheCrossDeleteNothingAndAFailureKeepsTheSelection) {
    respond("GetGames", spaces(3, {0, 2}));
    auto window = showPage();
    BatchManageDraftView* dialog = open(*window);
    QTest::mouseClick(tiles(dialog)[1], Qt::LeftButton);
    QTest::mouseClick(deleteButton(dialog), Qt::LeftButton);
    auto* alert = window->findChild<BatchDeleteAlert*>();
    ASSERT_NE(alert, nullptr);
    server->clearCalls();
    QTest::mouseClick(alert->findChild<QWidget*>("No"), Qt::LeftButton);
    ASSERT_TRUE(test_wait::until([&] { return window->findChild<BatchDeleteAlert*>() == nullptr; }));
    // A moment for a call that must not go.
    QTest::qWait(50);
    EXPECT_TRUE(methodsCalled().isEmpty());

    respond("BatchDeleteGame", R"({"reply": {"success": false}})");
    QTest::mouseClick(deleteButton(dialog), Qt::LeftButton);
    confirm(*window);
    ASSERT_TRUE(test_wait::until([&] { return !toastText().isEmpty(); }));
    EXPECT_EQ(toastText(), "Delete failed, please retry.");
    EXPECT_EQ(toastWidth(), 235);
    EXPECT_EQ(window->findChild<BatchManageDraftView*>(), dialog);
    EXPECT_EQ(dialog->selectedIds(), QStringList({"s2"}));
    EXPECT_EQ(methodsCalled(), QStringList({"BatchDeleteGame"}));

    server->clearCalls();
    QTest::mouseClick(dialog->findChild<QWidget*>("CloseIconWidget"), Qt::LeftButton);
    ASSERT_TRUE(test_wait::until([&] { return window->findChild<BatchManageDraftView*>() == nullptr; }));
    EXPECT_TRUE(methodsCalled().isEmpty());
}

} // namespace
