#pragma once

#include <QCoroTask>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace wemble_chain {

// Steps that start together; a step's children start once it has completed, and not at all
// when it failed.
template <typename... Args>
struct Chain {
    struct Entry {
        std::function<QCoro::Task<>(Args...)> action;
        std::shared_ptr<const Chain> children; // none: no children
    };
    std::vector<Entry> entries;
};

// Waits for every task, then fails with the first error if any failed.
inline QCoro::Task<> waitAll(std::vector<QCoro::Task<>> tasks) {
    std::exception_ptr first;
    for (QCoro::Task<>& task : tasks) {
        try {
            co_await task;
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

template <typename... Args>
std::vector<QCoro::Task<>> flatten(const Chain<Args...>& chain, Args... args);

namespace detail {

template <typename... Args>
QCoro::Task<> thenChildren(QCoro::Task<> parent, std::shared_ptr<const Chain<Args...>> children,
                           Args... args) {
    co_await std::move(parent);
    co_await waitAll(flatten<Args...>(*children, args...));
}

} // namespace detail

// Starts every entry at once, in map order; one task per entry.
template <typename... Args>
std::vector<QCoro::Task<>> flatten(const Chain<Args...>& chain, Args... args) {
    std::vector<QCoro::Task<>> tasks;
    for (const auto& entry : chain.entries) {
        QCoro::Task<> task = entry.action(args...);
        if (entry.children) {
            task = detail::thenChildren<Args...>(std::move(task), entry.children, args...);
        }
        tasks.push_back(std::move(task));
    }
    return tasks;
}

} // namespace wemble_chain
