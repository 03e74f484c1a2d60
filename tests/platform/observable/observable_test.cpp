/*
 * Runs a table of scripted scenarios against a small store and compares the complete log of each
 * with the expected one. A script gets a fresh Scenario, registers observers that append to its
 * log, then writes cells directly, in actions or in asynchronous actions, adding notes of its own
 * in between. The order of the entries is therefore the real assertion: it shows when observers
 * run relative to the code that caused them. Asynchronous bodies are mostly stepped by hand
 * through a Gate, so that the script decides when the next stretch runs. Use from another thread
 * is checked apart from the table, because it ends the process.
 */
#include "platform/common/error_text.h"
#include "platform/observable/observable.h"
#include "tests/support/await_task.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cctype>
#include <coroutine>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using observable::ActionTask;

// Something an asynchronous action can wait for; open() resumes the waiting body at once.
class Gate {
public:
    // Never ready, so that each co_await on a gate really suspends and the body goes on only
    // inside open().
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) noexcept { waiting_ = waiting; }
    void await_resume() const noexcept {}

    // The handle is taken out before resuming, because the body may run to its end or wait here
    // again and store a new handle meanwhile. A body must be waiting: resuming an empty handle is
    // undefined. The call returns when the body next suspends or finishes.
    void open() { std::exchange(waiting_, {}).resume(); }

private:
    // Room for one waiting body; a second co_await before open() would overwrite the first handle.
    std::coroutine_handle<> waiting_;
};

// A store shaped like the application's: fields, collections and named actions.
struct TestStore {
    // Only the store's name: the action's own name comes with run(). The death test expects a
    // message of the form "_TestStore." plus letters for this member too.
    observable::ActionController actions{"_TestStore"};
    observable::AsyncAction load{"_TestStore.load"};
    // Without an initial value a reads as 0 and b as empty text; the first log entries, such as
    // "ab:0,", rely on that.
    observable::Cell<int> a{"_TestStore.a"};
    observable::Cell<QString> b{"_TestStore.b"};
    observable::ObservableMap<QString, int> map{"_TestStore.map"};
    observable::ObservableList<int> list{"_TestStore.list"};
    observable::ObservableSet<QString> set{"_TestStore.set"};

    void setBoth(int first, const QString& second) {
        // Capturing by reference works because run() calls the lambda before it returns.
        actions.run(u"setBoth", [&] {
            a.set(first);
            b.set(second);
        });
    }

    // Two stretches around one wait.
    QCoro::Task<int> loadTwice(Gate& gate) {
        // The body reads its captures again after the gate opens, so the store, the gate and the
        // lambda object itself must all outlive the wait.
        return load.run([this, &gate]() -> ActionTask<int> {
            a.set(1);
            b.set("x");
            co_await gate;
            a.set(2);
            b.set("y");
            // Read after the second stretch's write, so the result is 2 * 10 = 20, not 10.
            co_return a.get() * 10;
        });
    }

    QCoro::Task<> loadThenFail(Gate& gate) {
        return load.run([this, &gate]() -> ActionTask<> {
            a.set(1);
            co_await gate;
            // Written in the same stretch that throws: observers must still see the 2 before the
            // task reports its failure.
            a.set(2);
            throw std::runtime_error("lost connection");
        });
    }

    // Waits for an already finished task: the wait still ends the stretch.
    QCoro::Task<> loadAcrossReadyWait() {
        return load.run([this]() -> ActionTask<> {
            a.set(1);
            // A QCoro task starts running when it is called, so this one has reached its end
            // before co_await looks at it and the body does not suspend.
            co_await []() -> QCoro::Task<> {
                co_return;
            }();
            a.set(2);
        });
    }
};

// Keeps the map's own iteration order, so a log entry such as "z=9,w=8" also proves insertion
// order; sorted keys would give w first.
QString show(const observable::OrderedMap<QString, int>& map) {
    QStringList parts;
    for (const auto& [key, value] : map) {
        parts << key + '=' + QString::number(value);
    }
    return parts.join(',');
}

