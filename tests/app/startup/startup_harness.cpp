// A runner in miniature for start-up tests: hosts the engine with the real application module
// in a hidden frameless window and, once the application has shown it, writes what it shows.
// usage: startup_harness <assets folder> <application module> <report.json> <screenshot.png>
#include "platform/engine/engine.h"
#include "platform/engine/engine_view.h"
#include "platform/engine/guarded_application.h"
#include "platform/engine/window_frame.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QVBoxLayout>

namespace {

class HostWindow : public QWidget {
public:
    explicit HostWindow(engine::Engine& engine) : engine_(engine) {
        setObjectName("ENGINE_RUNNER_WIN32_WINDOW");
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(engine.view());
    }

protected:
    bool event(QEvent* event) override {
        return engine_.handleTopLevelEvent(*event) || QWidget::event(event);
    }

private:
    engine::Engine& engine_;
};

QString objectNameOf(QWidget* widget) { return widget ? widget->objectName() : QString(); }

void writeReport(HostWindow& window, engine::Engine& engine, const QString& reportFile) {
    QWidget* root = engine.view()->rootWidget();
    const QWidget* banner = root ? root->findChild<QWidget*>("banner") : nullptr;
    QWidget* screen = nullptr;
    for (const char* name : {"LoadingView", "LoginView", "UpdatingView", "MainView"}) {
        screen = screen ? screen : window.findChild<QWidget*>(name);
    }
    const QJsonObject report{{"width", window.width()},
                             {"height", window.height()},
                             {"minimumWidth", window.minimumWidth()},
                             {"minimumHeight", window.minimumHeight()},
                             {"screen", objectNameOf(screen)},
                             {"banner", banner != nullptr}};
    QFile out(reportFile);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(QJsonDocument(report).toJson());
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        return 64;
    }
    engine::GuardedApplication application(argc, argv);
    engine::WindowFrame::configure({.customFrame = true, .hiddenAtStartup = true});
    QString error;
    auto engine = engine::Engine::create({argv[1], argv[2], {}}, QSize(1280, 720), &error);
    if (!engine) {
        qCritical("%s", qPrintable(error));
        return 65;
    }
    HostWindow window(*engine);
    window.resize(1280, 720);
    engine::WindowFrame::prepareWindow(window);

    const QString reportFile = argv[3];
    const QString screenshotFile = argv[4];
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (!window.isVisible()) {
            return;
        }
        poll.stop();
        QTimer::singleShot(300, &window, [&] {
            window.grab().save(screenshotFile);
            writeReport(window, *engine, reportFile);
            application.quit();
        });
    });
    poll.start(20);
    QTimer::singleShot(20000, &application, [&] { application.exit(66); });
    return application.exec();
}
