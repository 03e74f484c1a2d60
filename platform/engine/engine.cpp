#include "platform/engine/engine.h"

#include "platform/engine/module_preload.h"
#include "platform/engine/unseen_frame.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPainter>

namespace engine {

namespace {

QString fromProgramFolder(const QString& path) {
    return QFileInfo(path).isAbsolute() ? path : QDir(QCoreApplication::applicationDirPath()).filePath(path);
}

EngineProject resolved(EngineProject project) {
    project.assetsPath = QDir::cleanPath(fromProgramFolder(project.assetsPath));
    project.applicationModulePath = QDir::cleanPath(fromProgramFolder(project.applicationModulePath));
    return project;
}

// Fonts are process-wide; each folder is loaded once however many engines a process makes.
void loadBundledFonts(const QString& assetsFolder) {
    static QStringList loadedFolders;
    if (loadedFolders.contains(assetsFolder)) {
        return;
    }
    loadedFolders.append(assetsFolder);
    const QDir fonts(assetsFolder + "/fonts");
    for (const QString& file : fonts.entryList({"*.ttf", "*.otf"}, QDir::Files, QDir::Name)) {
        QFontDatabase::addApplicationFont(fonts.filePath(file));
    }
}

void setError(QString* error, const QString& text) {
    if (error != nullptr) {
        *error = text;
    }
}

} // namespace

std::unique_ptr<Engine> Engine::create(const EngineProject& project, QSize viewSize, QString* error,
                                       const std::function<void()>& meanwhile) {
    const EngineProject where = resolved(project);
    // The application module and the libraries it links load on a worker while the view is
    // made, the fonts are loaded and the caller does its own work; the entry point still runs
    // here, after all of them.
    ModulePreload preload(where.applicationModulePath);
    std::unique_ptr<Engine> engine(new Engine(where, viewSize));
    if (meanwhile) {
        meanwhile();
    }
    preload.wait();
    if (!engine->startApplication(error)) {
        return nullptr;
    }
    return engine;
}

Engine::Engine(const EngineProject& project, QSize viewSize)
    : project_(project), bus_(std::make_unique<MessageBus>()),
      textureRegistrar_(std::make_unique<TextureRegistrar>()), assets_(project.assetsPath),
      view_(new EngineView) {
    view_->resize(viewSize);
    windowFrame_ = std::make_unique<WindowFrame>(*view_);
    appContext_ = std::make_unique<AppContext>(*this, bus_->application(), *windowFrame_, assets_, *view_,
                                               project_.entrypointArguments);
    loadBundledFonts(project_.assetsPath);
}

Engine::~Engine() {
    // No copy callback may run while plug-ins and their textures go away.
    textureRegistrar_->shutDown();
    while (!registrars_.empty()) {
        registrars_.pop_back();
    }
    delegates_.clear();
    delete view_;
    bus_.reset();
}

bool Engine::startApplication(QString* error) {
    applicationModule_.setFileName(project_.applicationModulePath);
    if (!applicationModule_.load()) {
        setError(error, applicationModule_.errorString());
        return false;
    }
    const auto entryPoint = reinterpret_cast<AppEntryPoint>(applicationModule_.resolve(kAppEntryPointName));
    if (entryPoint == nullptr) {
        setError(error, applicationModule_.errorString());
        return false;
    }
    try {
        entryPoint(appContext_.get());
    } catch (const std::exception& failure) {
        setError(error, QString::fromUtf8(failure.what()));
        return false;
    }
    QMetaObject::invokeMethod(this, &Engine::drawFirstFrame, Qt::QueuedConnection);
    return true;
}

void Engine::drawFirstFrame() {
    // The window may still be hidden, so the frame is drawn where nothing is kept: every widget
    // is laid out and painted once before the application shows the window, without rasterising
    // a window-sized image that nobody sees. The window's own paint makes the pixels.
    if (view_) {
        UnseenFrame frame(*view_);
        QPainter painter(&frame);
        view_->render(&painter);
    }
    windowFrame_->markFirstFrameDrawn();
}

PluginRegistrar& Engine::registrarForPlugin(const std::string& name) {
    for (const auto& registrar : registrars_) {
        if (registrar->name() == name) {
            return *registrar;
        }
    }
    registrars_.push_back(std::unique_ptr<PluginRegistrar>(new PluginRegistrar(*this, name)));
    return *registrars_.back();
}

int Engine::registerTopLevelEventDelegate(TopLevelEventDelegate delegate) {
    const int id = nextDelegateId_++;
    if (delegate) {
        delegates_.emplace_back(id, std::move(delegate));
    }
    return id;
}

void Engine::unregisterTopLevelEventDelegate(int id) {
    std::erase_if(delegates_, [id](const auto& entry) { return entry.first == id; });
}

bool Engine::handleTopLevelEvent(QEvent& event) {
    QWidget* window = view_ ? view_->window() : nullptr;
    if (window == nullptr) {
        return false;
    }
    std::vector<int> ids;
    for (const auto& [id, delegate] : delegates_) {
        ids.push_back(id);
    }
    // A delegate may unregister itself or others while the event is offered.
    for (const int id : ids) {
        const auto found = std::find_if(delegates_.begin(), delegates_.end(),
                                        [id](const auto& entry) { return entry.first == id; });
        if (found == delegates_.end()) {
            continue;
        }
        const TopLevelEventDelegate delegate = found->second;
        if (delegate(*window, event)) {
            return true;
        }
    }
    return false;
}

void Engine::reloadSystemFonts() {
    if (!view_) {
        return;
    }
    QList<QWidget*> widgets = view_->findChildren<QWidget*>();
    widgets.prepend(view_);
    for (QWidget* widget : widgets) {
        QEvent fontChange(QEvent::FontChange);
        QCoreApplication::sendEvent(widget, &fontChange);
    }
}

} // namespace engine
