/*
 * Checks the profile page from its layout arithmetic up to the saved edit. The first tests call
 * the layout functions and the pinned header directly; the rest open a ProfileView in a Navigator
 * over a fake gateway. There showProfile puts a page entry in the store, builds the view and waits
 * for the list, after which the view's child is either the display or the editor, and shown tells
 * which. openEditor, type and waitForSaveEnd carry a test through an edit, whose effects are read
 * from the widgets, the shared user and the recorded calls. The presence tests add a development
 * chat service, as presence goes there and not to the gateway.
 */
#include "app/global/wemble/store/wemble_store.h"
#include "app/global/wemble/wemble_session.h"
#include "app/persistence/box_database.h"
#include "app/utils/path.h"
#include "app/view/avatar/profile_show_view.h"
#include "app/view/explore/explore_card.h"
#include "app/view/explore/sliver_persistent_header_child_delegate.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/profile/profile_card.h"
#include "app/view/profile/profile_edit_view.h"
#include "app/view/profile/profile_layout.h"
#include "app/view/profile/profile_view.h"
#include "app/widgets/multi_line_input_box.h"
#include "devserver/chat/chat_server.h"
#include "devserver/tls/test_ca.h"
#include "tests/app/view/main_view/store_fixture.h"
#include "tests/app/view/main_view/toast_probe.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/support/wait_until.h"
#include "tests/support/wemble_store_reset.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using store_test::StoreTest;

// The widths fit the window's width less 348, capped at 899: 1247 - 348 is just 899. The distance
// of Save from the bottom fits the height less 940, but at least 10: 950 gives 10, 951 gives 11
// and 1000 gives 60. So in tall windows the button no longer follows the bottom edge.
TEST(ProfileLayoutTest, EditorWidthAndSavePlaceFollowTheWindow) {
    const struct {
        QSize window;
        double width;
        double saveBottom;
    } cases[] = {
        {{1160, 760}, 812, 10},
        {{1200, 950}, 852, 10},
        {{1247, 951}, 899, 11},
        {{1500, 1000}, 899, 60}, // 812 + 340 capped
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(profile_layout::editorWidth(c.window.width()), c.width) << c.window.width();
        const profile_layout::SavePlace place = profile_layout::savePlace(c.window);
        // Save starts where the boxes end, so its left equals the editor's width.
        EXPECT_DOUBLE_EQ(place.left, c.width);
        EXPECT_DOUBLE_EQ(place.bottom, c.saveBottom) << c.window.height();
    }
}

// The content is 340 narrower than the window: 180 left of the page and 80 at each side of the
// cards. With 20 between cards, 1160 gives (820 - 3 * 20) / 4 = 190 and 1920 gives (1580 - 4 * 20)
// / 5 = 300. The image is 0.45 times as high as the card is wide, so 190 gives 85.5.
TEST(ProfileLayoutTest, CardColumnsFollowTheWindowWidth) {
    const struct {
        double window;
        double content;
        double card;
        double image;
        int perRow;
    } cases[] = {
        {1160, 820, 190, 85.5, 4},
        {1600, 1260, 300, 135, 4},
        {1920, 1580, 300, 135, 5},
    };
    for (const auto& c : cases) {
        const profile_layout::Cards cards = profile_layout::cards(c.window);
        EXPECT_EQ(cards.perRow, c.perRow) << c.window;
        EXPECT_DOUBLE_EQ(cards.contentWidth, c.content);
        EXPECT_DOUBLE_EQ(cards.displayWidth, c.window - 180);
        if (c.card > 0) {
            EXPECT_DOUBLE_EQ(cards.cardWidth, c.card) << c.window;
            EXPECT_DOUBLE_EQ(cards.imageHeight, c.image) << c.window;
        }
    }
    // Rows round up: a fifth card opens a second row, four fill exactly one, and no cards take no
    // row.
    EXPECT_EQ(profile_layout::rows(5, 4), 2);
    EXPECT_EQ(profile_layout::rows(4, 4), 1);
    EXPECT_EQ(profile_layout::rows(0, 4), 0);
}

// A name of blanks or a tab counts as missing, while blanks around a real name are accepted. A
// running save turns the button off even when both names are fine.
TEST(ProfileLayoutTest, SaveNeedsBothNamesAndNoSaveRunning) {
    const struct {
        const char* nickname;
        const char* username;
        bool saving;
        bool enabled;
    } cases[] = {
        {"Dev", "dev", false, true}, {"", "dev", false, false},   {"  ", "dev", false, false},
        {"Dev", "\t", false, false}, {"Dev", "dev", true, false}, {" Dev ", " dev", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(profile_layout::enableSave(c.nickname, c.username, c.saving), c.enabled)
            << "'" << c.nickname << "' '" << c.username << "' " << c.saving;
    }
}

TEST(ProfileLayoutTest, HeadingAndAboutTexts) {
    // The literal is split before the digits because a hex escape in C++ takes in every hex digit
    // that follows it. Written in one piece, the 0 would become part of the escape.
    EXPECT_EQ(profile_layout::makingHeading(0), QString::fromUtf8("I AM MAKING\xEF\xBC\x88"
                                                                  "0\xEF\xBC\x89"));
    EXPECT_EQ(profile_layout::makingHeading(12), QString::fromUtf8("I AM MAKING\xEF\xBC\x88"
                                                                   "12\xEF\xBC\x89"));
    // Only a text with nothing but white space gives way to the placeholder. Any other text is
    // kept as it is, with its outer blanks.
    EXPECT_EQ(profile_layout::aboutText(" \n\t "), "No bio yet.");
    EXPECT_EQ(profile_layout::aboutText(""), "No bio yet.");
    EXPECT_EQ(profile_layout::aboutText(" Hi "), " Hi ");
}

TEST(SliverHeaderTest, PublishesOffsetsUpToThirtySixAfterTheCurrentEvent) {
    QWidget child;
    // Starts at -5, a value that no row publishes, so even the first row's 0 has to be written by
    // the delegate.
    observable::Cell<double> notifier(QStringLiteral("test.shrink"), -5.0);
    SliverPersistentHeaderChildDelegate delegate(&child, 36, notifier);
    // Equal extents mean that the header keeps its 36 pixels of height however far the page is
    // scrolled.
    EXPECT_DOUBLE_EQ(delegate.minExtent(), 36);
    EXPECT_DOUBLE_EQ(delegate.maxExtent(), 36);
    const struct {
        double offset;
        double published;
    } cases[] = {{0, 0}, {12.5, 12.5}, {36, 36}, {36.5, 36}, {-1, 36}, {100, 36}, {1, 1}};
    // build returns the child at once but publishes the offset later, so the events are processed
    // before reading. Offsets from 0 to 36 pass unchanged; larger ones and the negative one both
    // publish 36. The last row goes from 36 back to 1, so the value is not stuck at its limit.
    for (const auto& c : cases) {
        EXPECT_EQ(delegate.build(c.offset), &child);
        QCoreApplication::processEvents();
        EXPECT_DOUBLE_EQ(observable::untracked([&] { return notifier.get(); }), c.published) << c.offset;
    }
}

TEST(SliverHeaderTest, ThePinnedHeaderStaysAtTheTopOnceTheContentPassesIt) {
    QWidget content;
    auto* header = new QWidget(&content);
    header->setGeometry(0, 300, 100, 36);
    observable::Cell<double> notifier(QStringLiteral("test.shrink"), 0.0);
    SliverPersistentHeaderChildDelegate delegate(header, 36, notifier);
    // The header's place in the content is 300. Up to that offset it stays there with a shrink of
    // 0; beyond it the top follows the offset and the shrink is the distance past 300, at most 36.
    // So 310 gives 10, 500 gives 36 instead of 200, and the last row shows that scrolling back
    // lowers it to 20 again.
    PinnedHeader pinned(delegate, 300);
    const struct {
        double offset;
        int top;
        double shrink;
    } cases[] = {{0, 300, 0}, {299, 300, 0}, {310, 310, 10}, {500, 500, 36}, {320, 320, 20}};
    for (const auto& c : cases) {
        pinned.scrolledTo(c.offset);
        QCoreApplication::processEvents();
        EXPECT_EQ(header->y(), c.top) << c.offset;
        EXPECT_DOUBLE_EQ(observable::untracked([&] { return notifier.get(); }), c.shrink) << c.offset;
    }
}

// Games of the given statuses, named by their index.
std::string gamesReply(const std::vector<const char*>& statuses) {
    // The index counts every status, published or not, so ids and names tell where a game stood in
    // the list: the third is p2, "Space 2". The texts go into the JSON unescaped, so a status must
    // hold no quotes or backslashes. An empty list gives an empty values array.
    std::string values;
    int index = 0;
    for (const char* status : statuses) {
        values += (index ? "," : "") + std::string(R"({"id": "p)") + std::to_string(index) +
                  R"(", "name": "Space )" + std::to_string(index) + R"(", "status": ")" + status + R"("})";
        ++index;
    }
    return R"({"reply": {"values": [)" + values + "]}}";
}

