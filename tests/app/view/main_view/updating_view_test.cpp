// The update screen driven through a fake download session.
#include "app/utils/analytics/ga_event.h"
#include "app/utils/path.h"
#include "app/view/main_view/updating_view.h"
#include "app/view/main_view/widgets/alerts.h"
#include "app/view/main_view/widgets/navigator.h"
#include "devserver/analytics/analytics_collector.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/support/wait_until.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace widget_probe;

namespace {

// Records what the screen asks of the run; the test reports progress and outcomes.
struct FakeRun {
    int starts = 0;
    QList<bool> resumes; // fromAlert of each resume
    UpdateRunEvents events;
};

class FakeSession : public UpdateDownloadSession {
public:
    explicit FakeSession(std::shared_ptr<FakeRun> run) : run_(std::move(run)) {}
    void startTask() override { ++run_->starts; }
    void resume(bool fromAlert) override { run_->resumes << fromAlert; }

private:
    std::shared_ptr<FakeRun> run_;
};

class UpdatingViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(path::initialize());
        DeploymentSettings settings;
        settings.analyticsCollector = collector.baseUrl();
        GAEvent::initialize(std::nullopt, settings, QStringLiteral("en_US"));
    }

    UpdatingViewServices services() {
        UpdatingViewServices result;
        result.content.launcher = {QStringLiteral("Faster matchmaking."), true};
        result.makeSession = [run = run](UpdateRunEvents events) {
            run->events = std::move(events);
            return std::make_unique<FakeSession>(run);
        };
        result.testConnectivity = [this](QObject*, std::function<void(bool)> callback) {
            callback(reachable);
        };
        result.firstRetryDelay = std::chrono::milliseconds(5);
        result.maxRetryDelay = std::chrono::milliseconds(20);
        return result;
    }

    std::unique_ptr<Navigator> screen(UpdatingViewServices with, QSize size = {1160, 760}) {
        auto navigator = std::make_unique<Navigator>(new UpdatingView(std::move(with)));
        navigator->resize(size);
        navigator->show();
        QCoreApplication::processEvents();
        return navigator;
    }
    static UpdatingView* viewOf(Navigator& navigator) {
        return qobject_cast<UpdatingView*>(navigator.content());
    }
    static DownloadFailedAlert* dialogOf(Navigator& navigator) {
        for (auto* alert : navigator.findChildren<DownloadFailedAlert*>()) {
            if (alert->isVisibleTo(&navigator)) {
                return alert;
            }
        }
        return nullptr;
    }
    int retryAlerts() {
        int count = 0;
        for (const auto& hit : collector.hits()) {
            count += hit.parameter("en") == std::optional<QString>("desktop_upgrade_retry_alert") ? 1 : 0;
        }
        return count;
    }

    AnalyticsCollector collector;
    std::shared_ptr<FakeRun> run = std::make_shared<FakeRun>();
    bool reachable = true;
};

TEST(UpdatedContent, ShowsTheChangedTreesLogsInTheirOrder) {
    const struct {
        const char* name;
        UpdateContent content;
        QStringList shown;
    } cases[] = {
        {"only the game player", {{}, {}, {"Player log", true}}, {"Player log"}},
        {"all empty", {{"", true}, {"", true}, {"", true}}, {}},
        {"in order",
         {{"Desktop", true}, {"Studio", true}, {"Player", true}},
         {"Desktop", "Studio", "Player"}},
        {"a tree without files is left out", {{"Desktop", false}, {"Studio", true}, {}}, {"Studio"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpdatingView::buildUpdatedContent(c.content), c.shown) << c.name;
    }
}

TEST_F(UpdatingViewTest, StartsTheRunAndLaysOutTheListAndTheBar) {
    auto navigator = screen(services());
    UpdatingView* view = viewOf(*navigator);
    EXPECT_EQ(run->starts, 1);
    EXPECT_DOUBLE_EQ(view->calculateUpdatedContentHeight(), 490);
    EXPECT_EQ(view->changeLogList()->height(), 490);
    const QList<QLabel*> items = view->findChildren<QLabel*>("ChangeLogItem");
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), "1. Faster matchmaking.");
    EXPECT_EQ(items[0]->mapTo(view, QPoint(0, 0)).x(), 60 + 1);
    EXPECT_EQ(view->findChild<QLabel*>("UpdatedContentTitle")->text(), "Updated Content");
    UpdateProgressBar* bar = view->progressBar();
    EXPECT_EQ(bar->mapTo(view, QPoint(0, bar->height())).y(), 760 - 1);

    run->events.progress(0.5);
    EXPECT_TRUE(test_wait::until([&] { return bar->shown() == 0.5; }));
    const QImage image = picture(*bar);
    const int half = bar->width() / 2;
    EXPECT_TRUE(near(image.pixel(half - 2, 9), 0xFFFFC200, 0));
    const QImage onScreen = picture(*view);
    const QPoint rest = bar->mapTo(view, QPoint(half + 20, 9));
    EXPECT_TRUE(near(onScreen.pixel(rest), over(0xFF191B1D, 0x19FFFFFF), 2));
}

