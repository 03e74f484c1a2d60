#pragma once

#include "platform/observable/runtime.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <type_traits>

namespace observable {

namespace detail {
class Runtime;
}

// Runs a function and again after every action that wrote a cell the function read in its
// latest run. It is a child of its owner, so it stops when the owner (a widget, a screen)
// is destroyed; deleting it earlier stops it too.
class Observer final : public QObject {
public:
    Observer(QObject* owner, std::function<void()> effect, QString name);
    ~Observer() override;

    const QString& name() const { return name_; }

private:
    friend class detail::CellBase;
    friend class detail::Runtime;

    void run();
    void subscribe(std::vector<const detail::CellBase*> reads, bool keepCurrent);
    void forgetCell(const detail::CellBase* cell);

    std::shared_ptr<const std::function<void()>> effect_;
    QString name_;
    std::vector<const detail::CellBase*> cells_;
    bool due_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Runs `effect` now, then after each action that wrote one of the cells it read.
// `name` appears in failure reports; empty means the owner's class name. The result is null
// when the first run already destroyed the owner.
QPointer<Observer> observe(QObject* owner, std::function<void()> effect, QString name = {});

// Runs `track` now and after each action that wrote one of the cells it read, and hands its
// result to `effect`, whose own reads are not tracked.
template <typename Track, typename Effect>
requires std::is_invocable_v<Effect&, std::invoke_result_t<Track&>> QPointer<Observer>
observe(QObject* owner, Track track, Effect effect, QString name = {}) {
    return observe(
        owner,
        [track = std::move(track), effect = std::move(effect)]() mutable {
            auto value = track();
            untracked([&] { effect(std::move(value)); });
        },
        std::move(name));
}

} // namespace observable
