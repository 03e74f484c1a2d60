#pragma once

#include "app/utils/ordered_map.h"

#include <cstddef>
#include <functional>
#include <iterator>
#include <list>
#include <unordered_map>

// A set that iterates in insertion order. Adding an element that is present keeps its place;
// one that is removed and added again moves to the end. Lookups are constant time.
template <typename T, typename Hash = OrderedHash<T>>
class OrderedSet {
public:
    using value_type = T;
    using const_iterator = typename std::list<T>::const_iterator;
    using iterator = const_iterator;

    OrderedSet() = default;
    OrderedSet(std::initializer_list<T> elements) {
        for (const T& element : elements) {
            insert(element);
        }
    }
    OrderedSet(const OrderedSet& other) : elements_(other.elements_) { reindex(); }
    OrderedSet(OrderedSet&& other) noexcept = default;
    OrderedSet& operator=(const OrderedSet& other) {
        if (this != &other) {
            elements_ = other.elements_;
            reindex();
        }
        return *this;
    }
    OrderedSet& operator=(OrderedSet&& other) noexcept = default;
    ~OrderedSet() = default;

    const_iterator begin() const { return elements_.begin(); }
    const_iterator end() const { return elements_.end(); }

    std::size_t size() const { return elements_.size(); }
    bool empty() const { return elements_.empty(); }
    bool contains(const T& element) const { return index_.contains(element); }

    // Returns whether the element was added.
    bool insert(const T& element) {
        if (index_.contains(element)) {
            return false;
        }
        elements_.push_back(element);
        index_.emplace(element, std::prev(elements_.end()));
        return true;
    }

    // Returns whether the element was present.
    bool remove(const T& element) {
        const auto found = index_.find(element);
        if (found == index_.end()) {
            return false;
        }
        elements_.erase(found->second);
        index_.erase(found);
        return true;
    }

    void clear() {
        index_.clear();
        elements_.clear();
    }

    // Equal when both hold the same elements in the same order.
    friend bool operator==(const OrderedSet& a, const OrderedSet& b) { return a.elements_ == b.elements_; }

private:
    void reindex() {
        index_.clear();
        for (auto it = elements_.begin(); it != elements_.end(); ++it) {
            index_.emplace(*it, it);
        }
    }

    std::list<T> elements_;
    std::unordered_map<T, typename std::list<T>::iterator, Hash> index_;
};
