/*
 * Runs the edit and publish dialogs over a real window, with conversion and upload going through
 * the real code to a local media host. A picked file becomes an entry in the form's list, is
 * converted and uploaded as three files, and its URLs reach the Game record only after a
 * successful save. The fixture scripts the server and the file choice, so handlers, nextPick and
 * refusals must be set before the click that uses them. Work continues on the event loop, so the
 * tests wait for a sign such as a toast or a callback before they check results.
 */
#include "app/persistence/box_database.h"
#include "app/utils/file_uploader.h"
#include "app/utils/image_converter.h"
#include "app/utils/path.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/space_info/edit_space_info_alert.h"
#include "app/view/space_info/max_players.h"
#include "app/view/space_info/publish_space_info_alert.h"
#include "app/widgets/multi_line_input_box.h"
#include "devserver/tls/test_ca.h"
#include "devserver/uploads/media_uploads.h"
#include "tests/app/view/main_view/store_fixture.h"
#include "tests/app/view/main_view/toast_probe.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/support/await_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace space_info;

namespace {

// A space version as the gateway gives it.
GamePtr space(int screenshots, const std::string& status = "DRAFT") {
    auto game = std::make_shared<Game>();
    game->set_id("space-1");
    game->set_status(status);
    game->set_name("Sky Islands");
    game->set_description("Floating rocks.");
    // Stored as a fraction on purpose: the dialog has to open with 8, the whole part.
    game->set_maxplayer(8.7);
    // All three lists get the same length, because a desktop or mobile list of another length than
    // the default one is not used.
    for (int i = 0; i < screenshots; ++i) {
        game->add_defaultfeatured()->set_url("https://cdn.example/d" + std::to_string(i) + ".png");
        game->add_featured()->set_url("https://cdn.example/k" + std::to_string(i) + ".png");
        game->add_mobilefeatured()->set_url("https://cdn.example/m" + std::to_string(i) + ".png");
    }
    return game;
}

// Reduces the media to their URLs, so that one comparison covers both the number and the order.
QStringList urlsOf(const google::protobuf::RepeatedPtrField<Media>& media) {
    QStringList urls;
    for (const Media& item : media) {
        urls << QString::fromStdString(item.url());
    }
    return urls;
}

// The dialogs over a window, uploading through the real converter and uploader to the
// development server's upload host.
class SpaceInfoTest : public store_test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // Each test gets an empty directory, so no upload of an earlier test can be found in it.
        mediaRoot = test_env::freshDir("media");
        media = std::make_unique<devserver::MediaUploads>(mediaRoot);
        ASSERT_TRUE(media->start());
        // Gateway calls are offered to the media service first. It gives no answer for methods
        // that are not its own, which leaves those to the replies set with respond.
        server->setHandler([this](const std::string& method, const std::string& request) {
            return media->answer(method, request);
        });
        store->services().convertImage = [](QString path) {
            return image_converter::convertImageV2(path);
        };
        store->services().uploadFile = [](QString url, double total, double before, QString file,
                                          std::function<void(double)> sink) {
            // The local upload host uses a certificate from the test authority. Without that root
            // the TLS check would fail and no upload would get through.
            file_uploader::Options options;
            options.extraRoots =
                QSslCertificate::fromData(QByteArray::fromStdString(devserver::tls::caPem()));
            return file_uploader::uploadFileV2(url, total, before, file, std::move(sink), options);
        };
        content = new QWidget;
        window = std::make_unique<Navigator>(content);
        window->resize(1160, 760);
        window->show();
    }

    void TearDown() override {
        // The dialogs hold a bare pointer to the store, so the window goes before the base fixture
        // is torn down.
        window.reset();
        StoreTest::TearDown();
    }

    // The picker reads nextPick when it is called, not when the dialog opens, so a test can choose
    // another file for each click on the same dialog.
    SpaceInfoServices services() {
        return {store.get(), [this] {
                    ++picks;
                    return nextPick;
                }};
    }

    // Gives null when no dialog opened or its panel is of another type. The dialog works on the
    // very object passed in, so a test that keeps the pointer can see what a save wrote.
    EditSpaceInfoView* openEdit(GamePtr game) {
        DialogRoute* route = edit_space_info_alert::showEditSpaceInfoAlert(
            content, game, [this] { ++savedCalls; }, services());
        return route ? qobject_cast<EditSpaceInfoView*>(route->panel()) : nullptr;
    }

    // A picture file of that size.
    QString picture(int width, int height) {
        // The size is part of the name, so two calls with the same size write the same file. A
        // failed save is reported with EXPECT because ASSERT cannot be used in a function that
        // returns a value.
        const QString path = test_env::home() + QStringLiteral("/pick-%1x%2.png").arg(width).arg(height);
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        EXPECT_TRUE(image.save(path));
        return path;
    }

    // Picks `path` through the add tile and waits until its upload has ended.
    void pick(SpaceInfoForm& form, const QString& path) {
        nextPick = path;
        // Read before the click, since a new entry is recognised by the changed size. A refused
        // picture may add no entry at all, so a toast with a new text also counts as a start.
        const qsizetype before = form.screenShots().size();
        widget_probe::click(*form.grid()->addTile());
        const bool started =
            test_wait::until([&] { return form.screenShots().size() != before || toastText() != lastToast; });
        EXPECT_TRUE(started) << "neither an entry nor a toast";
        // Ends both when the upload succeeded and when its entry was taken out again after a
        // failure.
        EXPECT_TRUE(test_wait::until([&] { return !screen_shots::anyUploading(form.screenShots()); }));
        lastToast = toastText();
    }

    QString toastText() const { return toast_probe::text(); }
    int toastWidth() const { return Toast::singleToast()->entry()->width(); }
    NotificationType toastType() const {
        return Toast::singleToast()->entry()->findChild<NotificationView*>()->type();
    }
    // Both steps are needed before the next pick. If the same message came twice in a row with
    // lastToast still set, pick would not notice the second one.
    void clearToast() {
        Toast::closeToastCallback();
        lastToast.clear();
    }

    enum class Refusal { none, uploadStatus, httpAddress, conversion };

    // Makes the next upload fail that way.
    void refuse(Refusal refusal) {
        switch (refusal) {
        // Leaves everything as it is and does not undo an earlier refusal. Cases that rely on the
        // normal setup must therefore come first.
        case Refusal::none: break;
        case Refusal::uploadStatus:
            // The file name is known only once the dialog asks for an address, so the 403 is set
            // for that name at this moment. The address request itself still succeeds and only the
            // upload to it is refused.
            server->setHandler([this](const std::string& method, const std::string& request) {
                GetMediaPresignedUrlArgs args;
                args.ParseFromString(request);
                media->uploadHost().setFault("media/" + QString::fromStdString(args.filename()),
                                             devserver::FileFault::refuse(403));
                return media->answer(method, request);
            });
            break;
        case Refusal::httpAddress:
            // With the handler in place the media service would answer this method itself, and the
            // reply below would not be used.
            server->setHandler({});
            // The reply reports success, so the failure has to arise from the plain http address
            // and not from the gateway call.
            respond(
                "GetMediaPresignedUrl",
                R"({"reply": {"success": true, "presignedUrl": "http://127.0.0.1:9/media/a.png?X-Signature=s",
                        "url": "http://127.0.0.1:9/media/a.png"}})");
            break;
        case Refusal::conversion:
            store->services().convertImage = [](QString) -> QCoro::Task<QStringList> {
                throw std::runtime_error("the picture is gone");
                // Not reached, but its presence makes the lambda a coroutine. The exception is
                // then kept in the task and appears where the dialog awaits it, not at the call.
                co_return QStringList();
            };
            break;
        }
    }

    // The save requests the server received, decoded and in order. An empty result shows that
    // nothing was sent.
    std::vector<UpdateGameInfoArgs> saves() const { return requests<UpdateGameInfoArgs>("UpdateGameInfo"); }

    QString mediaRoot;
    std::unique_ptr<devserver::MediaUploads> media;
    QWidget* content = nullptr;
    std::unique_ptr<Navigator> window;
    QString nextPick;
    // The toast text that pick last took note of. A different text on screen means a new toast.
    QString lastToast;
    int picks = 0;
    int savedCalls = 0;
};

