#pragma once

#include <QHashFunctions>
#include <cstddef>
#include <functional>
#include <iterator>
#include <list>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>

// The hash the ordered containers use by default: std::hash where the standard library has
// one, else Qt's qHash (QString and the other Qt value types).
template <typename Key>
struct OrderedHash {
    std::size_t operator()(const Key& key) const noexcept {
        if constexpr (std::is_default_constructible_v<std::hash<Key>>) {
            return std::hash<Key>()(key);
        } else {
            return static_cast<std::size_t>(qHash(key));
        }
    }
};

// A map that iterates in insertion order. Assigning to a key that is already present keeps its
// place; a key that is removed and added again moves to the end. Lookups are constant time.
template <typename Key, typename Value, typename Hash = OrderedHash<Key>>
class OrderedMap {
public:
    using value_type = std::pair<const Key, Value>;
    using iterator = typename std::list<value_type>::iterator;
    using const_iterator = typename std::list<value_type>::const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> entries) {
        for (const auto& [key, value] : entries) {
            insertOrAssign(key, value);
        }
    }
    OrderedMap(const OrderedMap& other) : entries_(other.entries_) { reindex(); }
    OrderedMap(OrderedMap&& other) noexcept = default;
    OrderedMap& operator=(const OrderedMap& other) {
        if (this != &other) {
            *this = OrderedMap(other);
        }
        return *this;
    }
    OrderedMap& operator=(OrderedMap&& other) noexcept = default;
    ~OrderedMap() = default;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    bool contains(const Key& key) const { return index_.contains(key); }

    iterator find(const Key& key) {
        const auto found = index_.find(key);
        return found == index_.end() ? entries_.end() : found->second;
    }
    const_iterator find(const Key& key) const {
        const auto found = index_.find(key);
        return found == index_.end() ? entries_.end() : const_iterator(found->second);
    }

    // Throws std::out_of_range for a missing key.
    Value& at(const Key& key) { return std::as_const(*this).atEntry(key).second; }
    const Value& at(const Key& key) const { return atEntry(key).second; }

    // The value under the key, added with a default value at the end when missing.
    Value& operator[](const Key& key) { return tryEmplace(key).first->second; }

    // Adds the entry at the end when the key is missing; otherwise leaves the map unchanged.
    template <typename... Args>
    std::pair<iterator, bool> tryEmplace(const Key& key, Args&&... args) {
        if (const auto found = index_.find(key); found != index_.end()) {
            return {found->second, false};
        }
        entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple(std::forward<Args>(args)...));
        const auto added = std::prev(entries_.end());
        index_.emplace(key, added);
        return {added, true};
    }

    // Replaces the value in place when the key is present, else adds the entry at the end.
    template <typename V>
    std::pair<iterator, bool> insertOrAssign(const Key& key, V&& value) {
        auto result = tryEmplace(key, std::forward<V>(value));
        if (!result.second) {
            result.first->second = std::forward<V>(value);
        }
        return result;
    }

    // Returns whether the key was present.
    bool remove(const Key& key) {
        const auto found = index_.find(key);
        if (found == index_.end()) {
            return false;
        }
        entries_.erase(found->second);
        index_.erase(found);
        return true;
    }

    iterator erase(const_iterator position) {
        index_.erase(position->first);
        return entries_.erase(position);
    }

    // Removes every entry for which predicate(key, value) holds; returns how many went.
    template <typename Predicate>
    std::size_t removeIf(Predicate predicate) {
        std::size_t removed = 0;
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (predicate(std::as_const(it->first), std::as_const(it->second))) {
                it = erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
        return removed;
    }

    void clear() {
        index_.clear();
        entries_.clear();
    }

    // Equal when both hold the same entries in the same order.
    friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.entries_ == b.entries_; }

private:
    value_type& atEntry(const Key& key) const {
        const auto found = index_.find(key);
        if (found == index_.end()) {
            throw std::out_of_range("OrderedMap: no such key");
        }
        return *found->second;
    }

    void reindex() {
        index_.clear();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            index_.emplace(it->first, it);
        }
    }

    std::list<value_type> entries_;
    std::unordered_map<Key, iterator, Hash> index_;
};
