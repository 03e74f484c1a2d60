/*
 * Draws the card of one published space and supplies the picture and label helpers it is built
 * from. The card lays out its name bar and player tag as child widgets and paints the cover,
 * background and border itself. The cover arrives later through loadPicture, which stores it and
 * asks for a repaint; until then the image area stays unpainted. The picture is kept as delivered
 * and cut to the image area at paint time. Name and creator both pass through elidedLabel, which
 * builds on lineLabel.
 */
#include "app/view/explore/explore_card.h"

#include "app/cached_image/cached_image.h"
#include "app/styles/colored_icons.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/utils/spawn.h"
#include "app/view/main_view/utils/number_text.h"
#include "app/widgets/colored_icon.h"
#include "app/widgets/elided_text.h"

#include <QFontMetricsF>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <QtMath>
#include <algorithm>

namespace {
constexpr double kNameBarHeight = 46;

} // namespace

// Expanding keeps the aspect ratio, so one side fits exactly and the other may overflow. A 400x200
// picture for a 100x100 area becomes 200x100, and the copy starts at x = 50, losing 50 pixels on
// each side.
QImage coverScaled(const QImage& image, QSize size) {
    const QImage scaled = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2,
                       size.width(), size.height());
}

QImage readCover(const QString& path, QSize size) {
    QImageReader reader(path);
    // Applies the orientation stored in the file, so a photo taken sideways comes out upright.
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    // Only a picture larger than the target in both directions is shrunk while decoding. A smaller
    // one, or one whose size the reader can't tell in advance, is read as it is and left to
    // coverScaled.
    if (full.isValid() && full.width() > size.width() && full.height() > size.height()) {
        // The larger ratio is the one that still covers the target: 4000x2000 for 200x200 gives
        // max(0.05, 0.1) = 0.1, so the picture decodes at 400x200 and coverScaled cuts 100 pixels
        // from each side. The smaller ratio would leave 200x100, too low to cover.
        const double scale =
            std::max(double(size.width()) / full.width(), double(size.height()) / full.height());
        reader.setScaledSize(QSize(std::max(size.width(), qCeil(full.width() * scale)),
                                   std::max(size.height(), qCeil(full.height() * scale))));
    }
    const QImage image = reader.read();
    return image.isNull() ? image : coverScaled(image, size);
}

QLabel* lineLabel(const QString& shown, const TextStyle& style, double width, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Names come from outside, so markup in them must show as typed instead of being rendered.
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.font());
    // HexArgb writes the alpha into the colour, so translucent text colours survive the style
    // sheet.
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                             .arg(QColor::fromRgba(style.color).name(QColor::HexArgb)));
    label->setText(shown);
    label->setFixedWidth(static_cast<int>(width));
    return label;
}

// The label is created empty first because the cut is measured with the label's own font.
QLabel* elidedLabel(const QString& text, const TextStyle& style, double width, QWidget* parent) {
    QLabel* label = lineLabel(QString(), style, width, parent);
    label->setText(elided_text::elideRight(text, label->font(), width, elided_text::Cut::anywhere));
    return label;
}

// The parameters are taken by value, so they live in the coroutine's frame across the wait. The
// owner is checked after the wait, which lets `show` use the owner without a check of its own.
QCoro::Task<void> loadPicture(QPointer<QWidget> owner, QString url, std::function<void(QImage)> show) {
    try {
        const CachedImage source(url);
        QCoro::Task<QImage> loading = source.load();
        QImage image = co_await std::move(loading);
        if (owner) {
            show(image);
        }
    } catch (const std::exception&) {
        // The area stays empty; the image cache has logged why.
    }
}

ExploreCard::ExploreCard(std::shared_ptr<Game> game, double width, double imageHeight, double nameBarHeight,
                         std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), game_(std::move(game)), imageHeight_(imageHeight), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("ExploreCard"));
    setFixedSize(qRound(width), qRound(imageHeight + nameBarHeight));
    setCursor(Qt::PointingHandCursor);

    auto* bar = new QWidget(this);
    bar->setGeometry(0, qRound(imageHeight), qRound(width), qRound(kNameBarHeight));
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(10, 0, 10, 0);
    column->setSpacing(2);
    column->addStretch();
    // The 20 taken off the width are the column's two side margins of 10: a card 210 wide leaves
    // 190 for the text.
    column->addWidget(new ExploreName(width - 20, QString::fromStdString(game_->name()), bar));
    column->addWidget(new CreatorInfo(width - 20, QString::fromStdString(game_->creatorname()), bar));
    column->addStretch();

    auto* tag = new PlayerNumbersTag(game_->playercount(), this);
    // No layout manages the tag, so its size has to be asked for and set by hand; its right edge
    // ends 4 pixels short of the card's.
    const QSize tagSize = tag->sizeHint();
    tag->setGeometry(qRound(width - 4 - tagSize.width()), qRound(4.41), tagSize.width(), tagSize.height());
    loadCover();
}

