/*
 * Runs the engine end to end with a real application module loaded from ENGINE_TEST_APP_PATH.
 * Engine::create loads it, after which the tests call it over the "test/app" channel and wait for
 * answers that may arrive later. Around that they cover plug-in registrars, top-level event
 * delegates, start-up with a hidden window, and shut-down in either order of engine and view.
 * WindowFrame settings are static, so tests that change them do so before creating an engine and
 * put the defaults back afterwards.
 */
#include "platform/engine/engine.h"
#include "platform/engine/method_channel.h"
#include "tests/platform/engine/engine_test_support.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <gtest/gtest.h>

using namespace engine;

namespace {

// The file is not closed explicitly: the QFile destructor flushes and closes it on return, before
// an engine reads the folder.
QString writeAssets() {
    const QString folder = test_env::freshDir("engine_assets");
    QDir(folder).mkpath("assets");
    QFile file(folder + "/assets/cacert.pem");
    file.open(QIODevice::WriteOnly);
    file.write("-----BEGIN CERTIFICATE-----");
    return folder;
}

// The two strings at the end are the application's arguments, which the module hands back when
// asked through its "arguments" method.
EngineProject testProject() {
    return {writeAssets(), QStringLiteral(ENGINE_TEST_APP_PATH), {"zorvan://vesprin/game/1", "second"}};
}

// A failed EXPECT does not stop the test, so this can return null and each caller has to assert on
// the result before using it.
std::unique_ptr<Engine> startEngine() {
    QString error;
    auto engine = Engine::create(testProject(), QSize(1280, 720), &error);
    EXPECT_NE(engine, nullptr) << error.toStdString();
    return engine;
}

// Turns an asynchronous call into a blocking one by waiting until the reply callback has filled
// the local response. The temporary channel is destroyed as soon as invokeMethod returns, so a
// reply must not depend on that object. If no reply comes in time, the test is marked as failed
// and an abandoned response is returned, so the caller still gets a value.
MethodResponse callApp(Engine& engine, const std::string& method,
                       EncodableValue arguments = EncodableValue()) {
    std::optional<MethodResponse> response;
    MethodChannel(engine.messenger(), "test/app").invokeMethod(method, arguments, [&](MethodResponse reply) {
        response = std::move(reply);
    });
    EXPECT_TRUE(test_wait::until([&] { return response.has_value(); })) << method;
    return response.value_or(MethodResponse::abandoned());
}

// Records its own destruction, as a plug-in's shut-down would be observed.
class RecordingPlugin : public Plugin {
public:
    // The log is held by reference and written to in the destructor, so it has to outlive the
    // engine that owns the plug-in.
    RecordingPlugin(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    ~RecordingPlugin() override { log_.push_back(name_); }

private:
    std::vector<std::string>& log_;
    std::string name_;
};

// The runner's main window in miniature: the engine's view as its only child, the engine's
// top-level delegates offered every event first.
class HostWindow : public QWidget {
public:
    // Adding the view to the layout makes it a child of this window, so destroying the window
    // deletes the view while the engine may live on. The engine is held by reference and has to
    // outlive the window.
    explicit HostWindow(Engine& engine) : engine_(engine) {
        setObjectName("ENGINE_RUNNER_WIN32_WINDOW");
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(engine.view());
    }

