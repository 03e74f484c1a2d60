/*
 * Runs an effect, collects the cells it read and registers the observer with them, so that a later
 * write of one of them makes it due again. The link is held on both sides, in cells_ and in each
 * cell's observers_, and subscribe, the destructor and forgetCell keep the two in step.
 */
#include "platform/observable/observer.h"

#include "platform/observable/runtime_p.h"

#include <QPointer>
#include <algorithm>
#include <stdexcept>

namespace observable {

namespace {

bool holds(const std::vector<const detail::CellBase*>& cells, const detail::CellBase* cell) {
    return std::find(cells.begin(), cells.end(), cell) != cells.end();
}

} // namespace

Observer::Observer(QObject* owner, std::function<void()> effect, QString name)
    : QObject(owner), effect_(std::make_shared<const std::function<void()>>(std::move(effect))),
      name_(std::move(name)) {}

// Tells a run() still on the stack, through the shared flag, that the members are gone, then
// unregisters from each cell so that no later write queues a dead pointer.
Observer::~Observer() {
    *alive_ = false;
    for (const detail::CellBase* cell : cells_) {
        auto& observers = cell->observers_;
        observers.erase(std::remove(observers.begin(), observers.end(), this), observers.end());
    }
    detail::runtime().forgetObserver(this);
}

void Observer::run() {
    // The effect may delete this observer (by deleting its owner): keep what the run needs.
    const auto effect = effect_;
    const auto alive = alive_;
    const QString name = name_;
    std::exception_ptr error;
    std::vector<const detail::CellBase*> reads = detail::runtime().track(*effect, error);
    if (*alive) {
        subscribe(std::move(reads), error != nullptr);
    }
    if (error) {
        detail::runtime().report(error, name);
    }
}

// Compares old and new reads before replacing cells_, so a cell in both keeps its single
// registration. With cells_ {a, b} and reads {b, c}, a loses this observer, c gains it and b is
// untouched; with keepCurrent, reads grows to {b, c, a} and nothing is dropped.
void Observer::subscribe(std::vector<const detail::CellBase*> reads, bool keepCurrent) {
    // A run that failed halfway may not have reached its usual reads: keep watching those too.
    if (keepCurrent) {
        for (const detail::CellBase* cell : cells_) {
            if (!holds(reads, cell)) {
                reads.push_back(cell);
            }
        }
    }
    for (const detail::CellBase* cell : cells_) {
        if (!holds(reads, cell)) {
            auto& observers = cell->observers_;
            observers.erase(std::remove(observers.begin(), observers.end(), this), observers.end());
        }
    }
    for (const detail::CellBase* cell : reads) {
        if (!holds(cells_, cell)) {
            cell->observers_.push_back(this);
        }
    }
    cells_ = std::move(reads);
}

// Called from the cell's destructor while it loops over its observers_, so only this side of the
// link may change.
void Observer::forgetCell(const detail::CellBase* cell) {
    cells_.erase(std::remove(cells_.begin(), cells_.end(), cell), cells_.end());
}

QPointer<Observer> observe(QObject* owner, std::function<void()> effect, QString name) {
    if (owner == nullptr) {
        throw std::invalid_argument("an observer needs an owner");
    }
    if (name.isEmpty()) {
        name = QString::fromLatin1(owner->metaObject()->className());
    }
    detail::requireMainThread(name);
    QPointer<Observer> observer = new Observer(owner, std::move(effect), std::move(name));
    detail::runtime().runNow(observer);
    return observer;
}

} // namespace observable
