/*
 * Covers the feedback dialog: its text limit, its screenshots, sending, and what may still happen
 * after it closes. The fixture replaces the file chooser with a callback that returns a prepared
 * path, and the gateway answers from canned replies. A pick adds an entry and starts an upload;
 * Send stays off until the uploads are finished, then passes the text, type and URLs on. Several
 * tests hold an upload or a reply back on purpose, to see the state in between or to let a result
 * arrive after the dialog has gone.
 */
#include "app/kestrane/call_policy.h"
#include "app/view/feedback/feedback_alert.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/widgets/multi_line_input_box.h"
#include "tests/app/chromium/fake_plugin.h"
#include "tests/app/view/main_view/store_fixture.h"
#include "tests/app/view/main_view/toast_probe.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoroSignal>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

// Two URLs for two purposes: `presignedUrl` names the target of the upload, while `url` is the one
// that ends up in the entry and in the feedback.
constexpr const char* kPresigned =
    R"({"reply": {"success": true, "presignedUrl": "https://127.0.0.1/put", "url": "https://files.test/shot.png"}})";

class FeedbackTest : public store_test::StoreTest {
protected:
    // The base comes first. The dialog itself is not opened here, so a test can change replies and
    // services beforehand.
    void SetUp() override {
        StoreTest::SetUp();
        // Several gateway calls run one after another per upload; a loaded machine must not
        // turn them into failures.
        kestrane::setCallTimeout(std::chrono::seconds(5));
        content = new QWidget;
        window = std::make_unique<Navigator>(content);
        window->resize(1160, 760);
        window->show();
        picture = test_env::home() + "/picked.png";
        QImage image(40, 30, QImage::Format_ARGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(picture));
        respond("GetMediaPresignedUrl", kPresigned);
        // Several tests wait for a toast text that is not empty; a toast left standing would end
        // such a wait too early.
        Toast::closeToastCallback();
    }

    // The callback reads `picked` when it is called, so a test can change the path after opening.
    // `view` is a plain pointer that each call replaces, and it must not be used once its dialog
    // has been deleted.
    FeedbackView* open() {
        view = new FeedbackView(*store, [this] {
            ++picks;
            return picked;
        });
        showDialog(content, view, QColor::fromRgba(0x80000000));
        return view;
    }

    // Replaces the text as the user does: select all and delete, then type it key by key.
    void type(const QString& text) const {
        QWidget* editor = view->input()->field()->editor();
        // The editor needs the focus before it gets keys. Clearing is a step of its own, so an
        // empty `text` simply leaves the box empty.
        view->input()->field()->requestFocus();
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClicks(editor, text);
    }

    // Replaces the text with a paste from the clipboard.
    void paste(const QString& text) const {
        QWidget* editor = view->input()->field()->editor();
        view->input()->field()->requestFocus();
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Backspace);
        // The clipboard is filled after the old text is deleted and just before the shortcut that
        // reads it.
        QApplication::clipboard()->setText(text);
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    }
    ConfirmButton* sendButton() const { return view->findChild<ConfirmButton*>("Send"); }

    void pick(const QString& path) {
        // Set before the click, since the chooser is asked while the click is being handled.
        picked = path;
        widget_probe::click(*view->findChild<AddPictureCard*>());
    }

    // Uploads wait until `release` is set.
    void holdUploads() {
        // Takes the place of the real upload and reports progress twice, 0.25 at the start and 1.0
        // at the end. A test that calls this has to set `release`, or the upload never ends.
        store->services().uploadFile = [this](QString, double, double, QString,
                                              std::function<void(double)> sink) -> QCoro::Task<bool> {
            sink(0.25);
            QTimer wait;
            // Awaiting a short timer returns to the event loop on each round, so the window keeps
            // working while the upload is held.
            while (!release) {
                wait.start(5);
                co_await qCoro(&wait, &QTimer::timeout);
            }
            sink(1.0);
            co_return true;
        };
    }

    QString toastText() const { return toast_probe::text(); }

    std::vector<FeedbackArgs> sent() const { return requests<FeedbackArgs>("Feedback"); }
    // Counts a route that is closed but not deleted yet, so waiting for false means waiting until
    // the dialog is really gone.
    bool routeOpen() const { return !window->findChildren<DialogRoute*>().isEmpty(); }

    QWidget* content = nullptr;
    std::unique_ptr<Navigator> window;
    FeedbackView* view = nullptr;
    QString picture;
    // Empty stands for a chooser that was cancelled.
    QString picked;
    int picks = 0;
    bool release = false;
};