TEST_F(SpaceInfoTest, OpensWithTheSpacesValuesAndLayout) {
    EditSpaceInfoView* view = openEdit(space(3));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->size(), QSize(819, 673));
    EXPECT_EQ(view->nameBox()->text(), "Sky Islands");
    EXPECT_EQ(view->descriptionBox()->text(), "Floating rocks.");
    EXPECT_EQ(view->maxPlayers()->text(), "8");
    ASSERT_EQ(view->screenShots().size(), 3);
    EXPECT_TRUE(view->screenShots()[0]->isFeatured);
    EXPECT_EQ(view->grid()->cards().size(), 3);
    EXPECT_TRUE(view->saveButton()->isButtonEnabled());
    EXPECT_EQ(view->saveButton()->size(), QSize(92, 40));
    QStringList labels;
    // Searches the whole tree of children, so the check depends on the exact texts, including the
    // blank after "(1-10)", and not on where the labels sit.
    for (auto* label : view->findChildren<QLabel*>()) {
        labels << label->text();
    }
    for (const char* expected :
         {"Space Info", "Name", "Max Players (2-30)", "Screenshots (1-10) ",
          "We recommend uploading a high resolution cover size ≥1440*648", "Description(0-500)"}) {
        // The texts are UTF-8 and one holds a non-ASCII sign, so they are converted explicitly.
        EXPECT_TRUE(labels.contains(QString::fromUtf8(expected))) << expected;
    }
}