// Opens profiles of the signed-in user or of another one and moves between display and editor. The
// chat store and the toast are shared by the whole process, so both are set before each test and
// put back after it.
class ProfileViewTest : public StoreTest {
protected:
    // The base set-up runs first because user is taken from it. The fade-out is cut to 1 ms so
    // that closing a toast does not hold up the next step.
    void SetUp() override {
        StoreTest::SetUp();
        Toast::setFadeOutMs(1);
        user->set_type("USER");
        app::wembleStore().userStateType.set(Wemble::UserStateTypeOnline);
    }

    // Undoes the process-wide state before the base class takes its own down, so the next test
    // starts without a toast and with the presence offline.
    void TearDown() override {
        Toast::closeToastCallback();
        app::wembleStore().userStateType.set(Wemble::UserStateTypeOffLine);
        StoreTest::TearDown();
    }

    // Opens the profile of `shown` (the signed-in user when null) in a window of that size and
    // waits until its list has loaded.
    std::unique_ptr<QWidget> showProfile(std::shared_ptr<User> shown = nullptr,
                                         Wemble::UserStateType presence = Wemble::UserStateTypeOnline,
                                         QSize size = {1160, 760}) {
        // A given user opens otherProfile, null opens the own profile. The entry must be in the
        // store before the view is built: the view gets only the stores and no user, so it has to
        // find out from the current page whom to show.
        auto entry = freshPageData(shown ? PageEnum::otherProfile : PageEnum::profile);
        entry->user = shown ? shown : user;
        entry->userStateType = presence;
        store->switchToPage(entry);
        auto* content = new QWidget;
        auto window = std::make_unique<Navigator>(content);
        window->resize(size);
        view = new ProfileView(*store, app::wembleStore(), content);
        // The page lies right of a strip of 180 pixels, the same that the layout functions take
        // off the window's width.
        view->setGeometry(180, 0, size.width() - 180, size.height());
        window->show();
        settle();
        return window;
    }

    // A void method of its own because ASSERT_TRUE can only be used in functions that return
    // nothing, and showProfile returns the window. A failure here ends settle alone; the test that
    // called it goes on.
    void settle() {
        ASSERT_TRUE(test_wait::until([this] { return !view->loading(); }));
        // The swapped child takes its size and the old one goes.
        ASSERT_TRUE(widget_probe::deliverPosted());
    }

    template <class T>
    T* shown() const {
        // Null when the view's child is of another type, such as the editor when the display is
        // asked for, or the page of a failed load.
        return qobject_cast<T*>(view->child());
    }

    // Needs the own profile on display, as only that one has the button. Returns null with a
    // recorded failure otherwise, because an ASSERT cannot be used in a function that returns a
    // value; callers check the pointer. Each opening may give a new editor, so a pointer from
    // before a save must not be used again.
    ProfileEditView* openEditor() {
        auto* display = shown<ProfileShowView>();
        if (display == nullptr) {
            ADD_FAILURE() << "no display";
            return nullptr;
        }
        auto* button = display->findChild<EditProfileButton*>();
        if (button == nullptr) {
            ADD_FAILURE() << "no Edit Profile button";
            return nullptr;
        }
        widget_probe::click(*button);
        if (!widget_probe::deliverPosted()) {
            ADD_FAILURE() << "the editor was not laid out";
        }
        return shown<ProfileEditView>();
    }

    // Replaces a box's text as typing would (through its formatters).
    static void type(CountedInputBox* box, const QString& text) {
        // Selecting all and pressing Backspace empties the box first. An empty text then sends no
        // keys and leaves the box empty, which the checks for missing names need.
        box->field()->requestFocus();
        QTest::keyClick(box->field()->editor(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box->field()->editor(), Qt::Key_Backspace);
        QTest::keyClicks(box->field()->editor(), text);
    }

    // A successful save closes the editor and may destroy it, so a guarded pointer is watched: the
    // wait ends when the editor is gone or no longer saving. Call it only after the click on Save,
    // since an idle editor ends the wait at once. Posted events are delivered afterwards so that
    // the swapped child is in place.
    bool waitForSaveEnd(ProfileEditView* editor) {
        QPointer<ProfileEditView> guard(editor);
        return test_wait::until([&guard] { return guard == nullptr || guard->notSaving(); }) &&
               widget_probe::deliverPosted();
    }

    QString toastText() const { return toast_probe::text(); }

    // Set by showProfile, or by a test that builds the whole page itself. settle, shown and
    // openEditor all work on it, so it has to be set before they are called.
    ProfileView* view = nullptr;
};

TEST_F(ProfileViewTest, TheOwnProfileShowsThePublishedSpacesAndOffersEditing) {
    // Published are the games at 0, 2 and 4, so three remain and the second of them is p2. Drafts
    // and deprecated ones are filtered out by the page, as the reply contains them.
    respond("GetGames", gamesReply({"PUBLISHED", "DRAFT", "PUBLISHED", "DEPRECATED", "PUBLISHED"}));
    auto window = showProfile();
    ASSERT_TRUE(view->loadSuccess());
    const auto sent = requests<GetGamesArgs>("GetGames");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].userid(), "dev-user");
    EXPECT_EQ(sent[0].type(), "USER");
    ASSERT_EQ(view->games().size(), 3);
    EXPECT_EQ(view->games()[1]->id(), "p2");

    auto* display = shown<ProfileShowView>();
    ASSERT_NE(display, nullptr);
    EXPECT_TRUE(display->ownProfile());
    EXPECT_NE(display->findChild<EditProfileButton*>(), nullptr);
    EXPECT_EQ(display->findChild<QLabel*>("nickname")->text(), "Developer");
    EXPECT_EQ(display->findChild<QLabel*>("username")->text(), "@developer");
    EXPECT_EQ(display->findChild<QLabel*>("about")->text(), "A user of the development gateway.");
    EXPECT_EQ(display->findChildren<ExploreCard*>().size(), 3);
    // The list of one user's spaces names no creator: the cards name the user shown.
    for (auto* card : display->findChildren<ExploreCard*>()) {
        auto* creator = card->findChild<CreatorInfo*>();
        ASSERT_NE(creator, nullptr);
        ASSERT_NE(creator->findChild<QLabel*>(), nullptr);
        EXPECT_EQ(creator->findChild<QLabel*>()->text().remove(QChar(0x200B)), "Developer");
    }
    const auto* heading = display->heading()->findChild<QLabel*>();
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), profile_layout::makingHeading(3));

    // The own presence follows the chat store.
    const auto presenceText = [&] {
        // Looks the label up anew on each call, so the text is right even if the presence widget
        // was rebuilt in between.
        return display->findChild<QWidget*>("presence")
            ->findChild<StatusWidget*>()
            ->findChild<QLabel*>()
            ->text();
    };
    EXPECT_EQ(presenceText(), "Online");
    app::wembleStore().userStateType.set(Wemble::UserStateTypeInvisible);
    // Being invisible reads as "Offline", and the text has changed by the time set returns, with
    // no wait.
    EXPECT_EQ(presenceText(), "Offline");
}

