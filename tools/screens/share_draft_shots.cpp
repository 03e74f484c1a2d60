// The draft share dialog over My Spaces: its link, the refresh tooltip, and a failed refresh.
#include "app/global/store/global_store.h"
#include "app/view/main_view/main_view.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/share_draft/share_draft_space_alert.h"
#include "devserver/gateway/scenario.h"
#include "tools/screens/gallery.h"
#include "tools/screens/gallery_gateway.h"

#include <QEnterEvent>
#include <QTimer>

namespace {

// Registers the gallery's pictures of the draft share dialog lying over the My Spaces page.
// shareDialog switches the shared store to that page, builds the main view in a Navigator, opens
// the dialog on the Navigator's content and, if given a step, runs it on the dialog shortly
// afterwards. The store is one static object used by all the shots here, so the page is switched
// again for each of them.
MainPageStore& galleryStore() {
    static MainPageStore store;
    return store;
}

std::unique_ptr<QWidget> shareDialog(const std::string& name,
                                     std::function<void(ShareDraftSpaceView&)> then = {}) {
    // The result is not needed; the call makes sure the gallery's gateway has been asked for
    // before the main view is built.
    screens::galleryGateway();
    galleryStore().switchTo(PageEnum::mySpace);
    auto screen = std::make_unique<Navigator>(new MainView(galleryStore(), nullptr));
    auto game = std::make_shared<Game>();
    game->set_id("draft-1");
    game->set_name(name);
    game->set_guid("3f9c2a7e-5b1d-4e8a-9c0f-1a2b3c4d5e6f");
    auto* view = new ShareDraftSpaceView(galleryStore(), game, QStringLiteral("www.zorvan.com"),
                                         QStringLiteral("staging"));
    showDialog(screen->content(), view);
    // An empty function, the default, tests false, and the dialog is then shown untouched.
    if (then) {
        QPointer<ShareDraftSpaceView> guard(view);
        // The dialog is the timer's context, so the step is dropped if it goes away first. The
        // shots with a step settle for 400 ms or more, which leaves time for its effect after
        // these 100 ms.
        QTimer::singleShot(100, view, [guard, then] {
            if (guard) {
                then(*guard);
            }
        });
    }
    return screen;
}

const screens::Registration registration([](screens::ShotList& shots) {
    const QSize main(1160, 760);
    shots.push_back({"dialog_share_draft", main, [] { return shareDialog("Racing Track"); }, 300});
    shots.push_back(
        {"dialog_share_draft_long_name", main,
         [] { return shareDialog("A very long space name that cannot fit into the title of the dialog"); },
         300});
    shots.push_back({"dialog_share_draft_tooltip", main,
                     [] {
                         return shareDialog("Racing Track", [](ShareDraftSpaceView& view) {
                             // Looked up by object name; if the name no longer matches, the shot
                             // silently shows the dialog without its tooltip.
                             if (QWidget* control = view.findChild<QWidget*>("RefreshLink")) {
                                 // No real pointer is over the window, so the hover is made by
                                 // hand. sendEvent delivers it before returning, which is why the
                                 // event can live on the stack.
                                 QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
                                 QCoreApplication::sendEvent(control, &enter);
                             }
                         });
                     },
                     400});
    shots.push_back(
        {"dialog_share_draft_failed", main,
         [] {
             // Set before the dialog exists, so the failure is already waiting when refresh() runs
             // from the timer.
             screens::galleryGateway().setResponse(
                 "RefreshGuid", devserver::gateway::failure(grpc::StatusCode::UNAVAILABLE, "down"));
             return shareDialog("Racing Track", [](ShareDraftSpaceView& view) { view.refresh(); });
         },
         800});
});

} // namespace
