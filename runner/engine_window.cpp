#include "runner/engine_window.h"

#include "panelweb_plugin/panelweb_plugin.h"
#include "runner/concomitance_plugin.h"

#include <QDirIterator>
#include <QEvent>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

namespace {

// The icon drawn at build time, at each of its sizes, compiled into the program so the window
// has it wherever the program is started from. The images are decoded here and now, by the
// built-in PNG decoder: left to detect the format, the reader would load every image plug-in to
// ask it first.
QIcon applicationIcon() {
    QIcon icon;
    QDirIterator files(QStringLiteral(":/icons/hicolor"), {QStringLiteral("vesprin.png")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QImageReader reader(files.next(), "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    return icon;
}

} // namespace

EngineWindow::EngineWindow(engine::EngineProject project) : project_(std::move(project)) {}

EngineWindow::~EngineWindow() { engine_.reset(); }

bool EngineWindow::messageHandler(QWidget& window, QEvent& event) {
    if (engine_ && engine_->handleTopLevelEvent(event)) {
        return true;
    }
    if (engine_ && event.type() == QEvent::ApplicationFontChange) {
        engine_->reloadSystemFonts();
    }
    return Win32Window::messageHandler(window, event);
}

bool EngineWindow::onCreate() {
    if (!Win32Window::onCreate()) {
        return false;
    }
    // The icon is decoded before the engine starts loading the application module, whose
    // dynamic linking would hold up the image plug-ins' loading; the window takes it, and its
    // native window (still hidden) is made, while the module loads, so showing the window later
    // only maps it.
    const QIcon icon = applicationIcon();
    engine_ = engine::Engine::create(project_, clientArea().size(), nullptr, [this, &icon] {
        window()->setWindowIcon(icon);
        window()->winId();
    });
    if (!engine_ || engine_->view() == nullptr) {
        engine_.reset();
        return false;
    }
    registerPlugins(*engine_);
    ConcomitancePlugin::registerWithRegistrar(
        engine_->registrarForPlugin(ConcomitancePlugin::kRegistrarName));
    setChildContent(engine_->view());
    return true;
}

void EngineWindow::onDestroy() {
    // Taken out first: the engine's shut-down may send the window events of its own.
    std::unique_ptr<engine::Engine> engine = std::move(engine_);
    engine.reset();
}

void registerPlugins(engine::Engine& engine) {
    // The window frame is part of the engine; the runner sets its options before the window
    // exists, so its registration only reserves its registrar.
    engine.registrarForPlugin("WindowFramePlugin");
    PanelWebRegisterWithRegistrar(&engine.registrarForPlugin("PanelWeb"));
    // These plug-ins only ship native libraries beside the program (libwardle.so, libuvk.so),
    // which the application binds by name, and the application opens URLs through Qt itself;
    // their registration only reserves their registrars, in their place in the order.
    engine.registrarForPlugin("WardlePlugin");
    engine.registrarForPlugin("UrlLauncherPlugin");
    engine.registrarForPlugin("UvkPlugin");
}
