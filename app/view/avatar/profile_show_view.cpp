/*
 * Fetches avatar pictures and paints them into circles, and builds the presence line. A load ends
 * in a callback that stores the image and repaints; painting then goes through paintInCircle,
 * which draws nothing for a null image, so a widget can be shown before its picture has come. The
 * ring is drawn afterwards by the widget itself.
 */
#include "app/view/avatar/profile_show_view.h"

#include "app/cached_image/image_fetch.h"
#include "app/cached_image/network_image.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/styles/picture_assets.h"
#include "app/utils/logger.h"
#include "app/utils/spawn.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace avatar_picture {

namespace {

// The arguments are taken by value because the coroutine can go on after load() has returned. The
// QPointer turns null when the widget is destroyed during the wait, and the callback, which may
// hold a bare pointer to that widget, is then not called.
QCoro::Task<> fetchInto(QPointer<QWidget> receiver, QString url, std::function<void(const QImage&)> apply) {
    try {
        QCoro::Task<QImage> loading = network_image::load(url);
        const QImage picture = co_await std::move(loading);
        if (receiver) {
            apply(picture);
        }
    } catch (const image_fetch::ImageLoadError& error) {
        logger::log(QStringLiteral("Avatar picture not loaded: ") +
                    logger::outside(QString::fromUtf8(error.what())));
    }
}

} // namespace

// With an empty address `apply` runs before this returns, so whatever the callback reads must be
// set up before the call.
void load(QWidget* receiver, const QString& avatar, std::function<void(const QImage&)> apply) {
    if (avatar.isEmpty()) {
        apply(picture_assets::load(QString::fromLatin1(kDefaultAvatar)));
        return;
    }
    spawn(fetchInto(receiver, avatar, std::move(apply)), QStringLiteral("avatar picture"));
}

void paintInCircle(QPainter& painter, const QRectF& rect, const QImage& picture, bool cover) {
    if (picture.isNull()) {
        return;
    }
    // The save and restore keep the clip and the smoothing hint away from the caller, which goes
    // on to draw its ring with the same painter.
    painter.save();
    QPainterPath circle;
    circle.addEllipse(rect);
    painter.setClipPath(circle);
    QRectF target = rect;
    if (cover) {
        // A 200 x 100 picture for a 118 x 118 circle becomes 236 x 118, centred, so 59 hang over
        // at the left and right and are cut off by the clip.
        const QSizeF size = QSizeF(picture.size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
        target = QRectF(rect.center() - QPointF(size.width() / 2, size.height() / 2), size);
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture);
    painter.restore();
}

} // namespace avatar_picture

namespace {

class Dot : public QWidget {
public:
    Dot(QRgb color, QWidget* parent) : QWidget(parent), color_(color) {
        setObjectName(QStringLiteral("dot"));
        setFixedSize(8, 8);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(color_));
        painter.drawRoundedRect(rect(), 4, 4);
    }

private:
    QRgb color_;
};

} // namespace

StatusWidget::StatusWidget(Wemble::UserStateType type, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StatusWidget"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    row->addWidget(new Dot(dotColor(type), this), 0, Qt::AlignVCenter);
    auto* text = new QLabel(label(type), this);
    text->setObjectName(QStringLiteral("label"));
    text->setFont(rubikFont(14));
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(colors::kTextMuted));
    text->setPalette(palette);
    row->addWidget(text);
}

// Every state other than online counts as offline; label() makes the same test, so dot and text
// agree.
QRgb StatusWidget::dotColor(Wemble::UserStateType type) {
    return type == Wemble::UserStateTypeOnline ? colors::kOnline : colors::kOffline;
}

QString StatusWidget::label(Wemble::UserStateType type) {
    return type == Wemble::UserStateTypeOnline ? QStringLiteral("Online") : QStringLiteral("Offline");
}

// Without an avatar address, pictureChanged is emitted during construction, before a caller can
// connect to it; picture() already holds the default then.
InnerAvatar::InnerAvatar(const User& user, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("InnerAvatar"));
    setFixedSize(120, 120);
    avatar_picture::load(this, QString::fromStdString(user.avatar()),
                         [this](const QImage& picture) { setPicture(picture); });
}

void InnerAvatar::setPicture(const QImage& picture) {
    picture_ = picture;
    update();
    emit pictureChanged();
}

void InnerAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by 1 so that the ring's pen of 2 stays inside the widget.
    const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
    avatar_picture::paintInCircle(painter, circle, picture_, true);
    painter.setPen(QPen(QColor::fromRgba(colors::kAvatarRing), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle);
}