TEST_F(SpaceInfoTest, SaveFollowsNameMaxPlayersAndScreenshots) {
    // Each refused row breaks a single condition. A name may have up to 64 units and must not be
    // blank, the players must be within 2 to 30, and at least one screenshot is needed. Padding
    // around a name is allowed.
    const struct {
        QString name;
        QString players;
        int screenshots;
        bool enabled;
    } cases[] = {
        {"Sky", "8", 1, true},  {QString(64, 'n'), "2", 1, true}, {QString(65, 'n'), "30", 1, false},
        {"", "8", 1, false},    {"   ", "8", 1, false},           {" padded ", "8", 1, true},
        {"Sky", "1", 1, false}, {"Sky", "31", 1, false},          {"Sky", "", 1, false},
        {"Sky", "8", 0, false},
    };
    for (const auto& c : cases) {
        EditSpaceInfoView* view = openEdit(space(c.screenshots));
        // Text set from code is not cut to the name limit; otherwise the row with 65 letters would
        // shrink to 64 and be accepted.
        view->nameBox()->field()->setText(c.name);
        view->maxPlayers()->setText(c.players);
        EXPECT_EQ(view->saveButton()->isButtonEnabled(), c.enabled)
            << c.name.toStdString() << " / " << c.players.toStdString() << " / " << c.screenshots;
        DialogRoute::pop(view);
    }
}

TEST_F(SpaceInfoTest, AnUnsetMaximumOpensAtZeroAndStepsUpToAValidCount) {
    GamePtr game = space(1);
    // An unset number reads as 0 in protobuf, which is below the valid range. Saving stays off at
    // 0 and at 1, and the second step reaches 2, the first valid count.
    game->clear_maxplayer();
    EditSpaceInfoView* view = openEdit(game);
    EXPECT_EQ(view->maxPlayers()->text(), "0");
    EXPECT_FALSE(view->saveButton()->isButtonEnabled());
    EXPECT_FALSE(view->maxPlayers()->minus()->isStepEnabled());
    widget_probe::click(*view->maxPlayers()->plus());
    EXPECT_FALSE(view->saveButton()->isButtonEnabled());
    widget_probe::click(*view->maxPlayers()->plus());
    EXPECT_EQ(view->maxPlayers()->text(), "2");
    EXPECT_TRUE(view->saveButton()->isButtonEnabled());
}

