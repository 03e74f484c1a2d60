// A runner in miniature for start-up tests: hosts the engine with the real application module
// in a hidden frameless window and, once the application has shown it, writes what it shows.
// usage: startup_harness <assets folder> <application module> <report.json> <screenshot.png> [steps.json]
// The steps file drives the screens as a user would before the report is written: a JSON array
// of "wait NAME", "type INDEX TEXT" (into the INDEX-th text field of the window), "click NAME",
// where NAME is an object, class or accessible name of a visible widget (an accessible name may
// hold blanks, as "Log Out" of the user menu) or "OUTER/NAME" for such a widget inside the
// visible widget OUTER, "hold FILE", which waits until
// the file exists (the test looks at the shown window meanwhile), and "touch FILE", which makes
// the file (telling the test that the steps before it are done). A click comes through the
// window at the widget's centre, so whatever widget lies under that point receives it, and is
// released a moment after the press, as a person clicks. The report names the toast shown then
// and every toast shown since the window was.
#include "platform/common/window_tokens.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_view.h"
#include "platform/engine/guarded_application.h"
#include "platform/engine/window_frame.h"
#include "platform/engine/without_wayland_gl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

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

// How long a click's button stays down.
constexpr qint64 kClickHoldMs = 120;

QString objectNameOf(QWidget* widget) { return widget ? widget->objectName() : QString(); }

// The text of the toast the window shows, or empty.
QString shownToast(QWidget& window) {
    for (const QLabel* text : window.findChildren<QLabel*>("NotificationText")) {
        if (text->isVisible()) {
            return text->text();
        }
    }
    return {};
}

void writeReport(HostWindow& window, engine::Engine& engine, const QString& reportFile,
                 const QStringList& toastsSeen) {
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
                             {"banner", banner != nullptr},
                             {"toast", shownToast(window)},
                             {"toastsSeen", QJsonArray::fromStringList(toastsSeen)}};
    QFile out(reportFile);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(QJsonDocument(report).toJson());
    }
}

QWidget* visibleWidget(QWidget& window, const QString& name) {
    // "OUTER/NAME": the widget named NAME inside the visible widget named OUTER.
    if (const qsizetype slash = name.indexOf(u'/'); slash > 0) {
        QWidget* outer = visibleWidget(window, name.left(slash));
        return outer != nullptr ? visibleWidget(*outer, name.mid(slash + 1)) : nullptr;
    }
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        const bool named = widget->objectName() == name ||
                           QString(widget->metaObject()->className()) == name ||
                           widget->accessibleName() == name;
        if (named && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

// Runs the steps one at a time; a step that cannot run yet is tried again on the next poll.
class Driver {
public:
    explicit Driver(QStringList steps) : steps_(std::move(steps)) {}

    bool done() const { return steps_.isEmpty(); }
    // The step that has not run yet, or empty.
    QString pending() const { return steps_.value(0); }

    void advance(QWidget& window) {
        while (!steps_.isEmpty() && tryStep(window, steps_.first())) {
            steps_.removeFirst();
        }
    }

private:
    bool tryStep(QWidget& window, const QString& step) {
        const QString verb = step.section(' ', 0, 0);
        const QString argument = step.section(' ', 1);
        if (verb == "wait") {
            return visibleWidget(window, argument) != nullptr;
        }
        if (verb == "hold") {
            return QFile::exists(argument);
        }
        if (verb == "touch") {
            QFile mark(argument);
            return mark.open(QIODevice::WriteOnly);
        }
        if (verb == "click") {
            return click(window, argument);
        }
        if (verb == "type") {
            QList<QLineEdit*> fields;
            for (QLineEdit* field : window.findChildren<QLineEdit*>()) {
                if (field->isVisible()) {
                    fields.append(field);
                }
            }
            const int index = argument.section(' ', 0, 0).toInt();
            if (index >= fields.size()) {
                return false;
            }
            fields[index]->setFocus();
            QTest::keyClicks(fields[index], argument.section(' ', 1));
            return true;
        }
        qCritical("unknown step: %s", qPrintable(step));
        QCoreApplication::exit(67);
        return false;
    }

    // Presses on the first call that finds the widget, releases on a later one.
    bool click(QWidget& window, const QString& name) {
        if (pressed_) {
            if (sincePress_.elapsed() < kClickHoldMs) {
                return false;
            }
            QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, pressPoint_);
            pressed_ = false;
            return true;
        }
        QWidget* target = visibleWidget(window, name);
        if (target == nullptr) {
            return false;
        }
        pressPoint_ = target->mapTo(&window, target->rect().center());
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, pressPoint_);
        pressed_ = true;
        sincePress_.start();
        return false;
    }

    QStringList steps_;
    bool pressed_ = false;
    QPoint pressPoint_;
    QElapsedTimer sincePress_;
};

QStringList readSteps(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList steps;
    for (const QJsonValue& step : QJsonDocument::fromJson(in.readAll()).array()) {
        steps.append(step.toString());
    }
    return steps;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        return 64;
    }
    // As the runner does: the start's tokens leave the environment before any thread starts, and
    // nothing draws with GL, so Qt's Wayland platform loads no EGL.
    const window_tokens::StartTokens tokens = window_tokens::takeFromEnvironment();
    engine::WithoutWaylandGl withoutGl;
    engine::GuardedApplication application(argc, argv);
    withoutGl.settle();
    engine::WindowFrame::configure({.customFrame = true, .hiddenAtStartup = true});
    engine::WindowFrame::setStartTokens(QString::fromLocal8Bit(tokens.forActivation()),
                                        QString::fromLocal8Bit(tokens.startupId));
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
    Driver driver(argc == 6 ? readSteps(argv[5]) : QStringList());
    QStringList toastsSeen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (!window.isVisible()) {
            return;
        }
        const QString toast = shownToast(window);
        if (!toast.isEmpty() && (toastsSeen.isEmpty() || toastsSeen.last() != toast)) {
            toastsSeen.append(toast);
        }
        driver.advance(window);
        if (!driver.done()) {
            return;
        }
        poll.stop();
        QTimer::singleShot(300, &window, [&] {
            window.grab().save(screenshotFile);
            writeReport(window, *engine, reportFile, toastsSeen);
            application.quit();
        });
    });
    poll.start(20);
    // Instrumented builds run several times slower; their tests stretch every limit by this.
    const int timeScale = std::max(1, qEnvironmentVariableIntValue("ZORVAN_TEST_TIME_SCALE"));
    QTimer::singleShot((argc == 6 ? 60000 : 20000) * timeScale, &application, [&] {
        window.grab().save(screenshotFile);
        if (!driver.done()) {
            qCritical("the step that did not run: %s", qPrintable(driver.pending()));
        }
        application.exit(66);
    });
    return application.exec();
}
