/*
 * Drives boxes through real files in a fresh folder and checks what they answer against what lies
 * on disk. A typical test writes through one box, measures the data file or tampers with it,
 * closes the box and opens the folder again, so that each claim is checked both live and after
 * replay. Compaction is the shared theme: its trigger, its work on the global thread pool, and
 * reads, writes and failures around it. Two scope guards set up hard conditions, one by blocking
 * the worker threads and one by limiting file size. Because an open box holds a lock, a test must
 * close or drop it before opening the same name again.
 */
#include "app/persistence/box/box.h"
#include "app/persistence/box/box_error.h"
#include "app/persistence/box/box_store.h"
#include "tests/app/persistence/box/box_test_support.h"
#include "tests/support/wait_until.h"

#include <QFile>
#include <QSemaphore>
#include <QThreadPool>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace box_test;
using box::Box;
using box::BoxKey;
using box::Value;

namespace {

std::shared_ptr<Box> openIn(const QString& folder, const QString& name = "sample") {
    return Box::open(folder, name, registryWithNotes());
}

// Asks the file system about the closed QFile, so the result is what the box has handed to the
// system so far. The name is fixed: it measures only a box opened under the default name.
qint64 dataSize(const QString& folder) { return QFile(folder + "/sample.box").size(); }

TEST(BoxOperations, KeysComeInIntegerThenUtf16Order) {
    const QString grin = QString::fromUtf8("\xf0\x9f\x98\x80"); // U+1F600, stored as D83D DE00
    const QString privateUse = QString(QChar(0xE000));
    const QString last = QString(QChar(0xFFFF));
    // Integers come before texts. The emoji precedes U+E000 because its first UTF-16 unit, D83D,
    // is smaller; by code point or UTF-8 bytes it would come after.
    const std::vector<BoxKey> expected = {1u,   3u,         70000u, QString("A"), QString("a"), QString("ab"),
                                          grin, privateUse, last};
    const QString folder = freshFolder();
    {
        auto box = openIn(folder);
        // Written out of order, so that neither insertion order nor file order can pass for the
        // sorted one.
        for (const BoxKey& key :
             {BoxKey(last), BoxKey(QString("ab")), BoxKey(3u), BoxKey(grin), BoxKey(QString("a")),
              BoxKey(70000u), BoxKey(privateUse), BoxKey(1u), BoxKey(QString("A"))}) {
            // A text key is stored as its own value, which lets a value be matched to its key by
            // position alone.
            box->put(key, std::holds_alternative<QString>(key) ? Value(std::get<QString>(key)) : Value(true));
        }
    }
    auto box = openIn(folder);
    std::vector<BoxKey> keys;
    for (const auto& [key, value] : box->entries()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, expected);
    const std::vector<Value> values = box->values();
    ASSERT_EQ(values.size(), expected.size());
    // Three integers and "A", "a", "ab" take places 0 to 5, so the emoji is at 6 and the last key
    // at 8.
    EXPECT_EQ(values[6], Value(grin));
    EXPECT_EQ(values[8], Value(last));
}

TEST(BoxOperations, AddHandsOutOneMoreThanTheHighestIntegerKeyEverIndexed) {
    const QString folder = freshFolder();
    auto box = openIn(folder);
    // With no integer key yet, counting starts at 0.
    EXPECT_EQ(box->add(QString("x")), 0u);
    EXPECT_EQ(box->add(QString("y")), 1u);
    EXPECT_EQ(box->add(QString("z")), 2u);
    for (std::uint32_t key = 3; key < 10; ++key) {
        box->put(key, true);
    }
    box->close();
    box = openIn(folder);
    // Deleting the highest key does not give its number back: 9 was indexed during the reopening,
    // so the next add returns 10 and no key is handed out twice.
    box->deleteKey(9u);
    EXPECT_EQ(box->add(true), 10u);
    box->put(4000000000u, true);
    EXPECT_EQ(box->add(true), 4000000001u);
    // This is the largest 32-bit key. One more would wrap round to 0 and overwrite that entry, so
    // add throws instead.
    box->put(4294967295u, true);
    EXPECT_THROW(box->add(true), box::BoxError);
}

TEST(BoxOperations, DeleteAllWritesOneFrameForEachPresentKeyOnly) {
    const QString folder = freshFolder();
    auto box = openIn(folder);
    box->putAll({{QString("a"), true}, {QString("b"), true}, {QString("c"), true}});
    const qint64 before = dataSize(folder);
    box->deleteAll({QString("a"), QString("absent"), QString("c"), QString("a")});
    // A deletion frame for a one-byte key takes 11 bytes: length 4, kind 1, key size 1, key 1,
    // checksum 4. Only "a" and "c" get one; the absent key and the second "a" add nothing.
    EXPECT_EQ(dataSize(folder) - before, 2 * 11);
    EXPECT_EQ(box->length(), 1u);
    // The count grows by one for each removed key; the deletion frames themselves are not counted.
    EXPECT_EQ(box->deletedEntries(), 2u);
}

TEST(BoxOperations, TextKeysOver255BytesAreRefusedBeforeAnythingIsWritten) {
    const QString folder = freshFolder();
    auto box = openIn(folder);
    const QString longest = QString(127, QChar(0xE9)) + "k"; // 2 * 127 + 1 = 255 bytes in UTF-8
    // 256 bytes but only 129 UTF-16 units, so a limit counted in characters would let it through.
    const QString over = longest + "k";
    box->put(longest, true);
    const qint64 before = dataSize(folder);
    // The good key stands first in the batch and must still not be stored: the keys are checked
    // before the first frame is written, so a batch goes in whole or not at all.
    EXPECT_THROW(box->putAll({{QString("fine"), true}, {over, true}}), box::BoxError);
    EXPECT_THROW(box->put(over, true), box::BoxError);
    EXPECT_EQ(dataSize(folder), before);
    EXPECT_FALSE(box->contains(QString("fine")));
    EXPECT_FALSE(box->contains(over));
    EXPECT_TRUE(box->contains(longest));
    box->close();
    // Reopening shows that a key of the full 255 bytes is also read back from its frame, not just
    // held in memory.
    EXPECT_TRUE(openIn(folder)->contains(longest));
}

// One row of the threshold table: how many entries are written first, how many of them are then
// replaced once, and whether that alone must start a compaction.
struct CompactionCase {
    int keys;
    int replacements;
    bool compacts;
};

class CompactionRule : public ::testing::TestWithParam<CompactionCase> {};

TEST_P(CompactionRule, CompactsOnlyAboveSixtyAndFifteenPercent) {
    const CompactionCase& rule = GetParam();
    const QString folder = freshFolder();
    auto box = openIn(folder);
    std::vector<std::pair<BoxKey, Value>> initial;
    for (int i = 0; i < rule.keys; ++i) {
        // Zero-padding makes each text five characters long, and the replacements below have the
        // same length. A compacted file therefore has exactly the size measured before the
        // replacements.
        initial.emplace_back(static_cast<std::uint32_t>(i), QString("v%1").arg(i, 4, 10, QChar(u'0')));
    }
    box->putAll(initial);
    const qint64 liveSize = dataSize(folder);
    for (int i = 0; i < rule.replacements; ++i) {
        box->put(static_cast<std::uint32_t>(i), QString("w%1").arg(i, 4, 10, QChar(u'0')));
    }
    if (rule.compacts) {
        // The count drops to zero as soon as the compaction is started, while the old file may
        // still be in place. The file size has to be waited for; the count does not.
        EXPECT_EQ(box->deletedEntries(), 0u);
        // The new file is written on a worker thread.
        EXPECT_TRUE(test_wait::until([&] { return dataSize(folder) == liveSize; }));
    } else {
        EXPECT_EQ(box->deletedEntries(), static_cast<std::size_t>(rule.replacements));
        EXPECT_GT(dataSize(folder), liveSize);
    }
    // The temporary file must be gone in both cases: renamed into place after a compaction, never
    // made without one.
    EXPECT_FALSE(QFile::exists(folder + "/sample.boxc"));
    // A write after the possible file swap must land in the file that the next opening reads.
    box->put(QString("after"), true);
    box->close();
    box = openIn(folder);
    EXPECT_EQ(box->length(), static_cast<std::size_t>(rule.keys) + 1);
    // Key 0 is replaced in each case and the last key in none, as at most 61 keys are replaced and
    // there are at least 100. The two checks cover one new and one untouched value.
    EXPECT_EQ(box->get(0u), Value(QString("w0000")));
    EXPECT_EQ(box->get(static_cast<std::uint32_t>(rule.keys - 1)),
              Value(QString("v%1").arg(rule.keys - 1, 4, 10, QChar(u'0'))));
}

INSTANTIATE_TEST_SUITE_P(Thresholds, CompactionRule,
                         ::testing::Values(CompactionCase{100, 61, true}, CompactionCase{1000, 61, false},
                                           CompactionCase{100, 60, false}));

// Keeps every worker thread busy until released, so that a compaction started meanwhile waits
// while the box takes more writes. Its end waits until every one of its tasks has run: a task
// still queued then would otherwise wait on a semaphore that is gone.
class BusyWorkers {
public:
    // Starts one blocking task per thread the pool may run, which fills an idle pool. The tasks
    // start in the body, after both semaphores have been constructed.
    BusyWorkers() : tasks_(QThreadPool::globalInstance()->maxThreadCount()) {
        for (int i = 0; i < tasks_; ++i) {
            QThreadPool::globalInstance()->start([this] {
                release_.acquire();
                finished_.release();
            });
        }
    }
    ~BusyWorkers() {
        // Permits for all the tasks are given first and their ends collected second; the other way
        // round, this would wait forever on tasks that are still blocked.
        release_.release(tasks_);
        finished_.acquire(tasks_);
    }
    // The tasks hold a pointer to this object, so it must be neither copied nor moved.
    BusyWorkers(const BusyWorkers&) = delete;
    BusyWorkers& operator=(const BusyWorkers&) = delete;

private:
    // Fixed at construction, so the destructor releases and collects exactly as many permits as
    // there are tasks, even if the pool's maximum changes meanwhile.
    const int tasks_;
    QSemaphore release_;
    QSemaphore finished_;
};

TEST(BoxOperations, WritesMadeWhileACompactionRunsAreKept) {
    const QString folder = freshFolder();
    auto box = openIn(folder);
    std::vector<std::pair<BoxKey, Value>> initial;
    for (std::uint32_t i = 0; i < 100; ++i) {
        initial.emplace_back(i, QString("first %1").arg(i));
    }
    box->putAll(initial);
    {
        BusyWorkers busy;
        for (std::uint32_t i = 0; i < 61; ++i) {
            // The 61st replacement among 100 keys crosses the threshold and queues a compaction,
            // which cannot run while the workers are held.
            box->put(i, QString("second %1").arg(i));
        }
        ASSERT_EQ(box->deletedEntries(), 0u);
        box->put(5u, QString("while compacting"));
        box->deleteKey(7u);
        box->put(QString("added"), QString("while compacting"));
        // Counted from the start of the compaction: the replaced 5 and the deleted 7 make two,
        // while "added" is a new key and leaves no old frame behind.
        EXPECT_EQ(box->deletedEntries(), 2u);
    }
    // More writes, before or after the first compaction has replaced the file; a second one
    // finds every frame where the first one put it.
    for (std::uint32_t i = 40; i < 100; ++i) {
        box->put(i, QString("third %1").arg(i));
    }
    box->compact();
    EXPECT_EQ(box->deletedEntries(), 0u);
    EXPECT_EQ(box->get(5u), Value(QString("while compacting")));
    box->close();

    box = openIn(folder);
    // 100 keys, less the deleted 7, plus "added".
    EXPECT_EQ(box->length(), 100u);
    EXPECT_FALSE(box->contains(7u));
    EXPECT_EQ(box->get(QString("added")), Value(QString("while compacting")));
    for (std::uint32_t i = 0; i < 100; ++i) {
        if (i == 7) {
            continue;
        }
        // The latest write wins: 5 was changed during the compaction, 40 to 99 were written a
        // third time, and the rest below 40 keep their second text.
        const QString expected = i == 5    ? QString("while compacting")
                                 : i >= 40 ? QString("third %1").arg(i)
                                           : QString("second %1").arg(i);
        EXPECT_EQ(box->get(i), Value(expected)) << i;
    }
}

// Texts read while opening are decoded on first use; replacing, deleting and compacting (which
// moves every frame) around them must not change what they read back as.
TEST(BoxOperations, TextsFromTheFileReadBackAfterReplacementsDeletionsAndCompaction) {
    const QString folder = freshFolder();
    // The accented letter takes two bytes in UTF-8, so decoding with wrong bounds or as single
    // bytes would show.
    const auto text = [](const char* prefix, int i) {
        return QString("%1 %2 é").arg(prefix).arg(i);
    };
    {
        auto box = openIn(folder);
        std::vector<std::pair<BoxKey, Value>> entries;
        for (int i = 0; i < 100; ++i) {
            entries.emplace_back(QString("k%1").arg(i, 3, 10, QChar(u'0')), text("first", i));
        }
        entries.emplace_back(QString("note"), std::make_shared<NoteRecord>("kept", 7));
        box->putAll(entries);
    }
    auto box = openIn(folder);
    // Uses one text before anything moves, so decoded and still undecoded texts go through the
    // changes side by side.
    EXPECT_EQ(box->get(QString("k005")), Value(text("first", 5)));
    for (int i = 0; i < 70; i += 2) {
        box->put(QString("k%1").arg(i, 3, 10, QChar(u'0')), text("second", i));
    }
    box->deleteAll({QString("k001"), QString("k003")});
    // Puts k001 and k003 back, so the count returns to 101 entries. By the threshold rule a
    // compaction also starts within this loop: 35 replacements, 2 deletions and 24 more
    // replacements reach 61 at k025.
    for (int i = 0; i < 30; ++i) {
        box->put(QString("k%1").arg(i, 3, 10, QChar(u'0')), text("third", i));
    }
    box->compact();
    const std::vector<std::pair<BoxKey, Value>> entries = box->entries();
    ASSERT_EQ(entries.size(), 101u);
    for (const auto& [key, value] : entries) {
        const QString name = std::get<QString>(key);
        if (name == "note") {
            EXPECT_EQ(std::get<box::RecordPtr>(value)->typeId(), NoteRecord::kTypeId);
            continue;
        }
        const int i = name.mid(1).toInt();
        // The third round is tested first because it overwrote the second. For example, k010 is
        // "third", k040 is "second" and k041 is still "first".
        const QString expected = i < 30                   ? text("third", i)
                                 : (i < 70 && i % 2 == 0) ? text("second", i)
                                                          : text("first", i);
        EXPECT_EQ(value, Value(expected)) << name.toStdString();
    }
    box->close();
    // k099 was never rewritten, yet compaction moved its frame, so this reads it from its new
    // place.
    EXPECT_EQ(openIn(folder)->get(QString("k099")), Value(text("first", 99)));
}

TEST(BoxOperations, CompactionFailsWhenAFrameCannotBeReadInFull) {
    const QString folder = freshFolder();
    auto box = openIn(folder);
    for (std::uint32_t i = 0; i < 10; ++i) {
        box->put(i, QString("value"));
    }
    const qint64 half = dataSize(folder) / 2;
    // Shortens the file under the open box, which still expects ten frames. The ones behind the
    // middle can no longer be copied.
    ASSERT_TRUE(QFile::resize(folder + "/sample.box", half));
    // Caught by hand rather than with EXPECT_THROW, so that the message can be compared too.
    try {
        box->compact();
        FAIL() << "compaction succeeded";
    } catch (const box::BoxError& error) {
        EXPECT_STREQ(error.what(), "Could not compact box: Unexpected EOF.");
    }
    // A failed compaction must leave the data file untouched and remove its own partial file.
    EXPECT_EQ(dataSize(folder), half);
    EXPECT_FALSE(QFile::exists(folder + "/sample.boxc"));
}

// Lowers the file-size limit of this process so that writes past it fail, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // By default this signal ends the process. When it is ignored, a write past the limit
        // returns an error, which the box can handle.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        // Only the soft limit is lowered. The hard limit stays, because a process without special
        // rights could not raise it again afterwards.
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        // Restored after the limit, so that at no moment is the low limit in force with the
        // default signal action.
        std::signal(SIGXFSZ, previousHandler_);
    }
    // A copy would restore the limit and the handler a second time, possibly in the middle of
    // another guard's scope.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST(BoxOperations, AFailedAppendIsCutBackAndLosesNothing) {
    const QString folder = freshFolder();
    auto box = openIn(folder);
    box->put(QString("a"), QString("kept"));
    const qint64 before = dataSize(folder);
    {
        // Room for part of the next frame only: the write is torn after 10 bytes.
        const FileSizeLimit limit(static_cast<rlim_t>(before + 10));
        EXPECT_THROW(box->put(QString("a"), QString(100, QChar(u'x'))), box::BoxError);
        // The frame of "b" alone needs 13 bytes and so does not fit into the 10 left. Neither key
        // of the batch may remain.
        EXPECT_THROW(box->putAll({{QString("b"), true}, {QString("c"), QString(100, QChar(u'y'))}}),
                     box::BoxError);
    }
    // Left in place, the torn bytes would make the file 10 bytes longer than this.
    EXPECT_EQ(dataSize(folder), before);
    EXPECT_EQ(box->get(QString("a")), Value(QString("kept")));
    EXPECT_FALSE(box->contains(QString("b")));
    EXPECT_EQ(box->deletedEntries(), 0u);
    // Appends right behind the cut. Had torn bytes stayed in front of it, the next opening would
    // stop at them and lose "d".
    box->put(QString("d"), QString("later"));
    box->close();
    box = openIn(folder);
    EXPECT_EQ(box->get(QString("a")), Value(QString("kept")));
    EXPECT_EQ(box->get(QString("d")), Value(QString("later")));
    EXPECT_EQ(box->length(), 2u);
}