TEST_F(SpaceInfoTest, EditsUploadsAScreenshotAndSavesIntoTheSpace) {
    GamePtr game = space(0);
    EditSpaceInfoView* view = openEdit(game);
    EXPECT_FALSE(view->saveButton()->isButtonEnabled());

    nextPick = picture(1440, 648);
    widget_probe::click(*view->grid()->addTile());
    ASSERT_TRUE(test_wait::until([&] { return !view->screenShots().isEmpty(); }));
    const ScreenShotPtr entry = view->screenShots()[0];
    // A copy of its own, because the entry lets go of its stream when the upload ends. Without it
    // the last value and the closing could not be checked below.
    const std::shared_ptr<ProgressStream> stream = entry->progress;
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(entry->uploading);
    EXPECT_FALSE(view->saveButton()->isButtonEnabled()) << "no saving while a screenshot uploads";
    ASSERT_TRUE(test_wait::until([&] { return !entry->uploading; }));

    EXPECT_EQ(stream->last(), 1.0);
    EXPECT_TRUE(stream->isClosed());
    EXPECT_EQ(entry->progress, nullptr);
    EXPECT_TRUE(entry->isFeatured) << "the first screenshot of an empty list";
    const auto uploads = media->uploadHost().requests();
    // One picked file gives three uploads. The first is the default picture and the third the
    // mobile one, as the URL checks below rely on.
    ASSERT_EQ(uploads.size(), 3);
    for (const auto& upload : uploads) {
        EXPECT_EQ(upload.method, "PUT");
        EXPECT_EQ(upload.contentType, "application/octet-stream");
        EXPECT_GT(upload.bodyBytes, 0);
    }
    EXPECT_EQ(entry->defaultUrl, media->downloadUrl(uploads[0].path).toString());
    EXPECT_EQ(entry->mobileUrl, media->downloadUrl(uploads[2].path).toString());
    // The signature in an upload address grants access to the storage, so it must not show up in
    // the log.
    EXPECT_FALSE(gateway_test::logText().contains("X-Signature"));

    // The blanks around the name are sent and stored as typed. They are ignored only when deciding
    // whether a name is blank.
    view->nameBox()->field()->setText(" New name ");
    view->descriptionBox()->field()->setText("");
    view->maxPlayers()->setText("12");
    ASSERT_TRUE(view->saveButton()->isButtonEnabled());
    widget_probe::click(*view->saveButton());
    // The callback marks the end of the save, so the request, the record and the toast can all be
    // checked after it.
    ASSERT_TRUE(test_wait::until([&] { return savedCalls == 1; }));

    const auto sent = saves();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id(), "space-1");
    EXPECT_EQ(sent[0].name(), " New name ");
    EXPECT_EQ(sent[0].maxplayer(), 12);
    // The record passed to openEdit is changed in place, and the player count goes back into it as
    // a double.
    EXPECT_EQ(game->name(), " New name ");
    EXPECT_EQ(game->description(), "");
    EXPECT_EQ(game->maxplayer(), 12.0);
    EXPECT_EQ(urlsOf(game->defaultfeatured()), QStringList{entry->defaultUrl});
    EXPECT_EQ(urlsOf(game->featured()), QStringList{entry->desktopUrl});
    EXPECT_EQ(urlsOf(game->mobilefeatured()), QStringList{entry->mobileUrl});
    EXPECT_EQ(game->defaultfeatured(0).mime(), "image/jpeg");
    EXPECT_EQ(toastText(), "Save successfully.");
    EXPECT_EQ(toastType(), NotificationType::success);
    EXPECT_EQ(toastWidth(), 183);
    EXPECT_TRUE(view->isVisible()) << "the dialog stays open";
}

