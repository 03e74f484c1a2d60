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
    OrderedMap(std::initializer_list<Entry> entries) {
        for (const Entry& entry : entries) {
            insert(entry.first, entry.second);
        }
    }

    bool contains(const K& key) const { return m_index.contains(key); }
    qsizetype size() const { return static_cast<qsizetype>(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }

    // The value under `key`, or nothing.
    const V* find(const K& key) const {
        const auto found = m_index.find(key);
        return found == m_index.end() ? nullptr : &m_entries[found->second].second;
    }

    std::optional<V> value(const K& key) const {
        const V* found = find(key);
        return found == nullptr ? std::nullopt : std::optional<V>(*found);
    }

    QList<K> keys() const {
        QList<K> keys;
        keys.reserve(size());
        for (const Entry& entry : m_entries) {
            keys.append(entry.first);
        }
        return keys;
    }

    void insert(K key, V value) {
        const auto found = m_index.find(key);
        if (found != m_index.end()) {
            m_entries[found->second].second = std::move(value);
            return;
        }
        m_index.emplace(key, m_entries.size());
        m_entries.emplace_back(std::move(key), std::move(value));
    }

    bool remove(const K& key) {
        const auto found = m_index.find(key);
        if (found == m_index.end()) {
            return false;
        }
        const std::size_t position = found->second;
        m_index.erase(found);
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(position));
        for (std::size_t i = position; i < m_entries.size(); ++i) {
            m_index[m_entries[i].first] = i;
        }
        return true;
    }

    void clear() {
        m_entries.clear();
        m_index.clear();
    }

    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

    bool operator==(const OrderedMap& other) const { return m_entries == other.m_entries; }

private:
    std::vector<Entry> m_entries;
    std::unordered_map<K, std::size_t> m_index;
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

    bool contains(const T& value) const { return m_index.contains(value); }
    qsizetype size() const { return static_cast<qsizetype>(m_values.size()); }
    bool isEmpty() const { return m_values.empty(); }

    // Adds `value` at the end unless it is there already; true when it was added.
    bool insert(T value) {
        if (contains(value)) {
            return false;
        }
        m_index.emplace(value, m_values.size());
        m_values.push_back(std::move(value));
        return true;
    }

    bool remove(const T& value) {
        const auto found = m_index.find(value);
        if (found == m_index.end()) {
            return false;
        }
        const std::size_t position = found->second;
        m_index.erase(found);
        m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(position));
        for (std::size_t i = position; i < m_values.size(); ++i) {
            m_index[m_values[i]] = i;
        }
        return true;
    }

    void clear() {
        m_values.clear();
        m_index.clear();
    }

    QList<T> values() const { return QList<T>(m_values.begin(), m_values.end()); }

    auto begin() const { return m_values.begin(); }
    auto end() const { return m_values.end(); }

    bool operator==(const OrderedSet& other) const { return m_values == other.m_values; }

private:
    std::vector<T> m_values;
    std::unordered_map<T, std::size_t> m_index;
};

} // namespace observable
