// Times the box store against SQLite (WAL) and against raw appends of the same bytes:
// single puts, batched puts, reads, open-with-replay and close. --open-only writes the data
// file directly and times only opening and closing (for runs of a million entries).
#include "app/persistence/box/box.h"
#include "app/persistence/box/frame_codec.h"
#include "bench/sqlite_table.h"
#include "platform/common/file_descriptor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <random>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// Entries in one batched put, and also in one write of writeDataFile.
constexpr int kBatchSize = 1000;
// An odd count, so that the median is a measured value: times[5 / 2] is the third of five.
constexpr int kRepeats = 5;
// Opening is timed over more rounds: its figures are the ones with a target.
constexpr int kOpenRounds = 11;

// All data is made before a timer starts. The vectors run in parallel, index i being the same
// entry in each, except readOrder, which holds the indices in shuffled order.
struct Workload {
    std::vector<QString> keys;
    std::vector<QString> values;
    std::vector<QByteArray> keyBytes;
    std::vector<QByteArray> valueBytes;
    std::vector<QByteArray> frames; // what the box appends for each put
    std::vector<std::size_t> readOrder;
};

// Entry 42 has the key "key-000042" and a value of "value 42 " filled up with dots to 64
// characters. All of it is ASCII, so the UTF-8 bytes number 64 as well and every entry carries the
// same load.
Workload makeWorkload(int entries) {
    Workload work;
    const box::AdapterRegistry noRecords;
    for (int i = 0; i < entries; ++i) {
        const QString key = QStringLiteral("key-%1").arg(i, 6, 10, QChar(u'0'));
        const QString value = QStringLiteral("value %1 ").arg(i).leftJustified(64, u'.');
        work.keys.push_back(key);
        work.values.push_back(value);
        work.keyBytes.push_back(key.toUtf8());
        work.valueBytes.push_back(value.toUtf8());
        QByteArray frame;
        const box::Value boxed = value;
        box::frame::append(frame, key, &boxed, noRecords);
        work.frames.push_back(frame);
        work.readOrder.push_back(static_cast<std::size_t>(i));
    }
    // A fixed seed repeats the same order on each run, while the shuffle keeps reads from simply
    // following the order of insertion.
    std::shuffle(work.readOrder.begin(), work.readOrder.end(), std::mt19937(42));
    return work;
}