TEST_F(SpaceInfoTest, AnUploadAddressIsUsedWithItsEscapesAsTheServiceWroteThem) {
    // Storage signatures escape blanks and slashes in their query.
    const std::string escapes = "&X-Credential=key%2F2026%20upload";
    server->setHandler([this, escapes](const std::string& method, const std::string& request) {
        // Lets the media service make its normal reply, then adds the escaped part to the address
        // and packs it again. Methods without an answer pass through unchanged.
        std::optional<devserver::gateway::Response> answer = media->answer(method, request);
        if (answer) {
            GetMediaPresignedUrlReply reply;
            reply.ParseFromString(answer->replyBytes);
            reply.set_presignedurl(reply.presignedurl() + escapes);
            answer->replyBytes = reply.SerializeAsString();
        }
        return answer;
    });
    EditSpaceInfoView* view = openEdit(space(0));
    pick(*view, picture(1440, 648));
    ASSERT_EQ(view->screenShots().size(), 1);
    EXPECT_FALSE(view->screenShots()[0]->defaultUrl.isEmpty()) << toastText().toStdString();
    const auto uploads = media->uploadHost().requests();
    ASSERT_EQ(uploads.size(), 3);
    for (const auto& upload : uploads) {
        // Compares the target as the host received it. Decoding and re-encoding the address could
        // turn %2F into a plain slash, and the end would no longer match.
        EXPECT_TRUE(upload.target.endsWith(QByteArray::fromStdString(escapes)))
            << upload.target.toStdString();
    }
}

// Screenshots shown from the picture cache, which needs the shared database.
class SpaceInfoPictureTest : public SpaceInfoTest {
protected:
    // Runs once for the whole suite, since the database is shared. Both tasks are finished here so
    // that no dialog opens before the picture cache can be used.
    static void SetUpTestSuite() {
        path::initialize();
        await_task::finish(box_database::initSharedDatabase());
        await_task::finish(box_database::sharedDatabaseOpened());
    }

    // The centre of the first card's picture as the dialog draws it.
    static QRgb firstCardCentre(EditSpaceInfoView& view) {
        const QList<ScreenShotCard*> cards = view.grid()->cards();
        if (cards.isEmpty()) {
            // Lets a test poll while the grid is still empty: 0 has no red in it, so the wait
            // simply goes on.
            return 0;
        }
        return widget_probe::pixel(*cards[0], QPoint(30, 20));
    }
};

TEST_F(SpaceInfoPictureTest, AScreenshotInThePictureCacheShowsAsSoonAsTheDialogOpens) {
    QImage red(360, 162, QImage::Format_RGB32);
    red.fill(QColor(220, 30, 30));
    // Written straight into the directory the media host serves, so the URL below works without an
    // upload.
    ASSERT_TRUE(red.save(mediaRoot + "/media/cached.png"));
    GamePtr game = space(0);
    const QString url = media->downloadUrl("media/cached.png").toString();
    // The same URL goes into all three lists, so the card shows this picture whichever list it
    // takes it from.
    game->add_defaultfeatured()->set_url(url.toStdString());
    game->add_featured()->set_url(url.toStdString());
    game->add_mobilefeatured()->set_url(url.toStdString());
    const auto isRed = [](QRgb pixel) {
        return qRed(pixel) > 180 && qGreen(pixel) < 80;
    };

    // The first opening fetches it.
    EditSpaceInfoView* first = openEdit(game);
    ASSERT_TRUE(test_wait::until([&] { return isRed(firstCardCentre(*first)); }));
    DialogRoute::pop(first);
    // Runs the events left over from closing, so the first dialog is dealt with before the second
    // opens.
    ASSERT_TRUE(widget_probe::deliverPosted());

    // The next finds it in the cache: the tile shows it at once, with nothing rebuilt.
    EditSpaceInfoView* second = openEdit(game);
    // Read without any wait. A picture that had to be fetched again would not be there yet.
    EXPECT_TRUE(isRed(firstCardCentre(*second))) << std::hex << firstCardCentre(*second);
}

