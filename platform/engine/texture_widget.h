#pragma once

#include "platform/engine/engine_export.h"
#include "platform/engine/texture_registrar.h"

#include <QPointer>
#include <QWidget>

namespace engine {

// Draws the latest frame of one texture over its whole area; nothing while there is none.
class ZORVAN_ENGINE_EXPORT TextureWidget : public QWidget {
    Q_OBJECT
public:
    TextureWidget(TextureRegistrar& registrar, std::int64_t textureId, QWidget* parent = nullptr);

    std::int64_t textureId() const { return textureId_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void repaintIfMine(qint64 id);

    QPointer<TextureRegistrar> registrar_;
    std::int64_t textureId_;
};

} // namespace engine