QString show(const QList<int>& list) {
    QStringList parts;
    for (int value : list) {
        parts << QString::number(value);
    }
    return parts.join(',');
}

// One scenario: a store, an owner for observers, and a log of what observers saw.
struct Scenario {
    // Declared before the owner and so destroyed after it: observers that belong to the owner go
    // while the cells they follow still exist.
    TestStore store;
    QObject owner;
    QStringList log;

    Scenario() {
        // The handler captures this, so the destructor has to take it out again before the log is
        // gone. It turns a failure into an ordinary log entry, which lets scripts check its place
        // among the observer runs.
        observable::setErrorHandler([this](std::exception_ptr error, const QString& where) {
            log << "failed " + where + ": " + errorText(error);
        });
    }
    ~Scenario() { observable::setErrorHandler({}); }

    void note(const QString& text) { log << text; }

    // An observer that logs "name:" and what `view` returns at each run.
    QPointer<observable::Observer> watch(const QString& name, std::function<QString()> view,
                                         QObject* otherOwner = nullptr) {
        // The closure keeps its own copies of name and view, since it runs long after watch() has
        // returned. The entry is appended only once view() has returned, so a view that throws
        // leaves no entry under its name, just the "failed" one from the error handler.
        return observable::observe(
            otherOwner != nullptr ? otherOwner : &owner, [this, name, view] { log << name + ':' + view(); },
            name);
    }

    // Reads both cells, so an observer that calls it follows both.
    QString ab() const { return QString::number(store.a.get()) + ',' + store.b.get(); }
};

// The name serves as the test's name and as its printed value; expected is the whole log, so an
// extra observer run fails the case just as a missing one does.
struct Case {
    const char* name;
    std::function<void(Scenario&)> script;
    QStringList expected;
};

