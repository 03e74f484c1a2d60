// The environment ribbon over an empty screen, as staging and integration builds show it.
#include "app/styles/colors.h"
#include "app/view/environment_banner.h"
#include "tools/screens/gallery.h"

namespace {

// Returns the banner as the outermost widget, with the screen inside it.
std::unique_ptr<QWidget> bannerOver(const QString& environment) {
    auto screen = std::make_unique<QWidget>();
    screen->setAutoFillBackground(true);
    screen->setStyleSheet(QStringLiteral("background: %1;").arg(colors::styleSheet(colors::kBackground)));
    // release() gives up the screen's ownership as it is passed to the banner; keeping it in the
    // unique_ptr as well would delete it when this function ends.
    auto frame = std::make_unique<EnvironmentBanner>(screen.release(), bannerTextFor(environment));
    return frame;
}

// Each environment name goes through bannerTextFor, so the shots show the text the application
// itself would choose.
const screens::Registration registration([](screens::ShotList& shots) {
    shots.push_back({"banner_staging", {600, 500}, [] {
                         return bannerOver("staging");
                     }});
    shots.push_back({"banner_integration", {600, 500}, [] {
                         return bannerOver("integration");
                     }});
});

} // namespace