TEST(BoxOperations, ASecondOpenerIsRefusedWhileTheLockIsHeld) {
    const QString folder = freshFolder();
    auto box = openIn(folder);
    box->put(QString("a"), true);
    EXPECT_TRUE(QFile::exists(folder + "/sample.lock"));
    EXPECT_EQ(QFile(folder + "/sample.lock").size(), 0);
    // The lock also holds within one process: the second opener here is the same process, though
    // the message speaks of another.
    try {
        openIn(folder);
        FAIL() << "a second opener got the box";
    } catch (const box::BoxError& error) {
        EXPECT_NE(std::string(error.what()).find("locked by another process"), std::string::npos);
    }
    // The refused attempt must not disturb the box that holds the lock.
    EXPECT_EQ(box->get(QString("a")), Value(true));
    box->close();
    EXPECT_FALSE(QFile::exists(folder + "/sample.lock"));
    EXPECT_EQ(openIn(folder)->get(QString("a")), Value(true));
}

TEST(BoxOperations, FilesAreUserOnlyAndNamesLowerCase) {
    // The subfolder does not exist yet, so opening the box has to create it, and its permissions
    // can be checked as well.
    const QString folder = freshFolder() + "/made";
    auto box = openIn(folder, "channelMember");
    EXPECT_EQ(box->name(), "channelmember");
    // In Qt's permission flags this mask covers read, write and execute for group and others.
    EXPECT_EQ(QFile::permissions(folder + "/channelmember.box") & 0x0077, 0);
    EXPECT_EQ(QFile::permissions(folder) & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
    // The name becomes part of a file path, so slashes, a leading dot and spaces are refused
    // rather than altered.
    for (const QString& bad :
         {QString(""), QString("../up"), QString("a/b"), QString(".hidden"), QString("sp ace")}) {
        EXPECT_THROW(openIn(folder, bad), box::BoxError) << bad.toStdString();
    }
}

// Throws if the value is not a record and returns null if it is a record of another type, so
// callers pass only values known to hold a note.
std::shared_ptr<NoteRecord> noteIn(const Value& value) {
    return std::dynamic_pointer_cast<NoteRecord>(std::get<box::RecordPtr>(value));
}

// A record either stored as a copy in this session or read from the file while opening: both
// stay in the file until used, and read back the same either way.
class DeferredRecord : public ::testing::TestWithParam<bool> {
protected:
    // With the parameter false the note stays in the session that stored it; with true the box is
    // closed and opened again, so the note comes from the file.
    std::shared_ptr<Box> boxWithNote(const QString& folder) {
        auto box = openIn(folder);
        auto passed = std::make_shared<NoteRecord>("copied", 3);
        box->putCopy(QString("n"), passed);
        EXPECT_FALSE(passed->isInBox());
        // Changed after putCopy and never saved: if the box held on to this object, the tests
        // would read this text instead of "copied".
        passed->text = "changed after storing";
        if (GetParam()) {
            box->close();
            box = openIn(folder);
        }
        return box;
    }
};

TEST_P(DeferredRecord, ReadsAsCopiesUntilUsedThenAsTheOneStoredRecord) {
    const QString folder = freshFolder();
    auto box = boxWithNote(folder);
    const auto copy = noteIn(box->valueCopies().at(0));
    EXPECT_EQ(copy->text, "copied");
    EXPECT_EQ(copy->number, 3);
    EXPECT_FALSE(copy->isInBox());
    // Until the record is used, each call decodes a new object. The first copy is still held, so
    // the second cannot reuse its address.
    EXPECT_NE(noteIn(box->valueCopies().at(0)), copy);

    // Using get turns the entry into the one stored record. From here on values and even
    // valueCopies hand out this same object.
    const auto stored = noteIn(*box->get(QString("n")));
    EXPECT_EQ(stored->text, "copied");
    EXPECT_TRUE(stored->isInBox());
    EXPECT_EQ(noteIn(box->values().at(0)), stored);
    EXPECT_EQ(noteIn(box->valueCopies().at(0)), stored);
    stored->number = 4;
    stored->save();
    box->close();
    EXPECT_EQ(noteIn(*openIn(folder)->get(QString("n")))->number, 4);
}

INSTANTIATE_TEST_SUITE_P(StoredOrReopened, DeferredRecord, ::testing::Bool());

namespace {

// Three digits keep text order equal to number order: unpadded, "k10" would sort before "k2".
QString numberedKey(int i) { return QString("k%1").arg(i, 3, 10, QChar(u'0')); }

// A hundred notes "first" 0 to 99, left in the file under k000 to k099.
void putHundredCopies(const QString& folder) {
    // The box goes out of scope at the end of the function, which frees the lock for the caller's
    // own opening.
    auto box = openIn(folder);
    for (int i = 0; i < 100; ++i) {
        box->putCopy(numberedKey(i), std::make_shared<NoteRecord>("first", i));
    }
}

} // namespace

TEST(BoxOperations, RecordsLeftInTheFileReadBackAfterReplacementsDeletionsAndCompaction) {
    const QString folder = freshFolder();
    putHundredCopies(folder);
    auto box = openIn(folder);
    // One decoded and kept, the rest left in the file, while the frames move.
    const auto kept = noteIn(*box->get(numberedKey(50)));
    for (int i = 0; i < 40; i += 2) {
        box->putCopy(numberedKey(i), std::make_shared<NoteRecord>("second", i));
    }
    // 20 replacements and 2 deletions stay below the threshold, so the explicit call on the next
    // line does the compacting.
    box->deleteAll({numberedKey(1), numberedKey(3)});
    box->compact();
    EXPECT_EQ(box->deletedEntries(), 0u);
    const auto expectedText = [](int i) {
        return i < 40 && i % 2 == 0 ? "second" : "first";
    };
    // Each note carries its key's number, so ascending numbers show that no value was read from
    // another key's place. A failed ASSERT leaves only this lambda, not the test.
    const auto check = [&](const std::vector<Value>& values, const char* how) {
        ASSERT_EQ(values.size(), 98u) << how;
        std::vector<int> numbers;
        for (const Value& value : values) {
            const auto note = noteIn(value);
            numbers.push_back(static_cast<int>(note->number));
            EXPECT_EQ(note->text, expectedText(static_cast<int>(note->number))) << how << " " << note->number;
        }
        EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 1), 0) << how;
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << how;
    };
    check(box->valueCopies(), "copies");
    check(box->values(), "values");
    // Compaction moves bytes in the file; a record already decoded stays the same object.
    EXPECT_EQ(noteIn(*box->get(numberedKey(50))), kept);
    box->close();
    check(openIn(folder)->values(), "reopened");
}

