/*
 * Paints a round avatar button and keeps its picture in step with the current user. When the
 * observed avatar string changes, the old picture is dropped and a load starts; its callback
 * stores the image, repaints and emits pictureChanged. Until then the plain white disc shows.
 */
#include "app/view/avatar/avatar_view.h"

#include "app/global/store/global_store.h"
#include "app/styles/colors.h"
#include "app/view/avatar/profile_show_view.h"

#include <QPainter>

namespace {
constexpr qreal kSide = 42;
constexpr qreal kInnerSide = 33.6;

} // namespace

AvatarView::AvatarView(GlobalStore& store, bool selected, QWidget* parent)
    : QWidget(parent), selected_(selected) {
    setObjectName(QStringLiteral("AvatarView"));
    setFixedSize(static_cast<int>(kSide), static_cast<int>(kSide));
    setCursor(Qt::PointingHandCursor);
    observable::observe(
        this, [&store] { return QString::fromStdString(store.currentUser.get()->avatar()); },
        [this](const QString& avatar) { showAvatarOf(avatar); }, QStringLiteral("AvatarView"));
}

void AvatarView::setSelected(bool selected) {
    selected_ = selected;
    update();
}

void AvatarView::showAvatarOf(const QString& avatar) {
    // Must be set before the load starts: an empty address runs the callback inside load(), and
    // the comparison there would otherwise drop the default picture.
    shownAvatar_ = avatar;
    picture_ = QImage();
    update();
    avatar_picture::load(this, avatar, [this, avatar](const QImage& picture) {
        // A later user's picture has taken over while this one loaded.
        if (avatar != shownAvatar_) {
            return;
        }
        picture_ = picture;
        update();
        emit pictureChanged();
    });
}

void AvatarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer(0.5, 0.5, kSide - 1, kSide - 1);
    painter.setPen(QPen(QColor::fromRgba(selected_ ? colors::kBrandYellow : colors::kAvatarBorder), 1));
    painter.setBrush(QColor::fromRgba(colors::kControlBackground));
    painter.drawEllipse(outer);

    const qreal offset = (kSide - kInnerSide) / 2;
    // The offset is 4.2, so this circle starts at 5.2 and is 31.6 wide; the ring's pen of 2
    // reaches 1 further out and fills the 33.6.
    const QRectF inner(offset + 1, offset + 1, kInnerSide - 2, kInnerSide - 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(colors::kWhite));
    painter.drawEllipse(inner);
    avatar_picture::paintInCircle(painter, inner, picture_, false);
    painter.setPen(QPen(QColor::fromRgba(colors::kAvatarRing), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(inner);
}