QString ExploreCard::coverUrl(const Game& game) {
    if (game.defaultfeatured_size() > 0) {
        return QString::fromStdString(game.defaultfeatured(0).url());
    }
    return QString::fromStdString(game.mainimage());
}

void ExploreCard::loadCover() {
    const QString url = coverUrl(*game_);
    if (url.isEmpty()) {
        return;
    }
    QPointer<ExploreCard> self(this);
    spawn(loadPicture(QPointer<QWidget>(this), url,
                      [self](QImage image) {
                          // Needs no null check: loadPicture calls this only while the card,
                          // passed as owner, is alive.
                          self->cover_ = std::move(image);
                          self->update();
                      }),
          QStringLiteral("ExploreCard.cover"));
}

void ExploreCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the 1 pixel border on whole pixels and keeps it inside the widget.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(card, 4, 4);
    painter.save();
    painter.setClipPath(outline);
    const QRectF imageArea(0, 0, width(), imageHeight_);
    if (!cover_.isNull()) {
        QPainterPath top;
        // Rounds only the top corners of the picture. The shape reaches 7 pixels below the image
        // area, exactly the corner radius, so for an image 90 high the lower curves start at y =
        // 90 and the picture's bottom edge stays straight.
        top.addRoundedRect(imageArea.adjusted(0, 0, 0, 7), 7, 7);
        painter.setClipPath(top, Qt::IntersectClip);
        painter.drawImage(imageArea.topLeft(), coverScaled(cover_, imageArea.size().toSize()));
        // Replaces the narrowed clip with the card's outline; otherwise the name bar below would
        // be clipped away.
        painter.setClipPath(outline);
    }
    painter.fillRect(QRectF(0, imageHeight_, width(), height() - imageHeight_),
                     QColor::fromRgba(colors::kCardBackground));
    // The border is drawn after the clip is gone, since clipping to the outline would cut off the
    // outer half of its line.
    painter.restore();
    painter.setPen(QPen(QColor::fromRgba(colors::kCardBorder), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
}

void ExploreCard::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the card doesn't count, so dragging off it cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
        onTap_();
    }
}

ExploreName::ExploreName(double width, const QString& name, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ExploreName"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(elidedLabel(name, text_styles::kCardName, width, this));
}

CreatorInfo::CreatorInfo(double width, const QString& creatorName, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CreatorInfo"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* icon = new ColoredIcon(12, 1.5, ColoredIcons::creator_tag(), this);
    icon->setFixedSize(12, 12);
    row->addWidget(icon);
    // The icon (12) and the spacing (4) come off the width, plus 4 to spare: 190 leaves 170 for
    // the name.
    row->addWidget(elidedLabel(creatorName, {12, 400, colors::kTextMuted}, width - 20, this));
    row->addStretch();
}

PlayerNumbersTag::PlayerNumbersTag(double playerCount, QWidget* parent)
    : QWidget(parent), text_(getNumberText(playerCount)) {
    setObjectName(QStringLiteral("PlayerNumbersTag"));
}

QString PlayerNumbersTag::getNumberText(double count) { return number_text::countText(count); }

// Adds up left padding, dot, gap, text and right padding, the same offsets and font that
// paintEvent uses, so change both together. A text 30 wide gives 50.34, rounded up to 51 so that
// the count isn't cut.
QSize PlayerNumbersTag::sizeHint() const {
    const QFontMetricsF metrics(rubikFont(14, 600));
    const double width = 5.8 + 6.78 + 3.88 + metrics.horizontalAdvance(text_) + 3.88;
    return {qCeil(width), qCeil(metrics.height() + 4)};
}

void PlayerNumbersTag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(colors::kBlack));
    painter.drawRoundedRect(QRectF(rect()), 3.88, 3.88);
    painter.setBrush(QColor::fromRgba(colors::kOnline));
    // A radius of half the side turns the square into a round dot.
    painter.drawRoundedRect(QRectF(5.8, (height() - 6.78) / 2, 6.78, 6.78), 3.39, 3.39);
    painter.setPen(QColor(colors::kWhite));
    painter.setFont(rubikFont(14, 600));
    painter.drawText(QRectF(5.8 + 6.78 + 3.88, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text_);
}
