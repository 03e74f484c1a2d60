// The Space Info dialogs for editing and publishing: empty (Save disabled), a screenshot
// uploading, and uploaded (Save enabled).
#include "app/styles/colors.h"
#include "app/utils/spawn.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/space_info/edit_space_info_alert.h"
#include "app/view/space_info/publish_space_info_alert.h"
#include "devserver/gateway/scenario.h"
#include "tools/screens/gallery.h"
#include "tools/screens/gallery_gateway.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

using namespace space_info;

namespace {

// Registers the gallery's pictures of the edit and publish dialogs, each with no upload, with one
// under way and with one finished. The chosen state decides three things in dialog(): whether the
// draft is filled in, which of two stores serves the dialog, and whether a picture is added. The
// stores replace image conversion and file upload with coroutines that report a fixed progress, so
// no picture leaves the machine. They are static and outlive the dialogs that point to them.
enum class Upload { none, running, done };

// A picked picture: a sky over hills at exactly the minimum size.
QString pickedPicture() {
    const QString path = QDir::home().filePath(QStringLiteral("screenshot.png"));
    // Drawn once and then reused, so a change to the drawing below shows only after the file has
    // been removed.
    if (!QFile::exists(path)) {
        QImage image(1440, 648, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient sky(0, 0, 0, 648);
        sky.setColorAt(0, QColor(0x3A7BD5));
        sky.setColorAt(1, QColor(0xA8E0FF));
        painter.fillRect(image.rect(), sky);
        painter.setBrush(QColor(0x2E7D32));
        painter.setPen(Qt::NoPen);
        // The centres lie below the lower edge at 648, so only the tops show as hills: 700 - 260
        // puts this one's peak at 440, and 720 - 240 puts the next at 480.
        painter.drawEllipse(QPointF(400, 700), 700, 260);
        painter.drawEllipse(QPointF(1200, 720), 600, 240);
        // The painter has to be finished before the image is saved, as it is still active on it
        // until then.
        painter.end();
        image.save(path);
    }
    return path;
}

// The upload behaviour belongs to a store's services, so each outcome has its own store, set up
// once on the first call. Upload::none gets the finished store too, but its upload is not used
// because dialog() adds no picture.
MainPageStore& galleryStore(Upload upload) {
    static MainPageStore running;
    static MainPageStore done;
    static bool made = false;
    if (!made) {
        made = true;
        for (MainPageStore* store : {&running, &done}) {
            // Nothing is converted: the picked file itself stands for each of the three results.
            store->services().convertImage = [](QString path) -> QCoro::Task<QStringList> {
                co_return QStringList{path, path, path};
            };
        }
        running.services().uploadFile = [](QString, double, double, QString,
                                           std::function<void(double)> progress) -> QCoro::Task<bool> {
            // Reported before the coroutine suspends, so the form already shows a part, 0.424 of
            // 1.0, when the picture is taken.
            progress(0.424);
            // Under way while the picture is taken; fails once the shot is gone.
            co_await screens::untilShotEnds();
            co_return false;
        };
        done.services().uploadFile = [](QString, double, double, QString,
                                        std::function<void(double)> progress) -> QCoro::Task<bool> {
            progress(1.0);
            co_return true;
        };
    }
    return upload == Upload::running ? running : done;
}

// Without a name the description and the player limit are left out as well, which gives the empty
// form whose Save is disabled.
GamePtr draft(bool named) {
    auto game = std::make_shared<Game>();
    game->set_id("gallery-space");
    game->set_status("DRAFT");
    if (named) {
        game->set_name("Sky Islands");
        game->set_description("Hop between floating rocks and race your friends to the top.");
        game->set_maxplayer(8);
    }
    return game;
}

std::unique_ptr<QWidget> dialog(bool publish, Upload upload) {
    // The dialog gets a successful answer with a loopback address; the transfer itself is replaced
    // by the store's uploadFile.
    GetMediaPresignedUrlReply address;
    address.set_success(true);
    address.set_presignedurl("https://127.0.0.1:9/media/shot.png?X-Signature=gallery");
    address.set_url("https://127.0.0.1:9/media/shot.png");
    screens::galleryGateway().setResponse("GetMediaPresignedUrl", devserver::gateway::reply(address));

    auto* content = new QWidget;
    content->setStyleSheet(
        QStringLiteral("background: %1;").arg(colors::styleSheet(colors::kBackgroundDark)));
    auto navigator = std::make_unique<Navigator>(content);
    const SpaceInfoServices services{&galleryStore(upload), [] {
                                         return QString();
                                     }};
    const GamePtr game = draft(upload != Upload::none);
    DialogRoute* route =
        publish ? publish_space_info_alert::showPublishSpaceInfoAlert(content, game, game, {}, {}, services)
                : edit_space_info_alert::showEditSpaceInfoAlert(content, game, {}, services);
    if (auto* form = route ? qobject_cast<SpaceInfoForm*>(route->panel()) : nullptr; upload != Upload::none) {
        // Started without waiting for it: the running upload does not end before the shot does,
        // and the window has to be returned first.
        spawn(form->addScreenShotsEntity(pickedPicture()), QStringLiteral("gallery screenshot"));
    }
    return navigator;
}

const screens::Registration registration([](screens::ShotList& shots) {
    for (const bool publish : {false, true}) {
        const QString name =
            publish ? QStringLiteral("space_info_publish") : QStringLiteral("space_info_edit");
        // `publish` is captured by value because the builder runs after this loop has ended.
        shots.push_back({name + "_empty", {1160, 760}, [publish] {
                             return dialog(publish, Upload::none);
                         }});
        shots.push_back(
            {name + "_uploading", {1160, 760}, [publish] { return dialog(publish, Upload::running); }, 800});
        shots.push_back(
            {name + "_uploaded", {1160, 760}, [publish] { return dialog(publish, Upload::done); }, 800});
    }
});

} // namespace
