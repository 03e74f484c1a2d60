/*
 * Drives the cards of the My Spaces page: the icons and tooltips shown on hover, deletion through
 * its confirmation alert, and editing through Space Info. A test fills the page with
 * useSpacesModel(seed(...)), which gives it a model to query, or with a canned GetGames reply, and
 * does so before showPage, which loads the list. hover then finds a card by its name and sends it
 * the enter event that brings out its icons. Tooltips and alerts are looked up in the Navigator,
 * not in the card. Results are read from the widgets, the store's page, the recorded gateway calls
 * and the log text.
 */
#include "app/styles/picture_assets.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/my_spaces/delete_project_alert.h"
#include "app/view/my_spaces/space_cards.h"
#include "app/view/space_info/edit_space_info_alert.h"
#include "app/widgets/multi_line_input_box.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/app/view/my_spaces/my_spaces_fixture.h"
#include "tests/support/wait_until.h"

#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

using namespace my_spaces_test;

// Walks the window's entries and returns the first with exactly this object name. Null means that
// no such entry is up, which is how the tests prove that a tooltip has gone.
QWidget* shownEntry(Navigator& window, const char* name) {
    for (QWidget* entry : window.entries()) {
        if (entry->objectName() == QLatin1String(name)) {
            return entry;
        }
    }
    return nullptr;
}

// The search covers the whole widget tree of the window. It gives null once the alert has been
// destroyed, so the tests poll for null after Delete or Cancel.
DeleteProjectAlert* deleteAlert(Navigator& window) { return window.findChild<DeleteProjectAlert*>(); }

// Adds two helpers to the page fixture: a context that opens the real editor, and a lookup that
// hovers a card by name.
class ProjectCardTest : public MySpacesTest {
protected:
    // The page's context with the real Space Info editor behind the cards' edit icons.
    MySpacesContext withEditor() {
        // Only this one callback is replaced; the rest of the context stays as the fixture made
        // it. The lambda captures the fixture and reads store when the edit icon is clicked, so
        // the page must not outlive the fixture.
        MySpacesContext editing = context();
        editing.showEditSpaceInfo = [this](QWidget* over, GamePtr game, std::function<void()> onSaved) {
            edit_space_info_alert::showEditSpaceInfoAlert(over, std::move(game), std::move(onSaved),
                                                          space_info::SpaceInfoServices{store.get(), {}});
        };
        return editing;
    }

    // The card of the space with that name, hovered.
    ProjectCard* hover(const QString& name) {
        for (auto* card : view->findChildren<ProjectCard*>()) {
            // A name label can hold zero-width spaces (U+200B) between its characters, so they are
            // taken out before comparing. Without that, a name that looks the same would not
            // match.
            if (card->findChild<QLabel*>("ProjectName")->text().remove(QChar(0x200B)) == name) {
                widget_probe::enter(*card);
                return card;
            }
        }
        // No card has that name, and nothing was hovered.
        return nullptr;
    }
};

// seed takes the number of full spaces and then of empty ones, so seed(1, 1) gives "Full 0" beside
// one empty space. Full spaces offer both icons.
TEST_F(ProjectCardTest, HoverShowsTheIconsAndEachIconItsTooltip) {
    useSpacesModel(seed(1, 1));
    auto window = showPage();
    ProjectCard* card = hover("Full 0");
    ASSERT_NE(card, nullptr);
    auto* deleteIcon = card->findChild<QWidget*>("DeleteSpace");
    auto* editIcon = card->findChild<QWidget*>("EditSpaceInfo");
    EXPECT_TRUE(deleteIcon->isVisible());
    EXPECT_TRUE(editIcon->isVisible());
    // Hovering takes 60 pixels from the name instead of the 22 it gives up at rest. The 38 extra
    // pixels make room for the icons, which are 12 and 24 wide.
    EXPECT_EQ(card->findChild<QLabel*>("ProjectName")->width(), card->width() - 60);
    EXPECT_EQ(deleteIcon->size(), QSize(12, 12));
    EXPECT_EQ(editIcon->size(), QSize(24, 24));

    widget_probe::enter(*deleteIcon);
    QWidget* tip = shownEntry(*window, "ProjectCardTooltip");
    ASSERT_NE(tip, nullptr);
    const QPoint iconAt = deleteIcon->mapTo(window.get(), QPoint(0, 0));
    // The tooltip is placed in window coordinates, hence the mapping of the icon's corner. It
    // reaches from 50 pixels left of that corner to 50 right of it, and its 40 pixels of height
    // end exactly at the icon's top.
    EXPECT_EQ(tip->geometry(), QRect(iconAt + QPoint(-50, -40), QSize(100, 40)));
    // The arrow's middle points at the middle of the 12-wide delete icon.
    EXPECT_EQ(tip->x() + 48 + 8, iconAt.x() + 6);

    widget_probe::leave(*deleteIcon);
    // Both tooltips carry the same object name and shownEntry returns the first match, so the
    // first one must be gone before the second is looked up.
    EXPECT_EQ(shownEntry(*window, "ProjectCardTooltip"), nullptr);
    widget_probe::enter(*editIcon);
    tip = shownEntry(*window, "ProjectCardTooltip");
    ASSERT_NE(tip, nullptr);
    // The edit tooltip is also measured from the delete icon's corner: it starts 40 pixels left of
    // it and, being 112 wide, ends 72 right of it.
    EXPECT_EQ(tip->geometry(), QRect(iconAt + QPoint(-40, -40), QSize(112, 40)));
    EXPECT_EQ(card->editTooltip(), tip);
    EXPECT_EQ(card->deleteTooltip(), nullptr);

    // Leaving the card takes every tooltip and both icons away.
    widget_probe::leave(*card);
    // The edit icon got no leave event of its own, so it is the card that has to close the tooltip
    // here.
    EXPECT_EQ(shownEntry(*window, "ProjectCardTooltip"), nullptr);
    EXPECT_FALSE(deleteIcon->isVisible());
    EXPECT_FALSE(editIcon->isVisible());
    EXPECT_EQ(card->findChild<QLabel*>("ProjectName")->width(), card->width() - 22);
}

