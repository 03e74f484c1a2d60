// The application's deep-link handling alone, as an application module for real vesprin
// processes: the listener on the runner's channel, the link handler and the main view with its
// store. With DEEP_LINK_TEST_SIGNED_IN set it holds an access token. Each page the main page
// store shows is appended to the file DEEP_LINK_TEST_RECORD ("<page> <space id> <status>"),
// "shown" once the window is shown, then "minimised" when DEEP_LINK_TEST_MINIMISE minimised it; after each
// page, "window minimised" or "window not minimised". DEEP_LINK_TEST_BUSY_MS keeps the UI thread
// busy that long after each link, as a page being built would.
#include "app/global/store/global_store.h"
#include "app/utils/deep_link/concomitance.h"
#include "app/utils/deep_link/deep_link.h"
#include "app/utils/package_info.h"
#include "app/utils/path.h"
#include "app/view/main_view/main_view.h"
#include "app/view/main_view/store/main_page_store.h"
#include "platform/engine/app_context.h"
#include "platform/engine/engine_view.h"
#include "platform/engine/window_frame.h"

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <thread>

namespace {

void record(const QString& line) {
    QFile file(qEnvironmentVariable("DEEP_LINK_TEST_RECORD"));
    if (file.open(QIODevice::Append)) {
        file.write(line.toUtf8() + "\n");
    }
}

} // namespace

extern "C" void zorvan_app_main(engine::AppContext* context) {
    path::initialize();
    package_info::initPackageInfo();
    if (qEnvironmentVariableIsSet("DEEP_LINK_TEST_SIGNED_IN")) {
        auto user = std::make_shared<User>();
        user->set_id("user-1");
        app::globalStore().currentUser.set(user);
        app::globalStore().accessToken.set(QStringLiteral("session-token"));
    }
    // The start-up has decided: the main screen for a user, else the sign-in screen.
    app::globalStore().current.set(qEnvironmentVariableIsSet("DEEP_LINK_TEST_SIGNED_IN") ? Current::main
                                                                                         : Current::account);
    MainPageStore& store = view::mainPageStore();
    auto* root = new MainView(store, nullptr);
    observable::observe(
        root, [&store] { return store.page.get(); },
        [&store](PageEnum page) {
            const PageDataPtr data = store.pageData();
            record(toString(page) + " " + (data ? data->gameId + " " + data->status : QString()));
            // Once the link's handling is over: whether the window is in front.
            QTimer::singleShot(0, [] {
                const QWidgetList tops = QApplication::topLevelWidgets();
                const bool minimised = std::any_of(tops.begin(), tops.end(), [](const QWidget* top) {
                    return top->isVisible() && top->isMinimized();
                });
                record(minimised ? QStringLiteral("window minimised")
                                 : QStringLiteral("window not minimised"));
            });
        },
        QStringLiteral("deep-link test record"));
    context->view().setRootWidget(root);
    engine::WindowFrame& frame = context->windowFrame();
    frame.doWhenWindowReady([&frame] {
        frame.show();
        record(QStringLiteral("shown"));
        if (qEnvironmentVariableIsSet("DEEP_LINK_TEST_MINIMISE")) {
            frame.minimize();
            if (frame.window() != nullptr && frame.window()->isMinimized()) {
                record(QStringLiteral("minimised"));
            }
        }
    });
    DeeplinkListener& listener = concomitance::listener(context->messenger());
    deep_link::initDeepLink(listener, deep_link::sharedSpaceOpener(frame));
    if (const int busyMs = qEnvironmentVariableIntValue("DEEP_LINK_TEST_BUSY_MS"); busyMs > 0) {
        listener.listenDeeplink(
            [busyMs](const QString&) { std::this_thread::sleep_for(std::chrono::milliseconds(busyMs)); });
    }
}