    // Types of the events that no delegate consumed, in order of arrival.
    std::vector<QEvent::Type> reached;

protected:
    // Qt delivers every event for a widget through event(), so asking the engine here puts its
    // delegates ahead of the window's own handling. Returning true ends the matter: the event is
    // neither recorded nor passed to QWidget.
    bool event(QEvent* event) override {
        if (engine_.handleTopLevelEvent(*event)) {
            return true;
        }
        reached.push_back(event->type());
        return QWidget::event(event);
    }

private:
    Engine& engine_;
};

} // namespace

TEST(Engine, LoadsTheApplicationModuleWhichInstallsItsRootWidget) {
    auto engine = startEngine();
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(engine->view(), nullptr);
    EXPECT_EQ(engine->view()->objectName(), "ENGINEVIEW");
    EXPECT_EQ(engine->view()->size(), QSize(1280, 720));
    ASSERT_NE(engine->view()->rootWidget(), nullptr);
    EXPECT_EQ(engine->view()->rootWidget()->objectName(), "TestAppRoot");
}

TEST(Engine, RefusesModulesItCannotStart) {
    // The two cases fail at different stages: the first file does not exist, while the second is a
    // real library that lacks the entry point. Both must give null and an error text.
    const struct {
        const char* name;
        QString modulePath;
    } cases[] = {
        {"missing module", test_env::home() + "/no-such-app.so"},
        {"module without the entry point", QStringLiteral(ENGINE_LIBRARY_PATH)},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_EQ(Engine::create({writeAssets(), c.modulePath, {}}, QSize(10, 10), &error), nullptr)
            << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
}

TEST(Engine, RelativePathsAreTakenFromTheProgramFolderNotTheWorkingDirectory) {
    const QDir programFolder(QCoreApplication::applicationDirPath());
    const QString assets = writeAssets();
    const QString previous = QDir::currentPath();
    // Moves to an unrelated folder, so that a relative path resolved against the working directory
    // would miss both the module and the assets.
    ASSERT_TRUE(QDir::setCurrent(test_env::freshDir("elsewhere")));
    auto engine = Engine::create({programFolder.relativeFilePath(assets),
                                  programFolder.relativeFilePath(QStringLiteral(ENGINE_TEST_APP_PATH)),
                                  {}},
                                 QSize(10, 10));
    // Restored before the assertion, since a fatal failure would leave the test and keep the
    // changed directory for those that follow.
    QDir::setCurrent(previous);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->project().applicationModulePath, QFileInfo(ENGINE_TEST_APP_PATH).absoluteFilePath());
    EXPECT_EQ(engine->assets().read("assets/cacert.pem"), QByteArray("-----BEGIN CERTIFICATE-----"));
}

TEST(Engine, ApplicationReceivesArgumentsAssetsAndItsMessengerEnd) {
    auto engine = startEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(callApp(*engine, "arguments").value(),
              EncodableValue(EncodableList{"zorvan://vesprin/game/1", "second"}));
    EXPECT_EQ(callApp(*engine, "asset", "assets/cacert.pem").value(),
              EncodableValue("-----BEGIN CERTIFICATE-----"));
    // A refused key reaches the application as null, not as an error reply.
    EXPECT_TRUE(callApp(*engine, "asset", "../secret").value().isNull());
}

TEST(Engine, ChannelCallsTravelBothWaysBetweenPlugInsAndApplication) {
    auto engine = startEngine();
    ASSERT_NE(engine, nullptr);
    PluginRegistrar& registrar = engine->registrarForPlugin("TestPlugin");
    // The handler has to be in place before "relay" is called, because the application then calls
    // back on this channel. It answers with its argument plus one, so a relayed 41 comes back as
    // the expected 42, as int64. Dereferencing integerValue() relies on the argument being an
    // integer.
    MethodChannel(registrar.messenger(), "test/platform")
        .setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            result->success(EncodableValue(*call.arguments.integerValue() + 1));
        });
    const MethodResponse relayed = callApp(*engine, "relay");
    ASSERT_EQ(relayed.kind(), MethodResponse::Kind::success);
    EXPECT_EQ(relayed.value(), EncodableValue(std::int64_t{42}));
    EXPECT_EQ(callApp(*engine, "unknown").kind(), MethodResponse::Kind::notImplemented);
}

