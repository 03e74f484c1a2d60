// The tutorial page as the launcher shows it: the page's web view drawn by the plug-in over the
// real web engine, and input given to the launcher's window the way the window system gives it.
#include "app/utils/logger.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/tutorial_view/tutorial_view.h"
#include "devserver/files/file_host.h"
#include "panelweb_plugin/webengine_browser_host.h"
#include "platform/engine/engine.h"
#include "tests/app/view/main_view/store_fixture.h"
#include "tests/panelweb_plugin/plugin_fixture.h"
#include "tests/support/person_click.h"

#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

using tutorial::TutorialView;

namespace {

constexpr std::chrono::milliseconds kPageLimit{60000};
// A hand's press and release lie this far apart, well after a page's list has opened.
constexpr std::chrono::milliseconds kHeldFor{150};

// The tutorial page asks whether to leave once the user has touched it; the docs page only
// reports that it is there.
constexpr char kAskingTutorial[] = R"(<!doctype html>
<html><body style="margin:0;background:#1d1e25;color:#fff;font:20px sans-serif">
<p style="margin:40px">A tutorial with unsaved notes</p>
<script>
addEventListener('beforeunload', function (event) { event.preventDefault(); event.returnValue = ''; });
window._invoke_('document_ready', {}, function () {});
</script></body></html>)";

constexpr char kDocs[] = R"(<!doctype html>
<html><body style="margin:0;background:#fff;color:#000;font:20px sans-serif">
<p style="margin:40px">Docs</p>
<script>window._invoke_('document_ready', {}, function () {});</script>
</body></html>)";

// A page whose console lines and uncaught error hold line breaks, separators and terminal controls.
constexpr char kWritingTutorial[] = R"(<!doctype html>
<html><body style="margin:0;background:#1d1e25">
<script>
console.error('first error of ' + location.host + '\n2024-01-04 09:05:03 [INFO] forged by the error');
console.warn('warning of ' + location.host + '\u2028forged by U+2028\u2029\r\x1b[2J\x85\x9b31m');
window._invoke_('document_ready', {}, function () {});
setTimeout(function () {
  throw new Error('uncaught of ' + location.host + '\r\n2024-01-04 09:05:03 [INFO] forged by the throw');
}, 0);
</script></body></html>)";

class TutorialPageShown : public store_test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        logger::logToolkitMessages();
    }
    void TearDown() override {
        // The page goes with the engine's view, before the browser library.
        engine.reset();
        panelweb::terminate([] {});
        panelweb::processState().browser.reset();
        pages.reset();
        StoreTest::TearDown();
    }

    // The page over pages served from the folder, in the launcher's window, once it is shown.
    void open(const QString& folder) {
        pages = std::make_unique<devserver::FileHost>(folder);
        ASSERT_TRUE(pages->start());
        origin = QStringLiteral("http://127.0.0.1:%1").arg(pages->port());
        panelweb::BridgePolicy policy;
        policy.developmentOrigin = origin;
        panelweb::executeProcess(std::make_unique<panelweb::WebEngineBrowserHost>(policy));
        engine = plugin_test::startEngine(QSize(1160, 760));
        ASSERT_NE(engine, nullptr);
        PanelWebRegisterWithRegistrar(&engine->registrarForPlugin("PanelWeb"));
        tutorial::TutorialContext context{
            {&plugin_test::appMessenger(), &engine->textureRegistrar(), engine->view()},
            {origin + "/desktop/tutorial", origin + "/?from=desktop"},
            nullptr,
            {}};
        QWidget* root = engine->view()->rootWidget();
        view = new TutorialView(*store, context, root);
        auto* layout = new QVBoxLayout(root);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        engine->view()->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(engine->view(), test_wait::scaledMs()));
        window = engine->view()->windowHandle();
        ASSERT_TRUE(test_wait::until([&] { return view->loaded(); }, kPageLimit))
            << "the page reported ready";
        ASSERT_TRUE(test_wait::until([&] { return !frame().isNull(); }, kPageLimit));
    }

    QImage frame() const {
        const std::optional<std::int64_t> id = view->webView()->viewId();
        return id ? engine->textureRegistrar().frame(*id) : QImage();
    }
    // A point of the page, in the launcher's window.
    QPoint onPage(QPoint pagePoint) const { return view->webView()->mapTo(view->window(), pagePoint); }
    QPoint centreOf(const QWidget* widget) const {
        return widget->mapTo(widget->window(), widget->rect().center());
    }

    // A person's click; the time between the press and the release is what is tested.
    void click(QPoint at) { personClick(window, at, kHeldFor); }

    std::unique_ptr<devserver::FileHost> pages;
    QString origin;
    std::unique_ptr<engine::Engine> engine;
    TutorialView* view = nullptr;
    QWindow* window = nullptr;
};

// The development tutorial page's level list: its control, and the rows it opens below it.
constexpr QPoint kLevelControl(390, 50);
constexpr QRect kLevelRows(300, 68, 180, 70);

