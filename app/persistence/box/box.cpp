#include "app/persistence/box/box.h"

#include "app/persistence/box/box_error.h"
#include "app/persistence/box/box_file.h"
#include "app/persistence/box/frame_codec.h"
#include "app/persistence/box/frame_reader.h"
#include "app/persistence/box/record.h"

#include <QDir>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <set>

namespace box {

namespace {

constexpr int kMaxNameLength = 200;

const Record* recordIn(const Value& value) {
    const auto* record = std::get_if<RecordPtr>(&value);
    return record != nullptr ? record->get() : nullptr;
}

frame::Decoded decodeFrame(const char* bytes, std::uint32_t length, const AdapterRegistry& registry) {
    try {
        return frame::decode(bytes, length, registry, frame::Values::defer);
    } catch (const BoxError& error) {
        throw BoxUnreadableError(QString::fromStdString(error.what()));
    }
}

// A key the caller may keep after the box is closed: text keys of the index may refer to its
// key blocks.
BoxKey ownedKey(const BoxKey& key) {
    const auto* text = std::get_if<QString>(&key);
    if (text == nullptr || text->data_ptr().isMutable()) {
        return key;
    }
    return QString(text->constData(), text->size());
}

// Blocks grow with the keys they hold, from room for the longest key up to a fixed size.
constexpr qsizetype kMinKeyBlockUnits = 256;
constexpr qsizetype kMaxKeyBlockUnits = 32 * 1024;

// The index grows entry by entry until it holds this many; from then on it is sized from the
// frames read so far.
constexpr std::size_t kIndexSample = 256;

// Makes room in a full index for the frames the rest of a file of `end` bytes holds, judged by
// the first `read` bytes, with an eighth more. Never more than frames of the least length could
// fill, and at least an eighth more than now, so that a wrong guess costs few moves.
template <typename Index>
void reserveFor(Index& index, qint64 read, qint64 end) {
    const std::size_t held = index.size();
    if (held < kIndexSample) {
        index.reserve(std::max<std::size_t>(2 * held, 16));
        return;
    }
    const qint64 averageLength = read / static_cast<qint64>(held + 1);
    const std::size_t estimate = held + 1 + static_cast<std::size_t>((end - read) / averageLength);
    const std::size_t most = held + 1 + static_cast<std::size_t>((end - read) / frame::kMinLength);
    index.reserve(std::max(std::min(estimate + estimate / 8, most), held + held / 8));
}

// Whether text a sorts before text b by UTF-16 code units, as QString's order does.
bool textBefore(QStringView a, QStringView b) {
    const qsizetype common = std::min(a.size(), b.size());
    qsizetype i = 0;
    // Four units at a time; on little-endian machines the lowest differing bits are in the first
    // differing unit.
    for (; i + 4 <= common; i += 4) {
        std::uint64_t left = 0;
        std::uint64_t right = 0;
        std::memcpy(&left, a.data() + i, 8);
        std::memcpy(&right, b.data() + i, 8);
        if (left != right) {
            if constexpr (std::endian::native == std::endian::little) {
                const qsizetype unit = i + std::countr_zero(left ^ right) / 16;
                return a[unit] < b[unit];
            }
            break;
        }
    }
    for (; i < common; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i];
        }
    }
    return a.size() < b.size();
}

// Widens eight ASCII bytes, as read into an integer on a little-endian machine, to UTF-16.
void widenEight(std::uint64_t bytes, char16_t* out) {
    const auto spread = [](std::uint64_t four) {
        four = (four | four << 16) & 0x0000ffff0000ffffULL;
        return (four | four << 8) & 0x00ff00ff00ff00ffULL;
    };
    const std::uint64_t low = spread(bytes & 0xffffffffULL);
    const std::uint64_t high = spread(bytes >> 32);
    std::memcpy(out, &low, 8);
    std::memcpy(out + 4, &high, 8);
}