// The box keeps whatever is typed or pasted: past 1000 UTF-16 code units the counter turns red
// and negative and Send is off.
TEST_F(FeedbackTest, SendAndTheCounterFollowTheTypedOrPastedLength) {
    open();
    // One emoji outside the basic plane takes two UTF-16 code units, so 500 of them are exactly
    // 1000 units and 501 are 1002.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const struct {
        QString text;
        bool pasted;
        bool enabled;
        QString counter;
    } cases[] = {{"", false, false, "1000"},
                 {" ", false, true, "1000"},
                 {QString(1000, 'a'), false, true, "1000"},
                 {QString(1001, 'a'), false, false, "-1"},
                 {QString(1500, 'b'), true, false, "-500"},
                 {emoji.repeated(500), true, true, "1000"},
                 {emoji.repeated(501), true, false, "-2"}};
    for (const auto& c : cases) {
        if (c.pasted) {
            paste(c.text);
        } else {
            type(c.text);
        }
        const QLabel* counter = view->input()->counter();
        EXPECT_EQ(view->text().size(), c.text.size()) << "kept whole";
        // Compares inside the condition, so a failure prints the length and not a thousand
        // characters.
        EXPECT_TRUE(view->text() == c.text) << c.text.size();
        EXPECT_EQ(view->enableSend(), c.enabled) << c.text.size();
        EXPECT_EQ(sendButton()->isButtonEnabled(), c.enabled) << c.text.size();
        EXPECT_EQ(counter->text(), c.counter) << c.text.size();
        // The empty text is named separately: Send is off for it too, but it is not over the limit
        // and keeps the pale colour.
        EXPECT_EQ(counter->palette().color(QPalette::WindowText).rgba(),
                  c.enabled || c.text.isEmpty() ? 0x99FFFFFFu : 0xFFF64752u)
            << c.text.size();
    }
}

TEST_F(FeedbackTest, SendsTextAndTypeWithoutScreenshots) {
    open();
    // A new dialog starts as a suggestion, and picking one type must clear the other.
    EXPECT_EQ(view->type(), FeedbackType::suggest);
    widget_probe::click(*view->findChild<TypeWidget*>("BugType"));
    EXPECT_EQ(view->type(), FeedbackType::bug);
    EXPECT_TRUE(view->findChild<TypeWidget*>("BugType")->selected());
    EXPECT_FALSE(view->findChild<TypeWidget*>("SuggestType")->selected());
    type("  It crashed.  ");
    widget_probe::click(*sendButton());
    // Both hold right after the click, before an answer can arrive, so a second click cannot send
    // twice.
    EXPECT_TRUE(view->sending());
    EXPECT_FALSE(sendButton()->isButtonEnabled());
    ASSERT_TRUE(test_wait::until([this] { return !routeOpen(); }));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].category(), "BUG");
    // The spaces around the text are passed on unchanged.
    EXPECT_EQ(sent()[0].message(), "  It crashed.  ");
    EXPECT_EQ(sent()[0].type(), "DESKTOP");
    EXPECT_EQ(sent()[0].email(), "developer@localhost");
    EXPECT_EQ(sent()[0].screenshots_size(), 0);
    EXPECT_EQ(toastText(), "Send successfully.");
}

