#pragma once

#include "app/persistence/box/adapter_registry.h"
#include "app/persistence/box/box_key.h"
#include "app/persistence/box/value.h"

#include <QByteArrayView>
#include <QFuture>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace box {

class BoxFile;

// One open box: a key-value table kept in memory, whose data file only grows by appending
// frames until compaction rewrites it. Texts and records read while opening, and values stored
// as copies, stay in the data file until first used: only their keys and places are kept.
// Not thread-safe: a box is used from one thread.
class Box {
public:
    // Lower-cases the name and checks that it makes a plain file name: letters, digits, ".", "-"
    // and "_", not starting with ".", at most 200 characters. Throws BoxError otherwise.
    static QString normalizedName(const QString& name);

    // What opening does with a damaged or cut-off end of the data file (the frames from the
    // first one that is not intact on): cut it off the file at once, or leave it there until
    // cutDamagedEnd (or the next append), so that the caller can first note what it lost.
    // Either way the box opens with the frames before it.
    enum class DamagedEnd { cut, keepUntilCut };

    // Opens (and, when missing, creates) the box in folder, replaying its data file. Throws
    // BoxError when the box is locked by another process or a file cannot be used, and
    // BoxUnreadableError when an intact frame cannot be decoded (the file is then left untouched).
    // May run on any thread; the box is then used from the thread it is handed to.
    static std::shared_ptr<Box> open(const QString& folder, const QString& name,
                                     std::shared_ptr<const AdapterRegistry> registry,
                                     DamagedEnd damagedEnd = DamagedEnd::cut);
    ~Box();
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    // The offset where the damaged end found while opening began, as long as it is still in the
    // file (DamagedEnd::keepUntilCut).
    std::optional<qint64> damagedEnd() const { return damagedEnd_; }
    void cutDamagedEnd();
    // The place in key order of the entry whose frame lies last in the data file; none in an
    // empty box.
    std::optional<std::size_t> lastWrittenPlace() const;

    const QString& name() const { return name_; }
    const QString& folder() const { return folder_; }
    bool isOpen() const { return file_ != nullptr; }

    // Writes fail with BoxError and leave the box as it was: unchanged index, nothing appended.
    void put(const BoxKey& key, Value value);
    void putAll(std::vector<std::pair<BoxKey, Value>> entries);
    // Stores a copy of value: the box leaves it in its file, as if read while opening, and
    // decodes it on first use. The object passed is not stored, so it stays unbound.
    void putCopy(const BoxKey& key, const Value& value);
    // Stores value under the next integer key and returns that key.
    std::uint32_t add(Value value);
    // Keys that are not present write nothing.
    void deleteKey(const BoxKey& key);
    void deleteAll(const std::vector<BoxKey>& keys);

    // Reading a value still in the data file throws BoxError when the file cannot be read or
    // no longer holds its frame.
    std::optional<Value> get(const BoxKey& key) const;
    bool contains(const BoxKey& key) const;
    // In key order.
    std::vector<Value> values() const;
    // values(), except that a value still in the data file is decoded for the caller only and
    // stays there: a record so read is a copy stored nowhere. Reading a large box this way does
    // not keep all of it in memory.
    std::vector<Value> valueCopies() const;
    // For each entry in key order, the integer field `index` of its record (see
    // frame::recordInteger), read without decoding values still in the data file.
    std::vector<std::optional<std::int64_t>> recordIntegers(std::uint8_t index) const;
    // The values at these places in key order, as valueCopies() gives them.
    std::vector<Value> valueCopiesAt(const std::vector<std::size_t>& places) const;
    std::vector<std::pair<BoxKey, Value>> entries() const;
    std::size_t length() const;
    // Entries replaced or deleted since the data file was last compacted (or opened).
    std::size_t deletedEntries() const;