// Widens utf8 into out; false when it is not all ASCII (out then holds no text). Eight bytes go
// at a time where the machine allows, the last eight overlapping the ones before.
bool widenAscii(QByteArrayView utf8, char16_t* out) {
    const char* in = utf8.data();
    const qsizetype size = utf8.size();
    if constexpr (std::endian::native == std::endian::little) {
        if (size >= 8) {
            std::uint64_t seen = 0;
            for (qsizetype at = 0;; at = std::min(at + 8, size - 8)) {
                std::uint64_t bytes = 0;
                std::memcpy(&bytes, in + at, 8);
                seen |= bytes;
                widenEight(bytes, out + at);
                if (at == size - 8) {
                    return (seen & 0x8080808080808080ULL) == 0;
                }
            }
        }
    }
    unsigned char seen = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(in[i]);
        seen |= byte;
        out[i] = byte;
    }
    return seen < 0x80;
}

// Whether ASCII text a sorts before ASCII text b.
bool asciiBefore(QByteArrayView a, QByteArrayView b) {
    const int compared =
        std::memcmp(a.data(), b.data(), static_cast<std::size_t>(std::min(a.size(), b.size())));
    return compared < 0 || (compared == 0 && a.size() < b.size());
}

// BoxKey's order; replaying compares every key read with the one before it.
bool keyBefore(const BoxKey& a, const BoxKey& b) {
    if (a.index() != b.index()) {
        return a.index() < b.index();
    }
    if (const auto* number = std::get_if<std::uint32_t>(&a)) {
        return *number < *std::get_if<std::uint32_t>(&b);
    }
    return textBefore(*std::get_if<QString>(&a), *std::get_if<QString>(&b));
}

} // namespace

void Box::KeyBlocks::grow() {
    const qsizetype units = std::clamp(usedUnits_, kMinKeyBlockUnits, kMaxKeyBlockUnits);
    blocks_.push_back(std::make_unique_for_overwrite<char16_t[]>(static_cast<std::size_t>(units)));
    free_ = blocks_.back().get();
    freeUnits_ = units;
}

qsizetype Box::KeyBlocks::decode(QByteArrayView utf8) {
    const QString decoded = QString::fromUtf8(utf8);
    std::copy_n(decoded.utf16(), decoded.size(), free_);
    return decoded.size();
}

// Called for every frame while opening: kept small enough to be inlined there.
inline Box::KeyBlocks::Widened Box::KeyBlocks::add(QByteArrayView utf8) {
    // UTF-16 never takes more units than UTF-8 takes bytes, and a key has at most 255 bytes.
    if (freeUnits_ < utf8.size()) {
        grow();
    }
    // Keys are nearly always ASCII; anything else is decoded by Qt.
    const bool ascii = widenAscii(utf8, free_);
    const qsizetype units = ascii ? utf8.size() : decode(utf8);
    const QStringView key(free_, units);
    free_ += units;
    freeUnits_ -= units;
    usedUnits_ += units;
    return {key, ascii};
}

void Box::KeyBlocks::clear() {
    blocks_.clear();
    free_ = nullptr;
    freeUnits_ = 0;
    usedUnits_ = 0;
}

QString Box::normalizedName(const QString& name) {
    const QString lower = name.toLower();
    const bool plain = std::all_of(lower.cbegin(), lower.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'_';
    });
    if (lower.isEmpty() || lower.size() > kMaxNameLength || lower.startsWith(u'.') || !plain) {
        throw BoxError(QStringLiteral("Not a valid box name: \"%1\"").arg(name));
    }
    return lower;
}

std::shared_ptr<Box> Box::open(const QString& folder, const QString& name,
                               std::shared_ptr<const AdapterRegistry> registry, DamagedEnd damagedEnd) {
    std::shared_ptr<Box> box(
        new Box(QDir::cleanPath(QDir(folder).absolutePath()), normalizedName(name), std::move(registry)));
    box->file_ = std::make_unique<BoxFile>(box->folder_, box->name_);
    box->replay(damagedEnd);
    return box;
}

