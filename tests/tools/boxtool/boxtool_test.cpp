/*
 * Runs the boxtool program as a separate process against box files in fresh folders and compares
 * its exit code and printed text with fixed expectations. Some boxes are built by boxtool itself;
 * others are written in this process through box::Box and then read by the tool, so both sides
 * must agree on the file format and on locking. The tests share no state beyond the helpers, and
 * each uses its own folder.
 */
#include "app/persistence/box/box.h"
#include "app/persistence/box/record.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

struct Outcome {
    // Stays -1 for a run that crashed, a value no test expects, so a crash can't pass for a
    // refusal with 1 or 2.
    int exitCode = -1;
    QString out;
    QString err;
};

Outcome boxtool(const QStringList& args) {
    QProcess process;
    process.start(qEnvironmentVariable("ZORVAN_BUNDLE_DIR") + "/boxtool", args);
    process.waitForFinished(test_wait::scaledMs());
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Its type id must equal the 8 of the adapter registered in the test below.
class Pair : public box::Record {
public:
    std::uint8_t typeId() const override { return 8; }
    box::RecordFields fields() const override {
        return {{0, QString("https://a/b")}, {1, QString("/tmp/x")}};
    }
};

TEST(Boxtool, ScriptsABoxAndListsItInKeyOrder) {
    const QString dir = test_env::freshDir("boxtool-script");
    // Order matters: the first add gets key 0, and the put at i:7 moves the next add to 8. "Demo"
    // and "demo" must reach the same box, s:b is written twice so the later value wins, and
    // deleting an absent key still exits with 0.
    const std::vector<QStringList> steps = {
        {"add", dir, "Demo", "str:first"},
        {"put", dir, "demo", "s:b", "bool:true"},
        {"put", dir, "demo", "s:a", "str:tab\there"},
        {"put", dir, "demo", "i:7", "int:-42"},
        {"put", dir, "demo", "s:n", "null"},
        {"put", dir, "demo", "s:d", "double:0.1"},
        {"put", dir, "demo", "s:b", "bool:false"},
        {"delete", dir, "demo", "s:n"},
        {"delete", dir, "demo", "s:absent"},
    };
    for (const QStringList& step : steps) {
        const Outcome run = boxtool(step);
        ASSERT_EQ(run.exitCode, 0) << step.join(' ').toStdString() << ": " << run.err.toStdString();
    }
    EXPECT_EQ(boxtool({"add", dir, "demo", "str:second"}).out, "i:8\n");
    const Outcome list = boxtool({"list", dir, "demo"});
    EXPECT_EQ(list.exitCode, 0);
    // Integer keys come before string keys, whatever the order of writing. The tab inside a value
    // is printed as \t, which keeps the real tab as the separator between key and value.
    EXPECT_EQ(list.out, "i:0\tstr:first\n"
                        "i:7\tint:-42\n"
                        "i:8\tstr:second\n"
                        "s:a\tstr:tab\\there\n"
                        "s:b\tbool:false\n"
                        "s:d\tdouble:0.1\n");
    EXPECT_TRUE(QFile::exists(dir + "/demo.box"));
    EXPECT_FALSE(QFile::exists(dir + "/demo.lock"));
}

TEST(Boxtool, ListsRecordsAndDateTimesOfAnyType) {
    const QString dir = test_env::freshDir("boxtool-records");
    {
        // The inner scope lets go of the box before boxtool opens it.
        auto registry = std::make_shared<box::AdapterRegistry>();
        registry->add({8, [](const box::RecordFields&) -> box::RecordPtr {
                           return std::make_shared<Pair>();
                       }});
        auto box = box::Box::open(dir, "cached-image", registry);
        box->put(QString("https://a/b"), std::make_shared<Pair>());
        box->put(QString("t"), box::DateTime{1000, false});
    }
    const Outcome list = boxtool({"list", dir, "cached-image"});
    EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
    EXPECT_EQ(list.out, "s:https://a/b\trecord:8{0=str:https://a/b,1=str:/tmp/x}\n"
                        "s:t\tdatetime:1000:local\n");
}

TEST(Boxtool, FailsOnABoxThatAnotherProcessHolds) {
    const QString dir = test_env::freshDir("boxtool-locked");
    auto held = box::Box::open(dir, "busy", std::make_shared<box::AdapterRegistry>());
    held->put(QString("k"), true);
    const Outcome run = boxtool({"put", dir, "busy", "s:k", "bool:false"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("locked by another process")) << run.err.toStdString();
    // Once the lock is released, the list shows the value still true, so the refused put changed
    // nothing.
    held->close();
    EXPECT_EQ(boxtool({"list", dir, "busy"}).out, "s:k\tbool:true\n");
}

TEST(Boxtool, RefusesMalformedArgumentsWithoutTouchingFiles) {
    const QString dir = test_env::freshDir("boxtool-bad");
    // Exit code 2 stands for a missing or unknown command or a missing box name, 1 for a
    // well-formed command whose key, value or box name is refused.
    const std::vector<std::pair<QStringList, int>> cases = {
        {{}, 2},
        {{"list", dir}, 2},
        {{"frobnicate", dir, "x"}, 2},
        {{"put", dir, "x", "k", "null"}, 1},
        {{"put", dir, "x", "i:-1", "null"}, 1},
        {{"put", dir, "x", "s:k", "int:twelve"}, 1},
        {{"put", dir, "x", "s:k", "text"}, 1},
        {{"add", dir, "x", "bool:maybe"}, 1},
        {{"list", dir, "../escape"}, 1},
    };
    for (const auto& [args, exitCode] : cases) {
        EXPECT_EQ(boxtool(args).exitCode, exitCode) << args.join(' ').toStdString();
    }
    EXPECT_TRUE(QDir(dir).isEmpty());
}

} // namespace
