#include "app/persistence/box/box.h"
#include "app/persistence/box/frame_codec.h"
#include "tests/app/persistence/box/box_test_support.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>

using namespace box_test;
using box::Box;

namespace {

std::shared_ptr<Box> openIn(const QString& folder) {
    return Box::open(folder, "sample", registryWithNotes());
}

// Three text entries "a", "b", "c"; returns the offsets at which the frames of b and c start.
std::pair<qint64, qint64> writeThree(const QString& folder) {
    auto box = openIn(folder);
    box->put(QString("a"), QString("first"));
    const qint64 second = QFile(folder + "/sample.box").size();
    box->put(QString("b"), QString("second"));
    const qint64 third = QFile(folder + "/sample.box").size();
    box->put(QString("c"), QString("third"));
    return {second, third};
}

TEST(BoxRecovery, ATornLastFrameIsCutOffAndEverythingBeforeSurvives) {
    const QString folder = freshFolder();
    const auto [second, third] = writeThree(folder);
    const QString data = folder + "/sample.box";
    // Cut the last frame right after its key (length 4, kind 1, size 1, key 1).
    ASSERT_TRUE(QFile::resize(data, third + 7));
    auto box = openIn(folder);
    EXPECT_EQ(box->get(QString("b")), box::Value(QString("second")));
    EXPECT_FALSE(box->contains(QString("c")));
    EXPECT_EQ(QFile(data).size(), third);
    box->put(QString("d"), QString("after"));
    box->close();
    EXPECT_EQ(openIn(folder)->length(), 3u);
}

// Opened to leave its damaged end until told: the damaged bytes stay on disk, hidden from reads,
// until cutDamagedEnd, or until an append, which never lands behind them.
TEST(BoxRecovery, ADamagedEndLeftUntilToldIsCutByTheCallOrByTheNextAppend) {
    for (const bool appendFirst : {false, true}) {
        const QString folder = freshFolder();
        const auto [second, third] = writeThree(folder);
        const QString data = folder + "/sample.box";
        ASSERT_TRUE(QFile::resize(data, third + 7));
        auto box = Box::open(folder, "sample", registryWithNotes(), Box::DamagedEnd::keepUntilCut);
        EXPECT_EQ(box->damagedEnd(), std::optional<qint64>(third));
        EXPECT_EQ(QFile(data).size(), third + 7) << "cut before the caller noted it";
        EXPECT_EQ(box->length(), 2u);
        EXPECT_EQ(box->lastWrittenPlace(), std::optional<std::size_t>(1)) << "\"b\" lies last";
        if (appendFirst) {
            box->put(QString("d"), QString("after"));
        } else {
            box->cutDamagedEnd();
            EXPECT_EQ(box->damagedEnd(), std::nullopt);
            EXPECT_EQ(QFile(data).size(), third);
        }
        box->close();
        auto reopened = openIn(folder);
        EXPECT_EQ(reopened->length(), appendFirst ? 3u : 2u);
        EXPECT_EQ(reopened->get(QString("d")),
                  appendFirst ? std::optional<box::Value>(QString("after")) : std::nullopt);
    }
}

TEST(BoxRecovery, GarbageAfterTheLastFrameIsCutOff) {
    const QString folder = freshFolder();
    writeThree(folder);
    const QString data = folder + "/sample.box";
    const qint64 intact = QFile(data).size();
    for (const QByteArray& garbage : {hex("ff"), hex("03 00 00 00 01"), hex("ff ff ff 7f 00 00 00 00 00"),
                                      hex("0c 00 00 00 01 01 7a 03 01 00 00 00")}) {
        appendToFile(data, garbage);
        auto box = openIn(folder);
        EXPECT_EQ(box->length(), 3u) << garbage.toHex(' ').toStdString();
        EXPECT_EQ(QFile(data).size(), intact) << garbage.toHex(' ').toStdString();
    }
}

TEST(BoxRecovery, AChecksumMismatchHidesEveryLaterFrame) {
    const QString folder = freshFolder();
    const auto [second, third] = writeThree(folder);
    const QString data = folder + "/sample.box";
    QByteArray bytes = test_env::readFile(data);
    bytes[second + 9] = static_cast<char>(bytes[second + 9] ^ 0x20); // a letter of "second"
    test_env::writeFile(data, bytes);
    auto box = openIn(folder);
    EXPECT_TRUE(box->contains(QString("a")));
    EXPECT_FALSE(box->contains(QString("b")));
    EXPECT_FALSE(box->contains(QString("c")));
    EXPECT_EQ(QFile(data).size(), second);
}

TEST(BoxRecovery, AValueThenItsDeletionOpensWithoutTheKey) {
    const QString folder = freshFolder();
    test_env::writeFile(folder + "/sample.box",
                        hex("0d 00 00 00 01 01 61 03 01 6e 7f a5 87 0b 00 00 00 01 01 61 3c 81 07 bd"));
    auto box = openIn(folder);
    EXPECT_EQ(box->length(), 0u);
    EXPECT_EQ(box->deletedEntries(), 1u);
}

// Reopening rebuilds exactly what the writes built, whatever order the keys came in.
TEST(BoxRecovery, ReplayOfKeysInAnyOrderMatchesTheLiveBox) {
    const QString folder = freshFolder();
    std::vector<std::pair<box::BoxKey, box::Value>> live;
    std::size_t liveDeleted = 0;
    {
        auto box = openIn(folder);
        const box::BoxKey keys[] = {QString("m"), 7u,           QString("b"), 2u, QString("z"),
                                    7u,           QString("b"), QString("a"), 0u, QString("m")};
        int n = 0;
        for (const box::BoxKey& key : keys) {
            box->put(key, QStringLiteral("v%1").arg(n++));
        }
        box->deleteAll({QString("z"), 2u, QString("absent")});
        box->put(2u, std::make_shared<NoteRecord>("again", 5));
        box->add(QString("added"));
        live = box->entries();
        liveDeleted = box->deletedEntries();
    }
    auto reopened = openIn(folder);
    const auto replayed = reopened->entries();
    ASSERT_EQ(replayed.size(), live.size());
    for (std::size_t i = 0; i < live.size(); ++i) {
        EXPECT_EQ(replayed[i].first, live[i].first) << i;
        if (const auto* note = std::get_if<box::RecordPtr>(&replayed[i].second)) {
            EXPECT_EQ(dynamic_cast<NoteRecord&>(**note).text, "again");
            EXPECT_TRUE((*note)->isInBox());
        } else {
            EXPECT_EQ(replayed[i].second, live[i].second) << i;
        }
    }
    EXPECT_EQ(reopened->deletedEntries(), liveDeleted);
    EXPECT_EQ(reopened->add(QString("next")), 9u);
}

// Two keys written the wrong way round, after a shared beginning of any length: the one that sorts
// first comes first, however their later units or lengths compare.
TEST(BoxRecovery, KeysThatBeginAlikeReplayInOrder) {
    const QString grin = QString::fromUtf8("\xf0\x9f\x98\x80"); // sorts before U+E000 in UTF-16
    const std::vector<std::pair<QString, QString>> pairs = {{"b", "a"},
                                                            {"a", ""},
                                                            {QString(QChar(0xE000)), grin},
                                                            {"bkkka", "akkkb"},
                                                            {"bkkkkkkka", "akkkkkkkb"}};
    for (const int shared : {0, 1, 3, 4, 5, 8, 9, 17}) {
        const QString same(shared, QChar(u'k'));
        for (const auto& [later, earlier] : pairs) {
            const QString folder = freshFolder();
            openIn(folder)->putAll({{same + later, true}, {same + earlier, false}});
            const auto entries = openIn(folder)->entries();
            const std::vector<std::pair<box::BoxKey, box::Value>> expected = {{same + earlier, false},
                                                                              {same + later, true}};
            EXPECT_EQ(entries, expected) << shared << " " << later.toStdString();
        }
    }
}

// Keys of lengths around the widths read at once, all ASCII or some with one letter that is not
// at any place, written in order and in reverse, each replaced right after: each reads back as
// written, once, in order, and is found.
TEST(BoxRecovery, TextKeysOfEveryLengthAndLetterReadBackInOrder) {
    for (const bool onlyAscii : {true, false}) {
        std::vector<QString> keys;
        for (const int size : {1, 3, 4, 7, 8, 9, 10, 15, 16, 17, 24, 33}) {
            const QString ascii(size, QChar(u'k'));
            keys.push_back(ascii);
            keys.push_back(ascii.left(size - 1) + QChar(u'j'));
            for (int at = 0; at < size && !onlyAscii; ++at) {
                QString other = ascii;
                other[at] = QChar(0xFC); // two bytes in UTF-8
                keys.push_back(other);
            }
        }
        std::sort(keys.begin(), keys.end());
        std::vector<std::pair<box::BoxKey, box::Value>> expected;
        for (const QString& key : keys) {
            expected.emplace_back(key, box::Value(key + QStringLiteral("=")));
        }
        for (const bool reversed : {false, true}) {
            // Written straight to the file: a box would compact the replaced frames away.
            QByteArray frames;
            const box::Value replaced = QStringLiteral("replaced");
            for (std::size_t i = 0; i < keys.size(); ++i) {
                const auto& [key, value] = expected[reversed ? keys.size() - 1 - i : i];
                box::frame::append(frames, key, &replaced, *registryWithNotes());
                box::frame::append(frames, key, &value, *registryWithNotes());
            }
            const QString folder = freshFolder();
            test_env::writeFile(folder + "/sample.box", frames);
            const auto box = openIn(folder);
            const std::string shape =
                (onlyAscii ? "ASCII " : "mixed ") + std::string(reversed ? "reversed" : "");
            EXPECT_EQ(box->entries(), expected) << shape;
            EXPECT_EQ(box->deletedEntries(), keys.size()) << shape;
            for (const QString& key : keys) {
                EXPECT_EQ(box->get(key), box::Value(key + QStringLiteral("="))) << key.toStdString() << shape;
            }
        }
    }
}

// Many text keys, some not ASCII; returns them with the value stored under each.
std::vector<std::pair<box::BoxKey, box::Value>> writeManyKeys(const QString& folder, const QString& pattern) {
    std::vector<std::pair<box::BoxKey, box::Value>> entries;
    for (int i = 0; i < 4000; ++i) {
        const QString key = pattern.arg(i % 3 == 0 ? QStringLiteral("ключ-ü") : QStringLiteral("key")).arg(i);
        entries.emplace_back(key, box::Value(std::int64_t{i}));
    }
    openIn(folder)->putAll(entries);
    return entries;
}

// Keys read from the file are the keys written, and the keys a box hands out stay valid after
// it is gone, when another box has taken the memory it freed.
TEST(BoxRecovery, TextKeysReadBackAsWrittenAndOutliveTheirBox) {
    const QString folder = freshFolder();
    const QString otherFolder = freshFolder();
    auto expected = writeManyKeys(folder, QStringLiteral("%1-%2-with-some-more-text"));
    writeManyKeys(otherFolder, QStringLiteral("%2-%1-other-text-of-a-similar-size"));
    // Invalid UTF-8 in a key reads as the replacement character, as anywhere else.
    appendToFile(folder + "/sample.box", frameWithBody(hex("01 03 61 ff 62 03 01")));
    expected.emplace_back(QString::fromUtf8("a\xff"
                                            "b"),
                          box::Value(true));
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    const auto replayed = openIn(folder)->entries();
    const auto other = openIn(otherFolder);
    ASSERT_EQ(other->length(), 4000u);
    ASSERT_EQ(replayed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(replayed[i], expected[i]) << i;
    }
}

TEST(BoxRecovery, ALeftoverCompactionFileGivesWayToTheDataFile) {
    const QString folder = freshFolder();
    writeThree(folder);
    test_env::writeFile(folder + "/sample.boxc", hex("0d 00 00 00 01 01 61 03 01 6e 7f a5 87"));
    auto box = openIn(folder);
    EXPECT_EQ(box->length(), 3u);
    EXPECT_FALSE(QFile::exists(folder + "/sample.boxc"));
}

TEST(BoxRecovery, ACompactionFileWithoutDataFileBecomesTheDataFile) {
    const QString folder = freshFolder();
    test_env::writeFile(folder + "/sample.boxc", hex("0d 00 00 00 01 01 61 03 01 6e 7f a5 87"));
    auto box = openIn(folder);
    EXPECT_EQ(box->get(QString("a")), box::Value(true));
    EXPECT_FALSE(QFile::exists(folder + "/sample.boxc"));
    EXPECT_TRUE(QFile::exists(folder + "/sample.box"));
}

} // namespace
