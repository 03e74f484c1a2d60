#pragma once

// The shared machinery behind cells, actions and observers: one batch of pending observers
// and one stack of read trackers for the whole process, used from the main thread only.

#include <QString>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

namespace observable {

class Observer;

// Receives failures of observer runs (and of observers that never settle) with the name
// of what failed. The default writes them to Qt's critical log; the application passes them
// on to its top-level error handler.
using ErrorHandler = std::function<void(std::exception_ptr error, const QString& where)>;

// Replaces the failure receiver; an empty handler restores the default.
void setErrorHandler(ErrorHandler handler);

// Runs `body` without registering its reads with the observer that is running.
template <typename Body>
decltype(auto) untracked(Body&& body);

namespace detail {

// Everything here may only be touched from the application's main thread; any other thread
// ends the process with a message naming the cell, action or observer involved.
void requireMainThread(const QString& what);

// Base of every observable value: a name for diagnostics and the observers that read it.
class CellBase {
public:
    explicit CellBase(QString name);
    ~CellBase();
    CellBase(const CellBase&) = delete;
    CellBase& operator=(const CellBase&) = delete;

    const QString& name() const { return name_; }

    // How many writes the cell has had; lets a holder of derived data tell whether someone
    // else changed the value since it last looked.
    quint64 writeCount() const { return writes_; }

protected:
    // Registers the read with the observer whose run is being tracked, if any.
    void reportRead() const;

private:
    friend class observable::Observer;
    friend class WriteScope;

    // Marks every observer of the cell as due after the outermost action.
    void reportWritten();

    QString name_;
    mutable std::vector<Observer*> observers_;
    quint64 writes_ = 0;
};

// Starts and ends an action: writes are batched until the outermost action ends, which runs
// the observers that became due, each once. Reads inside an action are not tracked.
void startAction(const QString& name);
void endAction();

void startUntracked();
void endUntracked();

// An action for the lifetime of the object, ended also when an exception leaves the scope.
class ActionScope {
public:
    explicit ActionScope(const QString& name) { startAction(name); }
    ~ActionScope() { endAction(); }
    ActionScope(const ActionScope&) = delete;
    ActionScope& operator=(const ActionScope&) = delete;
};

// One write of a cell: an action of its own unless an action is already running. The cell's
// observers become due also when the write fails halfway; nothing is rolled back.
class WriteScope {
public:
    explicit WriteScope(CellBase& cell) : cell_(cell) { startAction(cell.name()); }
    ~WriteScope() {
        cell_.reportWritten();
        endAction();
    }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

private:
    CellBase& cell_;
};

class UntrackedScope {
public:
    UntrackedScope() { startUntracked(); }
    ~UntrackedScope() { endUntracked(); }
    UntrackedScope(const UntrackedScope&) = delete;
    UntrackedScope& operator=(const UntrackedScope&) = delete;
};

} // namespace detail

template <typename Body>
decltype(auto) untracked(Body&& body) {
    detail::UntrackedScope scope;
    return std::forward<Body>(body)();
}

} // namespace observable