const Case kCases[] = {
    {"an observer runs at once and after a write of an equal value",
     [](Scenario& s) {
         s.watch("a", [&] { return QString::number(s.store.a.get()); });
         s.store.a.set(0);
     },
     {"a:0", "a:0"}},

    {"a write outside any action is an action of its own",
     [](Scenario& s) {
         s.watch("a", [&] { return QString::number(s.store.a.get()); });
         s.store.a.set(1);
         s.note("between");
         s.store.a.set(2);
     },
     {"a:0", "a:1", "between", "a:2"}},

    {"an action batches its writes and its observers run once after it",
     [](Scenario& s) {
         s.watch("ab", [&] { return s.ab(); });
         s.store.actions.run(u"three", [&] {
             s.store.a.set(1);
             s.store.b.set("y");
             s.note("inside");
             // Replaces the 1 written earlier in the same action. Observers never see that 1: the
             // log goes from "ab:0," straight to "ab:2,y".
             s.store.a.set(2);
         });
     },
     {"ab:0,", "inside", "ab:2,y"}},

    {"nested actions notify when the outermost one ends",
     [](Scenario& s) {
         s.watch("ab", [&] { return s.ab(); });
         s.store.actions.run(u"outer", [&] {
             // An action inside an action: its end notifies nobody, so there is no "ab:1,inner"
             // before the note below.
             s.store.setBoth(1, "inner");
             s.note("inner ended");
             s.store.a.set(3);
         });
     },
     {"ab:0,", "inner ended", "ab:3,inner"}},

    {"an exception ends the action, keeps its writes and reaches the caller after the observers",
     [](Scenario& s) {
         s.watch("ab", [&] { return s.ab(); });
         try {
             s.store.actions.run(u"failing", [&] {
                 s.store.a.set(5);
                 // Passes through run() on its way to the catch below. The action ends and the
                 // observer logs "ab:5," first, which is why that entry precedes "caught broken".
                 throw std::runtime_error("broken");
                 s.store.b.set("never");
             });
         } catch (const std::runtime_error& error) {
             s.note(QString("caught ") + error.what());
         }
         s.note("a is " + QString::number(s.store.a.get()));
     },
     {"ab:0,", "ab:5,", "caught broken", "a is 5"}},

    {"an action's result reaches its caller",
     [](Scenario& s) {
         const int result = s.store.actions.run(u"compute", [&] { return 6 * 7; });
         s.note(QString::number(result));
     },
     {"42"}},

    {"an observer follows only what its latest run read",
     [](Scenario& s) {
         // While a is 0 the condition never reads b, so the observer follows a alone and the first
         // write to b runs nothing. With a at 1 the run reads b too, and writes to b count until a
         // is 0 again.
         s.watch("d", [&] { return s.store.a.get() > 0 ? s.store.b.get() : QString("-"); });
         s.store.b.set("ignored");
         s.store.a.set(1);
         s.store.b.set("seen");
         s.store.a.set(0);
         s.store.b.set("ignored again");
     },
     {"d:-", "d:ignored", "d:seen", "d:-"}},

    {"reads inside untracked() and inside actions do not subscribe",
     [](Scenario& s) {
         // Only the read of a in the return statement subscribes. The writes to b and the list
         // thus run nothing, but the run caused by a picks up their new values: "u:1 x 1".
         s.watch("u", [&] {
             const QString b = observable::untracked([&] { return s.store.b.get(); });
             const QString size =
                 s.store.actions.run(u"peek", [&] { return QString::number(s.store.list.size()); });
             return QString::number(s.store.a.get()) + ' ' + b + ' ' + size;
         });
         s.store.b.set("x");
         s.store.list.append(1);
         s.store.a.set(1);
     },
     {"u:0  0", "u:1 x 1"}},

    {"the two-part observer tracks its first part and hands the value to the second",
     [](Scenario& s) {
         // The second function reads b without following it, so writing b alone logs nothing; its
         // new text shows up with the next change of a.
         observable::observe(
             &s.owner, [&] { return s.store.a.get(); },
             [&](int a) { s.note("effect " + QString::number(a) + ' ' + s.store.b.get()); });
         s.store.b.set("untracked");
         s.store.a.set(4);
     },
     {"effect 0 ", "effect 4 untracked"}},

    {"map: insertion order, replacing in place, and every change notifies",
     [](Scenario& s) {
         s.watch("map", [&] { return show(s.store.map.get()); });
         s.store.map.insert("x", 1);
         s.store.map.insert("y", 2);
         // The key exists, so only its value changes and x stays ahead of y.
         s.store.map.insert("x", 3);
         s.store.map.remove("x");
         // Nothing is removed, yet the write still notifies: this accounts for the second
         // "map:y=2".
         s.store.map.remove("absent");
         s.store.map.set({{"z", 9}, {"w", 8}});
         s.store.map.clear();
     },
     {"map:", "map:x=1", "map:x=1,y=2", "map:x=3,y=2", "map:y=2", "map:y=2", "map:z=9,w=8", "map:"}},

    {"list: every change notifies",
     [](Scenario& s) {
         s.watch("list", [&] { return show(s.store.list.get()); });
         s.store.list.append(1);
         s.store.list.prepend(0);
         // Index 2 equals the size here, which is allowed and appends. The next insert at 2 pushes
         // that 3 back and gives 0,1,2,3.
         s.store.list.insert(2, 3);
         s.store.list.insert(2, 2);
         s.store.list.replace(0, 10);
         s.store.list.removeAt(1);
         s.store.list.clear();
     },
     {"list:", "list:1", "list:0,1", "list:0,1,3", "list:0,1,2,3", "list:10,1,2,3", "list:10,2,3", "list:"}},

    {"list: a bad index throws before anything is written",
     [](Scenario& s) {
         s.store.list.set({1, 2});
         s.watch("list", [&] { return show(s.store.list.get()); });
         // With two entries, insert() accepts indexes 0 to 2 and the others 0 to 1, so 3, 2 and 2
         // are the first ones past the end and -1 the first before the start. The log has no
         // second "list:" entry, which shows that a refused call does not notify.
         const std::function<void()> badWrites[] = {[&] { s.store.list.insert(3, 0); },
                                                    [&] { s.store.list.replace(2, 0); },
                                                    [&] { s.store.list.removeAt(-1); },
                                                    [&] {
                                                        s.store.list.at(2);
                                                    }};
         for (const auto& write : badWrites) {
             try {
                 write();
             } catch (const std::out_of_range&) {
                 s.note("out of range");
             }
         }
     },
     {"list:1,2", "out of range", "out of range", "out of range", "out of range"}},

    {"set: insertion order and every change notifies, also a repeated insert",
     [](Scenario& s) {
         s.watch("set", [&] { return s.store.set.get().values().join(','); });
         s.store.set.insert("b");
         s.store.set.insert("a");
         // Already present: b keeps its place before a, but the observer runs again and logs
         // "set:b,a" twice.
         s.store.set.insert("b");
         s.note(s.store.set.contains("a") ? "has a" : "no a");
         s.store.set.remove("b");
         s.store.set.clear();
     },
     {"set:", "set:b", "set:b,a", "set:b,a", "has a", "set:a", "set:"}},

    {"collections and fields written in one action notify once",
     [](Scenario& s) {
         // One observer follows four of the store's members; after the action below changes them
         // together it must add a single entry.
         s.watch("all", [&] {
             return s.ab() + ' ' + show(s.store.map.get()) + ' ' + show(s.store.list.get()) + ' ' +
                    QString::number(s.store.set.size());
         });
         s.store.actions.run(u"fill", [&] {
             s.store.map.insert("k", 1);
             s.store.list.append(7);
             s.store.set.insert("s");
             s.store.a.set(1);
         });
     },
     {"all:0,   0", "all:1, k=1 7 1"}},

    {"an observer stops when its owner is destroyed",
     [](Scenario& s) {
         auto* widget = new QWidget;
         s.watch(
             "w", [&] { return QString::number(s.store.a.get()); }, widget);
         // Takes the observer with it, so the write below finds nobody to run.
         delete widget;
         s.store.a.set(1);
     },
     {"w:0"}},

    {"an observer whose owner an earlier observer destroyed does not run",
     [](Scenario& s) {
         // A QPointer, because the first observer deletes the object and the pointer must then
         // read as null.
         QPointer<QObject> second = new QObject(&s.owner);
         s.watch("first", [&] {
             if (s.store.a.get() == 1) {
                 // Both observers are due because of the same write. The second one disappears
                 // with its owner before its turn comes, so "second:1" must not appear.
                 delete second;
             }
             return QString::number(s.store.a.get());
         });
         s.watch(
             "second", [&] { return QString::number(s.store.a.get()); }, second);
         s.store.a.set(1);
         s.store.a.set(2);
     },
     {"first:0", "second:0", "first:1", "first:2"}},

    {"an observer may destroy its own owner while it runs",
     [](Scenario& s) {
         QPointer<QObject> owner = new QObject(&s.owner);
         const auto observer = observable::observe(owner, [&] {
             s.note("run " + QString::number(s.store.a.get()));
             if (s.store.a.get() == 1) {
                 // Destroys the running observer's owner from within its own run. The run still
                 // counts as finished, and the later write of 2 logs nothing because the observer
                 // is gone.
                 delete owner;
             }
         });
         s.store.a.set(1);
         s.store.a.set(2);
         s.note(observer.isNull() ? "observer gone" : "observer alive");
     },
     {"run 0", "run 1", "observer gone"}},

    {"a failing observer is reported, the others still run, and it keeps watching",
     [](Scenario& s) {
         s.watch("first", [&] {
             if (s.store.a.get() == 1) {
                 // Thrown after a was read, so the failed run still follows a and the write of 2
                 // brings "first:2".
                 throw std::runtime_error("cannot show 1");
             }
             return QString::number(s.store.a.get());
         });
         s.watch("second", [&] { return QString::number(s.store.a.get()); });
         s.store.a.set(1);
         s.store.a.set(2);
     },
     {"first:0", "second:0", "failed first: cannot show 1", "second:1", "first:2", "second:2"}},

    {"writes made by observers run the observers of those cells in the same round",
     [](Scenario& s) {
         s.watch("b", [&] { return s.store.b.get(); });
         // Runs once on creation, which gives "b:from a=0" before a is written at all. Later each
         // write to a leads to a write to b, whose observer follows without another action.
         observable::observe(&s.owner, [&] { s.store.b.set("from a=" + QString::number(s.store.a.get())); });
         s.store.a.set(1);
     },
     {"b:", "b:from a=0", "b:from a=1"}},

    {"observers that never settle are stopped and reported",
     [](Scenario& s) {
         observable::observe(
             &s.owner, [&] { s.store.a.set(s.store.a.get() + 1); }, "counter");
         // Counting restarts from this 0 and each run adds one, so the final 100 means that a
         // hundred runs are let through before the observer is stopped and reported.
         s.store.a.set(0);
         s.note("a is " + QString::number(s.store.a.get()));
     },
     {"failed counter: observers kept writing the cells they read; stopped", "a is 100"}},

    {"an observer made inside an action runs at once and again when the action ends",
     [](Scenario& s) {
         s.store.actions.run(u"build", [&] {
             s.store.a.set(1);
             s.watch("a", [&] { return QString::number(s.store.a.get()); });
             // The new observer already follows a, so it becomes due here, but it waits for the
             // action's end like any other.
             s.store.a.set(2);
             s.note("action ends");
         });
     },
     {"a:1", "action ends", "a:2"}},

    {"a destroyed cell leaves its observers working",
     [](Scenario& s) {
         auto temporary = std::make_unique<observable::Cell<int>>("_Temporary.value", 5);
         s.watch("t", [&] {
             // The pointer is no cell, so resetting it does not run the observer. The write to a
             // does, and then the sum is 1 + -1 = 0 instead of the earlier 0 + 5.
             const int extra = temporary ? temporary->get() : -1;
             return QString::number(s.store.a.get() + extra);
         });
         temporary.reset();
         s.store.a.set(1);
     },
     {"t:5", "t:0"}},

    {"each stretch of an asynchronous action is one action",
     [](Scenario& s) {
         Gate gate;
         s.watch("ab", [&] { return s.ab(); });
         // The first stretch runs inside this call, up to the gate, so "ab:1,x" comes before
         // "started".
         QCoro::Task<int> task = s.store.loadTwice(gate);
         s.note("started");
         gate.open();
         // open() has run the rest of the body before returning, so the result must be there;
         // asking first turns a stuck task into a log entry instead of a wait without end.
         s.note(task.isReady() ? "result " + QString::number(await_task::result(std::move(task)))
                               : "not ready");
     },
     {"ab:0,", "ab:1,x", "started", "ab:2,y", "result 20"}},

    {"an exception ends the asynchronous action, keeps its writes and fails its task",
     [](Scenario& s) {
         Gate gate;
         s.watch("a", [&] { return QString::number(s.store.a.get()); });
         QCoro::Task<> task = s.store.loadThenFail(gate);
         // The body throws while it is resumed here, but the exception is kept in the task and
         // does not come out of open().
         gate.open();
         // then() reports at once since the task has finished (a blocking wait would not
         // return on a failed task).
         task.then([&] { s.note("task succeeded"); },
                   [&](const std::exception& error) { s.note(QString("task failed: ") + error.what()); });
     },
     {"a:0", "a:1", "a:2", "task failed: lost connection"}},

    {"the first stretch started inside an action belongs to that action",
     [](Scenario& s) {
         Gate gate;
         s.watch("ab", [&] { return s.ab(); });
         // The first stretch is nested in "outer", so reaching the gate notifies nobody. Observers
         // see its a = 1 together with the later b = "outer", and the x in b never shows.
         QCoro::Task<int> task = s.store.actions.run(u"outer", [&] {
             auto started = s.store.loadTwice(gate);
             s.note("first stretch done");
             s.store.b.set("outer");
             return started;
         });
         // "outer" is long over, so the second stretch is an action by itself and logs "ab:2,y".
         gate.open();
     },
     {"ab:0,", "first stretch done", "ab:1,outer", "ab:2,y"}},

    {"an asynchronous action awaiting another one notifies per stretch of each",
     [](Scenario& s) {
         Gate gate;
         s.watch("ab", [&] { return s.ab(); });
         QCoro::Task<> task = s.store.load.run([&]() -> ActionTask<> {
             s.store.a.set(5);
             // loadTwice() runs its first stretch during the call, still inside this body's
             // stretch, which ends only at the co_await. The 5 is therefore overwritten unseen:
             // "ab:1,x" is logged and no "ab:5,". After the gate opens, the inner task logs
             // "ab:2,y" before this body resumes with 20.
             const int inner = co_await s.store.loadTwice(gate);
             s.store.b.set("outer " + QString::number(inner));
         });
         s.note("waiting for the gate");
         gate.open();
         s.note(task.isReady() ? "done" : "not done");
     },
     {"ab:0,", "ab:1,x", "waiting for the gate", "ab:2,y", "ab:2,outer 20", "done"}},

    {"every wait ends a stretch, also one that needs no suspension",
     [](Scenario& s) {
         s.watch("a", [&] { return QString::number(s.store.a.get()); });
         await_task::finish(s.store.loadAcrossReadyWait());
     },
     {"a:0", "a:1", "a:2"}},

    {"an asynchronous action resumed by the event loop notifies per stretch",
     [](Scenario& s) {
         s.watch("a", [&] { return QString::number(s.store.a.get()); });
         QTimer timer;
         timer.setSingleShot(true);
         QCoro::Task<> task = s.store.load.run([&]() -> ActionTask<> {
             s.store.a.set(1);
             // The timeout can only come from a running event loop, so starting the timer before
             // waiting for its signal cannot miss it.
             timer.start(0);
             co_await qCoro(&timer, &QTimer::timeout);
             s.store.a.set(2);
             s.store.a.set(3);
         });
         s.note("waiting");
         await_task::finish(std::move(task));
     },
     {"a:0", "a:1", "waiting", "a:3"}},
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the object's raw
// bytes.
void PrintTo(const Case& scenario, std::ostream* out) { *out << scenario.name; }

class ObservableScenario : public testing::TestWithParam<Case> {};

TEST_P(ObservableScenario, LogMatches) {
    Scenario scenario;
    // Observers outlive the script and many hold references to its local variables, so no cell may
    // be written once it has returned; the log is merely read.
    GetParam().script(scenario);
    EXPECT_EQ(scenario.log.join(" | ").toStdString(), GetParam().expected.join(" | ").toStdString());
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them distinct.
// Everything else becomes an underscore: "list: every change notifies" turns into
// "list__every_change_notifies". Two cases that differ only in punctuation would collide.
std::string caseName(const testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c) {
        // The cast matters because isalnum() is undefined for negative char values.
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ObservableScenario, testing::ValuesIn(kCases), caseName);

using ObservableDeathTest = testing::Test;

TEST_F(ObservableDeathTest, UseOutsideTheMainThreadEndsTheProcess) {
    // Starts the test program anew for the child instead of going on from a fork, which suits a
    // statement that creates threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A write, a read and an action, as each of them has to check the thread by itself.
    const std::function<void(TestStore&)> uses[] = {
        [](TestStore& store) { store.a.set(1); },
        [](TestStore& store) { static_cast<void>(store.b.get()); },
        [](TestStore& store) { store.actions.run(u"switchTo", [] {}); },
    };
    for (const auto& use : uses) {
        // The store is made inside the statement, so it belongs to the child process's main thread
        // and the worker is the foreign one. If the use were let through, join() would return and
        // the check would fail because nothing died.
        EXPECT_DEATH(
            {
                TestStore store;
                std::thread worker([&] { use(store); });
                worker.join();
            },
            "_TestStore\\.[a-zA-Z]+ was used outside the main thread");
    }
}

} // namespace