void Box::cutDamagedEnd() {
    ensureOpen();
    file_->cutPendingTail();
    damagedEnd_.reset();
}

std::optional<std::size_t> Box::lastWrittenPlace() const {
    ensureOpen();
    std::optional<std::size_t> last;
    for (std::size_t place = 0; place < index_.size(); ++place) {
        if (!last || index_[place].entry.offset > index_[*last].entry.offset) {
            last = place;
        }
    }
    return last;
}

Box::Box(QString folder, QString name, std::shared_ptr<const AdapterRegistry> registry)
    : folder_(std::move(folder)), name_(std::move(name)), registry_(std::move(registry)) {}

Box::~Box() { close(); }

void Box::ensureOpen() const {
    if (!isOpen()) {
        throw BoxError(QStringLiteral("The box \"%1\" is closed.").arg(name_));
    }
}

// Frames are collected in file order, then ordered by key (already so for files written in key
// order, the common case) and reduced to the last frame of every key.
void Box::replay(DamagedEnd damagedEnd) {
    FrameReader reader(*file_);
    Index frames;
    // Deletion frames, by their place in frames; rare, so only their places are kept.
    std::vector<std::uint32_t> deletions;
    bool inOrder = true;
    // The bytes of the last key read while it was ASCII text: the next ASCII key is ordered
    // against them (the same order as by UTF-16 units) instead of reading back the units just
    // written. -1 where the last key was something else.
    std::array<char, frame::kMaxTextKeyBytes> lastAscii{};
    qsizetype lastAsciiSize = -1;
    bool anyRecord = false;
    // Whether the frame indexed last comes after the one before it in key order.
    const auto followsPrevious = [&frames] {
        return frames.size() == 1 || keyBefore(frames[frames.size() - 2].key, frames.back().key);
    };
    for (QByteArrayView bytes = reader.next(); !bytes.empty(); bytes = reader.next()) {
        const auto length = static_cast<std::uint32_t>(bytes.size());
        const qint64 offset = reader.offset() - length;
        if (frames.size() == frames.capacity()) {
            reserveFor(frames, offset + length, reader.end());
        }
        // Most frames hold a text key and a text value, or none (a deletion): those are read
        // without building a decoded frame.
        if (const std::optional<frame::TextFrame> text = frame::textFrame(bytes.data(), length)) {
            const KeyBlocks::Widened key = keyBlocks_.add(text->key);
            frames.emplace_back(key.text, offset, length, text->hasValue);
            if (!text->hasValue) {
                deletions.push_back(static_cast<std::uint32_t>(frames.size() - 1));
            }
            if (inOrder) {
                inOrder = key.ascii && lastAsciiSize >= 0
                              ? asciiBefore(QByteArrayView(lastAscii.data(), lastAsciiSize), text->key)
                              : followsPrevious();
                lastAsciiSize = key.ascii ? text->key.size() : -1;
                if (key.ascii) {
                    std::memcpy(lastAscii.data(), text->key.data(),
                                static_cast<std::size_t>(text->key.size()));
                }
            }
        } else {
            frame::Decoded decoded = decodeFrame(bytes.data(), length, *registry_);
            if (decoded.keyDeferred) {
                decoded.key = referringKey(keyBlocks_.add(decoded.textKey).text);
            }
            if (!decoded.value && !decoded.deferred) {
                deletions.push_back(static_cast<std::uint32_t>(frames.size()));
            }
            anyRecord = anyRecord || (decoded.value && std::holds_alternative<RecordPtr>(*decoded.value));
            frames.emplace_back(
                std::move(decoded.key),
                Entry{decoded.value ? std::move(*decoded.value) : Value(), offset, length, decoded.deferred});
            inOrder = inOrder && followsPrevious();
            lastAsciiSize = -1;
        }
    }
    if (reader.offset() < reader.end() && damagedEnd == DamagedEnd::cut) {
        file_->cutBack(reader.offset());
    } else if (reader.offset() < reader.end()) {
        file_->endBefore(reader.offset());
        damagedEnd_ = reader.offset();
    }
    if (inOrder && deletions.empty()) {
        // A guess far over the frames there were (small frames first, large ones later) gives
        // back what it reserved.
        if (frames.capacity() - frames.size() > frames.size() / 4 + kIndexSample) {
            frames.shrink_to_fit();
        }
        index_ = std::move(frames);
    } else {
        std::vector<std::uint32_t> order(frames.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        if (!inOrder) {
            std::stable_sort(order.begin(), order.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return frames[a].key < frames[b].key; });
        }
        std::vector<bool> deletion(frames.size());
        for (const std::uint32_t place : deletions) {
            deletion[place] = true;
        }
        index_.reserve(frames.size());
        for (std::size_t first = 0; first < order.size();) {
            std::size_t end = first + 1;
            while (end < order.size() && frames[order[end]].key == frames[order[first]].key) {
                ++end;
            }
            // Count what an entry-by-entry replay counts: each replaced or deleted live entry.
            bool present = false;
            for (std::size_t i = first; i < end; ++i) {
                deletedEntries_ += present ? 1 : 0;
                present = !deletion[order[i]];
            }
            if (present) {
                index_.push_back(std::move(frames[order[end - 1]]));
            }
            first = end;
        }
    }
    if (anyRecord) {
        for (const IndexEntry& slot : index_) {
            bind(slot.entry.value, slot.key);
        }
    }
    // Integer keys sort first, so the last of them is the highest.
    const auto texts = std::partition_point(index_.begin(), index_.end(), [](const IndexEntry& slot) {
        return std::holds_alternative<std::uint32_t>(slot.key);
    });
    if (texts != index_.begin()) {
        noteIntegerKey(std::prev(texts)->key);
    }
}

