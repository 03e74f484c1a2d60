/*
 * Shows a game's screenshots and description: a large picture with two arrows, a strip of
 * thumbnails, then the text. CarouselView takes its index at construction and does not change it.
 * A tap on a thumbnail or an arrow just passes the wanted index to a callback, and whoever owns
 * the carousel builds a new one for it. Pictures with an address load in the background and appear
 * when they arrive. The description is measured and painted by the same layout routine, so the
 * height given to the column matches the lines drawn.
 */
#include "app/view/game_detail/carousel_view.h"

#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/styles/picture_assets.h"
#include "app/styles/vector_icons.h"
#include "app/utils/spawn.h"
#include "app/view/explore/explore_card.h"
#include "app/view/game_detail/detail_geometry.h"
#include "app/view/main_view/widgets/hover_controls.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

namespace {
constexpr double kArrowSize = 22;
constexpr double kArrowMargin = 13;
constexpr const char* kDefaultImage = "./assets/images/default_image.png";

QString trimmedOf(const std::string& text) { return QString::fromStdString(text).trimmed(); }

} // namespace

ScreenshotBox::ScreenshotBox(const QString& url, bool veiled, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), url_(url), veiled_(veiled), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("ScreenshotBox"));
    // Without an address the bundled picture is set here at once, and no background load starts.
    if (url_.isEmpty()) {
        picture_ = picture_assets::load(QString::fromLatin1(kDefaultImage));
        return;
    }
    QPointer<ScreenshotBox> self(this);
    // Until the load delivers, picture_ is null and the box paints just its veil and border;
    // update() then brings the picture in.
    spawn(loadPicture(QPointer<QWidget>(this), url_,
                      [self](QImage image) {
                          self->picture_ = std::move(image);
                          self->update();
                      }),
          QStringLiteral("ScreenshotBox.picture"));
}

void ScreenshotBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!picture_.isNull()) {
        painter.drawImage(QPoint(0, 0), coverScaled(picture_, size()));
    }
    if (veiled_) {
        painter.fillRect(rect(), QColor::fromRgba(colors::kVeil));
    }
    painter.setPen(QPen(QColor::fromRgba(colors::kCardBorder), 1));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the outline, so half a pixel comes off each side to keep the stroke
    // inside the widget: a box 100 wide gets an outline from 0.5 to 99.5.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void ScreenshotBox::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // the position check lets a user cancel by dragging away. The main image and the placeholder
    // have an empty onTap_, which must not be called.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
        onTap_();
    }
}

InnerImageView::InnerImageView(double main, double thumbnail, const QStringList& urls, int index,
                               std::function<void(int)> onSelect, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("InnerImageView"));
    const double height = thumbnail * 0.45;
    setFixedSize(qRound(main), qRound(height));
    const auto place = [&](ScreenshotBox* box, double left) {
        box->setCursor(Qt::PointingHandCursor);
        box->setGeometry(qRound(left), 0, qRound(thumbnail), qRound(height));
    };
    if (urls.isEmpty()) {
        place(new ScreenshotBox(QString(), false, {}, this), 0);
        return;
    }
    const auto count = static_cast<int>(urls.size());
    const detail_geometry::Strip strip = detail_geometry::stripFor(count, index, main, thumbnail);
    // With ten screenshots and index 5 the strip starts at 3 and shows 3 to 7, the selected one
    // third and unveiled. The count check ends the loop early when fewer than five remain.
    for (int k = 0; strip.first + k < count && k <= 4; ++k) {
        const int shown = strip.first + k;
        auto* box = new ScreenshotBox(
            urls[shown], shown != index, [onSelect, shown] { onSelect(shown); }, this);
        // At a thumbnail width of 100 the lefts are 0, 110, 220, 330 and 440, all moved by the
        // strip's shift.
        place(box, k * (thumbnail + 10) + strip.shift);
    }
}

// Children are listed in creation order and the constructor creates them from left to right, so no
// sorting is needed. The placeholder is included.
QList<ScreenshotBox*> InnerImageView::thumbnails() const {
    return findChildren<ScreenshotBox*>(Qt::FindDirectChildrenOnly);
}

