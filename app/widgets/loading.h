#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>

// The loading spinner: the grey logo mark turning about the centre of its 45 x 45 box at
// 4.5 radians per second, without end.
class Loading : public QWidget {
    Q_OBJECT

public:
    // Milliseconds of a monotonic clock; tests pass their own.
    using Clock = std::function<qint64()>;

    static constexpr int side = 45;
    static constexpr qreal radiansPerSecond = 4.5;

    explicit Loading(QWidget* parent = nullptr, Clock clock = {});

    // The turn in radians, in [0, 2π), after `elapsedMs` of turning.
    static qreal angleAt(qint64 elapsedMs);

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Clock clock_;
    qint64 startedMs_;
    QTimer frameTicker_;
};
