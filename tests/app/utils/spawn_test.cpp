/*
 * Checks what happens to errors of tasks that nobody awaits, and how worker threads pass values to
 * an object on the main thread. The Spawn tests install a handler that records the error text and
 * context, while the default handler is checked through the last line of the log file. The
 * hand-off tests join the worker before they turn the event loop, so what was queued and what was
 * delivered can be told apart.
 */
#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "app/utils/spawn.h"
#include "tests/support/wait_until.h"

#include <QCoroTimer>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

// One event-loop turn, then the outcome of `step`.
QCoro::Task<int> afterOneTurn(std::function<int()> step) {
    // The timer lives in the coroutine frame, so it survives the suspension; a zero interval fires
    // on the next turn of the loop.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
    co_return step();
}

struct Reported {
    int count = 0;
    QString text;
    QString context;
};

class Spawn : public testing::Test {
protected:
    void SetUp() override {
        // The handler captures this fixture, so TearDown must replace it before the fixture is
        // destroyed.
        setSpawnErrorHandler([this](std::exception_ptr error, const QString& context) {
            ++reported.count;
            reported.text = errorText(error);
            reported.context = context;
        });
    }
    void TearDown() override { setSpawnErrorHandler({}); }

    Reported reported;
};

// Not derived from std::exception, so it has no what() to read and must come out as "unknown
// error".
struct NotAStandardError {};

} // namespace

TEST_F(Spawn, ErrorsOfDetachedTasksReachTheHandlerWithTheirContext) {
    const struct {
        const char* context;
        std::function<int()> step;
        const char* text;
    } cases[] = {
        {"initSharedDatabase", [] { return 1; }, nullptr},
        {"loadPem", []() -> int { throw std::runtime_error("no certificate"); }, "no certificate"},
        {"sendEvent", []() -> int { throw NotAStandardError{}; }, "unknown error"},
    };
    for (const auto& c : cases) {
        reported = {};
        bool finished = false;
        // The lambda holds finished and c by reference, so the loop body must not end normally
        // before the task has run; the wait below sees to that.
        spawn(afterOneTurn([&] {
                  finished = true;
                  return c.step();
              }),
              c.context);
        EXPECT_FALSE(finished) << "the task waits for the event loop";
        ASSERT_TRUE(test_wait::until([&] { return finished; })) << c.context;
        // finished turns true before step() throws, so it does not prove that the report has
        // arrived; the loop gets one more turn.
        QCoreApplication::processEvents();
        // A null text marks the case that succeeds and must leave the handler uncalled.
        if (c.text == nullptr) {
            EXPECT_EQ(reported.count, 0) << c.context;
        } else {
            EXPECT_EQ(reported.count, 1) << c.context;
            EXPECT_EQ(reported.text, c.text);
            EXPECT_EQ(reported.context, c.context);
        }
    }
}

TEST_F(Spawn, TaskThatFailedBeforeSpawnIsReportedAtOnce) {
    // The co_return makes this lambda a coroutine. Without it the throw would leave the call
    // itself instead of being kept in the task. QCoro tasks start eagerly, so the error is already
    // there when spawn gets the task.
    auto failed = []() -> QCoro::Task<> {
        throw std::logic_error("bad start");
        co_return;
    }();
    spawn(std::move(failed), "start-up");
    // No turn of the event loop comes before this check: the report must be made inside spawn.
    EXPECT_EQ(reported.count, 1);
    EXPECT_EQ(reported.text, "bad start");
    EXPECT_EQ(reported.context, "start-up");
}

TEST(SpawnDefaultHandler, LogsErrorTextBlankAndContextAndSurvivesAFailingHandler) {
    ASSERT_TRUE(path::initialize());
    const QString logFile = path::applicationSupportDirectory() + "/log.txt";
    const auto lastLine = [&] {
        // Flushed before reading, so that a line still buffered is in the file.
        logger::flush();
        QFile file(logFile);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        return QString::fromUtf8(lines.last());
    };
    const auto fail = [](const char* text) -> QCoro::Task<> {
        throw std::runtime_error(text);
        co_return;
    };

    // An empty function puts the default handler in place, which logs the error text, a blank and
    // the context.
    setSpawnErrorHandler({});
    spawn(fail("no configuration"), "main");
    EXPECT_TRUE(lastLine().endsWith(" [INFO] no configuration main")) << lastLine().toStdString();

    // A handler that throws must neither lose the first error nor let its own out of spawn.
    setSpawnErrorHandler(
        [](std::exception_ptr, const QString&) { throw std::runtime_error("handler broke"); });
    spawn(fail("still logged"), "deep link");
    EXPECT_TRUE(lastLine().endsWith(" [INFO] still logged deep link")) << lastLine().toStdString();
    setSpawnErrorHandler({});
}

namespace {

// A receiver on the main thread that records what workers hand it.
class Receiver : public QObject {
public:
    void take(QString value) {
        values << value;
        // Once false it stays false, so a single delivery on a wrong thread is remembered.
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    }

    QStringList values;
    bool onMainThread = true;
};

} // namespace

TEST(MainThreadHandOff, WorkerHandsCopiesToTheMainThreadInOrder) {
    Receiver receiver;
    const MainThreadHandOff<Receiver> handOff(&receiver);
    std::thread worker([handOff] {
        QString value = "first";
        handOff.post(value, &Receiver::take);
        // Changing the variable after the post shows that the posted value was copied: the
        // receiver still gets "first".
        value = "changed after posting";
        handOff.post([value](Receiver& target) { target.take(value); });
    });
    // The main thread is blocked here and runs no events, so nothing can have been delivered when
    // the next line looks.
    worker.join();
    EXPECT_TRUE(receiver.values.isEmpty()) << "delivered through the event loop, not on the worker";
    ASSERT_TRUE(test_wait::until([&] { return receiver.values.size() == 2; }));
    EXPECT_EQ(receiver.values, QStringList({"first", "changed after posting"}));
    EXPECT_TRUE(receiver.onMainThread);
}

TEST(MainThreadHandOff, NothingRunsWhenTheReceiverIsGone) {
    auto receiver = std::make_unique<Receiver>();
    const MainThreadHandOff<Receiver> handOff(receiver.get());
    // Shared with the closures, so the counter outlives any of them still in a queue.
    auto delivered = std::make_shared<std::atomic<int>>(0);
    std::thread worker([handOff, delivered] {
        handOff.post(QString("late"), [delivered](Receiver&, QString) { ++*delivered; });
        handOff.post([delivered](Receiver&) { ++*delivered; });
    });
    worker.join();
    // Destroyed after both posts were made but before the event loop has run them.
    receiver.reset();

    // A later hand-off to a live receiver shows that the queue has been processed.
    Receiver other;
    MainThreadHandOff<Receiver>(&other).post(QString("marker"), &Receiver::take);
    ASSERT_TRUE(test_wait::until([&] { return !other.values.isEmpty(); }));
    EXPECT_EQ(*delivered, 0);
}