TEST_F(ProfileViewTest, AnotherUsersProfileHasNoEditButtonAndShowsThePresenceItWasOpenedWith) {
    auto other = std::make_shared<User>();
    other->set_id("someone");
    other->set_nickname("<b>Some</b> One");
    other->set_username("someone");
    // Blanks only, so the about text must give way to the placeholder.
    other->set_description("   ");
    respond("GetGames", gamesReply({}));
    auto window = showProfile(other, Wemble::UserStateTypeAway);
    auto* display = shown<ProfileShowView>();
    ASSERT_NE(display, nullptr);
    EXPECT_FALSE(display->ownProfile());
    EXPECT_EQ(display->findChild<EditProfileButton*>(), nullptr);
    EXPECT_EQ(requests<GetGamesArgs>("GetGames")[0].userid(), "someone");
    // User text shows as typed, never as markup.
    auto* nickname = display->findChild<QLabel*>("nickname");
    EXPECT_EQ(nickname->textFormat(), Qt::PlainText);
    EXPECT_EQ(nickname->text(), "<b>Some</b> One");
    EXPECT_EQ(display->findChild<QLabel*>("about")->text(), "No bio yet.");
    // The entry says Away, which reads "Offline". The chat store still says Online from SetUp, so
    // the text cannot have come from there.
    EXPECT_EQ(display->findChild<StatusWidget*>()->findChild<QLabel*>()->text(), "Offline");
    EXPECT_TRUE(display->findChildren<ExploreCard*>().isEmpty());
    EXPECT_EQ(display->heading()->findChild<QLabel*>()->text(), profile_layout::makingHeading(0));
}

// A nickname of a megabyte from the service shows on one line beside the avatar, its beginning
// and an ellipsis, leaving the "Edit Profile" button in its place.
TEST_F(ProfileViewTest, AMegabyteNicknameShowsItsBeginningOnOneLine) {
    std::string nickname = "Grace";
    while (nickname.size() < 1024 * 1024) {
        nickname += " of a very long nickname";
    }
    auto other = std::make_shared<User>();
    other->set_id("someone");
    other->set_username("grace_h");
    other->set_nickname(nickname);
    // Both users carry the long nickname. The loop shows the own profile, where the button limits
    // the line, and then another user's, where the header's edge does.
    user->set_nickname(nickname);
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "own profile" : "another user's");
        respond("GetGames", gamesReply({"PUBLISHED"}));
        auto window = showProfile(own ? nullptr : other);
        auto* display = shown<ProfileShowView>();
        ASSERT_NE(display, nullptr);
        auto* header = display->findChild<QWidget*>("ProfileHeader");
        auto* label = display->findChild<QLabel*>("nickname");
        ASSERT_NE(header, nullptr);
        ASSERT_NE(label, nullptr);
        const QString text = label->text();
        ASSERT_TRUE(text.endsWith(QChar(0x2026))) << text.left(80).toStdString();
        // Without its last character, the ellipsis, the shown text must be an unchanged beginning
        // of the nickname.
        EXPECT_TRUE(QString::fromStdString(nickname).startsWith(text.chopped(1))) << text.toStdString();
        EXPECT_FALSE(text.contains(u'\n'));
        const QFontMetricsF metrics(label->font());
        EXPECT_LE(metrics.horizontalAdvance(text), label->width());
        // One line high: the text layout breaks a line too wide for its numbers into more.
        EXPECT_EQ(label->sizeHint().height(), QFontMetrics(label->font()).height());
        // Mapped into the header so that the label can be compared with the button, whose x is
        // taken in the same coordinates.
        const QRect place(label->mapTo(header, QPoint(0, 0)), label->size());
        auto* button = display->findChild<EditProfileButton*>();
        ASSERT_EQ(button != nullptr, own);
        const int end = own ? button->x() : header->width();
        EXPECT_LE(place.right(), end);
        // The line is used, not cut short.
        EXPECT_GT(metrics.horizontalAdvance(text), 0.8 * (end - place.left()));
        if (own) {
            EXPECT_TRUE(header->rect().contains(button->geometry()));
        }
        // The card names the user by the same nickname, cut to its one line.
        auto* card = display->findChild<ExploreCard*>();
        ASSERT_NE(card, nullptr);
        const QString creator =
            card->findChild<CreatorInfo*>()->findChild<QLabel*>()->text().remove(QChar(0x200B));
        ASSERT_TRUE(creator.endsWith(QChar(0x2026))) << creator.toStdString();
        EXPECT_TRUE(QString::fromStdString(nickname).startsWith(creator.chopped(1))) << creator.toStdString();
    }
}