// Records left in the file are found by their places, which a compaction on a worker thread
// moves: they read back right before it starts, once the new file has replaced the old one but
// before the box has taken it in, after that, and after reopening.
TEST(BoxOperations, RecordsLeftInTheFileReadTheirOwnBytesWhileACompactionRunsAndAfter) {
    const QString folder = freshFolder();
    putHundredCopies(folder);
    const auto expectedText = [](int i) {
        return i == 70 || i >= 100 ? "while compacting" : i < 61 ? "second" : "first";
    };
    const auto check = [&](const std::vector<Value>& values, const char* when) {
        ASSERT_EQ(values.size(), 101u) << when;
        // Keys k000 to k100 are all present, so a value's place equals the number in its note.
        for (std::size_t place = 0; place < values.size(); ++place) {
            const auto note = noteIn(values[place]);
            EXPECT_EQ(note->number, static_cast<std::int64_t>(place)) << when;
            EXPECT_EQ(note->text, expectedText(static_cast<int>(place))) << when << " " << place;
        }
    };
    auto box = openIn(folder);
    qint64 uncompactedSize = 0;
    {
        BusyWorkers busy;
        for (int i = 0; i < 61; ++i) {
            box->putCopy(numberedKey(i), std::make_shared<NoteRecord>("second", i));
        }
        ASSERT_EQ(box->deletedEntries(), 0u);
        // One frame after the compaction's snapshot, one replacing a frame it keeps.
        box->putCopy(numberedKey(100), std::make_shared<NoteRecord>("while compacting", 100));
        box->putCopy(numberedKey(70), std::make_shared<NoteRecord>("while compacting", 70));
        check(box->valueCopies(), "before the compaction ran");
        // Measured while the workers are still held, so the file is at its largest, with 100 + 61
        // + 2 frames. The compacted one has the 100 from the snapshot and the 2 written later.
        uncompactedSize = dataSize(folder);
    }
    // Reads write nothing, so the box takes nothing in while the new file replaces the old one.
    ASSERT_TRUE(test_wait::until([&] { return dataSize(folder) < uncompactedSize; }));
    // Key 100 lies among the frames written after the snapshot and key 5 among those the snapshot
    // copied, so both kinds of moved place are tried.
    EXPECT_EQ(noteIn(*box->get(numberedKey(100)))->text, "while compacting");
    EXPECT_EQ(noteIn(*box->get(numberedKey(5)))->text, "second");
    check(box->valueCopies(), "after the new file replaced the old one");

    // A write takes the compaction in.
    box->putCopy(numberedKey(50), std::make_shared<NoteRecord>("second", 50));
    // The write that triggered this stored the same text and number again, so the expectations
    // stay as they were.
    check(box->valueCopies(), "after the compaction was taken in");
    check(box->values(), "decoded after the compaction was taken in");
    box->close();
    check(openIn(folder)->values(), "reopened");
}