TEST_F(ProjectCardTest, TooltipsFollowTheScrolledGridAndHideOffScreen) {
    // Forty cards make the grid taller than its view, so there is something to scroll.
    useSpacesModel(seed(40, 0));
    auto window = showPage();
    ProjectCard* card = hover("Full 30");
    ASSERT_NE(card, nullptr);
    auto* deleteIcon = card->findChild<QWidget*>("DeleteSpace");
    widget_probe::enter(*deleteIcon);
    // The same tooltip object is checked after both scrolls, so it has to be moved, not replaced
    // by a new one.
    QWidget* tip = card->deleteTooltip();
    ASSERT_NE(tip, nullptr);
    auto* grid = view->findChild<ProjectListView*>();
    // Qt counts 120 units of angle for one wheel notch, and a negative y scrolls down. The event
    // goes to the viewport, where a scroll area receives its wheel events, and sendEvent returns
    // only after it was handled, so the positions can be checked at once.
    const auto scroll = [&](int notches) {
        QWheelEvent wheel(QPointF(50, 50), grid->mapToGlobal(QPointF(50, 50)), QPoint(),
                          QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(grid->viewport(), &wheel);
    };
    scroll(1);
    // Without this the next check would also pass for a tooltip that never moved in a grid that
    // never scrolled.
    ASSERT_GT(grid->verticalScrollBar()->value(), 0);
    EXPECT_EQ(tip->pos(), deleteIcon->mapTo(window.get(), QPoint(0, 0)) + QPoint(-50, -40));
    // Scrolled out of sight, the icon takes its tooltip along.
    scroll(20);
    EXPECT_TRUE(deleteIcon->visibleRegion().isEmpty());
    // The tooltip belongs to the window and is not clipped by the grid, so it has to lie outside
    // the window's rectangle to be out of sight.
    EXPECT_FALSE(window->rect().intersects(tip->geometry()));
}

TEST_F(ProjectCardTest, AnEmptySpaceOffersOnlyDeletion) {
    useSpacesModel(seed(0, 1));
    auto window = showPage();
    ProjectCard* card = hover("Empty 0");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->findChild<QWidget*>("DeleteSpace")->isVisible());
    // The edit icon exists on this card too, but stays hidden even while the card is hovered.
    EXPECT_FALSE(card->findChild<QWidget*>("EditSpaceInfo")->isVisible());
}