TEST(Engine, RegistrarsByNameOwnTheirPlugInsUntilShutDown) {
    // These three are declared outside the inner block because the engine's destruction at its end
    // still fills the first two, and the third is used afterwards.
    std::vector<std::string> destroyed;
    std::optional<MethodResponse> pendingAtShutDown;
    std::unique_ptr<MethodResult> heldByPlugin;
    {
        auto engine = startEngine();
        ASSERT_NE(engine, nullptr);
        PluginRegistrar& first = engine->registrarForPlugin("First");
        // Asking again for a name returns the same registrar, while different names get separate
        // ones that share the engine's messenger, texture registrar and view.
        EXPECT_EQ(&engine->registrarForPlugin("First"), &first);
        PluginRegistrar& second = engine->registrarForPlugin("Second");
        EXPECT_NE(&second, &first);
        EXPECT_EQ(&first.messenger(), &engine->messenger());
        EXPECT_EQ(&first.textureRegistrar(), &engine->textureRegistrar());
        EXPECT_EQ(first.view(), engine->view());
        first.addPlugin(std::make_unique<RecordingPlugin>(destroyed, "first.a"));
        first.addPlugin(std::make_unique<RecordingPlugin>(destroyed, "first.b"));
        second.addPlugin(std::make_unique<RecordingPlugin>(destroyed, "second"));

        // The application relays to a plug-in that never answers: both waits end at shut-down.
        MethodChannel(first.messenger(), "test/platform")
            .setMethodCallHandler([&heldByPlugin](const MethodCall&, std::unique_ptr<MethodResult> result) {
                // Keeping the result without answering leaves the application's call open, and
                // with it the test's own "relay" call.
                heldByPlugin = std::move(result);
            });
        MethodChannel(engine->messenger(), "test/app")
            .invokeMethod("relay", {},
                          [&](MethodResponse response) { pendingAtShutDown = std::move(response); });
        // Shut-down may only begin once the call has reached the plug-in; otherwise there would be
        // no held result to test.
        ASSERT_TRUE(test_wait::until([&] { return heldByPlugin != nullptr; }));
        EXPECT_TRUE(destroyed.empty());
    }
    // Destruction runs backwards on both levels: the registrar created last goes first, and within
    // one registrar the plug-in added last goes first.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"second", "first.b", "first.a"}));
    ASSERT_TRUE(pendingAtShutDown.has_value());
    EXPECT_EQ(pendingAtShutDown->kind(), MethodResponse::Kind::abandoned);
    // The held result outlives the engine, so a late answer must not touch anything that went away
    // with it.
    heldByPlugin->success(EncodableValue("after shut-down"));
}

TEST(Engine, TopLevelDelegatesSeeMainWindowEventsFirstAndMayConsumeThem) {
    auto engine = startEngine();
    ASSERT_NE(engine, nullptr);
    HostWindow window(*engine);
    PluginRegistrar& registrar = engine->registrarForPlugin("Delegates");
    std::vector<std::string> offered;
    QWidget* seenWindow = nullptr;
    // The filter on QEvent::User keeps other events the window may receive out of the record.
    // Returning false lets the event travel on to the next delegate.
    const int observer = registrar.registerTopLevelEventDelegate([&](QWidget& target, QEvent& event) {
        if (event.type() == QEvent::User) {
            offered.push_back("observer");
            seenWindow = &target;
        }
        return false;
    });
    // Declared before the registration because the delegate needs its own id, which is known only
    // once the call returns. Capturing by reference lets it read the final value.
    int consumer = 0;
    consumer = registrar.registerTopLevelEventDelegate([&](QWidget&, QEvent& event) {
        if (event.type() != QEvent::User) {
            return false;
        }
        offered.push_back("consumer");
        // The delegate removes itself while it is being called, so the engine has to cope with its
        // list changing during delivery and keep the running callback alive until it returns.
        registrar.unregisterTopLevelEventDelegate(consumer);
        return true;
    });
    registrar.registerTopLevelEventDelegate([&](QWidget&, QEvent& event) {
        if (event.type() == QEvent::User) {
            offered.push_back("after consumer");
        }
        return false;
    });

    QEvent first(QEvent::User);
    QCoreApplication::sendEvent(&window, &first);
    EXPECT_EQ(offered, (std::vector<std::string>{"observer", "consumer"}));
    EXPECT_EQ(seenWindow, &window);
    EXPECT_EQ(std::count(window.reached.begin(), window.reached.end(), QEvent::User), 0)
        << "a consumed event never reaches the window's own handling";

    offered.clear();
    // With the observer gone and the consumer already removed by itself, only the third delegate
    // is left. It returns false, so this time the window handles the event, exactly once.
    registrar.unregisterTopLevelEventDelegate(observer);
    QEvent second(QEvent::User);
    QCoreApplication::sendEvent(&window, &second);
    EXPECT_EQ(offered, (std::vector<std::string>{"after consumer"}));
    EXPECT_EQ(std::count(window.reached.begin(), window.reached.end(), QEvent::User), 1);
}

