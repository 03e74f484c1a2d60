/*
 * Checks the plug-in's life in the process: the first call that installs a browser host and
 * returns its decision, the registration that initializes it, and the steps of termination. Most
 * tests compare the fake host's log, where the order of the entries is the result. The version
 * rule is tested as a plain function, and the profile test runs the real web engine. The installed
 * host lives in process-wide state, so the fixture drops it after each test.
 */
#include "panelweb_plugin/panelweb_plugin.h"
#include "panelweb_plugin/process_state.h"
#include "panelweb_plugin/webengine_browser_host.h"
#include "platform/engine/engine.h"
#include "tests/panelweb_plugin/fake_browser_host.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <gtest/gtest.h>

using panelweb::processState;

namespace {

class PanelWeb : public ::testing::Test {
protected:
    // A test's log is a local variable and is already gone when this runs, so destroying the fake
    // host must not write to it.
    void TearDown() override { processState().browser.reset(); }
};

std::unique_ptr<engine::Engine> startEngine() {
    return engine::Engine::create({test_env::freshDir("assets"), QStringLiteral(PANELWEB_TEST_APP_PATH), {}},
                                  QSize(200, 100));
}

// Collects the messages the web engine writes, to check it saw no misuse.
std::vector<std::string>& capturedMessages() {
    // Qt takes the message handler as a plain function pointer, which cannot carry a captured
    // list, so the messages are kept in a static.
    static std::vector<std::string> messages;
    return messages;
}

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    capturedMessages().push_back(text.toStdString());
}

} // namespace

TEST_F(PanelWeb, FirstCallOfTheProcessMakesTheApplicationObjectAndReturnsItsDecision) {
    for (const int decision : {-1, 0, 3}) {
        std::vector<std::string> log;
        auto host = std::make_unique<FakeBrowserHost>(log, decision);
        // The raw pointer is taken before ownership moves away. It is compared with the process
        // state to show that each pass has replaced the host of the pass before.
        const panelweb::BrowserHost* made = host.get();
        EXPECT_EQ(panelweb::executeProcess(std::move(host)), decision);
        EXPECT_EQ(processState().browser.get(), made);
        EXPECT_EQ(log, std::vector<std::string>{"execute"});
    }
}

TEST_F(PanelWeb, RegistrationStartsTheLibraryWithTheLocalesBesideTheProgram) {
    std::vector<std::string> log;
    panelweb::executeProcess(std::make_unique<FakeBrowserHost>(log, -1));
    auto engine = startEngine();
    ASSERT_NE(engine, nullptr);

    PanelWebRegisterWithRegistrar(&engine->registrarForPlugin("PanelWeb"));

    const QString expected = QCoreApplication::applicationDirPath() + "/data";
    // Exactly two entries: registration initializes the library once and creates no browser.
    EXPECT_EQ(log, (std::vector<std::string>{"execute", "initialize " + expected.toStdString()}));
    engine.reset();
    EXPECT_EQ(log.size(), 2u) << "destroying the plug-in leaves the library running";
}

TEST_F(PanelWeb, TerminateClosesBrowsersThenWorksTenPassesThenShutsDown) {
    std::vector<std::string> log;
    panelweb::executeProcess(std::make_unique<FakeBrowserHost>(log, -1));
    log.clear();

    // The callback runs after each pass of work. Logging from it shows how the two alternate:
    // close, ten pairs of work and pause, then shut down, 22 entries in all.
    panelweb::terminate([&log] { log.push_back("pause"); });

    std::vector<std::string> expected{"close"};
    for (int pass = 0; pass < 10; ++pass) {
        expected.insert(expected.end(), {"work", "pause"});
    }
    expected.push_back("shut down");
    EXPECT_EQ(log, expected);
}

TEST_F(PanelWeb, TerminateWithoutApplicationObjectDoesNothing) {
    int pauses = 0;
    // No host is installed here, because the fixture drops it after each of its tests. The
    // callback must then not run even once.
    panelweb::terminate([&pauses] { ++pauses; });
    EXPECT_EQ(pauses, 0);
}

// The patch number does not count, so 6.4.0 serves a build against 6.4.2. A newer minor such as
// 6.5.0 is accepted, but 7.4.2 is refused because the major differs, although it is the higher
// version.
TEST(WebEngineBrowserHost, InterfaceMatchesSameMajorAndNoOlderMinor) {
    const struct {
        const char* built;
        const char* running;
        bool matches;
    } cases[] = {
        {"6.4.2", "6.4.2", true},  {"6.4.2", "6.4.0", true},  {"6.4.2", "6.5.0", true},
        {"6.4.2", "6.3.9", false}, {"6.4.2", "7.4.2", false}, {"6.4.2", "5.15.2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(panelweb::interfaceMatches(QVersionNumber::fromString(c.built),
                                             QVersionNumber::fromString(c.running)),
                  c.matches)
            << c.built << " / " << c.running;
    }
}

TEST_F(PanelWeb, WebEngineProfileIsOffTheRecordAndOutlivedByNoPage) {
    auto host = std::make_unique<panelweb::WebEngineBrowserHost>();
    panelweb::WebEngineBrowserHost* webEngine = host.get();
    EXPECT_EQ(panelweb::executeProcess(std::move(host)), -1);
    webEngine->initialize({test_env::freshDir("locales")});
    EXPECT_EQ(webEngine->profile(), nullptr) << "the engine starts with the first web view, not before";
    QWebEngineProfile* profile = webEngine->startEngine();
    ASSERT_NE(profile, nullptr);
    EXPECT_TRUE(profile->isOffTheRecord());
    EXPECT_EQ(profile->persistentCookiesPolicy(), QWebEngineProfile::NoPersistentCookies);

    std::vector<std::string> destroyed;
    const auto track = [&destroyed](QObject* object, const std::string& name) {
        QObject::connect(object, &QObject::destroyed, [&destroyed, name] { destroyed.push_back(name); });
    };
    // The profile is also the QObject parent of both pages. QObject emits destroyed() before it
    // deletes its children, so merely deleting the profile would list "profile" first. The order
    // expected below therefore requires the pages to be deleted explicitly beforehand.
    track(new QWebEnginePage(profile, profile), "first page");
    track(new QWebEnginePage(profile, profile), "second page");
    track(profile, "profile");

    capturedMessages().clear();
    // The handler is swapped only around terminate and put back before the checks, so the list
    // holds messages from the shutdown alone.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    panelweb::terminate([] {});
    qInstallMessageHandler(previous);

    EXPECT_EQ(destroyed, (std::vector<std::string>{"first page", "second page", "profile"}));
    EXPECT_EQ(webEngine->profile(), nullptr);
    for (const std::string& message : capturedMessages()) {
        EXPECT_EQ(message.find("Release of profile requested"), std::string::npos) << message;
    }
}
