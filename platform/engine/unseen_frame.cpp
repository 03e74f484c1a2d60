#include "platform/engine/unseen_frame.h"

#include <QPaintEngine>

namespace engine {

namespace {

// Every drawing call is accepted and dropped; the painter still resolves fonts, clips and
// transforms for it.
class DiscardingEngine final : public QPaintEngine {
public:
    DiscardingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    void updateState(const QPaintEngineState&) override {}

    void drawRects(const QRect*, int) override {}
    void drawRects(const QRectF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawEllipse(const QRect&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawPoints(const QPoint*, int) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawTextItem(const QPointF&, const QTextItem&) override {}
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
};

} // namespace

UnseenFrame::UnseenFrame(const QPaintDevice& like)
    : like_(like), engine_(std::make_unique<DiscardingEngine>()) {}

UnseenFrame::~UnseenFrame() = default;

QPaintEngine* UnseenFrame::paintEngine() const { return engine_.get(); }

int UnseenFrame::metric(PaintDeviceMetric metric) const {
    switch (metric) {
    case PdmWidth: return like_.width();
    case PdmHeight: return like_.height();
    case PdmWidthMM: return like_.widthMM();
    case PdmHeightMM: return like_.heightMM();
    case PdmNumColors: return like_.colorCount();
    case PdmDepth: return like_.depth();
    case PdmDpiX: return like_.logicalDpiX();
    case PdmDpiY: return like_.logicalDpiY();
    case PdmPhysicalDpiX: return like_.physicalDpiX();
    case PdmPhysicalDpiY: return like_.physicalDpiY();
    case PdmDevicePixelRatio: return static_cast<int>(like_.devicePixelRatio());
    case PdmDevicePixelRatioScaled:
        return static_cast<int>(like_.devicePixelRatioF() * devicePixelRatioFScale());
    }
    return QPaintDevice::metric(metric);
}

} // namespace engine