// A user name and an about text of a megabyte from the service show their beginnings: the user
// name after "@" on one line of its chip, which keeps clear of the "Edit Profile" button, and the
// about text in lines of the about block's width, the last ending in an ellipsis.
TEST_F(ProfileViewTest, AMegabyteUserNameAndAboutTextShowTheirBeginnings) {
    std::string username = "grace";
    while (username.size() < 1024 * 1024) {
        username += "_of_a_very_long_user_name";
    }
    std::string about = "About";
    while (about.size() < 1024 * 1024) {
        about += " a very long text about the developer";
    }
    // Sets both texts on the signed-in user before showProfile, which hands that user to the page.
    user->set_username(username);
    user->set_description(about);
    respond("GetGames", gamesReply({"PUBLISHED"}));
    auto window = showProfile();
    auto* display = shown<ProfileShowView>();
    ASSERT_NE(display, nullptr);
    auto* header = display->findChild<QWidget*>("ProfileHeader");
    auto* chip = display->findChild<QWidget*>("UsernameChip");
    auto* name = display->findChild<QLabel*>("username");
    auto* button = display->findChild<EditProfileButton*>();
    ASSERT_NE(header, nullptr);
    ASSERT_NE(chip, nullptr);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(button, nullptr);

    const QString shownName = name->text();
    ASSERT_TRUE(shownName.startsWith("@grace_of_a_very")) << shownName.left(80).toStdString();
    ASSERT_TRUE(shownName.endsWith(QChar(0x2026))) << shownName.right(80).toStdString();
    // The sign in front belongs to the shown text, so it is put before the whole name too before
    // the beginnings are compared.
    EXPECT_TRUE(QString::fromStdString("@" + username).startsWith(shownName.chopped(1)));
    EXPECT_EQ(name->sizeHint().height(), QFontMetrics(name->font()).height());
    const QRect chipPlace(chip->mapTo(header, QPoint(0, 0)), chip->size());
    // The chip is measured as a whole, not just its label, because its own margins could still run
    // under the button.
    EXPECT_LE(chipPlace.right(), button->x());
    EXPECT_LE(QFontMetricsF(name->font()).horizontalAdvance(shownName), name->width());
    // The line is used, not cut short.
    EXPECT_GT(chipPlace.width(), 0.8 * (button->x() - chipPlace.left()));

    auto* aboutLabel = display->findChild<QLabel*>("about");
    ASSERT_NE(aboutLabel, nullptr);
    // The wrapped lines are separated by real newlines in the label's text. Each can therefore be
    // measured and looked up in the original on its own.
    const QStringList lines = aboutLabel->text().split(u'\n');
    ASSERT_GT(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith("About a very long text")) << lines.first().toStdString();
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
    // The label is given at most 64 Ki characters of the megabyte, so its layout cost does not
    // grow with the text.
    EXPECT_LE(aboutLabel->text().size(), 64 * 1024);
    const QFontMetricsF metrics(aboutLabel->font());
    for (const QString& line : lines) {
        EXPECT_LE(metrics.horizontalAdvance(line), aboutLabel->width()) << line.toStdString();
        // The ellipsis is in no original text, so it is cut off a line that ends in one. All other
        // lines must occur in the text exactly as shown.
        EXPECT_TRUE(
            QString::fromStdString(about).contains(line.chopped(line.endsWith(QChar(0x2026)) ? 1 : 0)))
            << "[" << line.toStdString() << "]";
    }
    // Every line shows in the block.
    EXPECT_GE(aboutLabel->height(), aboutLabel->sizeHint().height());
}

// The about text keeps the lines the user broke, and wraps a line wider than the block.
TEST_F(ProfileViewTest, TheAboutTextKeepsItsLinesAndWrapsLongOnes) {
    // Three hundred words on one line, 1499 characters after the last blank is trimmed, far more
    // than the block is wide.
    const QString wide = QString("word ").repeated(300).trimmed();
    user->set_description(("Hello\nSecond line\n" + wide).toStdString());
    respond("GetGames", gamesReply({}));
    auto window = showProfile();
    auto* about = shown<ProfileShowView>() ? shown<ProfileShowView>()->findChild<QLabel*>("about") : nullptr;
    ASSERT_NE(about, nullptr);
    const QStringList lines = about->text().split(u'\n');
    // Two lines come from the user's own breaks, so more than three means that the long one was
    // wrapped.
    ASSERT_GT(lines.size(), 3);
    EXPECT_EQ(lines[0], "Hello");
    EXPECT_EQ(lines[1], "Second line");
    // Joining the pieces with single blanks must give the long line back. Wrapping may thus only
    // turn a blank into a break, and must not lose or split a word.
    EXPECT_EQ(lines.mid(2).join(' '), wide);
    EXPECT_GE(about->height(), about->sizeHint().height());
}

TEST_F(ProfileViewTest, AFailedLoadOffersBackAndReload) {
    // Opened first so that the profile has a page to go back to; the last check expects Back to
    // end there.
    auto mySpaces = freshPageData(PageEnum::mySpace);
    store->switchToPage(mySpaces);
    respond("GetGames", R"({"status": 14, "message": "down"})");
    auto window = showProfile();
    EXPECT_FALSE(view->loadSuccess());
    auto* reload = view->child()->findChild<QWidget*>("Reload");
    ASSERT_NE(reload, nullptr);
    auto* back = view->child()->findChild<QWidget*>("BackWidget");
    // Back is offered on the failed page too, so the user is not left with a reload that may fail
    // again.
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->geometry(), QRect(31, 40, 32, 32));

    respond("GetGames", gamesReply({"PUBLISHED"}));
    widget_probe::click(*reload);
    // The click starts the loading at once. That matters for settle, which would otherwise return
    // with the old failed state.
    EXPECT_TRUE(view->loading());
    settle();
    EXPECT_TRUE(view->loadSuccess());
    EXPECT_EQ(view->games().size(), 1);
    ASSERT_NE(shown<ProfileShowView>(), nullptr);

    // The display has its own Back button, which returns to the page opened before the profile.
    widget_probe::click(*shown<ProfileShowView>()->findChild<QWidget*>("BackWidget"));
    EXPECT_EQ(observable::untracked([&] { return store->page.get(); }), PageEnum::mySpace);
}

TEST_F(ProfileViewTest, CardsFillRowsOfFourAtTheNarrowestWindow) {
    // Five games need a second row and four fill one exactly, which is where a superfluous empty
    // row or gap would show.
    const struct {
        std::vector<const char*> games;
        int rows;
    } cases[] = {{{"PUBLISHED", "PUBLISHED", "PUBLISHED", "PUBLISHED", "PUBLISHED"}, 2},
                 {{"PUBLISHED", "PUBLISHED", "PUBLISHED", "PUBLISHED"}, 1}};
    for (const auto& c : cases) {
        respond("GetGames", gamesReply(c.games));
        auto window = showProfile();
        auto* display = shown<ProfileShowView>();
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(display->perRow(), 4);
        const auto cards = display->widget()->findChildren<ExploreCard*>();
        ASSERT_EQ(cards.size(), static_cast<qsizetype>(c.games.size()));
        // The first row starts right below the heading, which is 36 high.
        const int top = qRound(display->headingTop() + 36);
        for (int i = 0; i < cards.size(); ++i) {
            // Columns are 190 + 20 = 210 apart. Rows are 153.5 apart: the 85.5 of the image, 48
            // below it and a gap of 20. Card 4 is the first of the second row, so it stands at x
            // 80 and 153.5 below the top, rounded.
            EXPECT_EQ(cards[i]->pos(), QPoint(80 + (i % 4) * 210, qRound(top + (i / 4) * (85.5 + 48 + 20))))
                << i;
            EXPECT_EQ(cards[i]->width(), 190);
        }
        // No gap after the last row: only the 40 closing pixels.
        const double rowsHeight = c.rows * (85.5 + 48) + (c.rows - 1) * 20;
        EXPECT_EQ(display->widget()->height(), qCeil(display->headingTop() + 36 + rowsHeight + 40));
        // bottom() of a QRect is the last row of pixels inside it, hence the + 1. Allowing 41
        // instead of 40 leaves one pixel for rounding.
        EXPECT_GE(cards.back()->geometry().bottom() + 1, display->widget()->height() - 41);
    }
}