TEST_F(UpdatingViewTest, TheListScrollsByTheWheelStep) {
    UpdatingViewServices with = services();
    with.content.desktop = {QString("Long log. ").repeated(2000), true};
    auto navigator = screen(std::move(with));
    QScrollArea* list = viewOf(*navigator)->changeLogList();
    ASSERT_GT(list->verticalScrollBar()->maximum(), 240);
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list->viewport(), &wheel);
    EXPECT_EQ(list->verticalScrollBar()->value(), 240);
    QWheelEvent sideways(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(120, 0), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list->viewport(), &sideways);
    EXPECT_EQ(list->verticalScrollBar()->value(), 240);
}

TEST_F(UpdatingViewTest, AFailureWhileTheHostAnswersResumesAfterAGrowingPauseWithoutTheDialog) {
    auto navigator = screen(services());
    UpdatingView* view = viewOf(*navigator);
    const std::chrono::milliseconds expected[] = {std::chrono::milliseconds(5), std::chrono::milliseconds(10),
                                                  std::chrono::milliseconds(20),
                                                  std::chrono::milliseconds(20)};
    for (int i = 0; i < 4; ++i) {
        run->events.failed();
        EXPECT_EQ(view->nextRetryDelay(), expected[i]) << i;
        EXPECT_TRUE(test_wait::until([&] { return run->resumes.size() == i + 1; }));
        EXPECT_EQ(dialogOf(*navigator), nullptr);
    }
    EXPECT_EQ(run->resumes, QList<bool>({false, false, false, false}));
    // The fifth failure in a row goes to the user even though the host answers.
    run->events.failed();
    QCoreApplication::processEvents();
    ASSERT_NE(dialogOf(*navigator), nullptr);
    // A moment for a retry that must not come.
    QTest::qWait(50);
    EXPECT_EQ(run->resumes.size(), 4);
    click(*dialogOf(*navigator)->findChild<QWidget*>("ConfirmButton"));
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogOf(*navigator), nullptr);
    EXPECT_EQ(run->resumes.last(), true);
    EXPECT_EQ(view->automaticFailuresInARow(), 0);
}

// A run that fails now and then but gets further each time keeps resuming by itself; five
// failures without getting further go to the user.
TEST_F(UpdatingViewTest, FailuresBetweenProgressNeverReachTheDialog) {
    auto navigator = screen(services());
    UpdatingView* view = viewOf(*navigator);
    for (int i = 0; i < 8; ++i) {
        run->events.progress(0.1 * (i + 1));
        run->events.failed();
        ASSERT_TRUE(test_wait::until([&] { return run->resumes.size() == i + 1; })) << i;
        EXPECT_EQ(dialogOf(*navigator), nullptr) << i;
        EXPECT_EQ(view->automaticFailuresInARow(), 1) << i;
    }
    // Fetching again what a bad check threw away climbs back, but not further: the fifth
    // failure in a row shows the dialog.
    for (const double fraction : {0.5, 0.8, 0.5, 0.8}) {
        EXPECT_EQ(dialogOf(*navigator), nullptr) << fraction;
        run->events.progress(fraction);
        run->events.failed();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(view->automaticFailuresInARow(), 5);
    ASSERT_NE(dialogOf(*navigator), nullptr);
}

TEST_F(UpdatingViewTest, AFailureWhileTheHostIsUnreachableShowsTheDialogEachTime) {
    reachable = false;
    auto navigator = screen(services());
    for (int showing = 1; showing <= 2; ++showing) {
        run->events.failed();
        QCoreApplication::processEvents();
        DownloadFailedAlert* dialog = dialogOf(*navigator);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(run->resumes.size() == showing - 1);
        // Clicking beside it does nothing.
        click(*dialog->parentWidget(), QPoint(3, 3));
        EXPECT_NE(dialogOf(*navigator), nullptr);
        click(*dialog->findChild<QWidget*>("ConfirmButton"));
        QCoreApplication::processEvents();
        EXPECT_EQ(dialogOf(*navigator), nullptr);
        EXPECT_EQ(run->resumes.size(), showing);
        EXPECT_TRUE(run->resumes.last());
    }
    EXPECT_TRUE(test_wait::until([&] { return retryAlerts() == 2; }));
}

TEST_F(UpdatingViewTest, ARunWithoutAnUpdaterLeavesTheScreenWithoutTheDialog) {
    int started = 0;
    UpdatingViewServices with = services();
    with.startWithoutUpdate = [&started] {
        ++started;
    };
    auto navigator = screen(std::move(with));
    run->events.goOn();
    QCoreApplication::processEvents();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(dialogOf(*navigator), nullptr);
    EXPECT_TRUE(run->resumes.isEmpty());
}

TEST_F(UpdatingViewTest, TheLogoTurnsOnceEveryFiveSeconds) {
    const struct {
        qint64 ms;
        double radians;
    } cases[] = {{0, 0}, {1250, M_PI / 2}, {2500, M_PI}, {5000, 0}, {6250, M_PI / 2}};
    for (const auto& c : cases) {
        EXPECT_NEAR(UpdatingLogo::angleAt(c.ms), c.radians, 1e-9) << c.ms;
    }
}

} // namespace