TEST_F(ProjectCardTest, DeletingThroughTheCardRemovesTheSpaceAndOpensAFreshPage) {
    useSpacesModel(seed(2, 0));
    auto window = showPage();
    // The store leaves My Spaces while the cards stay up. The later wait for mySpace can then only
    // end through the deletion, not because that page was current all along.
    store->switchTo(PageEnum::template_);
    ProjectCard* card = hover("Full 1");
    QTest::mouseClick(card->findChild<QWidget*>("DeleteSpace"), Qt::LeftButton);
    DeleteProjectAlert* alert = deleteAlert(*window);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->width(), 460);
    auto* question = alert->findChild<QLabel*>("Question");
    EXPECT_EQ(question->text(), "Are you sure you want to delete \"Full 1\"?");
    // The panel fits its content: margins, question, gap, notice, gap, buttons.
    const int notice = alert->findChildren<QLabel*>().last()->height();
    // The fixed parts add up to 165 pixels; the rest is the height of the two labels. last()
    // relies on the notice being the last label among the alert's children.
    EXPECT_EQ(alert->height(), 46 + question->height() + 8 + notice + 25 + 40 + 46);
    // Asking the question must not change the page; only the confirmed deletion does.
    EXPECT_EQ(store->page.get(), PageEnum::template_);

    QTest::mouseClick(alert->findChild<QWidget*>("Delete"), Qt::LeftButton);
    ASSERT_TRUE(test_wait::until([&] { return store->page.get() == PageEnum::mySpace; }));
    EXPECT_EQ(model->spaceIds(), std::vector<std::string>{"full-0"});
    EXPECT_TRUE(test_wait::until([&] { return deleteAlert(*window) == nullptr; }));
    EXPECT_EQ(events("delete_space").size(), 1);
}

// A name of a megabyte asks its question in four lines at most, the last cut with an ellipsis.
TEST_F(ProjectCardTest, TheDeleteQuestionOfAVeryLongNameKeepsToFourLines) {
    // The phrase has 29 characters, so 40,000 of them make 1,160,000.
    const std::string name = QString("Sky Islands of the far north ").repeated(40'000).toStdString();
    ASSERT_GT(name.size(), 1'000'000u);
    respond("GetGames",
            R"({"reply": {"values": [{"id": "long", "name": ")" + name + R"(", "status": "DRAFT"}]}})");
    auto window = showPage();
    ASSERT_TRUE(test_wait::until([&] { return !view->findChildren<ProjectCard*>().isEmpty(); }));
    ProjectCard* card = view->findChildren<ProjectCard*>().first();
    widget_probe::enter(*card);
    widget_probe::heldClick(*card->findChild<QWidget*>("DeleteSpace"));
    DeleteProjectAlert* alert = deleteAlert(*window);
    ASSERT_NE(alert, nullptr);
    auto* question = alert->findChild<QLabel*>("Question");
    // The breaks are real newlines in the label's text, so splitting at them gives the lines as
    // shown.
    const QStringList lines = question->text().split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines.join(QChar(' ')).startsWith("Are you sure you want to delete \"Sky Islands of"));
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
    const QFontMetrics metrics(question->font());
    for (const QString& line : lines) {
        // Each line has to fit 380 pixels, measured in the label's own font.
        EXPECT_LE(metrics.horizontalAdvance(line), 380) << line.toStdString();
    }
    EXPECT_LE(question->height(), 4 * metrics.lineSpacing() + 4);
    EXPECT_EQ(alert->height(),
              46 + question->height() + 8 + alert->findChildren<QLabel*>().last()->height() + 25 + 40 + 46);
}

TEST_F(ProjectCardTest, CancelDeletesNothingAndAFailedDeletionToasts) {
    respond("GetGames", spaces(2));
    auto window = showPage();
    ProjectCard* card = hover("Space 0");
    QTest::mouseClick(card->findChild<QWidget*>("DeleteSpace"), Qt::LeftButton);
    // Forgets the calls that loaded the page, so that any call recorded from here on comes from
    // the cancelled alert.
    server->clearCalls();
    QTest::mouseClick(deleteAlert(*window)->findChild<QWidget*>("Cancel"), Qt::LeftButton);
    ASSERT_TRUE(test_wait::until([&] { return deleteAlert(*window) == nullptr; }));
    // A moment for a call that must not go.
    QTest::qWait(50);
    EXPECT_TRUE(methodsCalled().isEmpty());

    // The call itself gets through, but its reply refuses the deletion. The page is moved to the
    // templates first, so an opening of My Spaces would show.
    respond("DeleteGame", R"({"reply": {"succeed": false, "code": "403"}})");
    store->switchTo(PageEnum::template_);
    QTest::mouseClick(card->findChild<QWidget*>("DeleteSpace"), Qt::LeftButton);
    QTest::mouseClick(deleteAlert(*window)->findChild<QWidget*>("Delete"), Qt::LeftButton);
    ASSERT_TRUE(test_wait::until([&] { return !toastText().isEmpty(); }));
    EXPECT_EQ(toastText(), "Delete game failed, please retry.");
    EXPECT_EQ(toastWidth(), 275);
    EXPECT_EQ(store->page.get(), PageEnum::template_);
    EXPECT_EQ(view->findChildren<ProjectCard*>().size(), 2);
}