TEST_F(ProfileViewTest, ScrollingTheCardsUnderTheHeadingTurnsItIntoABarWhoseBackButtonScrollsUp) {
    // Thirty games make eight rows of four columns, enough to scroll well past the heading.
    respond("GetGames", gamesReply(std::vector<const char*>(30, "PUBLISHED")));
    auto window = showProfile();
    auto* display = shown<ProfileShowView>();
    ASSERT_NE(display, nullptr);
    QScrollBar* bar = display->verticalScrollBar();
    // The page must be able to scroll beyond the full shrink; otherwise setValue would be held
    // back and the waits below could not end.
    ASSERT_GT(bar->maximum(), display->headingTop() + 36);
    EXPECT_FALSE(display->heading()->pinnedLook());

    // One pixel past the heading's place gives a shrink of 1, and the heading keeps its plain
    // look. The bar look comes only later, at the full 36 tried next.
    bar->setValue(qRound(display->headingTop()) + 1);
    ASSERT_TRUE(test_wait::until([display] { return display->shrinkOffset() == 1; }));
    // The heading follows the offset when its reaction runs.
    ASSERT_TRUE(widget_probe::deliverPosted());
    EXPECT_FALSE(display->heading()->pinnedLook());

    bar->setValue(qRound(display->headingTop()) + 100);
    ASSERT_TRUE(test_wait::until([display] { return display->shrinkOffset() == 36; }));
    // The heading follows the offset when its reaction runs.
    ASSERT_TRUE(widget_probe::deliverPosted());
    EXPECT_TRUE(display->heading()->pinnedLook());
    // The heading lies in the scrolled content, so a y equal to the scroll position puts it at the
    // top edge of the view.
    EXPECT_EQ(display->heading()->y(), bar->value());
    EXPECT_EQ(display->heading()->findChild<QLabel*>()->font().pixelSize(), 20);
    // The dark bar covers the heading's whole width, so no card shows beside it.
    auto* heading = display->heading();
    // 980 is the 1160 of the window less the 180 left of the page. The pixels are taken 2 from
    // either end, where a bar that is too narrow would leave the cards visible.
    EXPECT_EQ(heading->width(), 980);
    for (const int x : {2, heading->width() - 2}) {
        EXPECT_TRUE(widget_probe::near(widget_probe::pixel(*heading, {x, 2}), 0xFF141517)) << x;
    }

    auto* toTop = display->heading()->findChild<BackWidget*>();
    ASSERT_NE(toTop, nullptr);
    // This back button looks like the page's own, so the current page is remembered to prove that
    // it scrolls up and does not leave the profile.
    const PageEnum before = observable::untracked([&] { return store->page.get(); });
    widget_probe::click(*toTop);
    ASSERT_TRUE(test_wait::until([bar] { return bar->value() == 0; }));
    // The heading follows the offset when its reaction runs.
    ASSERT_TRUE(widget_probe::deliverPosted());
    EXPECT_FALSE(display->heading()->pinnedLook());
    EXPECT_EQ(observable::untracked([&] { return store->page.get(); }), before);
}

// A user with thousands of published spaces: the page holds the cards near the view only, the
// last ones appear at their places when the page scrolls there, and the pinned heading stays over
// the cards that pass under it.
TEST_F(ProfileViewTest, ThousandsOfSpacesHaveCardsOnlyNearTheViewAndTheHeadingStaysOverThem) {
    // The last index is 1999, which is where "Space 1999" below comes from.
    constexpr int kSpaces = 2000;
    respond("GetGames", gamesReply(std::vector<const char*>(kSpaces, "PUBLISHED")));
    auto window = showProfile();
    auto* display = shown<ProfileShowView>();
    ASSERT_NE(display, nullptr);
    const auto nameOf = [](ExploreCard* card) {
        auto* name = card->findChild<ExploreName*>();
        return name != nullptr && name->findChild<QLabel*>() != nullptr
                   ? name->findChild<QLabel*>()->text().remove(QChar(0x200B))
                   : QString();
    };
    // Far fewer cards than games: a card for each of the 2000 would make the page slow to open.
    EXPECT_LT(display->widget()->findChildren<ExploreCard*>().size(), 100);

    QScrollBar* bar = display->verticalScrollBar();
    bar->setValue(bar->maximum());
    ASSERT_TRUE(widget_probe::deliverPosted());
    // Searched for anew after the scroll, as the set of cards may have changed with the position.
    const auto cards = display->widget()->findChildren<ExploreCard*>();
    EXPECT_LT(cards.size(), 100);
    ExploreCard* last = nullptr;
    for (ExploreCard* card : cards) {
        // Hidden cards are passed over, so the card has to be on show as well as carry the right
        // name.
        if (card->isVisible() && nameOf(card) == "Space 1999") {
            last = card;
        }
    }
    ASSERT_NE(last, nullptr);
    // 1999 / 4 gives row 499 and leaves 3, the last column. The card must stand where a full list
    // would have put it, at x 80 + 3 * 210 = 710, though the rows above it have no cards.
    const int row = (kSpaces - 1) / 4;
    EXPECT_EQ(last->pos(), QPoint(80 + 3 * 210, qRound(display->headingTop() + 36 + row * (85.5 + 48 + 20))));

    // The shrink is published only after the scroll event, so the heading's place and look are
    // read after this wait.
    ASSERT_TRUE(test_wait::until([display] { return display->shrinkOffset() == 36; }));
    ASSERT_TRUE(widget_probe::deliverPosted());
    auto* heading = display->heading();
    ASSERT_TRUE(heading->pinnedLook());
    // Over a column of cards, what a click at the bar would reach is the heading.
    QWidget* top = display->widget()->childAt(QPoint(80 + 95, heading->y() + 18));
    // The point is the middle of the first column, 95 into a card of 190, and of the bar, 18 of
    // 36. childAt gives the topmost widget there, which may be the heading or something inside it.
    // Cards created later would lie above the heading unless it was raised again.
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top == heading || heading->isAncestorOf(top)) << top->metaObject()->className();
}

TEST(EditProfileButtonTest, LightensWhileThePointerIsOverIt) {
    int taps = 0;
    EditProfileButton button([&taps] { ++taps; });
    EXPECT_EQ(button.size(), QSize(160, 40));
    const QRgb background = 0xFF000000;
    // Renders the button onto opaque black, leaving out its window background, and reads one pixel
    // near the top edge in the middle, above the text. The result is just the button's translucent
    // fill blended with black.
    const auto fill = [&] {
        QImage image(button.size(), QImage::Format_ARGB32);
        image.fill(background);
        button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.pixel(80, 3);
    };
    // White with an alpha of 0x14 over black gives a grey of about 20, and the 0x2E used while
    // hovered about 46, so the two states are clearly apart.
    EXPECT_TRUE(widget_probe::near(fill(), widget_probe::over(background, 0x14FFFFFF)));
    widget_probe::enter(button);
    EXPECT_TRUE(widget_probe::near(fill(), widget_probe::over(background, 0x2EFFFFFF)));
    widget_probe::leave(button);
    EXPECT_TRUE(widget_probe::near(fill(), widget_probe::over(background, 0x14FFFFFF)));
    widget_probe::click(button);
    // Entering and leaving must not count as taps; only the click does.
    EXPECT_EQ(taps, 1);
}