    // Rewrites the data file with only the latest frame of every live key, on a worker thread,
    // and waits for it. Throws BoxError when it fails; the data file then stays in use.
    void compact();
    // Closes the files and releases the lock; stored records forget this box.
    void close();

private:
    struct Entry {
        // A text or record read while opening, or stored as a copy, is decoded from its frame
        // in the data file on first use: a long history costs only its index in memory.
        mutable Value value;
        qint64 offset = 0;
        std::uint32_t length = 0;
        mutable bool deferred = false;
    };
    // A key that refers to UTF-16 units held elsewhere (the key blocks) instead of copying them.
    static QString referringKey(QStringView units) {
        return QString(QString::DataPointer::fromRawData(units.utf16(), units.size()));
    }
    struct IndexEntry {
        BoxKey key;
        Entry entry;

        IndexEntry(BoxKey indexKey, Entry indexEntry)
            : key(std::move(indexKey)), entry(std::move(indexEntry)) {}
        // A text key of the key blocks and a value left in the data file, built where it goes.
        IndexEntry(QStringView text, qint64 offset, std::uint32_t length, bool deferred)
            : key(std::in_place_index<1>, referringKey(text)), entry{Value(), offset, length, deferred} {}
    };
    // Sorted by key: one allocation for the whole index instead of one node per entry.
    using Index = std::vector<IndexEntry>;
    // The text keys read while opening, widened to UTF-16 into a few large blocks that the
    // index's keys refer to (referringKey): opening allocates nothing per key. A key that
    // leaves the box is a copy of its own (ownedKey), so none outlives the blocks.
    class KeyBlocks {
    public:
        struct Widened {
            QStringView text; // kept until clear()
            bool ascii = false;
        };
        Widened add(QByteArrayView utf8);
        void clear();

    private:
        void grow();
        qsizetype decode(QByteArrayView utf8);

        std::vector<std::unique_ptr<char16_t[]>> blocks_;
        char16_t* free_ = nullptr;
        qsizetype freeUnits_ = 0;
        qsizetype usedUnits_ = 0;
    };

    Box(QString folder, QString name, std::shared_ptr<const AdapterRegistry> registry);

    void ensureOpen() const;
    void replay(DamagedEnd damagedEnd);
    const Value& valueOf(const IndexEntry& slot) const;
    // A deferred entry's frame in bytes holding the data file from offset `from` on; throws
    // BoxError when it is not there intact.
    const char* frameIn(const QByteArray& bytes, qint64 from, const Entry& entry) const;
    // Decodes a deferred entry from bytes holding the data file from offset `from` on.
    Value decodeFrom(const QByteArray& bytes, qint64 from, const Entry& entry) const;
    // The data file from the first deferred entry of these on to the end of the last, empty
    // when none is deferred.
    template <typename Places>
    std::pair<QByteArray, qint64> deferredBytes(const Places& places) const;
    std::pair<QByteArray, qint64> deferredBytes() const;
    Index::iterator lowerBound(const BoxKey& key);
    Index::const_iterator find(const BoxKey& key) const;
    void checkRecordsMayBeStored(const std::vector<std::pair<BoxKey, Value>>& entries) const;
    void setEntry(const BoxKey& key, Entry entry);
    void removeEntry(const BoxKey& key);
    void bind(const Value& value, const BoxKey& key) const;
    void unbind(const Value& value);
    void noteIntegerKey(const BoxKey& key);
    // Compaction (box_compaction.cpp).
    bool needsCompaction() const;
    void compactIfNeeded();
    void startCompaction(bool logFailure);
    QString settleCompaction(bool wait);

    QString folder_;
    QString name_;
    std::shared_ptr<const AdapterRegistry> registry_;
    std::unique_ptr<BoxFile> file_;
    KeyBlocks keyBlocks_;
    Index index_;
    std::size_t deletedEntries_ = 0;
    std::optional<qint64> damagedEnd_;
    std::int64_t nextIntegerKey_ = 0;
    // A compaction running on a worker thread (writes go on meanwhile), and how it moves the
    // frames that were live when it started.
    struct Compaction {
        QFuture<QString> failure;                     // empty when the new file is in place
        std::vector<std::pair<qint64, qint64>> moves; // old offset and new one, by old offset
        qint64 snapshotEnd = 0;
        qint64 compactedSize = 0;
        std::size_t deletedEntries = 0; // what the new file drops, given back when it fails
    };
    std::optional<Compaction> compaction_;
};

} // namespace box
