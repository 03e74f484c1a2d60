/*
 * Builds the widgets that fill a browsing page while it has no content, plus the label and divider
 * its header uses. Each view is a new child of the given parent with its own layout, so the caller
 * can swap one for another by deleting it. The reload view passes its callback on to the button,
 * which hands it to HoverControl.
 */
#include "app/view/explore/page_states.h"

#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/widgets/loading.h"

#include <QPainter>
#include <QVBoxLayout>

namespace page_states {
namespace {

// The outlined "Reload" control shown after a failed load.
class ReloadButton : public HoverControl {
public:
    ReloadButton(std::function<void()> onTap, QWidget* parent) : HoverControl(std::move(onTap), parent) {
        setObjectName(QStringLiteral("Reload"));
        setFixedSize(110, 40);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgba(colors::kTextMuted), 1));
        // A radius of 20 is half the button's height of 40, so the ends are full half circles; the
        // half pixel inset keeps the line inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
        painter.setPen(QColor::fromRgba(text_styles::kReload.color));
        painter.setFont(text_styles::kReload.font());
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Reload"));
    }
};

} // namespace

// Call it only from the band's own paintEvent, since Qt allows painting on a widget only there.
// The length follows the window, not the band: 1160 wide gives a line of 980.
void paintHeaderDivider(QWidget& band) {
    QPainter painter(&band);
    painter.fillRect(QRect(0, 63, band.window()->width() - 180, 1), QColor::fromRgba(colors::kDivider));
}

QLabel* plainLabel(const QString& text, const TextStyle& style, QWidget* parent) {
    auto* result = new QLabel(text, parent);
    result->setTextFormat(Qt::PlainText);
    result->setFont(style.font());
    result->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                              .arg(QColor::fromRgba(style.color).name(QColor::HexArgb)));
    return result;
}

QWidget* loadingView(QWidget* parent) {
    auto* view = new QWidget(parent);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 200, 0, 0);
    column->setSpacing(0);
    column->addWidget(new Loading(view), 0, Qt::AlignHCenter);
    column->addWidget(plainLabel(QStringLiteral("Loading..."), text_styles::kLoading, view), 0,
                      Qt::AlignHCenter);
    // Takes up the remaining height, so spinner and text stay at the top margin instead of
    // spreading out.
    column->addStretch();
    return view;
}

QWidget* reloadView(std::function<void()> onReload, QWidget* parent) {
    auto* view = new QWidget(parent);
    auto* center = new QVBoxLayout(view);
    center->addWidget(new ReloadButton(std::move(onReload), view), 0, Qt::AlignCenter);
    return view;
}

} // namespace page_states