TEST_F(SpaceInfoTest, ScreenshotsThatCannotBeUsedAreNotKept) {
    // The name claims a picture but the content is text. It has no size that could meet the
    // minimum, so it gets the same toast as one that is too small.
    const QString text = test_env::home() + "/notes.png";
    test_env::writeFile(text, "not a picture");
    const QString small = "Screenshots minimum dimensions should be: 1440*648.";
    const QString failed = "Upload image failed, please retry.";
    // The first two sizes miss the minimum by a single pixel in one direction. The order matters,
    // because a refusal stays in force for the cases after it.
    const struct {
        const char* what;
        QString file;
        Refusal refusal;
        QString toast;
        int width;
    } cases[] = {
        {"too narrow", picture(1439, 648), Refusal::none, small, 660},
        {"too low", picture(1440, 647), Refusal::none, small, 660},
        {"not a picture", text, Refusal::none, small, 660},
        {"upload refused", picture(1500, 700), Refusal::uploadStatus, failed, 275},
        {"http upload address", picture(1500, 700), Refusal::httpAddress, failed, 275},
        {"conversion error", picture(1500, 700), Refusal::conversion, failed, 275},
    };
    for (const auto& c : cases) {
        refuse(c.refusal);
        EditSpaceInfoView* view = openEdit(space(1));
        clearToast();
        pick(*view, c.file);
        // The one entry left is the one the space came with; the picked file is gone from the list
        // and the grid, and saving is possible again.
        EXPECT_EQ(view->screenShots().size(), 1) << c.what;
        EXPECT_EQ(view->grid()->cards().size(), 1) << c.what;
        EXPECT_TRUE(view->saveButton()->isButtonEnabled()) << c.what;
        EXPECT_EQ(toastText(), c.toast) << c.what;
        EXPECT_EQ(toastWidth(), c.width) << c.what;
        EXPECT_EQ(toastType(), NotificationType::warning) << c.what;
        DialogRoute::pop(view);
    }
    EXPECT_FALSE(gateway_test::logText().contains("X-Signature"));
}

TEST_F(SpaceInfoTest, AScreenshotAddedBesideOthersIsNotFeaturedUntilChosen) {
    EditSpaceInfoView* view = openEdit(space(2));
    pick(*view, picture(1440, 648));
    ASSERT_EQ(view->screenShots().size(), 3);
    const ScreenShotPtr added = view->screenShots()[2];
    EXPECT_FALSE(added->isFeatured);
    EXPECT_TRUE(view->screenShots()[0]->isFeatured);
    // Marks the new entry without moving it in the list. The saved lists put it first, so the
    // order sent is new, 0, 1 and the last mobile URL is m1.
    view->grid()->setThumbnail(added);
    widget_probe::click(*view->saveButton());
    ASSERT_TRUE(test_wait::until([&] { return savedCalls == 1; }));
    const auto sent = saves();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].defaulturl_size(), 3);
    EXPECT_EQ(QString::fromStdString(sent[0].defaulturl(0)), added->defaultUrl);
    EXPECT_EQ(sent[0].defaulturl(1), "https://cdn.example/d0.png");
    EXPECT_EQ(sent[0].desktopurl(0), added->desktopUrl.toStdString());
    EXPECT_EQ(sent[0].mobileurl(2), "https://cdn.example/m1.png");

    // Deleting the featured one passes the mark to the first left; deleting all disables saving.
    view->deleteScreenShot(added);
    EXPECT_TRUE(view->screenShots()[0]->isFeatured);
    // Index 0 is used twice because the list moves up after each removal.
    view->deleteScreenShot(view->screenShots()[0]);
    view->deleteScreenShot(view->screenShots()[0]);
    EXPECT_TRUE(view->screenShots().isEmpty());
    EXPECT_FALSE(view->saveButton()->isButtonEnabled());
}