const Value& Box::valueOf(const IndexEntry& slot) const {
    const Entry& entry = slot.entry;
    if (entry.deferred) {
        entry.value = decodeFrom(file_->read(entry.offset, entry.length), entry.offset, entry);
        entry.deferred = false;
        bind(entry.value, slot.key);
    }
    return entry.value;
}

const char* Box::frameIn(const QByteArray& bytes, qint64 from, const Entry& entry) const {
    const qint64 at = entry.offset - from;
    // The frame was checked while opening or written by this box; failing the check again
    // means the file was changed under the lock.
    if (at < 0 || at > bytes.size() ||
        frame::intactLength(bytes.constData() + at, bytes.size() - at) != entry.length) {
        throw BoxError(QStringLiteral("The box \"%1\" no longer holds a frame at %2 in its file.")
                           .arg(name_)
                           .arg(entry.offset));
    }
    return bytes.constData() + at;
}

Value Box::decodeFrom(const QByteArray& bytes, qint64 from, const Entry& entry) const {
    return std::move(*frame::decode(frameIn(bytes, from, entry), entry.length, *registry_).value);
}

template <typename Places>
std::pair<QByteArray, qint64> Box::deferredBytes(const Places& places) const {
    qint64 from = -1;
    qint64 to = -1;
    for (const std::size_t place : places) {
        const Entry& entry = index_.at(place).entry;
        if (entry.deferred) {
            from = from < 0 ? entry.offset : std::min(from, entry.offset);
            to = std::max(to, entry.offset + entry.length);
        }
    }
    if (from < 0) {
        return {QByteArray(), 0};
    }
    return {file_->read(from, to - from), from};
}

std::pair<QByteArray, qint64> Box::deferredBytes() const {
    std::vector<std::size_t> places(index_.size());
    std::iota(places.begin(), places.end(), std::size_t{0});
    return deferredBytes(places);
}

Box::Index::iterator Box::lowerBound(const BoxKey& key) {
    return std::lower_bound(index_.begin(), index_.end(), key,
                            [](const IndexEntry& slot, const BoxKey& wanted) { return slot.key < wanted; });
}

Box::Index::const_iterator Box::find(const BoxKey& key) const {
    const auto found = const_cast<Box*>(this)->lowerBound(key);
    return found != index_.end() && found->key == key ? found : index_.end();
}

