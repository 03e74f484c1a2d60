// What this compiler (GCC 12.2) makes of temporaries in coroutines. The README's rule for awaited
// tasks rests on these facts: each form it allows is shown to work here, and each form it forbids
// is shown to misbehave as observed, next to the rewrite that works. A test of a forbidden form
// that fails means the compiler changed; the rule may then be relaxed.
//
// The observed forms keep no memory of their own in the temporaries that go wrong, so a
// destruction too many is counted instead of freeing memory twice; the allowed forms do hold
// heap strings, which the sanitizer build would catch being freed twice.
#include "tests/support/await_task.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTask>
#include <QString>
#include <QTimer>
#include <coroutine>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// What a forbidden form that behaves means.
constexpr const char* kCompilerChanged =
    "this compiler no longer does what GCC 12.2 did with this form: the README's rule for awaited "
    "tasks may be relaxed, and this test brought up to date";

// Longer than any small-string buffer, so that the strings live on the heap.
constexpr const char* kLongText = "a text long enough to be kept on the heap by every string type";

struct Tally {
    int made = 0;
    int destroyed = 0;
    // Destructions of an object that was not alive: the same object destroyed a second time.
    int destroyedAgain = 0;
    std::set<const void*> alive;
};

Tally& tally() {
    static Tally counts;
    return counts;
}

// Counts its constructions and destructions.
class Counted {
public:
    explicit Counted(int value) : value_(value) { arrive(); }
    Counted(const Counted& other) : value_(other.value_) { arrive(); }
    Counted(Counted&& other) noexcept : value_(other.value_) { arrive(); }
    Counted& operator=(const Counted&) = delete;
    ~Counted() {
        ++tally().destroyed;
        if (tally().alive.erase(this) == 0) {
            ++tally().destroyedAgain;
        }
    }

    int value() const { return value_; }

private:
    void arrive() {
        ++tally().made;
        tally().alive.insert(this);
    }

    int value_;
};

// Aggregates: built in place with braces, they have no constructor of their own.
struct Bare {
    Counted counted;
};

struct Labelled {
    Counted counted;
    std::string label;
};

// Resumes the waiting coroutine from the event loop.
struct Resumed {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// An awaiter with a constructor that holds a counted value and resumes from the event loop.
class HeldValue {
public:
    explicit HeldValue(int value) : counted_(value) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const { Resumed{}.await_suspend(waiting); }
    int await_resume() const noexcept { return counted_.value(); }

private:
    Counted counted_;
};

struct Calls {
    int first = 0;
    int second = 0;
};

Calls& calls() {
    static Calls made;
    return made;
}

HeldValue firstValue() {
    ++calls().first;
    return HeldValue(1);
}

HeldValue secondValue() {
    ++calls().second;
    return HeldValue(2);
}

QCoro::Task<int> firstTask() {
    ++calls().first;
    co_await Resumed{};
    co_return 1;
}

QCoro::Task<int> secondTask() {
    ++calls().second;
    co_await Resumed{};
    co_return 2;
}

QCoro::Task<int> valueOf(Counted counted) {
    co_await Resumed{};
    co_return counted.value();
}

QCoro::Task<int> valueOfBare(Bare bare) {
    co_await Resumed{};
    co_return bare.counted.value();
}

QCoro::Task<std::size_t> lengthOf(Labelled labelled) {
    co_await Resumed{};
    co_return labelled.label.size();
}

QCoro::Task<qsizetype> lengthsOf(std::string text, QString other) {
    co_await Resumed{};
    co_return static_cast<qsizetype>(text.size()) + other.size();
}

QCoro::Task<int> failing(Counted counted) {
    co_await Resumed{};
    throw std::runtime_error("failed with " + std::to_string(counted.value()));
}

QCoro::Task<> addTo(int& sum, Counted counted) {
    co_await Resumed{};
    sum += counted.value();
}

// The shape of the chat session's chains: tasks started together, then awaited one by one.
std::vector<QCoro::Task<>> startAll(int& sum, int count) {
    std::vector<QCoro::Task<>> tasks;
    for (int i = 1; i <= count; ++i) {
        tasks.push_back(addTo(sum, Counted(i)));
    }
    return tasks;
}

QCoro::Task<> waitAll(std::vector<QCoro::Task<>> tasks) {
    for (QCoro::Task<>& task : tasks) {
        co_await task;
    }
}

class CoroutineTemporaries : public testing::Test {
protected:
    void SetUp() override {
        tally() = {};
        calls() = {};
    }