TEST(BoxOperations, RecordIntegersAndChosenCopiesComeFromKeptAndLeftValuesAlike) {
    const QString folder = freshFolder();
    {
        auto box = openIn(folder);
        box->putCopy(QString("a"), std::make_shared<NoteRecord>("left", 10));
        box->put(QString("b"), QString("a text"));
        box->putCopy(QString("c"), std::make_shared<NoteRecord>("left", -3));
    }
    auto box = openIn(folder);
    box->putCopy(QString("d"), std::make_shared<NoteRecord>("copied", 7));
    // Unlike putCopy, put keeps the passed object itself, so this entry is held in memory while
    // the others still lie in the file.
    box->put(QString("e"), std::make_shared<NoteRecord>("kept", 42));
    using Numbers = std::vector<std::optional<std::int64_t>>;
    // One slot for each entry in key order. The text under "b" has no fields and gives an empty
    // slot, so the positions still match the entries.
    EXPECT_EQ(box->recordIntegers(1), (Numbers{10, std::nullopt, -3, 7, 42}));
    // Field 0 is a text, field 2 is absent.
    EXPECT_EQ(box->recordIntegers(0), Numbers(5));
    EXPECT_EQ(box->recordIntegers(2), Numbers(5));

    // Results follow the order asked for, not key order: place 4 is "e", 2 is "c" and 1 is "b".
    const std::vector<Value> chosen = box->valueCopiesAt({4, 2, 1});
    ASSERT_EQ(chosen.size(), 3u);
    EXPECT_EQ(noteIn(chosen[0])->text, "kept");
    EXPECT_EQ(noteIn(chosen[1])->number, -3);
    EXPECT_FALSE(noteIn(chosen[1])->isInBox());
    EXPECT_EQ(chosen[2], Value(QString("a text")));
    EXPECT_EQ(box->recordIntegers(1), (Numbers{10, std::nullopt, -3, 7, 42}));
}

