// The feedback dialog over My Spaces: empty, filled in, uploading, uploaded with the delete icon,
// and sending.
#include "app/global/store/global_store.h"
#include "app/styles/colors.h"
#include "app/view/feedback/feedback_alert.h"
#include "app/view/main_view/main_view.h"
#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/widgets/multi_line_input_box.h"
#include "devserver/gateway/scenario.h"
#include "tools/screens/gallery.h"
#include "tools/screens/gallery_gateway.h"

#include <QDir>
#include <QEnterEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>

namespace {

// A picked screenshot: a small gradient picture in the temporary folder.
QString screenshotFile() {
    // The static initialiser runs once per process, so the picture is drawn and saved on the first
    // pick, and later picks get the same path back without touching the file.
    static const QString path = [] {
        const QString file = QDir::temp().filePath(QStringLiteral("zorvan-gallery-screenshot.png"));
        QImage image(320, 180, QImage::Format_ARGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 320, 180);
        gradient.setColorAt(0, QColor(0xFF3A7BD5));
        gradient.setColorAt(1, QColor(colors::kBrandYellow));
        painter.fillRect(image.rect(), gradient);
        // Ends the drawing before the image is saved, so the painter no longer holds the image
        // while it is being encoded.
        painter.end();
        image.save(file);
        return file;
    }();
    return path;
}

// Uploads report `progress`; unless `finish`, they stay under way until the shot ends.
MainPageStore& storeUploading(double progress, bool finish) {
    // One store for each pair of arguments, kept for the rest of the process so that the reference
    // returned outlives the widgets built on it. Shots that ask for the same pair share a store:
    // the plain, filled, uploaded and sending dialogs all use {1, true}, and only the uploading
    // one uses {0.42, false}. The double works as a key because callers pass literals.
    static std::map<std::pair<double, bool>, std::unique_ptr<MainPageStore>> stores;
    auto& store = stores[{progress, finish}];
    if (!store) {
        MainPageServices services;
        // Nothing is converted: the picked path comes back three times, in place of three separate
        // results.
        services.convertImage = [](QString path) -> QCoro::Task<QStringList> {
            co_return QStringList{path, path, path};
        };
        // The coroutine reads `progress` and `finish` through the lambda object, and both reads
        // come before it can suspend. Keep it so: after the wait it touches no capture.
        services.uploadFile = [progress, finish](QString, double, double, QString,
                                                 std::function<void(double)> sink) -> QCoro::Task<bool> {
            sink(progress);
            // The one progress report has gone out by now, so an unfinished upload holds its
            // value, such as 0.42, for as long as the task is suspended.
            if (!finish) {
                // Under way while the picture is taken; fails once the shot is gone.
                co_await screens::untilShotEnds();
                co_return false;
            }
            co_return true;
        };
        store = std::make_unique<MainPageStore>(std::move(services));
    }
    return *store;
}

// Builds the main screen with the dialog over it, then lets `fill` act on the dialog. The
// gateway's answer, the user and the store's page are set first, so the views find them when they
// are constructed.
std::unique_ptr<QWidget> feedback(MainPageStore& store, std::function<void(FeedbackView&)> fill) {
    // An upload address is answered without any real storage behind it. The store's upload
    // function ignores its path and address arguments, so no picture is sent to this address.
    screens::galleryGateway().setResponse("GetMediaPresignedUrl", devserver::gateway::reply([] {
                                              GetMediaPresignedUrlReply reply;
                                              reply.set_success(true);
                                              reply.set_presignedurl("https://127.0.0.1/put");
                                              reply.set_url("https://127.0.0.1/shot.png");
                                              return reply;
                                          }()));
    // The global store is shared by all the shots of a run. A user that an earlier shot has set is
    // kept, and this one is filled in only when the id is still empty, as when this shot runs
    // alone.
    if (app::globalStore().currentUser.get()->id().empty()) {
        auto user = std::make_shared<User>();
        user->set_id("dev-user");
        user->set_nickname("Developer");
        app::globalStore().currentUser.set(user);
    }
    // The store outlives the shot, so the page is chosen again each time, before the main view is
    // built on it.
    store.switchTo(PageEnum::mySpace);
    auto screen = std::make_unique<Navigator>(new MainView(store, nullptr));
    // The second argument stands where the file chooser would be: each pick gets the generated
    // screenshot at once, with no window to wait for.
    auto* view = new FeedbackView(store, [] { return screenshotFile(); });
    showDialog(screen->content(), view, QColor::fromRgba(colors::kScrim));
    // An empty function means the untouched dialog. Otherwise it runs after showDialog(), when the
    // view is already in place over the screen.
    if (fill) {
        fill(*view);
    }
    return screen;
}

const screens::Registration registration([](screens::ShotList& shots) {
    const QSize main(1160, 760);
    shots.push_back({"dialog_feedback", main, [] { return feedback(storeUploading(1, true), {}); }, 400});
    shots.push_back({"dialog_feedback_filled", main,
                     [] {
                         return feedback(storeUploading(1, true), [](FeedbackView& view) {
                             view.input()->field()->setText(
                                 QStringLiteral("The Play page stays empty after I sign in."));
                             view.setType(FeedbackType::bug);
                         });
                     },
                     400});
    shots.push_back({"dialog_feedback_uploading", main,
                     [] {
                         // The upload reports 0.42 and then waits for the shot to end, so the
                         // picture shows it partly done.
                         return feedback(storeUploading(0.42, false), [](FeedbackView& view) {
                             view.input()->field()->setText(QStringLiteral("See the screenshot."));
                             view.pickScreenShot();
                         });
                     },
                     600});
    shots.push_back({"dialog_feedback_uploaded", main,
                     [] {
                         return feedback(storeUploading(1, true), [](FeedbackView& view) {
                             view.input()->field()->setText(QStringLiteral("Two screenshots attached."));
                             // Two picks of the same file, to show two cards side by side.
                             view.pickScreenShot();
                             view.pickScreenShot();
                             QPointer<FeedbackView> guard(&view);
                             // The hover waits 300 ms for the cards to appear and leaves about 400
                             // of the 700 ms settling time for its effect. With the view as
                             // context object, the timer is dropped if the view goes first.
                             QTimer::singleShot(300, &view, [guard] {
                                 const auto cards = guard->findChildren<ScreenShotCard*>();
                                 // Without a card there is nothing to hover, and the picture is
                                 // taken as it stands.
                                 if (!cards.isEmpty()) {
                                     QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), QPointF(50, 50));
                                     QCoreApplication::sendEvent(cards.last(), &enter);
                                 }
                             });
                         });
                     },
                     700});
    shots.push_back({"dialog_feedback_sending", main,
                     [] {
                         // The answer must be in place before the dialog is built, because `fill`
                         // calls send() before feedback() returns.
                         screens::galleryGateway().setResponse(
                             "Feedback", devserver::gateway::failure(grpc::StatusCode::UNAVAILABLE, "slow",
                                                                     devserver::gateway::kStall));
                         return feedback(storeUploading(1, true), [](FeedbackView& view) {
                             view.input()->field()->setText(QStringLiteral("Sending this one."));
                             view.send();
                         });
                     },
                     400});
});

} // namespace