// A custom-frame window kept hidden until the application shows it, as the launcher starts.
class EngineHiddenAtStartup : public ::testing::Test {
protected:
    // The frame settings come before the engine and the window, and prepareWindow comes last, once
    // the window holds the view and has its starting size. A fatal failure here makes GoogleTest
    // skip the test body.
    void SetUp() override {
        WindowFrame::configure({.customFrame = true, .hiddenAtStartup = true});
        engine_ = startEngine();
        ASSERT_NE(engine_, nullptr);
        window_ = std::make_unique<HostWindow>(*engine_);
        window_->resize(1280, 720);
        WindowFrame::prepareWindow(*window_);
    }
    // The window goes first because it refers to the engine, which is released later with the
    // fixture. Resetting the static settings keeps a hidden start from leaking into other tests.
    void TearDown() override {
        window_.reset();
        WindowFrame::configure({});
    }

    std::unique_ptr<Engine> engine_;
    std::unique_ptr<HostWindow> window_;
};

TEST_F(EngineHiddenAtStartup, WindowStaysHiddenUntilTheApplicationShowsItAfterTheFirstFrame) {
    const auto& engine = engine_;
    HostWindow& window = *window_;
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(engine->windowFrame().window(), &window) << "the frame finds the window through the engine";

    // The test never shows the window itself; waiting lets the application do it.
    ASSERT_TRUE(test_wait::until([&] { return window.isVisible(); }));
    EXPECT_TRUE(engine->windowFrame().isReady());
    // SetUp gave the window 1280 by 720, so the 600 by 500 found here was applied during start-up.
    EXPECT_EQ(window.size(), QSize(600, 500));
    EXPECT_EQ(window.minimumSize(), QSize(600, 500));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window.geometry().center(), screen.center());
}

TEST(Engine, RunsTheCallersWorkOnceBeforeTheApplicationsEntryPoint) {
    // Takes the existence of a widget named TestAppRoot as the sign that the entry point has run.
    // That only works if no earlier engine has left such a widget behind.
    const auto entryHasRun = [] {
        const QWidgetList widgets = QApplication::allWidgets();
        return std::any_of(widgets.begin(), widgets.end(),
                           [](const QWidget* widget) { return widget->objectName() == "TestAppRoot"; });
    };
    int runs = 0;
    bool entryRanFirst = false;
    QString error;
    // The last argument is the caller's work. It probes for the root widget from inside, and the
    // final check outside shows that the same probe does find the widget once create has returned.
    auto engine = Engine::create(testProject(), QSize(1280, 720), &error, [&] {
        ++runs;
        entryRanFirst = entryHasRun();
    });
    ASSERT_NE(engine, nullptr) << error.toStdString();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(entryRanFirst);
    EXPECT_TRUE(entryHasRun());
}