TEST_F(FeedbackTest, SendsTheUploadedScreenshotsFirstUrl) {
    open();
    type("See the picture");
    pick(picture);
    ASSERT_TRUE(
        test_wait::until([this] { return !view->entities().isEmpty() && !view->entities()[0]->uploading; }));
    EXPECT_EQ(view->entities()[0]->url, "https://files.test/shot.png");
    // The progress object is dropped once the upload is over.
    EXPECT_EQ(view->entities()[0]->progress, nullptr);
    // One pick makes three uploads, yet shows one card and adds one URL to the feedback.
    EXPECT_EQ(uploadedTo.size(), 3);
    EXPECT_EQ(view->findChildren<ScreenShotCard*>().size(), 1);
    EXPECT_TRUE(gateway_test::logText().contains("picked one file path=" + picture + "\n"));
    widget_probe::click(*sendButton());
    ASSERT_TRUE(test_wait::until([this] { return !routeOpen(); }));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].category(), "SUGGESTION");
    ASSERT_EQ(sent()[0].screenshots_size(), 1);
    EXPECT_EQ(sent()[0].screenshots(0), "https://files.test/shot.png");
}

TEST_F(FeedbackTest, SendWaitsForUploadsInFlight) {
    holdUploads();
    open();
    type("Wait for it");
    pick(picture);
    ASSERT_EQ(view->entities().size(), 1);
    auto* card = view->findChild<ScreenShotCard*>();
    ASSERT_NE(card, nullptr);
    // The first progress report shows that the upload has started and is now being held.
    ASSERT_TRUE(test_wait::until([card] { return card->progress() > 0; }));
    EXPECT_EQ(ScreenShotCard::progressText(card->progress()), "25.0%");
    EXPECT_FALSE(view->enableSend());
    EXPECT_FALSE(sendButton()->isButtonEnabled());
    // Clicked although it is off: the click itself has to be refused, not just painted as
    // disabled.
    widget_probe::click(*sendButton());
    // A moment for a send that must not go.
    QTest::qWait(50);
    EXPECT_TRUE(sent().empty()) << "a screenshot still uploading is never sent as an empty URL";

    release = true;
    // Send comes back by itself once the last upload has finished; the text is not touched again.
    ASSERT_TRUE(test_wait::until([this] { return view->enableSend(); }));
    ASSERT_EQ(view->entities().size(), 1);
    EXPECT_EQ(view->entities()[0]->url, "https://files.test/shot.png");
    widget_probe::click(*sendButton());
    ASSERT_TRUE(test_wait::until([this] { return sent().size() == 1; }));
    ASSERT_EQ(sent()[0].screenshots_size(), 1);
    EXPECT_EQ(sent()[0].screenshots(0), "https://files.test/shot.png");
}

// The card of `entity` as the dialog shows it now.
ScreenShotCard* cardOf(FeedbackView& view, const ScreenShotEntityPtr& entity) {
    for (auto* card : view.findChildren<ScreenShotCard*>()) {
        // The visibility test skips a card that has been replaced but is still waiting to be
        // deleted.
        if (card->entity() == entity && card->isVisible()) {
            return card;
        }
    }
    return nullptr;
}

// The middle of the card's tile as drawn.
QRgb tileMiddle(ScreenShotCard& card) { return widget_probe::pixel(card, QPoint(44, 12 + 44)); }

// A picked file is read once: the cards rebuilt later (another pick, a delete) keep showing it
// even when the file has gone meanwhile, at the size of the tile.
TEST_F(FeedbackTest, APickedPictureIsDecodedOnceForEveryLaterCard) {
    const QString photo = test_env::freshDir("photo") + "/photo.jpg";
    // Much larger than the tile, to show that the kept picture is scaled down.
    QImage image(1600, 1200, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 255));
    ASSERT_TRUE(image.save(photo, "JPEG"));
    open();
    pick(photo);
    ASSERT_EQ(view->entities().size(), 1);
    const ScreenShotEntityPtr first = view->entities()[0];
    // Waits for the upload as well as for the picture, because the file is removed next and
    // nothing may still need it. JPEG changes colours slightly, hence a threshold instead of pure
    // blue.
    ASSERT_TRUE(test_wait::until([&] {
        ScreenShotCard* card = cardOf(*view, first);
        return !first->uploading && card && qBlue(tileMiddle(*card)) > 200;
    }));
    // The tile is 88 wide and high, and tileMiddle() reads its centre at 44, with another 12 from
    // the top of the card.
    EXPECT_EQ(cardOf(*view, first)->picture().size(), QSize(88, 88));

    ASSERT_TRUE(QFile::remove(photo));
    // The second pick rebuilds the cards. A card that read its file again would find nothing there
    // now.
    pick(picture);
    ASSERT_TRUE(
        test_wait::until([this] { return view->entities().size() == 2 && !view->entities()[1]->uploading; }));
    ASSERT_TRUE(widget_probe::deliverPosted());
    ScreenShotCard* rebuilt = cardOf(*view, first);
    ASSERT_NE(rebuilt, nullptr);
    const QRgb shown = tileMiddle(*rebuilt);
    EXPECT_TRUE(qRed(shown) < 60 && qGreen(shown) < 60 && qBlue(shown) > 200)
        << "the rebuilt card still shows the blue picture, not " << std::hex << shown;
}