double milliseconds(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double medianMilliseconds(const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < kRepeats; ++i) {
        times.push_back(milliseconds(work));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The lower bound the stores are compared with: plain appends, with no sync and no index. The
// descriptor is held by the FileDescriptor member.
class RawFile {
public:
    explicit RawFile(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}
    void append(const QByteArray& bytes) {
        // A short write counts as a failure too, as the figure would then stand for fewer bytes
        // than the box wrote.
        if (::write(fd_.get(), bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size()) {
            throw std::runtime_error("raw append failed");
        }
    }

private:
    FileDescriptor fd_;
};

// One line of the table, in milliseconds. A figure that was not taken stays empty and prints as
// "-". The operation is kept as a bare pointer, which the string literals used here satisfy.
struct Row {
    const char* operation;
    double box;
    std::optional<double> sqlite;
    std::optional<double> raw;
};

// The last batch may be short: with 2500 entries, from = 2000 gives 500 pairs.
std::vector<std::pair<box::BoxKey, box::Value>> boxBatch(const Workload& work, std::size_t from) {
    std::vector<std::pair<box::BoxKey, box::Value>> batch;
    for (std::size_t i = from; i < std::min(from + kBatchSize, work.keys.size()); ++i) {
        batch.emplace_back(work.keys[i], work.values[i]);
    }
    return batch;
}

std::vector<std::pair<QByteArray, QByteArray>> sqliteBatch(const Workload& work, std::size_t from) {
    std::vector<std::pair<QByteArray, QByteArray>> batch;
    for (std::size_t i = from; i < std::min(from + kBatchSize, work.keys.size()); ++i) {
        batch.emplace_back(work.keyBytes[i], work.valueBytes[i]);
    }
    return batch;
}

// Joins a batch's frames so that the raw file takes them in a single write.
QByteArray joinedFrames(const Workload& work, std::size_t from) {
    QByteArray joined;
    for (std::size_t i = from; i < std::min(from + kBatchSize, work.keys.size()); ++i) {
        joined += work.frames[i];
    }
    return joined;
}

// Has to run before reads and openAndClose: it fills the box "single" and the SQLite table they
// work on. Each put is a call of its own, so the cost per call is what this row shows.
Row singlePuts(const Workload& work, const QString& dir, SqliteTable& sqlite) {
    const auto registry = std::make_shared<box::AdapterRegistry>();
    Row row{"single puts", 0, {}, {}};
    {
        // Opening lies outside the timer, and the scope lets go of the box before SQLite has its
        // turn.
        auto single = box::Box::open(dir, "single", registry);
        row.box = milliseconds([&] {
            for (std::size_t i = 0; i < work.keys.size(); ++i) {
                single->put(work.keys[i], work.values[i]);
            }
        });
    }
    row.sqlite = milliseconds([&] {
        for (std::size_t i = 0; i < work.keys.size(); ++i) {
            sqlite.put(work.keyBytes[i], work.valueBytes[i]);
        }
    });
    RawFile raw(dir + "/single.raw");
    row.raw = milliseconds([&] {
        for (const QByteArray& frame : work.frames) {
            raw.append(frame);
        }
    });
    return row;
}

// Uses a box and a table of its own, so the batches don't overwrite the entries of singlePuts. The
// batches for all three contenders are built first to keep that work out of the times.
Row batchedPuts(const Workload& work, const QString& dir, SqliteTable& sqlite) {
    std::vector<std::vector<std::pair<box::BoxKey, box::Value>>> boxBatches;
    std::vector<std::vector<std::pair<QByteArray, QByteArray>>> sqliteBatches;
    std::vector<QByteArray> rawBatches;
    for (std::size_t from = 0; from < work.keys.size(); from += kBatchSize) {
        boxBatches.push_back(boxBatch(work, from));
        sqliteBatches.push_back(sqliteBatch(work, from));
        rawBatches.push_back(joinedFrames(work, from));
    }
    Row row{"batched puts", 0, {}, {}};
    auto batched = box::Box::open(dir, "batched", std::make_shared<box::AdapterRegistry>());
    row.box = milliseconds([&] {
        for (auto& batch : boxBatches) {
            // The batch is moved in, not copied within the timed part, so each can be put only
            // once.
            batched->putAll(std::move(batch));
        }
    });
    row.sqlite = milliseconds([&] {
        for (const auto& batch : sqliteBatches) {
            sqlite.putBatch(batch);
        }
    });
    RawFile raw(dir + "/batched.raw");
    row.raw = milliseconds([&] {
        for (const QByteArray& bytes : rawBatches) {
            raw.append(bytes);
        }
    });
    return row;
}

// Opens the box "single" afresh, untimed, and looks up every key in shuffled order. There is no
// raw figure, as a plain file has no lookup by key.
Row reads(const Workload& work, const QString& dir, SqliteTable& sqlite) {
    auto single = box::Box::open(dir, "single", std::make_shared<box::AdapterRegistry>());
    std::size_t found = 0;
    Row row{"reads", 0, {}, {}};
    row.box = milliseconds([&] {
        for (const std::size_t i : work.readOrder) {
            found += single->get(work.keys[i]).has_value() ? 1 : 0;
        }
    });
    row.sqlite = milliseconds([&] {
        for (const std::size_t i : work.readOrder) {
            // An empty answer counts as a miss, which works because no value of the workload is
            // empty.
            found += sqlite.get(work.keyBytes[i]).isEmpty() ? 0 : 1;
        }
    });
    // Both stores add to the same count, so 100000 entries must give 200000. A store that lost
    // entries would otherwise look fast.
    if (found != 2 * work.keys.size()) {
        throw std::runtime_error("reads missed entries");
    }
    return row;
}

// The clock counts the processor time of the whole process, all its threads together, so only the
// difference of two readings means anything.
double processorMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Takes a copy because it sorts. The list must not be empty; for the 11 open rounds it answers the
// sixth smallest time.
double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Wall and processor time of one run; on a busy machine the wall time also counts waiting.
struct Timing {
    double wall = 0;
    double processor = 0;
};

// The processor clock is read outside the wall timer, so those calls don't add to the wall time.
Timing timed(const std::function<void()>& work) {
    const double processorStart = processorMilliseconds();
    const double wall = milliseconds(work);
    return {wall, processorMilliseconds() - processorStart};
}

// Processor time of opening and of reading the bytes, medians.
struct OpenProcessorTime {
    double box = 0;
    double raw = 0;
};

// Opening (reading and replaying the file) and closing (releasing the index) are timed apart;
// the raw figure is reading the same bytes. Each round opens, closes and reads once, so that
// both figures see the same page cache, heap and machine load.
std::vector<Row> openAndClose(const Workload& work, const QString& dir,
                              const std::optional<QString>& sqlitePath, OpenProcessorTime& processor) {
    Row open{"open with replay", 0, {}, {}};
    Row close{"close", 0, {}, {}};
    // The box "single" must already be on disk with all entries, from singlePuts or writeDataFile.
    // The registry is made once, outside the rounds.
    const auto registry = std::make_shared<box::AdapterRegistry>();
    std::vector<double> openTimes;
    std::vector<double> openProcessorTimes;
    std::vector<double> closeTimes;
    std::vector<double> rawTimes;
    std::vector<double> rawProcessorTimes;
    for (int i = 0; i < kOpenRounds; ++i) {
        // Declared outside the timed lambda, since a box local to it would be closed within the
        // opening time.
        std::shared_ptr<box::Box> opened;
        const Timing opening = timed([&] { opened = box::Box::open(dir, "single", registry); });
        openTimes.push_back(opening.wall);
        openProcessorTimes.push_back(opening.processor);
        // Checked between the timings: a replay that dropped entries would give a figure for less
        // work.
        if (opened->length() != work.keys.size()) {
            throw std::runtime_error("replay lost entries");
        }
        // This is the only handle held here, so the reset is what the close row measures.
        closeTimes.push_back(milliseconds([&] { opened.reset(); }));
        // Covers opening the file, reading it whole and closing it, as the QFile ends inside the
        // lambda.
        const Timing reading = timed([&] {
            QFile file(dir + "/single.box");
            if (!file.open(QIODevice::ReadOnly) || file.readAll().isEmpty()) {
                throw std::runtime_error("cannot read the data file");
            }
        });
        rawTimes.push_back(reading.wall);
        rawProcessorTimes.push_back(reading.processor);
    }
    open.box = median(openTimes);
    close.box = median(closeTimes);
    open.raw = median(rawTimes);
    processor.box = median(openProcessorTimes);
    processor.raw = median(rawProcessorTimes);
    if (sqlitePath) {
        // Each of the five repeats opens the table anew, loads it and destroys it, so SQLite's
        // figure includes its closing. The close row therefore has none of its own.
        open.sqlite = medianMilliseconds([&] { SqliteTable(*sqlitePath).loadAll(); });
    }
    return {open, close};
}

// The data file as the box writes it, without timing the writes.
void writeDataFile(const Workload& work, const QString& dir) {
    // The name matters: openAndClose opens the box "single" and reads "single.box" for the raw
    // figure. The frames come from the box's own codec, which lets replay accept them.
    RawFile file(dir + "/single.box");
    for (std::size_t from = 0; from < work.keys.size(); from += kBatchSize) {
        file.append(joinedFrames(work, from));
    }
}

QString cell(const std::optional<double>& value) {
    return value ? QString::number(*value, 'f', 1) : QStringLiteral("-");
}

// Below 1 the box is the faster: 50 ms against 20 ms gives "2.50". A missing or zero figure gives
// "-" and avoids the division.
QString ratio(double box, const std::optional<double>& other) {
    return other && *other > 0 ? QString::number(box / *other, 'f', 2) : QStringLiteral("-");
}

void printTable(const std::vector<Row>& rows) {
    std::printf("%-18s %12s %12s %12s %11s %9s\n", "operation", "box ms", "sqlite ms", "raw ms", "box/sqlite",
                "box/raw");
    for (const Row& row : rows) {
        std::printf("%-18s %12s %12s %12s %11s %9s\n", row.operation, qPrintable(cell(row.box)),
                    qPrintable(cell(row.sqlite)), qPrintable(cell(row.raw)),
                    qPrintable(ratio(row.box, row.sqlite)), qPrintable(ratio(row.box, row.raw)));
    }
}

// Needs the raw figure of the open row, which openAndClose always sets. Exactly 3.5 still counts
// as met: 70 ms against 20 ms passes.
void printReplayTarget(const Row& open, const OpenProcessorTime& processor) {
    const double replayRatio = open.box / *open.raw;
    const double processorRatio = processor.box / processor.raw;
    std::printf("\nprocessor time: open with replay %.1f ms, reading the bytes %.1f ms\n", processor.box,
                processor.raw);
    std::printf("target: open with replay within 3.5x of reading the bytes: %.2fx wall (%s), %.2fx "
                "processor (%s)\n",
                replayRatio, replayRatio <= 3.5 ? "met" : "missed", processorRatio,
                processorRatio <= 3.5 ? "met" : "missed");
}

// Needs a SQLite figure, so main calls it only in the full run, not with --open-only.
void printPutTarget(const Row& single) {
    const double putRatio = single.box / *single.sqlite;
    std::printf("target: single puts at least as fast as SQLite: %.2fx of SQLite's time (%s)\n", putRatio,
                putRatio <= 1.0 ? "met" : "missed");
}

// Without the option, or with no value after it, 100000 is used. A value that is no number becomes
// 0 through toInt, which main turns away with the usage text.
int entriesFrom(const QStringList& args) {
    const qsizetype at = args.indexOf("--entries");
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : 100000;
}

// An empty answer makes main use the system's folder for temporary files.
QString folderFrom(const QStringList& args) {
    const qsizetype at = args.indexOf("--dir");
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
}

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    const int entries = entriesFrom(args);
    if (entries <= 0) {
        std::fputs("usage: box_bench [--entries N] [--dir FOLDER] [--open-only]\n", stderr);
        return 2;
    }
    // The X's are replaced to make a unique name, so the working folder is a new one inside the
    // given folder. It is removed with its content when temporary goes, which is after the try
    // block has closed the tables in it.
    QTemporaryDir temporary(folderFrom(args).isEmpty() ? QDir::tempPath() + "/box-bench-XXXXXX"
                                                       : folderFrom(args) + "/box-bench-XXXXXX");
    if (!temporary.isValid()) {
        std::fputs("box_bench: cannot create a working folder\n", stderr);
        return 1;
    }
    const QString dir = temporary.path();
    try {
        const Workload work = makeWorkload(entries);
        // Leaves out SQLite and the timed puts, whose cost would dominate a run with very many
        // entries.
        if (args.contains("--open-only")) {
            std::printf("%d entries of %lld-byte text values in %s\n\n", entries,
                        static_cast<long long>(work.valueBytes.front().size()), qPrintable(dir));
            writeDataFile(work, dir);
            OpenProcessorTime processor;
            const std::vector<Row> openClose = openAndClose(work, dir, std::nullopt, processor);
            printTable(openClose);
            printReplayTarget(openClose.front(), processor);
            return 0;
        }
        // Two tables, so that the batched puts also start from an empty one.
        SqliteTable singleTable(dir + "/single.db");
        SqliteTable batchedTable(dir + "/batched.db");
        std::printf("%d entries of %lld-byte text values in %s; SQLite %s, journal WAL, synchronous %s\n\n",
                    entries, static_cast<long long>(work.valueBytes.front().size()), qPrintable(dir),
                    SQLITE_VERSION, qPrintable(singleTable.synchronousMode()));
        // The order counts: the reads and the openings below use what the single puts stored.
        const Row single = singlePuts(work, dir, singleTable);
        const Row batched = batchedPuts(work, dir, batchedTable);
        const Row read = reads(work, dir, singleTable);
        OpenProcessorTime processor;
        // singleTable is still open here, so the timed loads go through a second connection to the
        // same file.
        const std::vector<Row> openClose = openAndClose(work, dir, dir + "/single.db", processor);
        printTable({single, batched, read, openClose[0], openClose[1]});
        printReplayTarget(openClose.front(), processor);
        printPutTarget(single);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "box_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
