/*
 * Builds and paints the top of the space page. The constructor lays out the texts and corner
 * buttons as child widgets at fixed places worked out from the given size and banner height, while
 * paintEvent() draws the background, banner and thumbnail beneath them. The cover arrives later
 * through a spawned load that stores it in cover_ and asks for a repaint; a space without a cover
 * address gets two bundled pictures at once. hasCover_ records which of the two cases holds and
 * steers the painting.
 */
#include "app/view/space/space_header.h"

#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/styles/icon_painting.h"
#include "app/styles/picture_assets.h"
#include "app/styles/vector_icons.h"
#include "app/utils/date_utils.h"
#include "app/utils/spawn.h"
#include "app/view/explore/explore_card.h"
#include "app/view/explore/page_states.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/toast.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kThumbnail = 80;
constexpr int kSide = 24;

// Joins both parts into milliseconds and drops what is finer: 12 seconds and 345,678,901
// nanoseconds give 12,345.
QDateTime timeOf(const google::protobuf::Timestamp& time) {
    return QDateTime::fromMSecsSinceEpoch(time.seconds() * 1000 + time.nanos() / 1'000'000);
}

} // namespace

EllipseWidget::EllipseWidget(std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("EllipseWidget"));
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
}

void EllipseWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Three dots in a row, each one drawing of the dot icon.
    const QRgb color = hovered_ ? colors::kWhite : colors::kTextMuted;
    // The dots start at 10.5, 18 and 25.5 and are 4 wide, so the row runs from 10.5 to 29.5,
    // centred in the width of 40. Save and restore keep one dot's shift from adding to the next.
    for (int i = 0; i < 3; ++i) {
        painter.save();
        painter.translate(10.5 + i * 7.5, 17.5);
        icon_painting::paintVector(painter, VectorIcons::ellipse(), 4, {color});
        painter.restore();
    }
}

void EllipseWidget::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovered_ = true;
    update();
}

void EllipseWidget::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovered_ = false;
    update();
}

// Acts on the press, without waiting for the release. The callback is copied first because it may
// destroy this widget, and onTap_ with it, while it is still running.
void EllipseWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onTap_) {
        const auto onTap = onTap_;
        onTap();
    }
}

// Uses the explore card's choice, so a space shows the same picture in both places.
QString SpaceHeader::coverUrl(const Game& game) { return ExploreCard::coverUrl(game); }

QFont SpaceHeader::nameFont() { return text_styles::kPageTitle.font(); }