// Reading a picked file never holds the window: a file that is slow to arrive (here a named pipe
// whose writer waits) leaves the event loop running, and its card fills in once it is read.
TEST_F(FeedbackTest, ReadingAPickedPictureLeavesTheWindowResponsive) {
    // The upload gets an ordinary file instead of the pipe. What is read from a pipe is gone, so a
    // second reader would take bytes away from the card.
    store->services().convertImage = [this](QString) -> QCoro::Task<QStringList> {
        co_return QStringList{picture, picture, picture};
    };
    const QString pipe = test_env::freshDir("pipe") + "/slow.png";
    // Opening a pipe for reading blocks until a writer opens it too, which makes it a file that
    // takes as long to arrive as the test likes.
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(QColor(0, 0, 255));
        ASSERT_TRUE(image.save(&buffer, "PNG"));
    }
    // Atomic because the writer thread and the test thread both use these flags.
    std::atomic<bool> go{false};
    std::atomic<bool> written{false};
    // Writes once the test saw the window respond, or after a while when it never does.
    std::thread writer([&] {
        // Gives up after 300 rounds of 10 ms, about three seconds, so a blocked window ends in a
        // failed check instead of a hang.
        for (int i = 0; i < 300 && !go; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Opening for writing blocks in turn until someone reads, so `written` is set only once
        // both ends are open.
        QFile out(pipe);
        if (out.open(QIODevice::WriteOnly)) {
            written = true;
            out.write(png);
        }
    });
    open();
    pick(pipe);
    bool respondedBeforeTheFile = false;
    // This fires only if the event loop runs while the picture is still awaited. If reading
    // blocked the window, the writer would time out first, `written` would already be true and the
    // result would stay false.
    QTimer::singleShot(10, view, [&] {
        respondedBeforeTheFile = !written;
        go = true;
    });
    const bool shown = test_wait::until([&] {
        ScreenShotCard* card = view->entities().isEmpty() ? nullptr : cardOf(*view, view->entities()[0]);
        return card && !card->picture().isNull();
    });
    // Set again in case the timer never fired. The join must come before the checks and the end of
    // the scope, as the thread uses these locals by reference.
    go = true;
    writer.join();
    EXPECT_TRUE(respondedBeforeTheFile) << "the window waited for the file";
    EXPECT_TRUE(shown);
    // The upload the pick started ends with this test, not inside the next one's store.
    EXPECT_TRUE(
        test_wait::until([this] { return view->entities().isEmpty() || !view->entities()[0]->uploading; }));
}

TEST_F(FeedbackTest, AFailedUploadRemovesOnlyItsEntry) {
    open();
    pick(picture);
    // The entry exists as soon as the pick returns, so index 0 is valid here.
    ASSERT_TRUE(test_wait::until([this] { return !view->entities()[0]->uploading; }));
    respond("GetMediaPresignedUrl", R"({"reply": {"success": false}})");
    pick(picture);
    // The list has two entries until the failed one is taken out, so the size and the toast
    // together mark the end of the failure.
    ASSERT_TRUE(test_wait::until([this] { return view->entities().size() == 1 && !toastText().isEmpty(); }));
    EXPECT_EQ(toastText(), "Upload image failed, please retry.");
    EXPECT_EQ(view->entities()[0]->url, "https://files.test/shot.png");
    ASSERT_TRUE(widget_probe::deliverPosted());
    EXPECT_EQ(view->findChildren<ScreenShotCard*>().size(), 1);
}

