#pragma once

// Internal state shared by cells, actions and observers.

#include "platform/observable/runtime.h"

#include <vector>

namespace observable::detail {

// The cells one observer run has read so far, each once.
struct Tracker {
    std::vector<const CellBase*> reads;
};

class Runtime {
public:
    void startAction();
    void endAction();
    void startUntracked() { trackers_.push_back(nullptr); }
    void endUntracked() { trackers_.pop_back(); }

    void recordRead(const CellBase* cell);
    void schedule(Observer* observer);
    // Runs `observer`'s effect with its reads tracked; the reads are returned.
    std::vector<const CellBase*> track(const std::function<void()>& effect, std::exception_ptr& error);
    // Runs the first run of a new observer inside a batch, so that its writes wait for it.
    void runNow(Observer* observer);

    void forgetObserver(Observer* observer);
    void forgetCell(const CellBase* cell);

    void report(std::exception_ptr error, const QString& where) const;
    void setErrorHandler(ErrorHandler handler) { errorHandler_ = std::move(handler); }

private:
    void runDueObservers();

    int depth_ = 0;
    std::vector<Observer*> due_;
    std::vector<Observer*> running_;
    std::vector<Tracker*> trackers_; // nullptr: reads are not tracked at that level
    ErrorHandler errorHandler_;
};

Runtime& runtime();

} // namespace observable::detail