TEST_F(SpaceInfoTest, AFailedSaveKeepsTheSpaceAndTheForm) {
    GamePtr game = space(1);
    // Comparing the serialized bytes covers every field of the record at once.
    const std::string before = game->SerializeAsString();
    EditSpaceInfoView* view = openEdit(game);
    view->nameBox()->field()->setText("Changed");
    // The call itself succeeds and the reply says the save did not. The dialog must treat this as
    // a failure too, and not only an error status.
    respond("UpdateGameInfo", R"({"reply": {"succeed": false}})");
    widget_probe::click(*view->saveButton());
    ASSERT_TRUE(test_wait::until([&] { return !toastText().isEmpty(); }));
    EXPECT_EQ(toastText(), "Save failed, please retry.");
    EXPECT_EQ(toastWidth(), 223);
    EXPECT_EQ(game->SerializeAsString(), before);
    EXPECT_EQ(savedCalls, 0);
    EXPECT_EQ(view->nameBox()->text(), "Changed");
    EXPECT_TRUE(view->saveButton()->isButtonEnabled());
}

TEST_F(SpaceInfoTest, ClosingDuringAnUploadDropsItsResult) {
    EditSpaceInfoView* view = openEdit(space(0));
    nextPick = picture(1440, 648);
    widget_probe::click(*view->grid()->addTile());
    ASSERT_TRUE(test_wait::until([&] { return !view->screenShots().isEmpty(); }));
    // Held by the test as well, so the entry can still be read after the dialog that made it is
    // deleted.
    const ScreenShotPtr entry = view->screenShots()[0];
    const QPointer<EditSpaceInfoView> watched(view);
    widget_probe::click(*view->findChild<QWidget*>("CloseIconWidget"));
    ASSERT_TRUE(test_wait::until([&] { return watched.isNull(); }));
    // A finished upload would have cleared entry->progress. Here the pointer stays set and only
    // the stream is closed, which is why it can be read without a null check.
    EXPECT_TRUE(test_wait::until([&] { return entry->progress->isClosed(); }));
    EXPECT_TRUE(saves().empty());
}

// The file chooser runs a loop of its own until the user answers. A kick-out meanwhile replaces
// the main screen, the dialog and its add tile with it: the file chosen then is dropped.
TEST_F(SpaceInfoTest, AFileChosenAfterTheDialogWentIsDropped) {
    const QString chosen = picture(1440, 648);
    // The picker runs an inner event loop, as a real file chooser does. The first timer gives up
    // the window inside that loop, which then also carries out the deletion; the second ends the
    // loop 200 ms later, and only then is the file returned.
    const SpaceInfoServices chooser{store.get(), [this, chosen] {
                                        QEventLoop answering;
                                        // Replaced later, as the root view replaces a screen.
                                        QTimer::singleShot(0, &answering,
                                                           [this] { window.release()->deleteLater(); });
                                        QTimer::singleShot(200, &answering, &QEventLoop::quit);
                                        answering.exec();
                                        return chosen;
                                    }};
    DialogRoute* route = edit_space_info_alert::showEditSpaceInfoAlert(
        content, space(0), [] {}, chooser);
    auto* view = qobject_cast<EditSpaceInfoView*>(route->panel());
    ASSERT_NE(view, nullptr);
    const QPointer<QWidget> tile(view->grid()->addTile());
    // Forgets the calls made while the dialog opened, so that any call seen later comes from the
    // picked file.
    server->clearCalls();
    // Returns only after the picker's loop has ended, so the tile that was clicked is already
    // deleted when the click comes back.
    widget_probe::click(*tile);
    EXPECT_TRUE(tile.isNull()) << "the dialog outlived the kick-out";
    // A moment for an upload that must not start.
    QTest::qWait(100);
    EXPECT_TRUE(methodsCalled().isEmpty());
    EXPECT_TRUE(media->uploadHost().requests().empty());
}

