#include "runner/single_instance.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Runs the second instance's blocking hand-over on a thread while this thread serves events.
int handOverWhileServing(const QString& folder, const QStringList& arguments,
                         std::chrono::milliseconds patience = std::chrono::seconds(5)) {
    std::atomic<int> exitCode{-1};
    std::unique_ptr<QThread> thread(
        QThread::create([&] { exitCode = SingleInstance::handOver(folder, arguments, patience); }));
    thread->start();
    EXPECT_TRUE(test_wait::until([&] { return thread->isFinished(); }, patience + test_wait::kLimit));
    thread->wait();
    return exitCode;
}

struct Received {
    QList<CopyDataRecord> records;
    int raises = 0;
};

void listenInto(SingleInstance& first, Received& received) {
    ASSERT_TRUE(first.listen([&](const CopyDataRecord& record) { received.records.append(record); },
                             [&] { ++received.raises; }));
}

} // namespace

TEST(SingleInstance, OnlyOneHolderUntilItEnds) {
    const QString folder = test_env::freshDir("instance");
    auto first = std::make_unique<SingleInstance>(folder);
    EXPECT_TRUE(first->isFirstInstance());
    EXPECT_FALSE(SingleInstance(folder).isFirstInstance());
    first.reset();
    EXPECT_TRUE(SingleInstance(folder).isFirstInstance());
}

TEST(SingleInstance, SimultaneousStartsGiveExactlyOneFirst) {
    const QString folder = test_env::freshDir("instance");
    constexpr int kStarts = 16;
    std::atomic<int> ready{0};
    std::vector<std::unique_ptr<SingleInstance>> instances(kStarts);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < kStarts; ++i) {
        threads.emplace_back(QThread::create([&, i] {
            ++ready;
            while (ready < kStarts) {
            }
            instances[i] = std::make_unique<SingleInstance>(folder);
            instances[i]->moveToThread(nullptr);
        }));
        threads.back()->start();
    }
    for (auto& thread : threads) {
        thread->wait();
    }
    int firsts = 0;
    for (auto& instance : instances) {
        firsts += instance->isFirstInstance() ? 1 : 0;
    }
    EXPECT_EQ(firsts, 1);
}

TEST(SingleInstance, OneArgumentArrivesOnceAndIsAcknowledged) {
    const QString folder = test_env::freshDir("instance");
    SingleInstance first(folder);
    Received received;
    listenInto(first, received);

    EXPECT_EQ(handOverWhileServing(folder, {"zorvan://vesprin/game/abc"}), 0);
    ASSERT_EQ(received.records.size(), 1);
    EXPECT_EQ(received.records[0].dwData, 0u);
    EXPECT_EQ(copy_data::linkText(received.records[0]), "zorvan://vesprin/game/abc");
    EXPECT_EQ(received.raises, 1);
}

TEST(SingleInstance, NoneOrSeveralArgumentsOnlyRaise) {
    const QString folder = test_env::freshDir("instance");
    SingleInstance first(folder);
    Received received;
    listenInto(first, received);

    EXPECT_EQ(handOverWhileServing(folder, {}), 0);
    EXPECT_EQ(handOverWhileServing(folder, {"a", "b"}), 0);
    EXPECT_TRUE(received.records.isEmpty());
    EXPECT_EQ(received.raises, 2);
}

TEST(SingleInstance, ArgumentWithNobodyListeningIsReportedLost) {
    const QString folder = test_env::freshDir("instance");
    EXPECT_EQ(SingleInstance::handOver(folder, {"zorvan://x"}, std::chrono::milliseconds(300)), 1);
    EXPECT_EQ(SingleInstance::handOver(folder, {}, std::chrono::milliseconds(300)), 0);
}

TEST(SingleInstance, OversizedArgumentIsRefused) {
    const QString folder = test_env::freshDir("instance");
    SingleInstance first(folder);
    Received received;
    listenInto(first, received);
    const QString huge(SingleInstance::kMaxRecordSize, 'x');
    EXPECT_EQ(handOverWhileServing(folder, {huge}), 1);
    EXPECT_TRUE(received.records.isEmpty());
}