TEST_F(ProfileViewTest, TheEditorChecksTheNamesAndLimitsTheirLength) {
    // No reply is set for GetGames here, as the editor does not depend on the games. The texts
    // come from the signed-in user.
    auto window = showProfile();
    ProfileEditView* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(view->editing());
    EXPECT_EQ(editor->nicknameBox()->text(), "Developer");
    EXPECT_EQ(editor->usernameBox()->text(), "developer");
    EXPECT_EQ(editor->aboutBox()->text(), "A user of the development gateway.");
    EXPECT_EQ(editor->nicknameBox()->width(), 812);
    EXPECT_EQ(editor->aboutBox()->height(), 120);
    EXPECT_EQ(editor->state(), Wemble::UserStateTypeOnline);
    EXPECT_TRUE(editor->findChild<OnlineRadio*>()->selected());
    EXPECT_FALSE(editor->findChild<OfflineRadio*>()->selected());
    EXPECT_TRUE(editor->saveButton()->isButtonEnabled());

    // The two lines share one name and come in child order, the nickname's before the username's.
    // The checks by index below depend on that.
    const auto notEmptyLines = editor->findChildren<QLabel*>("NotEmpty");
    ASSERT_EQ(notEmptyLines.size(), 2);

    // The error look is for an entirely empty box only, while Save is off for blanks as well. The
    // last row gives good names again and shows that both the error and the block go away.
    const struct {
        const char* nickname;
        const char* username;
        bool nicknameError;
        bool usernameError;
        bool enabled;
    } cases[] = {
        {"", "developer", true, false, false},
        {" ", "developer", false, false, false}, // blanks: no error look, still no Save
        {"Dev", "", false, true, false},
        {"Dev", "  ", false, false, false},
        {"Dev", "dev", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.nickname) + "/" + c.username);
        type(editor->nicknameBox(), c.nickname);
        type(editor->usernameBox(), c.username);
        // 0xFFFF5660 is the border colour of a box in error; comparing it with the flag checks
        // both that it appears and that it does not.
        EXPECT_EQ(editor->nicknameBox()->calculateBorderColor() == 0xFFFF5660, c.nicknameError);
        EXPECT_EQ(editor->usernameBox()->calculateBorderColor() == 0xFFFF5660, c.usernameError);
        EXPECT_EQ(notEmptyLines[0]->isVisibleTo(editor), c.nicknameError);
        EXPECT_EQ(notEmptyLines[1]->isVisibleTo(editor), c.usernameError);
        // Checked on the button and on the editor's own answer, because the button has to follow
        // it after each key.
        EXPECT_EQ(editor->saveButton()->isButtonEnabled(), c.enabled);
        EXPECT_EQ(editor->enableSave(), c.enabled);
    }

    // The username stops at 15 characters, the nickname at 30, the about text at 200.
    type(editor->usernameBox(), "abcdefghijklmnop");
    // Sixteen letters are typed and the last is dropped. The other boxes are tried in the same
    // way, one character over their limit.
    EXPECT_EQ(editor->usernameBox()->text(), "abcdefghijklmno");
    type(editor->nicknameBox(), QString(31, u'n'));
    EXPECT_EQ(editor->nicknameBox()->text(), QString(30, u'n'));
    type(editor->aboutBox(), QString(201, u'a'));
    EXPECT_EQ(editor->aboutBox()->text().size(), 200);

    // Leaving without saving sends nothing and keeps the old values.
    server->clearCalls();
    widget_probe::click(*editor->findChild<QWidget*>("BackWidget"));
    ASSERT_TRUE(widget_probe::deliverPosted());
    // A moment for a call that must not go.
    QTest::qWait(20);
    // The typed names were never saved, so the display built after Back must still read them from
    // the unchanged user.
    EXPECT_FALSE(view->editing());
    EXPECT_TRUE(methodsCalled().isEmpty());
    ASSERT_NE(shown<ProfileShowView>(), nullptr);
    EXPECT_EQ(shown<ProfileShowView>()->findChild<QLabel*>("nickname")->text(), "Developer");
}

TEST_F(ProfileViewTest, ASavedEditClosesTheEditorAndShowsTheNewValues) {
    auto window = showProfile();
    ProfileEditView* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    type(editor->nicknameBox(), "New Nick ");
    type(editor->aboutBox(), "Makes games.");
    // Forgets the loading of the list, so the checks below see only what the save itself sends.
    server->clearCalls();
    widget_probe::click(*editor->saveButton());
    // Saving starts within the click, so a second click finds the button already off and cannot
    // send the edit twice.
    EXPECT_FALSE(editor->notSaving());
    EXPECT_FALSE(editor->saveButton()->isButtonEnabled());
    ASSERT_TRUE(waitForSaveEnd(editor));

    EXPECT_FALSE(view->editing());
    // One call only: the username was left as it was, so it is not sent, and nickname and about
    // text travel together.
    EXPECT_EQ(methodsCalled(), QStringList{"ChangeUserInfo"});
    const auto sent = requests<ChangeUserInfoArgs>("ChangeUserInfo");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].nickname(), "New Nick "); // as typed, not trimmed
    EXPECT_EQ(sent[0].description(), "Makes games.");
    // Looked up again because the display was replaced by the editor and then built anew.
    auto* display = shown<ProfileShowView>();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->findChild<QLabel*>("nickname")->text(), "New Nick ");
    EXPECT_EQ(display->findChild<QLabel*>("about")->text(), "Makes games.");
    // Saving does not load the list again.
    EXPECT_TRUE(requests<GetGamesArgs>("GetGames").empty());
}

// Texts of a megabyte from the service start the editor's boxes cut to what each takes (30, 15
// and 200 characters), so opening it costs what those cost; a box left as it started saves its
// whole text: a save without edits changes nothing, and one that renames sends the other texts
// whole.
TEST_F(ProfileViewTest, TheEditorStartsMegabyteTextsCutToItsBoxesAndSavesUntouchedOnesWhole) {
    // Appends the words until the text reaches a mebibyte; it may end a few characters past it,
    // which does not matter here.
    const auto megabyte = [](std::string text, const std::string& words) {
        while (text.size() < 1024 * 1024) {
            text += words;
        }
        return text;
    };
    const std::string nickname = megabyte("Grace", " of a very long nickname");
    const std::string username = megabyte("grace", "_of_a_very_long_user_name");
    const std::string about = megabyte("About", " a very long text about the developer");
    user->set_nickname(nickname);
    user->set_username(username);
    user->set_description(about);
    auto window = showProfile();
    ProfileEditView* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    // The boxes hold only the first characters, so their text differs from the user's although
    // nothing was edited.
    EXPECT_EQ(editor->nicknameBox()->text(), QString::fromStdString(nickname).left(30));
    EXPECT_EQ(editor->usernameBox()->text(), QString::fromStdString(username).left(15));
    EXPECT_EQ(editor->aboutBox()->text(), QString::fromStdString(about).left(200));

    server->clearCalls();
    widget_probe::click(*editor->saveButton());
    ASSERT_TRUE(waitForSaveEnd(editor));
    EXPECT_FALSE(view->editing());
    // If the cut text were compared with the user's whole text, this save would count as an edit
    // and overwrite a megabyte with 30 characters. No call at all shows that untouched boxes are
    // told apart from edited ones.
    EXPECT_TRUE(methodsCalled().isEmpty()) << methodsCalled().join(", ").toStdString();
    EXPECT_EQ(user->nickname(), nickname);
    EXPECT_EQ(user->description(), about);

    // The first editor closed with its save, so a new one is opened and the old pointer is not
    // used again.
    editor = openEditor();
    ASSERT_NE(editor, nullptr);
    // Typing marks this box alone as edited. The about text goes in the same call and must be sent
    // whole, not as the 200 characters in its box.
    type(editor->nicknameBox(), "Grace");
    widget_probe::click(*editor->saveButton());
    ASSERT_TRUE(waitForSaveEnd(editor));
    EXPECT_EQ(methodsCalled(), QStringList{"ChangeUserInfo"});
    const auto sent = requests<ChangeUserInfoArgs>("ChangeUserInfo");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].nickname(), "Grace");
    EXPECT_EQ(sent[0].description(), about);
    // The username has a call of its own. As that box was not touched, neither the call nor a
    // change of the user may follow.
    EXPECT_EQ(user->username(), username);
}