void Box::put(const BoxKey& key, Value value) {
    std::vector<std::pair<BoxKey, Value>> entries;
    entries.emplace_back(key, std::move(value));
    putAll(std::move(entries));
}

void Box::putAll(std::vector<std::pair<BoxKey, Value>> entries) {
    ensureOpen();
    if (entries.empty()) {
        return;
    }
    checkRecordsMayBeStored(entries);
    QByteArray frames;
    std::vector<std::uint32_t> lengths;
    lengths.reserve(entries.size());
    for (const auto& [key, value] : entries) {
        lengths.push_back(frame::append(frames, key, &value, *registry_));
    }
    qint64 offset = file_->append(frames);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        setEntry(entries[i].first, Entry{std::move(entries[i].second), offset, lengths[i]});
        offset += lengths[i];
    }
    compactIfNeeded();
}

void Box::putCopy(const BoxKey& key, const Value& value) {
    ensureOpen();
    QByteArray frameBytes;
    const std::uint32_t length = frame::append(frameBytes, key, &value, *registry_);
    const qint64 offset = file_->append(frameBytes);
    setEntry(key, Entry{Value(), offset, length, true});
    compactIfNeeded();
}

std::uint32_t Box::add(Value value) {
    ensureOpen();
    if (nextIntegerKey_ > std::numeric_limits<std::uint32_t>::max()) {
        throw BoxError(QStringLiteral("The box \"%1\" has no integer key left to add under.").arg(name_));
    }
    const auto key = static_cast<std::uint32_t>(nextIntegerKey_);
    put(key, std::move(value));
    return key;
}

void Box::deleteKey(const BoxKey& key) { deleteAll({key}); }

void Box::deleteAll(const std::vector<BoxKey>& keys) {
    ensureOpen();
    std::set<BoxKey> seen;
    std::vector<BoxKey> present;
    QByteArray frames;
    for (const BoxKey& key : keys) {
        if (find(key) != index_.end() && seen.insert(key).second) {
            frame::append(frames, key, nullptr, *registry_);
            present.push_back(key);
        }
    }
    if (present.empty()) {
        return;
    }
    file_->append(frames);
    for (const BoxKey& key : present) {
        removeEntry(key);
    }
    compactIfNeeded();
}

std::optional<Value> Box::get(const BoxKey& key) const {
    ensureOpen();
    const auto found = find(key);
    if (found == index_.end()) {
        return std::nullopt;
    }
    return valueOf(*found);
}

bool Box::contains(const BoxKey& key) const {
    ensureOpen();
    return find(key) != index_.end();
}

std::vector<Value> Box::values() const {
    ensureOpen();
    std::vector<Value> result;
    result.reserve(index_.size());
    // One read for every deferred value rather than one each.
    const auto [bytes, from] = deferredBytes();
    for (const IndexEntry& slot : index_) {
        if (slot.entry.deferred) {
            slot.entry.value = decodeFrom(bytes, from, slot.entry);
            slot.entry.deferred = false;
            bind(slot.entry.value, slot.key);
        }
        result.push_back(slot.entry.value);
    }
    return result;
}

std::vector<Value> Box::valueCopies() const {
    ensureOpen();
    const auto [bytes, from] = deferredBytes();
    std::vector<Value> result;
    result.reserve(index_.size());
    for (const IndexEntry& slot : index_) {
        result.push_back(slot.entry.deferred ? decodeFrom(bytes, from, slot.entry) : slot.entry.value);
    }
    return result;
}

std::vector<std::optional<std::int64_t>> Box::recordIntegers(std::uint8_t index) const {
    ensureOpen();
    const auto [bytes, from] = deferredBytes();
    std::vector<std::optional<std::int64_t>> result;
    result.reserve(index_.size());
    for (const IndexEntry& slot : index_) {
        const Entry& entry = slot.entry;
        if (entry.deferred) {
            result.push_back(frame::recordInteger(frameIn(bytes, from, entry), entry.length, index));
            continue;
        }
        std::optional<std::int64_t> found;
        if (const Record* record = recordIn(entry.value)) {
            for (const auto& [fieldIndex, value] : record->fields()) {
                if (fieldIndex == index && std::holds_alternative<std::int64_t>(value)) {
                    found = std::get<std::int64_t>(value);
                }
            }
        }
        result.push_back(found);
    }
    return result;
}