TEST(BoxOperations, AValueWhoseFrameLeftTheFileFailsToReadInsteadOfReadingOtherBytes) {
    const QString folder = freshFolder();
    {
        auto box = openIn(folder);
        box->putCopy(QString("a"), std::make_shared<NoteRecord>("first", 1));
        box->putCopy(QString("b"), std::make_shared<NoteRecord>("second", 2));
    }
    auto box = openIn(folder);
    // One missing byte is enough to damage the last frame, that of "b". The box was opened before,
    // so it still has the old place and length.
    ASSERT_TRUE(QFile::resize(folder + "/sample.box", dataSize(folder) - 1));
    EXPECT_THROW(box->get(QString("b")), box::BoxError);
    // One unreadable value fails the whole call; no shorter list is returned that would hide the
    // loss.
    EXPECT_THROW(box->valueCopies(), box::BoxError);
    // The frame of "a" lies wholly before the cut and still reads.
    EXPECT_EQ(noteIn(*box->get(QString("a")))->text, "first");
}

TEST(BoxRecords, AStoredRecordBelongsToOneKeyOfOneBoxAndSavesBackThere) {
    const QString folder = freshFolder();
    auto box = openIn(folder);
    auto other = openIn(folder, "other");
    auto note = std::make_shared<NoteRecord>("first", 1);
    box->put(QString("n"), note);
    // A record remembers a single place to save to, so it is refused under a second key as well as
    // in a second box.
    EXPECT_THROW(box->put(QString("m"), note), box::BoxError);
    EXPECT_THROW(other->put(QString("n"), note), box::BoxError);
    auto loose = std::make_shared<NoteRecord>("loose", 0);
    // The repeated record is noticed before anything is stored, so not even "x" remains.
    EXPECT_THROW(box->putAll({{QString("x"), loose}, {QString("y"), loose}}), box::BoxError);
    EXPECT_FALSE(box->contains(QString("x")));

    note->text = "changed";
    note->save();
    box->close();
    box = openIn(folder);
    auto stored = std::dynamic_pointer_cast<NoteRecord>(std::get<box::RecordPtr>(*box->get(QString("n"))));
    EXPECT_EQ(stored->text, "changed");
    // Closing releases the records the box held. The old object can no longer save, while the
    // reopened box has decoded one of its own.
    EXPECT_FALSE(note->isInBox());
    EXPECT_THROW(note->save(), box::BoxError);

    box->deleteKey(QString("n"));
    EXPECT_FALSE(stored->isInBox());
    // Deletion has freed the record, so another box may now take it.
    other->put(QString("n"), stored);
    EXPECT_TRUE(stored->isInBox());
}

