#include "app/platform_dependent/serial_jobs.h"
#include "tests/support/await_task.h"

#include <QCoroTimer>
#include <QStringList>
#include <algorithm>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

// Records when it starts and ends; waits on the event loop in between, so an overlapping job
// would start before it ends.
QCoro::Task<> job(SerialJobs& jobs, QStringList& log, QString name, bool fails = false) {
    auto waiting = jobs.turn();
    const SerialJobs::Turn turn = co_await waiting;
    log << name + " start";
    co_await QCoro::sleepFor(20ms);
    if (fails) {
        log << name + " fails";
        throw std::runtime_error("job failed");
    }
    log << name + " end";
}

QCoro::Task<> all(std::vector<QCoro::Task<>> tasks) {
    for (auto& task : tasks) {
        try {
            co_await task;
        } catch (const std::runtime_error&) {
        }
    }
}

} // namespace

TEST(SerialJobs, JobsRunOneAtATimeInArrivalOrder) {
    SerialJobs jobs;
    QStringList log;
    std::vector<QCoro::Task<>> tasks;
    for (const QString name : {"a", "b", "c"}) {
        tasks.push_back(job(jobs, log, name));
    }
    await_task::finish(all(std::move(tasks)));
    EXPECT_EQ(log, QStringList({"a start", "a end", "b start", "b end", "c start", "c end"}));
}

TEST(SerialJobs, AFailedJobStillGivesItsTurnBack) {
    SerialJobs jobs;
    QStringList log;
    std::vector<QCoro::Task<>> tasks;
    tasks.push_back(job(jobs, log, "a", true));
    tasks.push_back(job(jobs, log, "b"));
    await_task::finish(all(std::move(tasks)));
    EXPECT_EQ(log, QStringList({"a start", "a fails", "b start", "b end"}));

    // Free again: a later job starts at once.
    await_task::finish(job(jobs, log, "c"));
    EXPECT_EQ(log.mid(4), QStringList({"c start", "c end"}));
}

TEST(SerialJobs, ACapacityOfTwoRunsTwoAtATimeAndTheRestInArrivalOrder) {
    SerialJobs jobs(2);
    QStringList log;
    std::vector<QCoro::Task<>> tasks;
    for (const QString name : {"a", "b", "c", "d"}) {
        tasks.push_back(job(jobs, log, name));
    }
    await_task::finish(all(std::move(tasks)));
    ASSERT_EQ(log.size(), 8);
    EXPECT_EQ(log.mid(0, 2), QStringList({"a start", "b start"}));
    EXPECT_LT(log.indexOf("c start"), log.indexOf("d start"));
    int running = 0;
    int most = 0;
    for (const QString& line : log) {
        running += line.endsWith(" start") ? 1 : -1;
        most = std::max(most, running);
    }
    EXPECT_EQ(most, 2);
    EXPECT_TRUE(jobs.idle());
}