std::vector<Value> Box::valueCopiesAt(const std::vector<std::size_t>& places) const {
    ensureOpen();
    const auto [bytes, from] = deferredBytes(places);
    std::vector<Value> result;
    result.reserve(places.size());
    for (const std::size_t place : places) {
        const Entry& entry = index_.at(place).entry;
        result.push_back(entry.deferred ? decodeFrom(bytes, from, entry) : entry.value);
    }
    return result;
}

std::vector<std::pair<BoxKey, Value>> Box::entries() const {
    ensureOpen();
    std::vector<std::pair<BoxKey, Value>> result;
    result.reserve(index_.size());
    for (const IndexEntry& slot : index_) {
        result.emplace_back(ownedKey(slot.key), valueOf(slot));
    }
    return result;
}

std::size_t Box::length() const {
    ensureOpen();
    return index_.size();
}

std::size_t Box::deletedEntries() const { return deletedEntries_; }

void Box::checkRecordsMayBeStored(const std::vector<std::pair<BoxKey, Value>>& entries) const {
    std::map<const Record*, BoxKey> keyOf;
    for (const auto& [key, value] : entries) {
        const Record* record = recordIn(value);
        if (record == nullptr) {
            continue;
        }
        const bool storedElsewhere = record->box_ != nullptr && (record->box_ != this || record->key_ != key);
        const auto [earlier, first] = keyOf.emplace(record, key);
        if (storedElsewhere || (!first && earlier->second != key)) {
            throw BoxError(QStringLiteral("A record object can be stored under one key of one box only."));
        }
    }
}

void Box::setEntry(const BoxKey& key, Entry entry) {
    // Keys that sort after every indexed key (appends, integer keys from add) go in at the end
    // without a search.
    const bool last = index_.empty() || index_.back().key < key;
    auto slot = last ? index_.end() : lowerBound(key);
    if (slot != index_.end() && slot->key == key) {
        ++deletedEntries_;
        if (recordIn(slot->entry.value) != recordIn(entry.value)) {
            unbind(slot->entry.value);
        }
    } else {
        slot = index_.insert(slot, IndexEntry{key, Entry{}});
    }
    bind(entry.value, key);
    slot->entry = std::move(entry);
    noteIntegerKey(key);
}

void Box::removeEntry(const BoxKey& key) {
    const auto slot = lowerBound(key);
    if (slot == index_.end() || slot->key != key) {
        return;
    }
    unbind(slot->entry.value);
    index_.erase(slot);
    ++deletedEntries_;
}

void Box::bind(const Value& value, const BoxKey& key) const {
    if (const auto* record = std::get_if<RecordPtr>(&value); record != nullptr && *record) {
        (*record)->box_ = const_cast<Box*>(this);
        (*record)->key_ = ownedKey(key);
    }
}

void Box::unbind(const Value& value) {
    if (const auto* record = std::get_if<RecordPtr>(&value); record != nullptr && *record) {
        (*record)->box_ = nullptr;
    }
}

void Box::noteIntegerKey(const BoxKey& key) {
    if (const auto* integer = std::get_if<std::uint32_t>(&key)) {
        nextIntegerKey_ = std::max(nextIntegerKey_, static_cast<std::int64_t>(*integer) + 1);
    }
}

void Box::close() {
    settleCompaction(true);
    for (const IndexEntry& slot : index_) {
        unbind(slot.entry.value);
    }
    // Released, not only emptied: a closed box holds no memory for its entries.
    Index().swap(index_);
    keyBlocks_.clear();
    file_.reset();
}

} // namespace box