TEST_F(FeedbackTest, AFourthScreenshotIsRefusedBeforeTheFileDialog) {
    holdUploads();
    open();
    // Uploads still in flight count towards the limit of three.
    for (int i = 0; i < 3; ++i) {
        pick(picture);
    }
    EXPECT_EQ(picks, 3);
    pick(picture);
    // Unchanged, so the refusal came before the chooser was asked.
    EXPECT_EQ(picks, 3);
    EXPECT_EQ(view->entities().size(), 3);
    EXPECT_EQ(toastText(), QStringLiteral("You can\u2019t upload more than 3 screenshots."));

    picked.clear();
    release = true;
    ASSERT_TRUE(test_wait::until([this] { return !view->entities()[2]->uploading; }));
    // Deleting goes by identity: the second entry goes, the others stay in order.
    const auto first = view->entities()[0];
    const auto third = view->entities()[2];
    // Removes the cards that were replaced, so that index 1 below is the second entry's current
    // card.
    ASSERT_TRUE(widget_probe::deliverPosted());
    auto* second = view->findChildren<ScreenShotCard*>()[1];
    // The delete icon is looked up only after the pointer has entered the card.
    widget_probe::enter(*second);
    ASSERT_NE(second->deleteIcon(), nullptr);
    widget_probe::click(*second->deleteIcon());
    EXPECT_EQ(view->entities(), (QList<ScreenShotEntityPtr>{first, third}));
    ASSERT_TRUE(widget_probe::deliverPosted());
    EXPECT_EQ(view->findChildren<ScreenShotCard*>().size(), 2);
}

TEST_F(FeedbackTest, ACancelledPickAddsNothing) {
    open();
    pick(QString());
    EXPECT_EQ(picks, 1);
    EXPECT_TRUE(view->entities().isEmpty());
    // Not even an upload address is asked for.
    EXPECT_TRUE(requests<GetMediaPresignedUrlArgs>("GetMediaPresignedUrl").empty());
}

// The file chooser runs a loop of its own until the user answers. A kick-out meanwhile replaces
// the main screen and the dialog with it: the file chosen then is dropped.
TEST_F(FeedbackTest, AFileChosenAfterTheDialogWentIsDropped) {
    view = new FeedbackView(*store, [this] {
        // The nested loop keeps handling events while the click on the card is still being
        // processed, so the dialog can disappear underneath its own handler.
        QEventLoop answering;
        // Replaced later, as the root view replaces a screen.
        QTimer::singleShot(0, &answering, [this] { window.release()->deleteLater(); });
        // Quits well after the deletion above, so the path is returned to a dialog that no longer
        // exists.
        QTimer::singleShot(200, &answering, &QEventLoop::quit);
        answering.exec();
        return picture;
    });
    showDialog(content, view, QColor::fromRgba(0x80000000));
    // Watches for the deletion; `view` itself is left pointing at a deleted object afterwards.
    const QPointer<FeedbackView> shown(view);
    widget_probe::click(*view->findChild<AddPictureCard*>());
    EXPECT_TRUE(shown.isNull()) << "the dialog outlived the kick-out";
    // A moment for an upload that must not start.
    QTest::qWait(100);
    EXPECT_TRUE(requests<GetMediaPresignedUrlArgs>("GetMediaPresignedUrl").empty());
}

TEST_F(FeedbackTest, AFailedSendKeepsTheForm) {
    respond("Feedback", R"({"reply": {"success": false, "code": "5", "message": "no"}})");
    open();
    widget_probe::click(*view->findChild<TypeWidget*>("BugType"));
    type("Keep me");
    widget_probe::click(*sendButton());
    ASSERT_TRUE(test_wait::until([this] { return !toastText().isEmpty(); }));
    // The user sees a general text, while the code and message of the reply go to the log.
    EXPECT_EQ(toastText(), "Failed to send.");
    EXPECT_TRUE(routeOpen());
    EXPECT_FALSE(view->sending());
    EXPECT_EQ(view->text(), "Keep me");
    EXPECT_EQ(view->type(), FeedbackType::bug);
    EXPECT_TRUE(sendButton()->isButtonEnabled());
    EXPECT_TRUE(gateway_test::logText().contains("feedback failed: code=5, message=no"));
}

