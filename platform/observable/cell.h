#pragma once

#include "platform/observable/runtime.h"

#include <utility>

namespace observable {

// One observable value, named like "_GlobalStore.current". Reading it inside an observer
// subscribes that observer; every write notifies, also one of an equal value. A write made
// outside any action is an action of its own.
template <typename T>
class Cell : public detail::CellBase {
public:
    explicit Cell(QString name, T initial = T{}) : CellBase(std::move(name)), value_(std::move(initial)) {}

    const T& get() const {
        reportRead();
        return value_;
    }

    void set(T value) {
        detail::WriteScope write(*this);
        value_ = std::move(value);
    }

    // Changes the value in place; a write like set().
    template <typename Mutate>
    void update(Mutate&& mutate) {
        detail::WriteScope write(*this);
        std::forward<Mutate>(mutate)(value_);
    }

protected:
    // The value without subscribing anyone, for checks before a write.
    const T& peek() const { return value_; }

private:
    T value_;
};

} // namespace observable