TEST(BoxStore, FindsOpenBoxesByNameInTheirFolder) {
    box::BoxStore store;
    // No record is read back in this test, so the adapter may return null; only its type id
    // matters for the duplicate below.
    store.registerAdapter({NoteRecord::kTypeId, [](const box::RecordFields&) -> box::RecordPtr {
                               return nullptr;
                           }});
    EXPECT_THROW(store.registerAdapter({NoteRecord::kTypeId,
                                        [](const box::RecordFields&) {
                                            return box::RecordPtr();
                                        }}),
                 box::BoxError);
    const QString folder = freshFolder();
    EXPECT_THROW(store.box("Contact"), box::BoxNotFoundError);
    auto contact = store.openBox("Contact", folder);
    // Letter case does not matter in names, and opening an open box again in the same folder
    // returns the same object.
    EXPECT_EQ(store.openBox("contact", folder), contact);
    EXPECT_EQ(store.box("CONTACT"), contact);
    // A name stands for one open box across folders, as lookup by name could not tell two apart.
    EXPECT_THROW(store.openBox("contact", freshFolder()), box::BoxError);
    contact->close();
    EXPECT_FALSE(store.isBoxOpen("contact"));
    EXPECT_THROW(store.box("contact"), box::BoxNotFoundError);
    // The closed box is still held here, so a different pointer proves that a new box was made.
    EXPECT_NE(store.openBox("contact", freshFolder()), contact);
}

} // namespace