TEST_F(ProfileViewTest, ASavedNicknameShowsInTheLeftNavigationAtOnce) {
    // Builds the entry by hand instead of calling showProfile, which shows the profile without the
    // navigation that this test is about.
    auto entry = freshPageData(PageEnum::profile);
    entry->user = user;
    entry->userStateType = Wemble::UserStateTypeOnline;
    store->switchToPage(entry);
    // The page as the main view shows it, with its left navigation.
    auto window = std::make_unique<Navigator>(ProfileView::page(*store));
    window->resize(1160, 760);
    window->show();
    // Points the fixture at the view inside the page, since settle and openEditor work on it.
    view = window->findChild<ProfileView*>();
    ASSERT_NE(view, nullptr);
    settle();
    auto* shownName = window->findChild<QLabel*>("UserName");
    ASSERT_NE(shownName, nullptr);
    EXPECT_EQ(shownName->text(), "Developer");

    ProfileEditView* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    type(editor->nicknameBox(), "Renamed");
    widget_probe::click(*editor->saveButton());
    ASSERT_TRUE(waitForSaveEnd(editor));
    EXPECT_FALSE(view->editing());
    // The same label is read before and after, so the navigation must update it in place while the
    // page stays open.
    EXPECT_EQ(shownName->text(), "Renamed");
}

