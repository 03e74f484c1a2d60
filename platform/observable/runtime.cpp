/*
 * Batches cell writes and runs the observers they concern once the outermost action ends. A write
 * queues the cell's observers in due_, and when depth_ returns to 0, runDueObservers works through
 * the queue in rounds. Meanwhile the top of trackers_ decides where reads go: to the tracker of
 * the running observer, or nowhere when it is null. Starts and ends must be paired, since both
 * depth_ and trackers_ rely on it.
 */
#include "platform/observable/runtime.h"

#include "platform/common/error_text.h"
#include "platform/observable/observer.h"
#include "platform/observable/runtime_p.h"

#include <QCoreApplication>
#include <QDebug>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <stdexcept>

namespace observable {

namespace detail {

namespace {

// Observers that keep making each other due are stopped after this many rounds.
constexpr int kMaxRounds = 100;

template <typename T>
void eraseValue(std::vector<T>& values, const T& value) {
    values.erase(std::remove(values.begin(), values.end(), value), values.end());
}

// Nulls entries instead of erasing them, so the indexes of a loop going over the list stay right.
template <typename T>
void clearValue(std::vector<T>& values, const T& value) {
    std::replace(values.begin(), values.end(), value, T{});
}

} // namespace

void requireMainThread(const QString& what) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() != app->thread()) {
        qFatal("%s was used outside the main thread", qPrintable(what));
    }
}

Runtime& runtime() {
    static Runtime shared;
    return shared;
}

void Runtime::startAction() {
    ++depth_;
    trackers_.push_back(nullptr);
}

void Runtime::endAction() {
    trackers_.pop_back();
    if (--depth_ == 0) {
        runDueObservers();
    }
}

void Runtime::recordRead(const CellBase* cell) {
    if (trackers_.empty() || trackers_.back() == nullptr) {
        return;
    }
    std::vector<const CellBase*>& reads = trackers_.back()->reads;
    if (std::find(reads.begin(), reads.end(), cell) == reads.end()) {
        reads.push_back(cell);
    }
}

// The observer's own due_ flag mirrors its place in the queue, so three writes in one action still
// queue it once.
void Runtime::schedule(Observer* observer) {
    if (!observer->due_) {
        observer->due_ = true;
        due_.push_back(observer);
    }
}

// An exception is caught and handed back through error, so the tracker stack is restored and the
// reads made before the failure are still returned.
std::vector<const CellBase*> Runtime::track(const std::function<void()>& effect, std::exception_ptr& error) {
    Tracker tracker;
    const std::size_t level = trackers_.size();
    trackers_.push_back(&tracker);
    try {
        effect();
    } catch (...) {
        error = std::current_exception();
    }
    trackers_.resize(level);
    return std::move(tracker.reads);
}

void Runtime::runNow(Observer* observer) {
    ++depth_;
    observer->run();
    if (--depth_ == 0) {
        runDueObservers();
    }
}

// Holds depth_ above 0 throughout, so an action inside an observer only queues observers for the
// next round instead of starting a nested pass.
void Runtime::runDueObservers() {
    ++depth_;
    // Rounds 0 to 99 run; observers still due at round 100 are dropped and reported together by
    // name.
    for (int round = 0; !due_.empty(); ++round) {
        if (round == kMaxRounds) {
            QStringList names;
            for (Observer* observer : std::exchange(due_, {})) {
                observer->due_ = false;
                names << observer->name();
            }
            report(std::make_exception_ptr(
                       std::runtime_error("observers kept writing the cells they read; stopped")),
                   names.join(", "));
            break;
        }
        running_ = std::exchange(due_, {});
        for (std::size_t i = 0; i < running_.size(); ++i) {
            if (Observer* observer = running_[i]) {
                // Cleared before the run, so that a write during it can queue the observer again.
                observer->due_ = false;
                observer->run();
            }
        }
        running_.clear();
    }
    --depth_;
}

void Runtime::forgetObserver(Observer* observer) {
    clearValue(running_, observer);
    eraseValue(due_, observer);
}

void Runtime::forgetCell(const CellBase* cell) {
    for (Tracker* tracker : trackers_) {
        if (tracker != nullptr) {
            eraseValue(tracker->reads, cell);
        }
    }
}

void Runtime::report(std::exception_ptr error, const QString& where) const {
    if (errorHandler_) {
        try {
            errorHandler_(error, where);
            return;
        } catch (...) {
            // A failing handler must not break the observers that follow; fall back below.
        }
    }
    qCritical().noquote() << where << "failed:" << errorText(error);
}

CellBase::CellBase(QString name) : name_(std::move(name)) {}

// Both sides let go: the registered observers, and the tracker of any run in progress, which would
// otherwise return a dangling pointer from track.
CellBase::~CellBase() {
    for (Observer* observer : observers_) {
        observer->forgetCell(this);
    }
    runtime().forgetCell(this);
}

void CellBase::reportRead() const {
    requireMainThread(name_);
    runtime().recordRead(this);
}

// Only queues, so it has to come before the action's end, as in WriteScope; the end is what runs
// the queue.
void CellBase::reportWritten() {
    ++writes_;
    for (Observer* observer : observers_) {
        runtime().schedule(observer);
    }
}

void startAction(const QString& name) {
    requireMainThread(name);
    runtime().startAction();
}

void endAction() { runtime().endAction(); }

void startUntracked() { runtime().startUntracked(); }

void endUntracked() { runtime().endUntracked(); }

} // namespace detail

void setErrorHandler(ErrorHandler handler) { detail::runtime().setErrorHandler(std::move(handler)); }

} // namespace observable
