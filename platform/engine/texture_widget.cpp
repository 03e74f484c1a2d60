#include "platform/engine/texture_widget.h"

#include <QPainter>

namespace engine {

TextureWidget::TextureWidget(TextureRegistrar& registrar, std::int64_t textureId, QWidget* parent)
    : QWidget(parent), registrar_(&registrar), textureId_(textureId) {
    connect(&registrar, &TextureRegistrar::frameReady, this, &TextureWidget::repaintIfMine);
    connect(&registrar, &TextureRegistrar::textureUnregistered, this, &TextureWidget::repaintIfMine);
}

void TextureWidget::repaintIfMine(qint64 id) {
    if (id == textureId_) {
        update();
    }
}

void TextureWidget::paintEvent(QPaintEvent*) {
    if (!registrar_) {
        return;
    }
    const QImage frame = registrar_->frame(textureId_);
    if (!frame.isNull()) {
        QPainter(this).drawImage(rect(), frame);
    }
}

void TextureWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (registrar_) {
        registrar_->setDrawSize(textureId_, size() * devicePixelRatioF());
    }
}

} // namespace engine