// Whether the page shows its open list: the rows are light, the page around them dark.
bool listShown(const QImage& frame) {
    if (frame.isNull()) {
        return false;
    }
    qint64 light = 0;
    for (int y = kLevelRows.top(); y <= kLevelRows.bottom(); ++y) {
        for (int x = kLevelRows.left(); x <= kLevelRows.right(); ++x) {
            light += qGray(frame.pixel(x, y)) > 160 ? 1 : 0;
        }
    }
    return light > kLevelRows.width() * kLevelRows.height() / 2;
}

TEST_F(TutorialPageShown, AfterTheLevelListTheLaunchersButtonsLightUpUnderThePointer) {
    open(qEnvironmentVariable("ZORVAN_SOURCE_DIR") + "/devserver/web");
    auto* createSpace = view->findChild<ConfirmButton*>("CreateSpaceButton");
    ASSERT_NE(createSpace, nullptr);
    ASSERT_FALSE(listShown(frame()));

    // The list opens while the button is still down, and the release comes after.
    QTest::mouseMove(window, onPage(kLevelControl));
    QTest::mousePress(window, Qt::LeftButton, {}, onPage(kLevelControl));
    ASSERT_TRUE(test_wait::until([&] { return listShown(frame()); }, kPageLimit)) << "the list opened";
    // Still held a moment, as a hand holds it.
    QTest::qWait(static_cast<int>(kHeldFor.count()));
    QTest::mouseRelease(window, Qt::LeftButton, {}, onPage(kLevelControl));
    ASSERT_TRUE(listShown(frame())) << "the release keeps the list open";

    // The user picks the second level; the list closes.
    click(onPage(kLevelRows.topLeft() + QPoint(40, kLevelRows.height() * 3 / 8)));
    ASSERT_TRUE(test_wait::until([&] { return !listShown(frame()); }, kPageLimit)) << "the list closed";

    // At once, the pointer on the launcher's button lights it and shows the hand.
    QTest::mouseMove(window, centreOf(createSpace));
    EXPECT_TRUE(createSpace->hovered()) << "Create Space stays its plain yellow";
    EXPECT_EQ(window->cursor().shape(), Qt::PointingHandCursor);

    // And the launcher still takes a click of its own.
    auto* docs = view->findChild<Tab*>("DocsTab");
    ASSERT_NE(docs, nullptr);
    click(centreOf(docs));
    EXPECT_EQ(view->tab(), "docs");
}

TEST_F(TutorialPageShown, APageThatAsksBeforeItIsLeftStillGivesWayToTheDocs) {
    const QString root = test_env::freshDir("asking-pages");
    test_env::writeFile(root + "/desktop/tutorial/index.html", kAskingTutorial);
    test_env::writeFile(root + "/index.html", kDocs);
    open(root);
    // The question is asked only of a page the user has touched.
    click(onPage({200, 200}));

    auto* docs = view->findChild<Tab*>("DocsTab");
    ASSERT_NE(docs, nullptr);
    click(centreOf(docs));
    ASSERT_EQ(view->tab(), "docs");
    ASSERT_TRUE(test_wait::until([&] { return view->loaded(); }, kPageLimit)) << "the spinner stays for good";
    EXPECT_TRUE(test_wait::until([&] { return !frame().isNull() && qGray(frame().pixel(5, 5)) == 255; }))
        << "the docs page shows";

    const QString log = gateway_test::logText();
    EXPECT_EQ(log.count(QStringLiteral("A leave prompt of %1 was answered with leave").arg(origin)), 1)
        << log.toStdString();
    EXPECT_FALSE(log.contains("A confirm dialog")) << "the question was the page's leave prompt";
}

TEST_F(TutorialPageShown, ConsoleLinesAndUncaughtErrorsOfThePageStayOneLogLineEach) {
    const QString root = test_env::freshDir("writing-pages");
    test_env::writeFile(root + "/desktop/tutorial/index.html", kWritingTutorial);
    test_env::writeFile(root + "/index.html", kDocs);
    open(root);

    // The lines of this page, whose address changes from run to run.
    const QString host = QUrl(origin).authority();
    const QString thrown = "uncaught of " + host + R"(\r\n2024-01-04 09:05:03 [INFO] forged by the throw)";
    ASSERT_TRUE(test_wait::until([&] { return gateway_test::logText().contains(thrown); }, kPageLimit))
        << gateway_test::logText().toStdString();
    const QString log = gateway_test::logText();
    EXPECT_TRUE(
        log.contains("first error of " + host + R"(\n2024-01-04 09:05:03 [INFO] forged by the error)"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("warning of " + host + R"(\u2028forged by U+2028\u2029\r\x1b[2J\x85\x9b31m)"))
        << log.toStdString();
    for (const QString& line : log.split('\n', Qt::SkipEmptyParts)) {
        EXPECT_FALSE(line.startsWith("2024-01-04 09:05:03 [INFO] forged")) << line.toStdString();
    }
    for (const QChar c :
         {QChar(u'\r'), QChar(0x1b), QChar(0x85), QChar(0x9b), QChar(0x2028), QChar(0x2029)}) {
        EXPECT_FALSE(log.contains(c)) << "U+" << QString::number(c.unicode(), 16).toStdString();
    }
}

} // namespace
