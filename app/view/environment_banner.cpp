/*
 * Lays a slanted ribbon with a short environment name over the top left corner of a view. The
 * wrapper becomes the parent of the view, stretches it over its whole area and keeps the ribbon
 * above it. For an environment without a banner text the view is handed back unwrapped.
 */
#include "app/view/environment_banner.h"

#include "app/styles/colors.h"

#include <QFont>
#include <QPainter>
#include <QResizeEvent>
#include <cmath>

namespace {

// The ribbon's far edge lies this far from the corner along the diagonal; it is this thick.
constexpr double kOffset = 40.0;
constexpr double kHeight = 12.0;

class Ribbon : public QWidget {
public:
    Ribbon(QString text, QWidget* parent) : QWidget(parent), message_(std::move(text)) {
        setObjectName(QStringLiteral("banner"));
        // Clicks on the corner go through to the view below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // Turned by -45 degrees, the y axis runs along the diagonal into the view.
        painter.rotate(-45.0);
        const double halfLength = kOffset * 2.0;
        // The band lies between 28 and 40 along the diagonal. Its ends, 80 to each side, reach
        // past the widget and are cut off there, so no slanted end shows.
        const QRectF band(-halfLength, kOffset - kHeight, 2 * halfLength, kHeight);
        painter.fillRect(band, QColor::fromRgba(colors::kRibbon));
        QFont font(QStringLiteral("Rubik"));
        // Turns a height of 10.2 pixels into points: at 96 dpi it gives 7.65.
        font.setPointSizeF(10.2 * 72.0 / logicalDpiY());
        font.setWeight(QFont::Black);
        painter.setFont(font);
        painter.setPen(QColor(colors::kWhite));
        painter.drawText(band, Qt::AlignCenter, message_.toUpper());
    }

private:
    QString message_;
};

} // namespace

EnvironmentBanner::EnvironmentBanner(QWidget* wrapped, const QString& text, QWidget* parent)
    : QWidget(parent), content_(wrapped), bannerText_(text) {
    content_->setParent(this);
    ribbon_ = new Ribbon(text, this);
    ribbon_->raise();
}

void EnvironmentBanner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    content_->setGeometry(rect());
    // The band's far edge meets the top and left sides at 40 times the root of 2, about 56.57, so
    // a square of 57 holds it.
    const int extent = static_cast<int>(std::ceil(kOffset * std::sqrt(2.0)));
    ribbon_->setGeometry(0, 0, extent, extent);
}

// The match is exact and case-sensitive; another name gives an empty text, which means no banner.
QString bannerTextFor(const QString& environment) {
    if (environment == QLatin1String("staging")) {
        return QStringLiteral("STG");
    }
    if (environment == QLatin1String("integration")) {
        return QStringLiteral("INTG");
    }
    return {};
}

// Callers must go on with the returned widget, since the view may now be a child of the banner.
QWidget* wrapWithEnvironmentBanner(QWidget* view, const QString& environment) {
    const QString text = bannerTextFor(environment);
    return text.isEmpty() ? view : new EnvironmentBanner(view, text);
}
