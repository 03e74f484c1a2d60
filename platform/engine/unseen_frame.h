#pragma once

#include <QPaintDevice>
#include <memory>

namespace engine {

// A paint device with the measures of another (the view) that keeps nothing: painting a widget
// tree into it lays out, polishes and shapes every widget and its text as a real frame does,
// without rasterising pixels or recording commands (a recording encodes every pixmap as a PNG).
class UnseenFrame final : public QPaintDevice {
public:
    explicit UnseenFrame(const QPaintDevice& like);
    ~UnseenFrame() override;

    QPaintEngine* paintEngine() const override;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    const QPaintDevice& like_;
    std::unique_ptr<QPaintEngine> engine_;
};

} // namespace engine