class PublishTest : public SpaceInfoTest {
protected:
    // Both callbacks write into calls, so a test can check their order. The publish callback also
    // looks for a dialog still on screen: "publish-open" would mean that it was called before the
    // dialog closed.
    PublishSpaceInfoView* openPublish(GamePtr draft, GamePtr first) {
        DialogRoute* route = publish_space_info_alert::showPublishSpaceInfoAlert(
            content, draft, first,
            [this] {
                const auto* open = window->findChild<PublishSpaceInfoView*>();
                calls << (open && open->isVisible() ? "publish-open" : "publish");
            },
            [this] { calls << "changed"; }, services());
        return route ? qobject_cast<PublishSpaceInfoView*>(route->panel()) : nullptr;
    }

    QStringList calls;
};

TEST_F(PublishTest, ASuccessfulPublishSavesIntoTheDraftsRecordsClosesThenHandsOver) {
    GamePtr draft = space(1);
    GamePtr published = space(1, "PUBLISHED");
    GamePtr selectedDraft = space(1); // the same draft as another object
    // The store holds its own object for the same id. A save has to reach this one as well as the
    // draft given to the dialog, or the two would differ afterwards.
    store->selectedGame.set(selectedDraft);
    const std::string publishedBefore = published->SerializeAsString();
    PublishSpaceInfoView* view = openPublish(draft, published);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->findChild<CancelButton*>("Cancel")->size(), QSize(110, 40));
    EXPECT_EQ(view->publishButton()->size(), QSize(116, 40));
    view->nameBox()->field()->setText("Published name");
    view->maxPlayers()->setText("4");
    ASSERT_TRUE(view->enablePublish());
    const QPointer<PublishSpaceInfoView> watched(view);
    widget_probe::click(*view->publishButton());
    ASSERT_TRUE(test_wait::until([&] { return calls.size() == 2; }));

    EXPECT_EQ(calls, (QStringList{"changed", "publish"}));
    // Closing may hide the dialog now and delete it later, so either state is accepted.
    EXPECT_TRUE(watched.isNull() || !watched->isVisible());
    for (const GamePtr& record : {draft, selectedDraft}) {
        EXPECT_EQ(record->name(), "Published name");
        EXPECT_EQ(record->maxplayer(), 4.0);
        EXPECT_EQ(urlsOf(record->featured()), QStringList{"https://cdn.example/k0.png"});
        EXPECT_EQ(record->defaultfeatured_size(), 1);
    }
    // It has the same id as the draft, so an update that went by the id alone would have changed
    // it.
    EXPECT_EQ(published->SerializeAsString(), publishedBefore)
        << "the published version keeps its own values";
    ASSERT_EQ(saves().size(), 1u);
    EXPECT_EQ(saves()[0].name(), "Published name");
}

TEST_F(PublishTest, AFailedSaveOrCancelStartsNothingAndChangesNothing) {
    GamePtr draft = space(1);
    const std::string before = draft->SerializeAsString();
    PublishSpaceInfoView* view = openPublish(draft, draft);
    view->nameBox()->field()->setText("Changed");
    // Here the call itself fails with a status, unlike a reply that reports an unsuccessful save.
    respond("UpdateGameInfo", R"({"status": 14, "message": "down"})");
    widget_probe::click(*view->publishButton());
    ASSERT_TRUE(test_wait::until([&] { return !toastText().isEmpty(); }));
    EXPECT_EQ(toastText(), "Publish failed, please retry.");
    EXPECT_EQ(toastWidth(), 235);
    // The dialog stays open with the edits, so the user can try again, and neither callback has
    // run.
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(draft->SerializeAsString(), before);

    const QPointer<PublishSpaceInfoView> watched(view);
    widget_probe::click(*view->findChild<CancelButton*>("Cancel"));
    // Deletion happens later on the event loop, so this has to wait. Cancel must run no callback
    // and leave the draft byte for byte as it was.
    EXPECT_TRUE(test_wait::until([&] { return watched.isNull(); }));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(draft->SerializeAsString(), before);
}

} // namespace