SpaceHeader::SpaceHeader(GamePtr game, elided_text::ElidedText& name, bool emptyGame, QSize size,
                         double bannerHeight, Actions actions, QWidget* parent)
    : QWidget(parent), game_(std::move(game)), bannerHeight_(bannerHeight) {
    setObjectName(QStringLiteral("SpaceHeader"));
    setFixedSize(size);
    const QString url = coverUrl(*game_);
    // Tells whether there is an address, not whether the picture has come: cover_ stays null until
    // the load delivers, and paintEvent() has to allow for that.
    hasCover_ = !url.isEmpty();
    if (hasCover_) {
        QPointer<SpaceHeader> self(this);
        // Construction goes on without waiting for the picture. The one image later serves both
        // the banner and the thumbnail, so thumbnail_ stays empty in this case.
        spawn(loadPicture(QPointer<QWidget>(this), url,
                          [self](QImage image) {
                              self->cover_ = std::move(image);
                              self->update();
                          }),
              QStringLiteral("SpaceHeader.cover"));
    } else {
        cover_ = picture_assets::load(QStringLiteral("assets/images/default_big.jpeg"));
        thumbnail_ = picture_assets::load(QStringLiteral("assets/images/default_small.jpeg"));
    }

    const int textX = kSide + kThumbnail + 20;
    // The texts start right of the thumbnail and keep the same side margin on the right: in a
    // header 1000 wide they start at 124 and have 852 pixels.
    const int textWidth = size.width() - textX - kSide;
    auto* shownName = lineLabel(name.at(textWidth), text_styles::kPageTitle, textWidth, this);
    shownName->setObjectName(QStringLiteral("SpaceName"));
    // The banner height may be fractional; rounding it puts the labels on whole pixels.
    shownName->move(textX, qRound(bannerHeight) + 14);

    auto* facts = new QWidget(this);
    auto* row = new QHBoxLayout(facts);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* id = page_states::plainLabel(QStringLiteral("Space ID : ") + QString::fromStdString(game_->id()),
                                       text_styles::kNote, facts);
    id->setObjectName(QStringLiteral("SpaceId"));
    row->addWidget(id);
    row->addSpacing(6);
    auto* copy = new IconWidget(
        VectorIcons::copy(), [this] { copyId(); }, 16, {}, {}, facts);
    copy->setObjectName(QStringLiteral("CopyId"));
    copy->setFixedSize(16, 16);
    row->addWidget(copy);
    row->addSpacing(30);
    auto* created = page_states::plainLabel(QStringLiteral("Created time : ") +
                                                date_utils::dateTimeToUtcFormat(timeOf(game_->createdtime())),
                                            text_styles::kNote, facts);
    created->setObjectName(QStringLiteral("CreatedTime"));
    row->addWidget(created);
    // Takes up the spare width, so the id, copy icon and time stay together at the left.
    row->addStretch(1);
    facts->setFixedWidth(textWidth);
    facts->move(textX, qRound(bannerHeight) + 60);

    corner_ = new QWidget(this);
    corner_->setObjectName(QStringLiteral("CornerBox"));
    // Has to hold what the row below puts in: 30 + 12 + 1 + 8 + 40 = 91 of 100 with the edit icon,
    // or 40 of 50 without it. The leading stretch takes the rest, which keeps the buttons at the
    // right edge.
    corner_->setFixedSize(emptyGame ? 50 : 100, 40);
    auto* box = new QHBoxLayout(corner_);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addStretch(1);
    if (!emptyGame) {
        auto* edit = new IconWidget(VectorIcons::edit(), actions.onEdit, 30, {}, {}, corner_);
        edit->setObjectName(QStringLiteral("EditSpace"));
        edit->setFixedSize(30, 30);
        box->addWidget(edit);
        box->addSpacing(12);
        auto* separator = new QWidget(corner_);
        separator->setObjectName(QStringLiteral("Separator"));
        separator->setFixedSize(1, 20);
        separator->setStyleSheet(
            QStringLiteral("background: %1;").arg(colors::styleSheet(colors::kCardBorder)));
        box->addWidget(separator);
        box->addSpacing(8);
    }
    more_ = new EllipseWidget(std::move(actions.onMore), corner_);
    box->addWidget(more_);
    // Measured from the box's own width, so its right edge is 12 from the header's edge in either
    // form.
    corner_->move(size.width() - corner_->width() - 12, 12);
}

void SpaceHeader::copyId() {
    const QString id = QString::fromStdString(game_->id());
    QGuiApplication::clipboard()->setText(id);
    Toast::toast(this, id + QStringLiteral(" copied to your clipboard."), NotificationType::success, 325);
}

void SpaceHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(outline, QColor(colors::kBackground));
    painter.save();
    // Clips the banner and its veil to the rounded outline; without it their square top corners
    // would stick out. The restore further down lifts the clip before the thumbnail is drawn.
    painter.setClipPath(outline);
    const QRectF banner(0, 0, width(), bannerHeight_);
    // Null while the cover is loading or if it never arrives; the banner then shows the background
    // under the veil.
    if (!cover_.isNull()) {
        painter.drawImage(banner.topLeft(), coverScaled(cover_, banner.size().toSize()));
    }
    // The veil goes over a space's own cover; the bundled picture is drawn without it.
    if (hasCover_) {
        painter.fillRect(banner, QColor::fromRgba(colors::kVeil));
    }
    painter.restore();
    // The thumbnail straddles the banner's lower edge, framed in white.
    const QRectF thumb(kSide, bannerHeight_ - kThumbnail / 2.0, kThumbnail, kThumbnail);
    // Gives the thumbnail a ground of its own, seen until the picture is there.
    painter.fillRect(thumb, QColor(colors::kCardBackground));
    const QImage& small = hasCover_ ? cover_ : thumbnail_;
    if (!small.isNull()) {
        // A cover can have any shape and goes through the same scaling as the banner, while the
        // bundled small picture is stretched to the square whatever its proportions.
        const QImage scaled =
            hasCover_ ? coverScaled(small, thumb.size().toSize())
                      : small.scaled(thumb.size().toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(thumb.topLeft(), scaled);
    }
    painter.setPen(QPen(QColor(colors::kWhite), 2));
    painter.setBrush(Qt::NoBrush);
    // A pen of width 2 reaches 1 pixel to each side of its line, so the inset of 1 keeps the frame
    // within the 80 by 80 square.
    painter.drawRect(thumb.adjusted(1, 1, -1, -1));
}