TEST_F(ProfileViewTest, ARefusedSaveKeepsTheEditorOpenWithAToast) {
    // Three ways to fail: a reply that does not confirm, a call that ends in an error, and a
    // refused username, which has a message of its own. Only the last row changes the username, as
    // its call is not made otherwise.
    const struct {
        const char* name;
        const char* method;
        const char* reply;
        bool changeUsername;
        const char* toast;
    } cases[] = {
        {"success flag not set", "ChangeUserInfo", R"({"reply": {"success": false}})", false,
         "Failed to save user profile."},
        {"call failed", "ChangeUserInfo", R"({"status": 14, "message": "down"})", false,
         "Failed to save user profile."},
        {"username changed lately", "ChangeUsername", R"({"status": 9, "message": "1032"})", true,
         "Your username has been changed in lasted 30 days"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        respond(c.method, c.reply);
        auto window = showProfile();
        ProfileEditView* editor = openEditor();
        ASSERT_NE(editor, nullptr);
        type(editor->nicknameBox(), "Other");
        if (c.changeUsername) {
            type(editor->usernameBox(), "renamed");
        }
        widget_probe::click(*editor->saveButton());
        ASSERT_TRUE(waitForSaveEnd(editor));
        EXPECT_TRUE(view->editing());
        // The very same editor must still be up; a new one would have lost what the user typed.
        ASSERT_EQ(shown<ProfileEditView>(), editor);
        EXPECT_EQ(toastText(), c.toast);
        EXPECT_TRUE(editor->saveButton()->isButtonEnabled());
        EXPECT_EQ(editor->nicknameBox()->text(), "Other");
        // The shared user may change only after the gateway has agreed. Otherwise other parts of
        // the page would show a name that was refused.
        EXPECT_EQ(user->nickname(), "Developer");
        EXPECT_EQ(user->username(), "developer");
        // The nickname is not sent after a refused username.
        if (c.changeUsername) {
            // The username goes first, so its refusal stops the save before the nickname is sent.
            // The check relies on the calls having been cleared at the end of the round before.
            EXPECT_TRUE(requests<ChangeUserInfoArgs>("ChangeUserInfo").empty());
        }
        // Puts a succeeding reply back for the method, so the failure of this row does not reach
        // into the next. In the username row the other call would thus succeed if it were made.
        respond(c.method, c.changeUsername ? R"({"reply": {"userId": "dev-user"}})"
                                           : R"({"reply": {"success": true}})");
        server->clearCalls();
        // The next row compares the toast's text, so the message of this one must be gone first.
        Toast::closeToastCallback();
    }
}

TEST_F(ProfileViewTest, SaveFloatsAtTheEditorsRightEndAboveTheBottom) {
    // The same numbers as in the layout test, now measured on the real widgets: at 1160 by 760 the
    // button is 10 above the bottom, and at 1500 by 1000 it is 60 above it.
    const struct {
        QSize window;
        int left;
        int bottom;
        int boxWidth;
    } cases[] = {{{1160, 760}, 812, 10, 812}, {{1500, 1000}, 899, 60, 899}};
    for (const auto& c : cases) {
        auto window = showProfile(nullptr, Wemble::UserStateTypeOnline, c.window);
        ProfileEditView* editor = openEditor();
        ASSERT_NE(editor, nullptr);
        ConfirmButton* save = editor->saveButton();
        EXPECT_EQ(save->size(), QSize(87, 40));
        EXPECT_EQ(save->x(), c.left) << c.window.width();
        // bottom() is the last pixel row inside the button, so one more is taken off to get the
        // gap below it.
        EXPECT_EQ(editor->height() - save->geometry().bottom() - 1, c.bottom) << c.window.height();
        EXPECT_EQ(editor->usernameBox()->width(), c.boxWidth);
        EXPECT_TRUE(save->isVisible());
    }
}

// Before any scrolling, the whole About box with its counter is in sight and clear of Save, at the
// smallest window and at one tall enough for Save to stop following the bottom.
TEST_F(ProfileViewTest, SaveLeavesTheAboutBoxAndItsCounterInSightWithoutScrolling) {
    user->set_description("Builds sky islands and racing games.");
    // At a height of 760 Save is 10 from the bottom, at 1000 it has moved up to 60. These are the
    // two cases where it could come down on the box.
    for (const QSize size : {QSize(1160, 760), QSize(1160, 1000)}) {
        // The whole page as the main view shows it: title strip, navigation and body.
        auto entry = freshPageData(PageEnum::profile);
        entry->user = user;
        store->switchToPage(entry);
        auto window = std::make_unique<Navigator>(ProfileView::page(*store));
        window->resize(size);
        window->show();
        view = window->findChild<ProfileView*>();
        // Waits for the list through the view found in this page; the window has to be shown and
        // sized before, as the places below depend on it.
        settle();
        ProfileEditView* editor = openEditor();
        ASSERT_NE(editor, nullptr);
        MultiLineInputBox* about = editor->aboutBox();
        auto* viewport = editor->findChild<QScrollArea*>("EditorScroll")->viewport();
        // Box, counter and visible area are all mapped into the editor, since they have different
        // parents and their own coordinates could not be compared.
        const QRect box(about->mapTo(editor, QPoint()), about->size());
        const QRect counter(about->counter()->mapTo(editor, QPoint()), about->counter()->size());
        const QRect shown(viewport->mapTo(editor, QPoint()), viewport->size());
        // The viewport is what can be seen before scrolling, so the box must lie inside it as a
        // whole.
        EXPECT_TRUE(shown.contains(box))
            << size.height() << ": " << box.bottom() << " past " << shown.bottom();
        EXPECT_FALSE(editor->saveButton()->geometry().intersects(box))
            << size.height() << ": Save at " << editor->saveButton()->y() << ", box to " << box.bottom();
        // The counter is tested apart from the box because it could lie outside the box's
        // rectangle.
        EXPECT_FALSE(editor->saveButton()->geometry().intersects(counter)) << size.height();
    }
}

TEST_F(ProfileViewTest, TheEditorFollowsAResizedWindowKeepingTheTypedText) {
    auto window = showProfile();
    ProfileEditView* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    // Typed before the resize but not saved, so it would be lost if the editor were built anew for
    // the new size.
    type(editor->nicknameBox(), "Typed");
    window->resize(1500, 1000);
    // In showProfile the view is placed by hand in a bare widget without a layout, so it has to be
    // resized by hand too: 1500 - 180 = 1320.
    view->resize(1320, 1000);
    ASSERT_TRUE(widget_probe::deliverPosted());
    // The casts give the three boxes one common pointer type, without which the list in braces
    // would have no type to loop over.
    for (CountedInputBox* box : {static_cast<CountedInputBox*>(editor->nicknameBox()),
                                 static_cast<CountedInputBox*>(editor->usernameBox()),
                                 static_cast<CountedInputBox*>(editor->aboutBox())}) {
        EXPECT_EQ(box->width(), 899);
        // The field inside has to grow along with its box and end 16 pixels before the box's right
        // edge.
        EXPECT_EQ(box->field()->geometry().right() + 1, 899 - 16);
    }
    EXPECT_EQ(editor->nicknameBox()->text(), "Typed");
    EXPECT_EQ(editor->saveButton()->x(), 899);
    EXPECT_EQ(editor->height() - editor->saveButton()->geometry().bottom() - 1, 60);
}

// The same page with the development chat service behind the chat store, for the presence.
class ProfilePresenceTest : public ProfileViewTest {
protected:
    // The order matters: the service must be running before its port can be set as the endpoint,
    // and both the endpoint and the user's database are in place before the client connects. The
    // token added to the service is the one the client then signs in with.
    void SetUp() override {
        ProfileViewTest::SetUp();
        ASSERT_TRUE(path::initialize());
        chat = std::make_unique<devserver::chat::ChatServer>();
        chat->withModel([](devserver::chat::ChatModel& model) { model.addUser("dev-user", "token-dev"); });
        // Points the session at the local service on the port it was given, with the test
        // authority's certificate so that the TLS connection is accepted.
        wemble_session::setEndpoint(wemble_client::Endpoint{
            QStringLiteral("127.0.0.1"), chat->port(), QByteArray::fromStdString(devserver::tls::caPem())});
        wemble_session::setFirstPushWaitLimit(std::chrono::seconds(5));
        await_task::finish(box_database::initializeIndividualDatabase(QStringLiteral("dev-user")));
        await_task::finish(
            wemble_client::initializeWemble(QStringLiteral("dev-user"), QStringLiteral("token-dev")));
    }

    // Closes the client's side first: the stream, the store it fills and then the database. The
    // service is destroyed only after its open calls have ended, and the endpoint is reset last so
    // that later tests do not connect to a port nobody serves.
    void TearDown() override {
        wemble_client::closeStream();
        app::wembleStore().clearWembleStore();
        box_database::closeIndividualDatabase();
        // The closed stream ends at the service and its cancelled calls finish before it goes.
        EXPECT_TRUE(test_wait::until([this] { return chat->openCalls() == 0; }));
        EXPECT_TRUE(widget_probe::deliverPosted());
        chat.reset();
        wemble_session::setEndpoint(std::nullopt);
        ProfileViewTest::TearDown();
    }

    // Picks the presence changes out of all the recorded requests, in the order in which they
    // arrived. The result is a copy, so it has to be asked for again to see later ones.
    std::vector<Wemble::Request> presenceRequests() const {
        std::vector<Wemble::Request> found;
        for (const auto& recorded : chat->requests()) {
            if (recorded.kind == "postUserState") {
                found.push_back(recorded.request);
            }
        }
        return found;
    }

    std::unique_ptr<devserver::chat::ChatServer> chat;
};

TEST_F(ProfilePresenceTest, SavingSendsAChangedPresenceBesideTheProfile) {
    // Signing in came after the base class had set Online and may have changed the presence, so
    // the starting value is set once more.
    app::wembleStore().userStateType.set(Wemble::UserStateTypeOnline);
    auto window = showProfile();
    ProfileEditView* editor = openEditor();
    ASSERT_NE(editor, nullptr);

    // Unchanged presence: nothing goes to the chat service.
    type(editor->nicknameBox(), "Dev One");
    widget_probe::click(*editor->saveButton());
    ASSERT_TRUE(waitForSaveEnd(editor));
    EXPECT_FALSE(view->editing());
    // The gateway's part of the save has ended, and the presence was the same as in the store, so
    // no request may have been made.
    EXPECT_TRUE(presenceRequests().empty());

    editor = openEditor();
    ASSERT_NE(editor, nullptr);
    widget_probe::click(*editor->findChild<OfflineRadio*>());
    // Forgets the first save's call, so that the check for no gateway calls is about this save
    // only.
    server->clearCalls();
    widget_probe::click(*editor->saveButton());
    ASSERT_TRUE(waitForSaveEnd(editor));
    // Nothing else changed: the gateway is not called and the editor closes.
    EXPECT_FALSE(view->editing());
    EXPECT_TRUE(methodsCalled().isEmpty());
    // Polled, because the editor may close before the service has recorded the request. The
    // presence is sent beside the profile and the save does not have to wait for it.
    ASSERT_TRUE(test_wait::until([&] { return presenceRequests().size() == 1; }));
    // Choosing Offline asks the service to make the user invisible; the user does not really go
    // offline, and the chat connection stays.
    EXPECT_EQ(presenceRequests()[0].postuserstate().action(), Wemble::UserStateActionInvisible);
    ASSERT_TRUE(test_wait::until(
        [] { return app::wembleStore().userStateType.get() == Wemble::UserStateTypeInvisible; }));
    // The display follows the own presence.
    EXPECT_EQ(shown<ProfileShowView>()->findChild<StatusWidget*>()->findChild<QLabel*>()->text(), "Offline");

    editor = openEditor();
    ASSERT_NE(editor, nullptr);
    // The new editor takes its choice from the store, where the presence is now Invisible, and
    // shows that as Offline.
    EXPECT_TRUE(editor->findChild<OfflineRadio*>()->selected());
    widget_probe::click(*editor->findChild<OnlineRadio*>());
    widget_probe::click(*editor->saveButton());
    ASSERT_TRUE(test_wait::until([&] { return presenceRequests().size() == 2; }));
    // Going back to Online is sent as the end of being invisible. Two requests in all also show
    // that the first was not repeated.
    EXPECT_EQ(presenceRequests()[1].postuserstate().action(), Wemble::UserStateActionCancelInvisible);
}

} // namespace
