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
                         const QString& activationToken = {}, const QString& startupId = {}) {
    std::atomic<int> exitCode{-1};
    std::unique_ptr<QThread> thread(QThread::create(
        [&] { exitCode = SingleInstance::handOver(folder, arguments, activationToken, startupId); }));
    thread->start();
    EXPECT_TRUE(test_wait::until([&] { return thread->isFinished(); }));
    thread->wait();
    return exitCode;
}

struct Received {
    QList<CopyDataRecord> records;
    int raises = 0;
    QStringList activationTokens; // one per raise
    QStringList startupIds;       // one per raise
};

void listenInto(SingleInstance& first, Received& received) {
    ASSERT_TRUE(first.listen(
        [&](const CopyDataRecord& record) {
            received.records.append(record);
            return true;
        },
        [&](const QString& activationToken, const QString& startupId) {
            ++received.raises;
            received.activationTokens.append(activationToken);
            received.startupIds.append(startupId);
        }));
}

// The links among the records, as the runner's channel reads them.
QStringList linksOf(const Received& received) {
    QStringList links;
    for (const CopyDataRecord& record : received.records) {
        if (record.dwData == 0) {
            links.append(QString::fromStdString(copy_data::linkText(record)));
        }
    }
    return links;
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

TEST(SingleInstance, ArgumentWithNoFirstInstanceIsReportedLost) {
    const QString folder = test_env::freshDir("instance");
    QString why;
    EXPECT_EQ(SingleInstance::handOver(folder, {"zorvan://x"}, {}, {}, {}, {}, &why), 1);
    EXPECT_EQ(why, "the running launcher ended without taking the link");
    EXPECT_EQ(SingleInstance::handOver(folder, {}), 0);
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

// The token the desktop gave a second start (XDG_ACTIVATION_TOKEN) reaches the first instance's
// raise, which alone may bring its window forward on Wayland, and so does the start's own id
// (DESKTOP_STARTUP_ID), whose launch feedback it ends on X11; the link travels as before.
TEST(SingleInstance, ASecondStartsActivationTokenAndIdReachTheRaise) {
    const struct {
        const char* what;
        QStringList arguments;
        QString token;
        QString startupId;
        QStringList links;
    } cases[] = {
        {"a link with a token", {"zorvan://vesprin/game/abc"}, "token-1", "", {"zorvan://vesprin/game/abc"}},
        {"a link without a token", {"zorvan://vesprin/game/abc"}, "", "", {"zorvan://vesprin/game/abc"}},
        {"a link with a token and an id",
         {"zorvan://vesprin/game/abc"},
         "token-4",
         "id-4",
         {"zorvan://vesprin/game/abc"}},
        {"no argument with a token", {}, "token-2", "", {}},
        {"no argument with an id alone", {}, "", "id-5", {}},
        {"several arguments with a token and an id", {"a", "b"}, "token-3", "id-3", {}},
        {"no argument without a token", {}, "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = test_env::freshDir("instance");
        SingleInstance first(folder);
        Received received;
        listenInto(first, received);

        EXPECT_EQ(handOverWhileServing(folder, c.arguments, c.token, c.startupId), 0);
        EXPECT_EQ(linksOf(received), c.links);
        EXPECT_EQ(received.activationTokens, QStringList{c.token});
        EXPECT_EQ(received.startupIds, QStringList{c.startupId});
    }
}

// A first instance of the previous version reads a link record up to its first NUL and drops
// records of any other tag, so it still takes the link, and still raises on a start without one;
// it reads the token up to its NUL, so it still takes the token. A record of the previous version
// has no start's id after the token: its one token served as both.
TEST(CopyData, TheActivationTokenFollowsTheLinkWhereEarlierReadersStop) {
    const CopyDataRecord withLink = copy_data::fromArgument("zorvan://vesprin/game/abc", "token-1", "id-1");
    EXPECT_EQ(withLink.dwData, 0u);
    EXPECT_EQ(copy_data::linkText(withLink), "zorvan://vesprin/game/abc");
    EXPECT_EQ(copy_data::activationToken(withLink), "token-1");
    EXPECT_EQ(copy_data::startupId(withLink), "id-1");

    const CopyDataRecord withoutLink = copy_data::activationOnly("token-2");
    EXPECT_NE(withoutLink.dwData, 0u);
    EXPECT_EQ(copy_data::activationToken(withoutLink), "token-2");
    EXPECT_EQ(copy_data::startupId(withoutLink), "");

    const CopyDataRecord idAlone = copy_data::activationOnly("", "id-3");
    EXPECT_EQ(copy_data::activationToken(idAlone), "");
    EXPECT_EQ(copy_data::startupId(idAlone), "id-3");

    EXPECT_EQ(copy_data::activationToken(copy_data::fromArgument("zorvan://x")), "");
    EXPECT_EQ(copy_data::startupId(copy_data::fromArgument("zorvan://x")), std::nullopt);
    EXPECT_EQ(copy_data::activationToken(CopyDataRecord{0, QByteArray("a\0\0\0t\0", 6)}), "t")
        << "a token cut at the record's end";
    const CopyDataRecord previousVersion{0, QByteArray("a\0\0\0t\0\0\0", 8)};
    EXPECT_EQ(copy_data::activationToken(previousVersion), "t");
    EXPECT_EQ(copy_data::startupId(previousVersion), std::nullopt);
}