TEST_F(ProjectCardTest, ADeletionEndingAfterThePageIsLeftIsToldWhereTheUserIs) {
    // Both replies wait 300 ms, which leaves time to switch the page and destroy the view while
    // the deletion is still running.
    const struct {
        const char* reply;
        const char* toast;
    } cases[] = {
        {R"({"reply": {"succeed": true}, "delayMs": 300})", "Delete successfully."},
        {R"({"reply": {"succeed": false, "code": "403"}, "delayMs": 300})",
         "Delete game failed, please retry."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toast);
        respond("GetGames", spaces(2));
        respond("DeleteGame", c.reply);
        auto window = showPage();
        ProjectCard* card = hover("Space 0");
        widget_probe::heldClick(*card->findChild<QWidget*>("DeleteSpace"));
        widget_probe::heldClick(*deleteAlert(*window)->findChild<QWidget*>("Delete"));
        // The user opens the templates while the space is being deleted.
        store->switchTo(PageEnum::template_);
        // Destroys the page with its cards, so the end of the deletion cannot rely on either. The
        // pointer is cleared because it would dangle.
        delete view;
        view = nullptr;
        ASSERT_TRUE(test_wait::until([&] { return !toastText().isEmpty(); }));
        EXPECT_EQ(toastText(), c.toast);
        EXPECT_EQ(Toast::singleToast()->entry()->parentWidget(), window.get());
        EXPECT_EQ(store->page.get(), PageEnum::template_);
        // The next round waits for any toast text, so the toast of this one must not be left
        // standing.
        Toast::closeToastCallback();
    }
}

// A resize rebuilds the grid's cards while the user stays on the page: a deletion asked on a card
// that is gone by then still opens a fresh My Spaces page, as from the card itself.
TEST_F(ProjectCardTest, ADeletionEndingAfterAResizeRebuiltTheGridOpensAFreshPage) {
    respond("GetGames", spaces(2));
    respond("DeleteGame", R"({"reply": {"succeed": true}, "delayMs": 300})");
    auto window = showPage();
    ProjectCard* card = hover("Space 0");
    ASSERT_NE(card, nullptr);
    widget_probe::heldClick(*card->findChild<QWidget*>("DeleteSpace"));
    widget_probe::heldClick(*deleteAlert(*window)->findChild<QWidget*>("Delete"));
    // The page is My Spaces before and after, so its enum value cannot show the change. Only a
    // different page data object tells a fresh page from the old one.
    const PageDataPtr shown = store->pageData();
    // The user narrows the window; the grid lays its cards out anew.
    const QPointer<ProjectCard> asked(card);
    window->resize(1000, 760);
    view->setGeometry(180, 0, 820, 760);
    ASSERT_TRUE(widget_probe::deliverPosted());
    // The card has to be gone before the reply arrives after its 300 ms; otherwise the test would
    // only repeat the plain case.
    ASSERT_TRUE(asked.isNull()) << "the resize did not rebuild the cards";

    ASSERT_TRUE(test_wait::until([&] { return store->pageData() != shown; }));
    EXPECT_EQ(store->page.get(), PageEnum::mySpace);
    // The fresh page takes the place of the old one and leaves nothing to go back to.
    EXPECT_TRUE(store->history().isEmpty());
    EXPECT_EQ(toastText(), "");
}

TEST_F(ProjectCardTest, EditSpaceInfoOpensTheEditorAndShowsTheSavedName) {
    useSpacesModel(seed(1, 0));
    auto window = showPage();
    ProjectCard* card = hover("Full 0");
    QTest::mouseClick(card->findChild<QWidget*>("EditSpaceInfo"), Qt::LeftButton);
    // With the plain context the edit icon ends in the fixture, which records the space in edited.
    // The card must then show the name the space has after the edit.
    ASSERT_EQ(edited.size(), 1u);
    EXPECT_EQ(edited[0]->id(), "full-0");
    EXPECT_EQ(card->findChild<QLabel*>("ProjectName")->text().remove(QChar(0x200B)), "Edited name");
}

TEST_F(ProjectCardTest, TheSpaceInfoEditorSavesIntoTheSpaceAndTheCardShowsIt) {
    useSpacesModel(seed(1, 0));
    auto window = showPage(withEditor());
    ProjectCard* card = hover("Full 0");
    QTest::mouseClick(card->findChild<QWidget*>("EditSpaceInfo"), Qt::LeftButton);
    auto* editor = window->findChild<space_info::EditSpaceInfoView*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->nameBox()->text(), "Full 0");
    editor->nameBox()->field()->setText("Renamed space");
    // save() is a task, so it is run to its end before the model and the card are read.
    await_task::finish(editor->save());
    EXPECT_EQ(model->versions("full-0").front().name(), "Renamed space");
    EXPECT_EQ(card->findChild<QLabel*>("ProjectName")->text().remove(QChar(0x200B)), "Renamed space");
}