TEST_F(EngineHiddenAtStartup, DrawsTheFirstFrameWhileTheWindowIsStillHidden) {
    const auto& engine = engine_;
    HostWindow& window = *window_;
    struct PaintWatcher : QObject {
        const QWidget* window = nullptr;
        bool paintedWhileHidden = false;
        // The flag is only ever switched on, so one paint while hidden is enough and later paints
        // cannot clear it. Returning false lets the widget handle the event as usual.
        bool eventFilter(QObject*, QEvent* event) override {
            paintedWhileHidden |= event->type() == QEvent::Paint && !window->isVisible();
            return false;
        }
    } watcher;
    watcher.window = &window;
    // Must be installed before the wait below, during which the first frame is drawn.
    engine->view()->rootWidget()->installEventFilter(&watcher);

    ASSERT_TRUE(test_wait::until([&] { return window.isVisible(); }));
    EXPECT_TRUE(watcher.paintedWhileHidden) << "the application's view was painted before the window showed";
}

// The frame drawn before the window shows keeps nothing: a picture in the view is neither
// encoded nor makes the process load image plug-ins. Plug-ins stay mapped, hence a new process.
TEST(EngineFirstFrame, DrawsPicturesOfTheViewWithoutEncodingThem) {
    test_env::inOwnProcess([] {
        WindowFrame::configure({.customFrame = true, .hiddenAtStartup = true});
        auto engine = startEngine();
        ASSERT_NE(engine, nullptr);
        HostWindow window(*engine);
        window.resize(1280, 720);
        WindowFrame::prepareWindow(window);
        // The picture is made in memory, not loaded from a file, so the test itself gives no cause
        // to load an image plug-in.
        QImage picture(64, 64, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::red);
        auto* label = new QLabel(engine->view()->rootWidget());
        label->setPixmap(QPixmap::fromImage(picture));
        struct PaintWatcher : QObject {
            bool painted = false;
            bool eventFilter(QObject*, QEvent* event) override {
                painted |= event->type() == QEvent::Paint;
                return false;
            }
        } watcher;
        label->installEventFilter(&watcher);
        // Establishes that no image plug-in is mapped yet; without this, the same check after the
        // first frame would prove nothing about the drawing.
        ASSERT_EQ(test_env::mappedFilesFrom("/imageformats/"), QStringList());

        // Waits for the frame to be ready, not for a visible window, as only the drawing matters
        // here.
        ASSERT_TRUE(test_wait::until([&] { return engine->windowFrame().isReady(); }));
        EXPECT_TRUE(watcher.painted) << "the picture was part of the first frame";
        EXPECT_EQ(test_env::mappedFilesFrom("/imageformats/"), QStringList());
        WindowFrame::configure({});
    });
}

TEST(Engine, SystemFontReloadReachesEveryWidgetOfTheView) {
    auto engine = startEngine();
    ASSERT_NE(engine, nullptr);
    struct FontWatcher : QObject {
        int changes = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            changes += event->type() == QEvent::FontChange ? 1 : 0;
            return false;
        }
    } watcher;
    engine->view()->rootWidget()->installEventFilter(&watcher);
    engine->reloadSystemFonts();
    // No wait comes before this check, so the change has to be delivered within
    // reloadSystemFonts() itself, and just once per widget.
    EXPECT_EQ(watcher.changes, 1);
}

TEST(Engine, SurvivesTheRunnerDeletingItsViewFirst) {
    auto engine = startEngine();
    ASSERT_NE(engine, nullptr);
    auto window = std::make_unique<HostWindow>(*engine);
    // Deletes the view along with its parent window. The engine must notice and report null for
    // both instead of keeping dangling pointers.
    window.reset();
    EXPECT_EQ(engine->view(), nullptr);
    EXPECT_EQ(engine->windowFrame().window(), nullptr);
    QEvent event(QEvent::User);
    EXPECT_FALSE(engine->handleTopLevelEvent(event));
    // With no window left, showing the frame has to do nothing.
    engine->windowFrame().show();
}
