/*
 * Keeps elements in a vector in insertion order and, beside it, a hash index from key to vector
 * position, so lookups need no scan while iteration follows the order of insertion. Both
 * containers hold to one rule: index_ has exactly one entry for each element, and its number is
 * that element's current position. Adding appends to the vector, while removing closes the gap and
 * renumbers what follows, which makes it linear in the elements behind.
 */
#pragma once

#include <QList>
#include <initializer_list>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace observable {

// A map that keeps its keys in insertion order; replacing a key's value keeps its place.
template <typename K, typename V>
class OrderedMap {
public:
    using Entry = std::pair<K, V>;

    OrderedMap() = default;
    // A repeated key keeps its first place and takes its last value: {a, 1}, {b, 2}, {a, 3}
    // becomes a = 3, b = 2.
    OrderedMap(std::initializer_list<Entry> entries) {
        for (const Entry& entry : entries) {
            insert(entry.first, entry.second);
        }
    }

    bool contains(const K& key) const { return index_.contains(key); }
    qsizetype size() const { return static_cast<qsizetype>(entries_.size()); }
    bool isEmpty() const { return entries_.empty(); }

    // The value under `key`, or nothing.
    const V* find(const K& key) const {
        const auto found = index_.find(key);
        return found == index_.end() ? nullptr : &entries_[found->second].second;
    }

    // The value under `key` to change in place, or nothing.
    V* find(const K& key) {
        // The pointer lasts until the map next adds a key, removes one or is cleared, as the
        // vector may move its entries.
        const auto found = index_.find(key);
        return found == index_.end() ? nullptr : &entries_[found->second].second;
    }

    std::optional<V> value(const K& key) const {
        const V* found = find(key);
        return found == nullptr ? std::nullopt : std::optional<V>(*found);
    }

    QList<K> keys() const {
        QList<K> keys;
        keys.reserve(size());
        for (const Entry& entry : entries_) {
            keys.append(entry.first);
        }
        return keys;
    }

    void insert(K key, V value) {
        const auto found = index_.find(key);
        if (found != index_.end()) {
            entries_[found->second].second = std::move(value);
            return;
        }
        // The index goes first: it copies the key before the next line moves it away, and the size
        // before appending is the new entry's position.
        index_.emplace(key, entries_.size());
        entries_.emplace_back(std::move(key), std::move(value));
    }

    bool remove(const K& key) {
        const auto found = index_.find(key);
        if (found == index_.end()) {
            return false;
        }
        // Copied out, since erasing from index_ invalidates found.
        const std::size_t position = found->second;
        index_.erase(found);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
        // Entries behind the gap moved down by one: removing b from a, b, c, d leaves c at 1 and d
        // at 2, where the index still said 2 and 3.
        for (std::size_t i = position; i < entries_.size(); ++i) {
            index_[entries_[i].first] = i;
        }
        return true;
    }

    void clear() {
        entries_.clear();
        index_.clear();
    }

    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    // Order counts: the same entries inserted in a different order compare unequal.
    bool operator==(const OrderedMap& other) const { return entries_ == other.entries_; }

private:
    std::vector<Entry> entries_;
    std::unordered_map<K, std::size_t> index_;
};

// A set that keeps its values in insertion order.
template <typename T>
class OrderedSet {
public:
    OrderedSet() = default;
    OrderedSet(std::initializer_list<T> values) {
        for (const T& value : values) {
            insert(value);
        }
    }

    bool contains(const T& value) const { return index_.contains(value); }
    qsizetype size() const { return static_cast<qsizetype>(values_.size()); }
    bool isEmpty() const { return values_.empty(); }

    // Adds `value` at the end unless it is there already; true when it was added.
    bool insert(T value) {
        if (contains(value)) {
            return false;
        }
        // Copies the value before the next line moves it away, so the two can't be swapped.
        index_.emplace(value, values_.size());
        values_.push_back(std::move(value));
        return true;
    }

    bool remove(const T& value) {
        const auto found = index_.find(value);
        if (found == index_.end()) {
            return false;
        }
        const std::size_t position = found->second;
        index_.erase(found);
        values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(position));
        // Starts at the gap, since positions before it are unchanged; after removing the last
        // value nothing is left to renumber.
        for (std::size_t i = position; i < values_.size(); ++i) {
            index_[values_[i]] = i;
        }
        return true;
    }

    void clear() {
        values_.clear();
        index_.clear();
    }

    QList<T> values() const { return QList<T>(values_.begin(), values_.end()); }

    auto begin() const { return values_.begin(); }
    auto end() const { return values_.end(); }

    bool operator==(const OrderedSet& other) const { return values_ == other.values_; }

private:
    std::vector<T> values_;
    std::unordered_map<T, std::size_t> index_;
};

} // namespace observable