CarouselView::CarouselView(double main, double thumbnail, std::shared_ptr<Game> game, int index,
                           IndexCallback onSelect, IndexCallback onPrevious, IndexCallback onNext,
                           QWidget* parent)
    : QWidget(parent), urls_(screenshotUrls(*game)), index_(index) {
    setObjectName(QStringLiteral("CarouselView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const double imageHeight = main * 0.45;
    // value() returns an empty string for an index outside the list, so a game without screenshots
    // gets the default picture instead of an invalid access.
    mainImage_ = new ScreenshotBox(urls_.value(index_), false, {}, this);
    mainImage_->setObjectName(QStringLiteral("CarouselMainImage"));
    mainImage_->setFixedSize(qRound(main), qRound(imageHeight));
    // Hover is taken from the image alone. The arrows are its children, so moving onto one sends
    // the image no Leave and the arrow stays visible under the pointer.
    mainImage_->installEventFilter(this);
    // Centres the arrows vertically: for a main width of 520 the image is 234 high and the top is
    // 117 - 11 = 106.
    const int arrowTop = qRound(imageHeight / 2 - kArrowSize / 2);
    previous_ = new IconWidget(
        VectorIcons::pre_game(), [this, onPrevious] { onPrevious(index_ - 1); }, kArrowSize, {}, {},
        mainImage_);
    previous_->setObjectName(QStringLiteral("PreviousArrow"));
    previous_->setGeometry(qRound(kArrowMargin), arrowTop, qRound(kArrowSize), qRound(kArrowSize));
    next_ = new IconWidget(
        VectorIcons::next_game(), [this, onNext] { onNext(index_ + 1); }, kArrowSize, {}, {}, mainImage_);
    next_->setObjectName(QStringLiteral("NextArrow"));
    next_->setGeometry(qRound(main - kArrowMargin - kArrowSize), arrowTop, qRound(kArrowSize),
                       qRound(kArrowSize));
    updateArrows();
    column->addWidget(mainImage_);
    column->addSpacing(qRound(13.71));

    strip_ = new InnerImageView(main, thumbnail, urls_, index_, std::move(onSelect), this);
    column->addWidget(strip_);
    column->addSpacing(22);

    auto* description =
        new SpacedText(descriptionText(*game), rubikFont(14, 400), colors::kTextPrimary, 1.5, this);
    description->setObjectName(QStringLiteral("GameDescription"));
    description->setFixedWidth(qRound(main));
    column->addWidget(description);
    column->addStretch();
}

// The main image counts only when there are no featured entries. An entry with an empty url still
// takes a place and shows the default picture.
QStringList CarouselView::screenshotUrls(const Game& game) {
    QStringList urls;
    for (const Media& media : game.defaultfeatured()) {
        urls << QString::fromStdString(media.url());
    }
    if (urls.isEmpty() && !game.mainimage().empty()) {
        urls << QString::fromStdString(game.mainimage());
    }
    return urls;
}

// Trimming serves the blank test only; the text returned keeps its own spaces and line breaks.
QString CarouselView::descriptionText(const Game& game) {
    if (trimmedOf(game.description()).isEmpty()) {
        return QStringLiteral("The creator has not added any descriptions.");
    }
    return QString::fromStdString(game.description());
}

void CarouselView::setHovered(bool hovered) {
    hovered_ = hovered;
    updateArrows();
}

// The arrow callbacks pass index_ - 1 and index_ + 1 unchecked, so hiding an arrow at its end of
// the list is what keeps the index in range. Of three screenshots, index 0 offers just the next
// arrow and index 2 just the previous one. Without the test for an empty list, index 0 would offer
// a next picture, as 1 differs from 0.
void CarouselView::updateArrows() {
    const bool any = !urls_.isEmpty();
    previous_->setVisible(hovered_ && any && index_ != 0);
    next_->setVisible(hovered_ && any && index_ + 1 != urls_.size());
}

bool CarouselView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mainImage_) {
        if (event->type() == QEvent::Enter) {
            setHovered(true);
        } else if (event->type() == QEvent::Leave) {
            setHovered(false);
        }
    }
    // The filter only observes; the image still handles its own events.
    return QWidget::eventFilter(watched, event);
}

SpacedText::SpacedText(const QString& text, QFont font, QRgb color, double lineHeight, QWidget* parent)
    : QWidget(parent), text_(text), font_(std::move(font)), color_(color), lineHeight_(lineHeight) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes the column ask heightForWidth(), as the height depends on where the lines wrap.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

namespace {

// Lays the text out in lines of the width; calls `line` with each line and its top.
template <class Each>
double layOut(const QString& text, const QFont& font, double width, double lineStep, Each line) {
    double top = 0;
    // QTextLayout does not break at a newline character, so each paragraph gets its own layout. An
    // empty paragraph still yields one line, which keeps blank lines visible.
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine next = layout.createLine(); next.isValid(); next = layout.createLine()) {
            // The width decides how much text the line takes, so it must be set before the next
            // line is created.
            next.setLineWidth(width);
            next.setPosition(QPointF(0, 0));
        }
        layout.endLayout();
        for (int i = 0; i < layout.lineCount(); ++i) {
            line(layout, layout.lineAt(i), top);
            top += lineStep;
        }
    }
    return top;
}

} // namespace

// The font must be sized in pixels: pixelSize() is -1 for one sized in points, and the step would
// turn negative. At 14 pixels and a factor of 1.5 the step is 21, so three lines need 63.
int SpacedText::heightForWidth(int width) const {
    const double step = font_.pixelSize() * lineHeight_;
    return static_cast<int>(std::ceil(layOut(text_, font_, width, step, [](auto&, auto, double) {})));
}

QSize SpacedText::sizeHint() const { return {width(), heightForWidth(width())}; }

void SpacedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QColor::fromRgba(color_));
    const double step = font_.pixelSize() * lineHeight_;
    layOut(text_, font_, width(), step, [&](QTextLayout&, QTextLine line, double top) {
        // The glyphs sit in the middle of their taller line box.
        const double inset = (step - line.height()) / 2;
        line.draw(&painter, QPointF(0, top + inset - line.y()));
    });
}
