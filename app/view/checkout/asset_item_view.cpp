/*
 * Lays out one asset as a row of name and price and paints its picture box beside them. The texts
 * are child labels placed by the layout, while the picture is drawn in paintEvent, so the layout's
 * left margin has to keep its place free. The picture arrives later through a spawned load; until
 * then, or when the address is empty, the box shows its background and border.
 */
#include "app/view/checkout/asset_item_view.h"

#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/utils/spawn.h"
#include "app/view/explore/explore_card.h"
#include "app/view/explore/page_states.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace {

constexpr double kMargin = 57.5;
constexpr double kPictureSide = 80;

} // namespace

AssetItemView::AssetItemView(std::shared_ptr<GameAssetItem> item, double width, QWidget* parent)
    : QWidget(parent), item_(std::move(item)) {
    setObjectName(QStringLiteral("AssetItemView"));
    setFixedSize(qRound(width), static_cast<int>(kPictureSide));
    auto* row = new QHBoxLayout(this);
    // The half pixel of each margin goes to the picture's side; the texts sit on whole pixels.
    row->setContentsMargins(qRound(kMargin + kPictureSide + 8), 0, qRound(kMargin), 0);
    row->setSpacing(0);
    auto* name = page_states::plainLabel(QString::fromStdString(item_->name()), text_styles::kCardName, this);
    name->setObjectName(QStringLiteral("AssetName"));
    row->addWidget(name, 1, Qt::AlignVCenter);
    auto* price = page_states::plainLabel(priceText(item_->price()), {18, 700, colors::kWhite}, this);
    price->setObjectName(QStringLiteral("AssetPrice"));
    row->addWidget(price, 0, Qt::AlignVCenter);

    const QString url = QString::fromStdString(item_->url());
    if (!url.isEmpty()) {
        QPointer<AssetItemView> self(this);
        spawn(loadPicture(QPointer<QWidget>(this), url,
                          [self](QImage image) {
                              self->picture_ = std::move(image);
                              self->update();
                          }),
              QStringLiteral("AssetItemView.picture"));
    }
}

// The test is on the exact value, not on the rounded text: 0.04 gives "0.0", not "Free".
QString AssetItemView::priceText(double price) {
    if (price == 0) {
        return QStringLiteral("Free");
    }
    return QString::number(price, 'f', 1);
}

void AssetItemView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(kMargin, 0, kPictureSide, kPictureSide);
    QPainterPath outline;
    outline.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(outline, QColor::fromRgba(colors::kPictureBackground));
    if (!picture_.isNull()) {
        painter.save();
        painter.setClipPath(outline);
        painter.drawImage(box.topLeft(), coverScaled(picture_, box.size().toSize()));
        painter.restore();
    }
    // The border comes after the picture so that it covers the edge of the clip.
    painter.setPen(QPen(QColor::fromRgba(colors::kCardBorder), 1));
    painter.drawPath(outline);
}
