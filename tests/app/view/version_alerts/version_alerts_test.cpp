// The confirmation dialogs of the version actions: sizes, texts, and which callback each button
// runs, always after the dialog has closed.
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/version_alerts/alert_parts.h"
#include "app/view/version_alerts/delete_draft_game_alert.h"
#include "app/view/version_alerts/delete_game_alert.h"
#include "app/view/version_alerts/mobile_ready_alert.h"
#include "app/view/version_alerts/publish_confirm_alert.h"
#include "app/view/version_alerts/replace_draft_alert.h"
#include "app/view/version_alerts/unable_publish_alert.h"
#include "app/widgets/elided_text.h"
#include "tests/app/view/main_view/widget_probe.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace widget_probe;
using version_alert_parts::WrappedText;

namespace {

std::shared_ptr<Game> gameNamed(const char* name) {
    auto game = std::make_shared<Game>();
    game->set_id("space-1");
    game->set_name(name);
    return game;
}

// findChildren follows the order in which children were added, so the texts of a case are listed
// in the order the dialog holds them, not by position.
QStringList textsOf(QWidget& panel) {
    QStringList texts;
    for (auto* text : panel.findChildren<WrappedText*>()) {
        texts << text->text();
    }
    return texts;
}

QList<FaceButton*> buttonsOf(QWidget& panel) {
    QList<FaceButton*> buttons = panel.findChildren<FaceButton*>();
    // Creation order says nothing about place, so the buttons are sorted by their left edge. mapTo
    // puts nested buttons into the panel's coordinates; their own x() could be relative to
    // different parents.
    std::sort(buttons.begin(), buttons.end(), [&](FaceButton* a, FaceButton* b) {
        return a->mapTo(&panel, QPoint()).x() < b->mapTo(&panel, QPoint()).x();
    });
    return buttons;
}

class VersionAlertsTest : public ::testing::Test {
public:
    void SetUp() override {
        navigator.resize(1160, 760);
        // isVisible is true only when every ancestor is shown as well, so without this shown()
        // would report no dialog.
        navigator.show();
    }
    bool shown() const {
        for (QWidget* entry : navigator.entries()) {
            // Entries that are no dialog are skipped, and so is a dialog that is hidden but still
            // listed.
            if (qobject_cast<DialogRoute*>(entry) != nullptr && entry->isVisible()) {
                return true;
            }
        }
        return false;
    }
    // Each callback records its name and whether a dialog was still open when it ran.
    std::function<void()> record(const QString& name) {
        // The suffix makes a wrong order show up in the comparison: "delete" run before the dialog
        // has closed is recorded as "delete+open" and does not equal "delete". The lambda holds
        // this, so it must not run after the fixture is gone.
        return [this, name] {
            calls << name + (shown() ? "+open" : "");
        };
    }

