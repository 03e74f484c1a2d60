#pragma once

// Observable collections: each is one cell holding the whole collection. Reading any part
// subscribes to all of it, and every change (insert, remove, clear, replacing the whole
// collection with set()) notifies like a field write.

#include "platform/observable/cell.h"
#include "platform/observable/ordered_map.h"

#include <QList>
#include <optional>
#include <stdexcept>

namespace observable {

template <typename K, typename V>
class ObservableMap : public Cell<OrderedMap<K, V>> {
public:
    explicit ObservableMap(QString name, OrderedMap<K, V> initial = {})
        : Cell<OrderedMap<K, V>>(std::move(name), std::move(initial)) {}

    bool contains(const K& key) const { return this->get().contains(key); }
    std::optional<V> value(const K& key) const { return this->get().value(key); }
    qsizetype size() const { return this->get().size(); }

    void insert(K key, V value) {
        this->update([&](OrderedMap<K, V>& map) { map.insert(std::move(key), std::move(value)); });
    }
    void remove(const K& key) {
        this->update([&](OrderedMap<K, V>& map) { map.remove(key); });
    }
    void clear() {
        this->update([](OrderedMap<K, V>& map) { map.clear(); });
    }
};

template <typename T>
class ObservableList : public Cell<QList<T>> {
public:
    explicit ObservableList(QString name, QList<T> initial = {})
        : Cell<QList<T>>(std::move(name), std::move(initial)) {}

    const T& at(qsizetype index) const {
        const QList<T>& list = this->get();
        requireIndex(index, list.size());
        return list.at(index);
    }
    qsizetype size() const { return this->get().size(); }

    void append(T value) {
        this->update([&](QList<T>& list) { list.append(std::move(value)); });
    }
    void prepend(T value) {
        this->update([&](QList<T>& list) { list.prepend(std::move(value)); });
    }
    // Inserts before `index`; `index` may be the size (append). A bad index throws
    // std::out_of_range before anything is written.
    void insert(qsizetype index, T value) {
        requireIndex(index, this->peek().size() + 1);
        this->update([&](QList<T>& list) { list.insert(index, std::move(value)); });
    }
    void replace(qsizetype index, T value) {
        requireIndex(index, this->peek().size());
        this->update([&](QList<T>& list) { list.replace(index, std::move(value)); });
    }
    void removeAt(qsizetype index) {
        requireIndex(index, this->peek().size());
        this->update([&](QList<T>& list) { list.removeAt(index); });
    }
    void clear() {
        this->update([](QList<T>& list) { list.clear(); });
    }

private:
    void requireIndex(qsizetype index, qsizetype limit) const {
        if (index < 0 || index >= limit) {
            throw std::out_of_range(QStringLiteral("%1: index %2 outside 0..%3")
                                        .arg(this->name())
                                        .arg(index)
                                        .arg(limit - 1)
                                        .toStdString());
        }
    }
};

template <typename T>
class ObservableSet : public Cell<OrderedSet<T>> {
public:
    explicit ObservableSet(QString name, OrderedSet<T> initial = {})
        : Cell<OrderedSet<T>>(std::move(name), std::move(initial)) {}

    bool contains(const T& value) const { return this->get().contains(value); }
    qsizetype size() const { return this->get().size(); }

    void insert(T value) {
        this->update([&](OrderedSet<T>& set) { set.insert(std::move(value)); });
    }
    void remove(const T& value) {
        this->update([&](OrderedSet<T>& set) { set.remove(value); });
    }
    void clear() {
        this->update([](OrderedSet<T>& set) { set.clear(); });
    }
};

} // namespace observable