    // Every object made was destroyed once.
    static void expectBalanced() {
        EXPECT_EQ(tally().destroyedAgain, 0);
        EXPECT_EQ(tally().made, tally().destroyed);
        EXPECT_TRUE(tally().alive.empty());
    }
};

// Allowed forms.

TEST_F(CoroutineTemporaries, ATaskMadeByACallWithNamedArguments) {
    auto body = []() -> QCoro::Task<int> {
        const Counted counted(4);
        const int value = co_await valueOf(counted);
        co_return value;
    };
    EXPECT_EQ(await_task::result(body()), 4);
    expectBalanced();
}

TEST_F(CoroutineTemporaries, ATaskMadeByACallWithArgumentsBuiltInPlace) {
    auto body = []() -> QCoro::Task<qsizetype> {
        const int value = co_await valueOf(Counted(5));
        const qsizetype lengths = co_await lengthsOf(std::string(kLongText), QString(kLongText) + "!");
        co_return value + lengths;
    };
    const auto length = static_cast<qsizetype>(std::string(kLongText).size());
    EXPECT_EQ(await_task::result(body()), 5 + length + length + 1);
    expectBalanced();
}

TEST_F(CoroutineTemporaries, ATaskThatThrowsWithAnArgumentBuiltInPlace) {
    auto body = []() -> QCoro::Task<QString> {
        try {
            co_await failing(Counted(6));
        } catch (const std::runtime_error& error) {
            co_return QString::fromUtf8(error.what());
        }
        co_return QString();
    };
    EXPECT_EQ(await_task::result(body()), "failed with 6");
    expectBalanced();
}

TEST_F(CoroutineTemporaries, ASignalAwaitedThroughQCoro) {
    auto body = []() -> QCoro::Task<int> {
        QTimer timer;
        timer.setSingleShot(true);
        int fired = 0;
        QObject::connect(&timer, &QTimer::timeout, &timer, [&fired] { ++fired; });
        timer.start(0);
        co_await qCoro(&timer, &QTimer::timeout);
        co_return fired;
    };
    EXPECT_EQ(await_task::result(body()), 1);
}

TEST_F(CoroutineTemporaries, WaitAllOfTasksStartedByACall) {
    auto body = []() -> QCoro::Task<int> {
        int sum = 0;
        co_await waitAll(startAll(sum, 4));
        co_return sum;
    };
    EXPECT_EQ(await_task::result(body()), 1 + 2 + 3 + 4);
    expectBalanced();
}

TEST_F(CoroutineTemporaries, TemporariesInCoReturn) {
    auto value = [](bool first) -> QCoro::Task<int> {
        co_await Resumed{};
        co_return first ? Counted(7).value() + Bare{Counted(1)}.counted.value() : Counted(9).value();
    };
    auto labelled = []() -> QCoro::Task<Labelled> {
        co_await Resumed{};
        co_return Labelled{Counted(10), std::string(kLongText)};
    };
    auto chosen = [](bool first) -> QCoro::Task<std::string> {
        co_await Resumed{};
        co_return first ? std::string(kLongText) : Labelled{Counted(12), "short"}.label;
    };
    auto awaited = []() -> QCoro::Task<int> {
        co_return co_await valueOf(Counted(11));
    };
    EXPECT_EQ(await_task::result(value(true)), 8);
    EXPECT_EQ(await_task::result(value(false)), 9);
    EXPECT_EQ(await_task::result(labelled()).label, kLongText);
    EXPECT_EQ(await_task::result(chosen(true)), kLongText);
    EXPECT_EQ(await_task::result(chosen(false)), "short");
    EXPECT_EQ(await_task::result(awaited()), 11);
    expectBalanced();
}

// Forbidden forms, each with the rewrite that works.

TEST_F(CoroutineTemporaries, AnAggregateBuiltInPlaceInAStatementWithCoAwaitIsDestroyedTwice) {
    auto asArgument = []() -> QCoro::Task<int> {
        const int value = co_await valueOfBare(Bare{Counted(1)});
        co_return value;
    };
    EXPECT_EQ(await_task::result(asArgument()), 1);
    EXPECT_EQ(tally().destroyedAgain, 1) << kCompilerChanged;

    tally() = {};
    auto besideTheAwait = []() -> QCoro::Task<int> {
        const int value = Bare{Counted(2)}.counted.value() + co_await valueOf(Counted(3));
        co_return value;
    };
    EXPECT_EQ(await_task::result(besideTheAwait()), 5);
    EXPECT_EQ(tally().destroyedAgain, 1) << kCompilerChanged;

    tally() = {};
    auto named = []() -> QCoro::Task<std::size_t> {
        Labelled labelled{Counted(4), std::string(kLongText)};
        const std::size_t length = co_await lengthOf(std::move(labelled));
        co_return length;
    };
    EXPECT_EQ(await_task::result(named()), std::string(kLongText).size());
    expectBalanced();
}

TEST_F(CoroutineTemporaries, AConditionalOfObjectsInsideCoAwaitEvaluatesBothBranches) {
    auto awaiters = [](bool first) -> QCoro::Task<int> {
        const int value = co_await (first ? firstValue() : secondValue());
        co_return value;
    };
    EXPECT_EQ(await_task::result(awaiters(true)), 1);
    EXPECT_EQ(calls().first, 1);
    EXPECT_EQ(calls().second, 1) << kCompilerChanged;
    EXPECT_EQ(tally().destroyedAgain, 1) << kCompilerChanged;

    tally() = {};
    auto argument = [](bool first) -> QCoro::Task<int> {
        const int value = co_await valueOf(first ? Counted(1) : Counted(2));
        co_return value;
    };
    EXPECT_EQ(await_task::result(argument(false)), 2);
    // Both branches' objects are made, and one of them destroyed twice.
    EXPECT_EQ(tally().made, 3) << kCompilerChanged;
    EXPECT_EQ(tally().destroyedAgain, 1) << kCompilerChanged;

    // With tasks as the branches the task destroyed twice is one still running: the process
    // crashes, so only the rewrite runs here.
    tally() = {};
    calls() = {};
    auto chosenFirst = [](bool first) -> QCoro::Task<int> {
        QCoro::Task<int> chosen = first ? firstTask() : secondTask();
        const int value = co_await chosen;
        co_return value;
    };
    EXPECT_EQ(await_task::result(chosenFirst(false)), 2);
    EXPECT_EQ(calls().first, 0);
    EXPECT_EQ(calls().second, 1);
    expectBalanced();
}

// Without any local variable in the coroutine; a local anywhere in it hides the fault.
QCoro::Task<int> awaitedInConditionWithoutLocals() {
    if (co_await firstTask()) {
        co_return 1;
    }
    co_return 0;
}

QCoro::Task<int> awaitedLocalInTheCondition() {
    QCoro::Task<int> first = firstTask();
    if (co_await first) {
        co_return 1;
    }
    co_return 0;
}

QCoro::Task<int> awaitedBeforeTheCondition() {
    const int first = co_await firstTask();
    if (first == 1) {
        co_return 1;
    }
    co_return 0;
}

TEST_F(CoroutineTemporaries, CoAwaitInAConditionOfACoroutineWithoutLocalsCrashes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(static_cast<void>(await_task::result(awaitedInConditionWithoutLocals())), "")
        << kCompilerChanged;
    EXPECT_EQ(await_task::result(awaitedLocalInTheCondition()), 1);
    EXPECT_EQ(await_task::result(awaitedBeforeTheCondition()), 1);
}

} // namespace