    Navigator navigator{new QWidget};
    QStringList calls;
};

struct DialogCase {
    const char* objectName;
    std::function<DialogRoute*(QWidget*, VersionAlertsTest&)> show;
    int height; // 0: fits its content
    QStringList texts;
    // Buttons left to right, each with the callback it runs ("" for none).
    QList<std::pair<QString, QString>> buttons;
};

TEST_F(VersionAlertsTest, EachDialogShowsItsTextsAndEachButtonClosesBeforeItsCallback) {
    const auto game = gameNamed("Sky Islands");
    const QList<DialogCase> cases = {
        {"DeleteDraftGameView",
         [&](QWidget* context, VersionAlertsTest& test) {
             return delete_draft_game_alert::showDeleteDraftGameView(context, game, test.record("delete"));
         },
         0,
         {"Are you sure you want to delete \"Sky Islands\"?",
          "The deletion operation cannot be revoked. You are advised", "to back up data first"},
         {{"Cancel", ""}, {"Delete", "delete"}}},
        {"DeleteGameView",
         [&](QWidget* context, VersionAlertsTest& test) {
             return delete_game_alert::showDeleteGameView(context, game, test.record("remove"));
         },
         240,
         {"\"Sky Islands\" has been published, Whether or not to remove it?"},
         {{"Cancel", ""}, {"Remove", "remove"}}},
        {"ReplaceDraftView",
         [&](QWidget* context, VersionAlertsTest& test) {
             return replace_draft_alert::showReplaceDraftView(context, test.record("replace"));
         },
         196,
         {"Draft already exists,", "are you sure to replace it?"},
         {{"Cancel", ""}, {"Replace", "replace"}}},
        {"PublishConfirmAlert",
         [&](QWidget* context, VersionAlertsTest& test) {
             // The callbacks go in as confirm, then cancel, the reverse of the buttons' order on
             // screen. Their different names let the test notice a swap.
             return publish_confirm_alert::showPublishConfirmAlert(context, game, test.record("confirm"),
                                                                   test.record("cancel"));
         },
         196,
         {QString::fromUtf8(" \u201CSky Islands\u201D has been published, Whether or not to replace\uFF1F")},
         {{"Cancel", "cancel"}, {"Confirm", "confirm"}}},
        {"MobileReadyAlert",
         [&](QWidget* context, VersionAlertsTest& test) {
             return mobile_ready_alert::showMobileReadyAlert(context, test.record("anyway"),
                                                             test.record("cancel"));
         },
         197,
         {"Warning",
          "Your space will not be displayed on Explore page on Zorvan App, because of its excessive "
          "memory usage."},
         {{"Cancel", "cancel"}, {"Publish Anyway", "anyway"}}},
        {"UnablePublishAlert",
         [&](QWidget* context, VersionAlertsTest&) {
             return unable_publish_alert::showUnablePublishAlert(context);
         },
         175,
         {"Unable to Publish", "The Space Info is required to start the Publish process."},
         {{"Confirm", ""}}},
    };
    for (const DialogCase& item : cases) {
        SCOPED_TRACE(item.objectName);
        // A press closes the dialog, so each button gets a dialog of its own: two each for the
        // first five cases and one for the last, 11 in all.
        for (int pressed = 0; pressed < item.buttons.size(); ++pressed) {
            calls.clear();
            DialogRoute* route = item.show(navigator.content(), *this);
            ASSERT_NE(route, nullptr);
            QWidget* panel = route->panel();
            EXPECT_EQ(panel->objectName(), item.objectName);
            EXPECT_EQ(panel->width(), 460);
            if (item.height > 0) {
                EXPECT_EQ(panel->height(), item.height);
            }
            EXPECT_EQ(textsOf(*panel), item.texts);
            // Every text and button lies inside the panel.
            for (QWidget* child : panel->findChildren<QWidget*>()) {
                if (qobject_cast<WrappedText*>(child) || qobject_cast<FaceButton*>(child)) {
                    // The whole rectangle must fit, not just its corner. In the 460 wide panel a
                    // button 110 wide may start at x = 350, covering 350 to 459; at 351 its last
                    // column would be 460, outside.
                    EXPECT_TRUE(panel->rect().contains(QRect(child->mapTo(panel, QPoint()), child->size())))
                        << child->objectName().toStdString();
                }
            }
            const QList<FaceButton*> buttons = buttonsOf(*panel);
            ASSERT_EQ(buttons.size(), item.buttons.size());
            for (int i = 0; i < buttons.size(); ++i) {
                EXPECT_EQ(buttons[i]->text(), item.buttons[i].first);
            }
            // The barrier takes a click without closing.
            click(*route, QPoint(3, 3));
            // Ends the test if the click closed the dialog, because the buttons used next belong
            // to it.
            ASSERT_TRUE(shown());
            click(*buttons[pressed]);
            EXPECT_FALSE(shown());
            const QString expected = item.buttons[pressed].second;
            // A button without a callback must leave the list empty, which is not the same as a
            // list holding one empty string. The exact comparison also catches a callback that
            // runs twice.
            EXPECT_EQ(calls, expected.isEmpty() ? QStringList() : QStringList{expected});
            // Deletions queued with deleteLater are carried out here, before the next dialog
            // opens. route, panel and buttons may dangle from this point, and nothing reads them
            // before they are set anew.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

TEST_F(VersionAlertsTest, MobileReadyButtonsHaveTheirOwnSizesAndTextColours) {
    DialogRoute* route = mobile_ready_alert::showMobileReadyAlert(navigator.content(), {}, {});
    const QList<FaceButton*> buttons = buttonsOf(*route->panel());
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->size(), QSize(110, 40));
    EXPECT_EQ(buttons[1]->size(), QSize(175, 40));
    // Both buttons carry the same object name, so a lookup by name cannot tell them apart; their
    // position from left to right does.
    EXPECT_EQ(buttons[0]->objectName(), "CancelButton");
    EXPECT_EQ(buttons[1]->objectName(), "CancelButton");
    // Red letters on "Publish Anyway": some pixel of the face is clearly red.
    const QImage face = picture(*buttons[1]);
    bool red = false;
    for (int x = 0; x < face.width() && !red; ++x) {
        for (int y = 0; y < face.height() && !red; ++y) {
            const QRgb p = face.pixel(x, y);
            // Thresholds rather than one exact colour, since the edges of letters are blended with
            // the background. White fails on green (255 is not below 120) and black on red (0 is
            // not above 200).
            red = qRed(p) > 200 && qGreen(p) < 120 && qBlue(p) < 130;
        }
    }
    EXPECT_TRUE(red);
}

TEST_F(VersionAlertsTest, LongNamesWrapInsideThePanelAndTheDeleteDialogGrows) {
    const auto shortName =
        delete_draft_game_alert::showDeleteDraftGameView(navigator.content(), gameNamed("Sky"), {});
    const int shortHeight = shortName->panel()->height();
    // One word far longer than a line: it still breaks, and a fifth line is cut with an ellipsis.
    const std::string longWord(400, 'W');
    const auto longName = delete_draft_game_alert::showDeleteDraftGameView(navigator.content(),
                                                                           gameNamed(longWord.c_str()), {});
    EXPECT_GT(longName->panel()->height(), shortHeight);
    auto* title = longName->panel()->findChildren<WrappedText*>().first();
    const QStringList lines = title->lines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
    const QFontMetrics metrics(rubikFont(18, 500));
    // The limit holds for each line separately, and the ellipsis counts towards the last one.
    for (const QString& line : lines) {
        EXPECT_LE(metrics.horizontalAdvance(line), 400) << line.toStdString();
    }
    EXPECT_LE(title->width(), 400);
}

// The lines of a text laid out whole, as a reference: all its lines, the text from the last line
// shown on as one line cut with an ellipsis, its words kept apart as in the text.
QStringList wholeTextLines(const QString& text, const QFont& font, int width, int maxLines) {
    QStringList lines = elided_text::wrapLines(text, font, width);
    // A text within the limit is returned as wrapped, with no ellipsis.
    if (lines.size() > maxLines) {
        // The end of the line before the last one shown: each line is the text's next non-blank run.
        qsizetype end = 0;
        // Each search starts where the last line ended, so words that repeat in the text are not
        // found too early. With "aa bb cc" in lines of one word and maxLines 2, only "aa" is
        // searched: it is found at 0, end becomes 2 and the remaining text is " bb cc".
        for (int i = 0; i < maxLines - 1; ++i) {
            end = text.indexOf(lines[i], end) + lines[i].size();
        }
        // simplified drops the blank at the line break, giving "bb cc" in that example, and
        // reduces inner runs of blanks to one.
        const QString rest = text.mid(end).simplified();
        lines = lines.mid(0, maxLines - 1);
        lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
    }
    return lines;
}

// A name of any length is laid out only as far as the dialog shows it, with the lines of the
// whole text.
TEST_F(VersionAlertsTest, AVeryLongNameWrapsAsItsWholeTextDoes) {
    // Widget and reference have to measure in the same font, or their lines could break at
    // different places.
    const QFont font = text_styles::kDialogTitle.font();
    const struct {
        const char* what;
        QString name;
    } cases[] = {
        {"words", QString("Sky Islands of the far north ").repeated(300)},
        {"one long word", QString("W").repeated(9000)},
        {"words and long words", (QString("Sky ") + QString("x").repeated(700) + " ").repeated(30)},
        {"short", "Sky Islands"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString text = QStringLiteral("Are you sure you want to delete \"%1\"?").arg(c.name);
        for (const int maxLines : {3, 4}) {
            const WrappedText wrapped(text, text_styles::kDialogTitle, 400, maxLines);
            EXPECT_EQ(wrapped.lines(), wholeTextLines(text, font, 400, maxLines));
        }
    }
    // A megabyte: what shows comes from the name's beginning.
    const QString huge = QString("Sky Islands of the far north ").repeated(40'000);
    // 40,000 repeats of 29 characters make 1,160,000.
    ASSERT_GT(huge.size(), 1'000'000);
    // The reference wraps only the first 8192 characters, about 282 repeats, since it would
    // otherwise lay out the whole megabyte. That is enough: four lines of 400 pixels show far
    // less, so nothing after the cut can change them.
    EXPECT_EQ(WrappedText(huge, text_styles::kDialogTitle, 400, 4).lines(),
              wholeTextLines(huge.left(8192), font, 400, 4));
}

} // namespace