TEST_F(FeedbackTest, LeavingOnTheTutorialGivesItsWebViewTheMouseBack) {
    // The fake plugin and the controller share the id 7, which must come back in the recorded
    // call.
    engine::MessageBus bus;
    FakePlugin plugin{bus.platform(), 7};
    store->controller.set(std::make_shared<chromium::ChromiumController>(bus.application(), 7));
    // Collects just the arguments of the calls that switch events on or off and ignores the
    // plugin's other calls.
    const auto enabled = [&plugin] {
        std::vector<EncodableValue> found;
        for (const auto& [method, arguments] : plugin.calls) {
            if (method == "view_set_events_enabled") {
                found.push_back(arguments);
            }
        }
        return found;
    };
    // What counts is the page the dialog is left on, not the way it is left: one call on the
    // tutorial and none elsewhere, both for closing and for sending.
    const struct {
        PageEnum page;
        bool bySend;
        size_t calls;
    } cases[] = {{PageEnum::tutorial, false, 1},
                 {PageEnum::tutorial, true, 1},
                 {PageEnum::mySpace, false, 0},
                 {PageEnum::mySpace, true, 0}};
    for (const auto& c : cases) {
        plugin.calls.clear();
        store->switchTo(c.page);
        open();
        if (c.bySend) {
            type("Sent from here");
            widget_probe::click(*sendButton());
        } else {
            widget_probe::click(*view->findChild<CloseIconWidget*>());
        }
        ASSERT_TRUE(test_wait::until([this] { return !routeOpen(); }));
        // For an expected count of 0 this is true at once; the short wait and the exact comparison
        // below do the work there.
        ASSERT_TRUE(test_wait::until([&] { return enabled().size() >= c.calls; })) << c.bySend;
        // A moment for a call that must not come.
        QTest::qWait(20);
        ASSERT_EQ(enabled().size(), c.calls) << c.bySend;
        if (c.calls == 1) {
            EXPECT_EQ(enabled()[0], EncodableValue(EncodableMap{{"id", std::int64_t{7}}, {"enabled", true}}));
        }
    }
}

TEST_F(FeedbackTest, ResultsAfterCloseAreDropped) {
    respond("Feedback", R"({"delayMs": 150, "reply": {"success": false}})");
    open();
    type("Closing now");
    widget_probe::click(*sendButton());
    view->close();
    // The route may still exist just after closing, so being hidden is enough at this point.
    EXPECT_FALSE(routeOpen() && window->findChild<DialogRoute*>()->isVisible());
    // The request must have gone out before the wait, or its late answer would not be tested at
    // all.
    ASSERT_TRUE(test_wait::until([this] { return sent().size() == 1; }));
    // The held answer arrives meanwhile and must show nothing.
    QTest::qWait(400);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_TRUE(toastText().isEmpty());
    EXPECT_FALSE(routeOpen());

    // The same for a failed upload: the dialog closes while the first answer is held, and the
    // failure must raise no toast.
    respond("GetMediaPresignedUrl", R"({"delayMs": 150, "reply": {"success": false}})");
    open();
    pick(picture);
    view->close();
    ASSERT_TRUE(test_wait::until(
        [this] { return requests<GetMediaPresignedUrlArgs>("GetMediaPresignedUrl").size() == 1; }));
    // The held answer arrives meanwhile and must show nothing.
    QTest::qWait(400);
    // Still the one request from before the close, so nothing was tried again.
    EXPECT_EQ(requests<GetMediaPresignedUrlArgs>("GetMediaPresignedUrl").size(), 1u);
    EXPECT_TRUE(toastText().isEmpty());
}

} // namespace