TEST_F(ProjectCardTest, ACoverAddressWithALineBreakStaysOnItsLogLine) {
    // In a raw string the \n stays two characters, a JSON escape. The break only comes into being
    // when the reply is parsed.
    respond("GetGames", R"({"reply": {"values": [{"id": "a", "name": "A", "status": "DRAFT",
        "defaultFeatured": [{"url": "http://127.0.0.1:9/a.png\n2024-01-01 00:00:00 [SEVE] forged"}]}]}})");
    auto window = showPage();
    ASSERT_EQ(view->findChildren<ProjectCard*>().size(), 1);
    const QString log = gateway_test::logText();
    // Here \\n stands for a backslash and an n, while the final \n is the real end of the log
    // line. Both halves of the address are thus on one line.
    EXPECT_TRUE(log.contains("imageUrl: http://127.0.0.1:9/a.png\\n2024-01-01 00:00:00 [SEVE] forged\n"));
    EXPECT_FALSE(log.contains("\n2024-01-01 00:00:00 [SEVE] forged"));
}

// The card logs its cover; Space Info logs each screenshot's address as it shows it.
TEST_F(ProjectCardTest, ScreenshotAddressesWithALineBreakStayOnTheirLogLinesInSpaceInfo) {
    // The JSON escapes decode to a line break and to the one-character CSI, U+009B, which a
    // terminal could obey. The log must show them as \n and \x9b in plain characters.
    respond("GetGames", R"({"reply": {"values": [{"id": "a", "name": "A", "status": "DRAFT",
        "defaultFeatured": [{"url": "http://127.0.0.1:9/a.png"},
                            {"url": "http://127.0.0.1:9/b.png\n2024-01-01 00:00:00 [SEVE] forged\u009b[2J"}]}]}})");
    auto window = showPage(withEditor());
    ProjectCard* card = hover("A");
    ASSERT_NE(card, nullptr);
    widget_probe::click(*card->findChild<QWidget*>("EditSpaceInfo"));
    auto* editor = window->findChild<space_info::EditSpaceInfoView*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->screenShots().size(), 2);
    const QString log = gateway_test::logText();
    EXPECT_TRUE(log.contains(
        "[INFO] imageUrl: http://127.0.0.1:9/b.png\\n2024-01-01 00:00:00 [SEVE] forged\\x9b[2J\n"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("\n2024-01-01 00:00:00 [SEVE] forged"));
    EXPECT_FALSE(log.contains(QChar(0x9b)));
}

TEST_F(ProjectCardTest, ASpaceWithoutPicturesShowsTheDefaultCoverAndLogsItsUrlOnce) {
    // The first space has a main image but an empty featured address, the second has neither. Both
    // must end with the default cover, so the main image is not used in its place.
    respond("GetGames", R"({"reply": {"values": [
        {"id": "a", "name": "A", "status": "DRAFT", "mainImage": "http://127.0.0.1:9/main.png",
         "defaultFeatured": [{"url": ""}]},
        {"id": "b", "name": "B", "status": "DRAFT"}]}})");
    auto window = showPage();
    const auto cards = view->findChildren<ProjectCard*>();
    ASSERT_EQ(cards.size(), 2);
    // Repainting with and without hover shows that drawing a card again does not log its address
    // again.
    for (auto* card : cards) {
        widget_probe::enter(*card);
        card->repaint();
        widget_probe::leave(*card);
        card->repaint();
    }
    // As the user finds them in the log file: one information line per card.
    QStringList logged;
    for (const QString& line : gateway_test::logText().split('\n')) {
        if (line.contains("imageUrl: ")) {
            // Keeps what follows the first "] ", that is, the message without the level in front
            // of it.
            logged << line.mid(line.indexOf("] ") + 2);
            EXPECT_TRUE(line.contains("[INFO] ")) << line.toStdString();
        }
    }
    EXPECT_EQ(logged, QStringList({"imageUrl: ", "imageUrl: "}));
    const QImage packaged = picture_assets::load("./assets/images/default_image.png");
    // Two null images compare equal, so without this check cards with no cover at all would pass
    // below.
    ASSERT_FALSE(packaged.isNull());
    for (auto* card : cards) {
        EXPECT_EQ(card->cover(), packaged);
    }
}

} // namespace
