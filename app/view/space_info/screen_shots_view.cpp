/*
 * Draws a dialog's screenshots as a grid of cards behind an add tile, and turns clicks on them
 * into callbacks. The grid refers to a list it does not own: rebuild() discards the cards and
 * makes one per entry, so added or removed entries show only after that call. Pictures are loaded
 * by coroutines, kept by key across rebuilds, and handed to whichever cards show that key when
 * they arrive. The add tile passes a picked path on, while the cards report the featured and
 * delete choices together with their entry.
 */
#include "app/view/space_info/screen_shots_view.h"

#include "app/cached_image/cached_image.h"
#include "app/styles/colored_icons.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/utils/logger.h"
#include "app/utils/spawn.h"
#include "app/view/explore/explore_card.h"
#include "app/view/main_view/widgets/decorations.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/widgets/colored_icon.h"
#include "app/widgets/mouse_event_listener.h"

#include <QFuture>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <numbers>
#include <qcorofuture.h>

namespace space_info {

namespace {

constexpr QSize kPicture(140, 63);

// Pictures are kept scaled to cover a card at twice its size, for sharp drawing.
constexpr QSize kKeptPicture = kPicture * 2;

// The parameters are taken by value because the coroutine can outlast its caller. The grid may be
// destroyed during the await, and `show` works on the grid, so it runs only while the pointer is
// still set.
QCoro::Task<> fetchPicture(QPointer<ScreenShotsView> grid, QString url, std::function<void(QImage)> show) {
    try {
        const CachedImage source(url);
        QCoro::Task<QImage> loading = source.load();
        const QImage image = co_await std::move(loading);
        if (grid) {
            // A null image is passed on unscaled, which leaves the card without a picture.
            show(image.isNull() ? image : coverScaled(image, kKeptPicture));
        }
    } catch (const std::exception&) {
        // The card stays blank; the image cache has logged why.
    }
}

// A picked file is decoded on a worker, never on the thread that draws the dialog.
QCoro::Task<> decodePicture(QPointer<ScreenShotsView> grid, QString path, std::function<void(QImage)> show) {
    // The worker gets copies of the path and size and touches no widget; the result is handed to
    // the grid only after the await, under the same check as in fetchPicture().
    QFuture<QImage> decoding = QtConcurrent::run(readCover, path, kKeptPicture);
    const QImage image = co_await decoding;
    if (grid) {
        show(image);
    }
}

QLabel* label(const QString& text, qreal size, QRgb color, QWidget* parent) {
    auto* shown = new QLabel(text, parent);
    shown->setTextFormat(Qt::PlainText);
    shown->setFont(rubikFont(size, 400));
    shown->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                             .arg(QColor::fromRgba(color).name(QColor::HexArgb)));
    // Clicks pass through the label to the widget beneath it, which does the handling.
    shown->setAttribute(Qt::WA_TransparentForMouseEvents);
    return shown;
}

} // namespace

// For the 140 x 63 picture the corners are (59, 0), (95, 0), (140, 25) and (140, 45): a slanted
// band that falls 25 over 45 pixels along its upper edge, about 29 degrees.
QPainterPath FeatureClipper::getClip(QSizeF size) {
    const qreal w = size.width();
    QPainterPath path;
    path.moveTo(w / 2 - 11, 0);
    path.lineTo(w / 2 + 25, 0);
    path.lineTo(w, 25);
    path.lineTo(w, 45);
    path.closeSubpath();
    return path;
}

// The list is kept by reference, so it must outlive the tile, and pick() sees its current size at
// each click.
NewScreenShotCard::NewScreenShotCard(const ScreenShotList& list, AddScreenShot add, PickFile pick,
                                     QWidget* parent)
    : QWidget(parent), list_(list), add_(std::move(add)), pick_(std::move(pick)) {
    setObjectName(QStringLiteral("NewScreenShotCard"));
    setFixedSize(kPicture);
    setCursor(Qt::PointingHandCursor);
    fill_ = new QWidget;
    fill_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(fill_);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(2);
    column->addWidget(new ColoredIcon(22, 1.5, ColoredIcons::new_screen_shot()), 0, Qt::AlignHCenter);
    column->addWidget(label(QStringLiteral("1440*648px"), 12, colors::kTextMuted, nullptr), 0,
                      Qt::AlignHCenter);
    column->addStretch();
    auto* border =
        new DottedBorder(fill_, QColor::fromRgba(colors::kCardBorder), QMargins(1, 1, 1, 1), 8, this);
    border->setAttribute(Qt::WA_TransparentForMouseEvents);
    border->setGeometry(rect());
    fill_->setAutoFillBackground(false);
    fill_->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 8px;").arg(colors::styleSheet(colors::kInputFill)));
}

void NewScreenShotCard::pick() {
    // Entries still uploading count as well, since they join the list before their upload starts.
    if (list_.size() >= screen_shots::kMaxCount) {
        Toast::toast(this, QStringLiteral("You can’t upload more than 10 screenshots."),
                     NotificationType::warning, 345);
        return;
    }
    // The file chooser runs a loop of its own until the user answers; meanwhile the dialog that
    // holds this tile may have closed (a kick-out), and the tile with it.
    const QPointer<NewScreenShotCard> self(this);
    // The function is copied to the stack because the member would be destroyed along with the
    // tile while the call is still running.
    const PickFile pickFile = pick_;
    const QString path = pickFile ? pickFile() : QString();
    logger::log(QStringLiteral("picked one file path=") + logger::outside(path));
    // `self` must be checked before add_ is used, since add_ is a member of a tile that may be
    // gone.
    if (path.isEmpty() || !self) {
        return;
    }
    spawn(add_(path), QStringLiteral("addScreenShotsEntity"));
}

void NewScreenShotCard::enterEvent(QEnterEvent*) {
    hovered_ = true;
    fill_->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;")
                             .arg(colors::styleSheet(colors::kDividerStrong)));
}

void NewScreenShotCard::leaveEvent(QEvent*) {
    hovered_ = false;
    fill_->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 8px;").arg(colors::styleSheet(colors::kInputFill)));
}

void NewScreenShotCard::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged off the tile before the button is released does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        pick();
    }
}

ScreenShotCard::ScreenShotCard(ScreenShotPtr entry, QImage picture, ScreenShotAction setFeatured,
                               ScreenShotAction onDelete, QWidget* parent)
    : QWidget(parent), entry_(std::move(entry)), picture_(std::move(picture)) {
    setObjectName(QStringLiteral("ScreenShotCard"));
    setFixedSize(ScreenShotsView::kCell);
    // An uploading card gets no controls, so featureBar_ and delete_ stay null. When the upload
    // ends the grid is rebuilt, and the new card for the same entry takes the path below.
    if (entry_->uploading) {
        if (entry_->progress) {
            // The signal only asks for a repaint; paintEvent() reads the value from the stream.
            // Naming the card as receiver drops the connection when the card is destroyed, though
            // the stream may live on.
            connect(entry_->progress.get(), &ProgressStream::progressed, this, [this] { update(); });
        }
        return;
    }
    if (entry_->localPath.isEmpty()) {
        logger::log(QStringLiteral("imageUrl: ") + logger::outside(entry_->defaultUrl));
    }
    auto* bar = label(QStringLiteral("Set as featured"), 12, colors::kWhite, nullptr);
    bar->setAlignment(Qt::AlignCenter);
    bar->setFixedSize(kPicture.width(), 18);
    bar->setStyleSheet(
        QStringLiteral("color: %1; background: %2;")
            .arg(colors::styleSheet(colors::kWhite), colors::styleSheet(colors::kCaptionBackground)));
    featureBar_ = new MouseEventListener(
        bar, [this, setFeatured = std::move(setFeatured)] { setFeatured(entry_); }, this);
    featureBar_->setObjectName(QStringLiteral("SetAsFeatured"));
    featureBar_->setCursor(Qt::PointingHandCursor);
    featureBar_->setGeometry(0, kPicture.height() - 18, kPicture.width(), 18);
    delete_ = new MouseEventListener(
        new ColoredIcon(24, 1.5, ColoredIcons::delete_screent_shot()),
        [this, onDelete = std::move(onDelete)] { onDelete(entry_); }, this);
    delete_->setObjectName(QStringLiteral("DeleteScreenShot"));
    delete_->setCursor(Qt::PointingHandCursor);
    // The card is 152 wide and the picture 140, so the control starts at x = 128 and reaches 12
    // pixels past the picture's right edge.
    delete_->setGeometry(width() - 24, 0, 24, 24);
    // A new card starts as not hovered, so this hides both controls until the pointer enters.
    refreshControls();
}

QString ScreenShotCard::progressText() const {
    const double value = entry_->progress ? entry_->progress->last() : 0.0;
    return QString::number(value * 100, 'f', 1) + QLatin1Char('%');
}

void ScreenShotCard::setPicture(const QImage& picture) {
    picture_ = picture;
    update();
}

void ScreenShotCard::refreshControls() {
    // Both controls are created together, so one null check covers the two; they are null on an
    // uploading card.
    if (featureBar_ != nullptr) {
        featureBar_->setVisible(hovered_ && !entry_->isFeatured);
        delete_->setVisible(hovered_);
    }
}

void ScreenShotCard::enterEvent(QEnterEvent*) {
    hovered_ = true;
    refreshControls();
}

void ScreenShotCard::leaveEvent(QEvent*) {
    hovered_ = false;
    refreshControls();
}

void ScreenShotCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area(QPointF(0, 0), QSizeF(kPicture));
    QPainterPath rounded;
    rounded.addRoundedRect(area, 4, 4);
    painter.save();
    // The clip gives the picture, the veil and the band the same rounded corners. It is lifted
    // before the border is drawn, which would otherwise lose part of its antialiased edge.
    painter.setClipPath(rounded);
    painter.fillRect(area, QColor(colors::kCardBackground));
    if (!picture_.isNull()) {
        painter.drawImage(area, picture_);
    }
    if (entry_->uploading) {
        const double progress = entry_->progress ? std::clamp(entry_->progress->last(), 0.0, 1.0) : 0.0;
        // The veil covers the part still to be sent and shrinks towards the bottom: at progress
        // 0.25 it is 47.25 high and starts at y = 15.75, and at 1 it is gone. Clamping keeps it
        // within the picture.
        const double veil = (1 - progress) * kPicture.height();
        painter.fillRect(QRectF(0, kPicture.height() - veil, kPicture.width(), veil),
                         QColor::fromRgba(colors::kCaptionBackground));
    } else if (entry_->isFeatured) {
        painter.fillPath(FeatureClipper::getClip(QSizeF(kPicture)),
                         QColor::fromRgba(colors::kCaptionBackground));
    }
    painter.restore();
    painter.setPen(QPen(QColor::fromRgba(colors::kCardBorder), 1));
    // A pen 1 wide is centred on its path, so the inset of half a pixel keeps the whole stroke
    // inside the picture area.
    painter.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);

    painter.setPen(QColor(colors::kWhite));
    painter.setFont(rubikFont(12, 400));
    const QFontMetricsF metrics(painter.font());
    if (entry_->uploading) {
        const QString text = progressText();
        // The right edge is fixed at x = 152 - 64 = 88, so the text grows to the left when it
        // gains a digit.
        const QRectF box(width() - 64 - metrics.horizontalAdvance(text), 40, metrics.horizontalAdvance(text),
                         metrics.height());
        painter.drawText(box, Qt::AlignRight | Qt::AlignTop, text);
    } else if (entry_->isFeatured) {
        const QString text = QStringLiteral("Featured");
        const QSizeF size(metrics.horizontalAdvance(text), metrics.height());
        const QPointF centre(width() - 9 - size.width() / 2, 21 + size.height() / 2);
        painter.save();
        // Moving the origin to the text's centre first makes the rotation turn the text about
        // itself; 30 degrees closely follows the slope of the band.
        painter.translate(centre);
        painter.rotate(30);
        painter.drawText(QRectF(QPointF(-size.width() / 2, -size.height() / 2), size), Qt::AlignCenter, text);
        painter.restore();
    }
}

ScreenShotsView::ScreenShotsView(ScreenShotList& list, ScreenShotAction onDelete, AddScreenShot add,
                                 PickFile pick, QWidget* parent)
    : QWidget(parent), list_(list), onDelete_(std::move(onDelete)),
      tile_(new NewScreenShotCard(list, std::move(add), std::move(pick), this)) {
    setObjectName(QStringLiteral("ScreenShotsView"));
    auto* required = new QWidget(this);
    required->setObjectName(QStringLiteral("RequiredMark"));
    required->setGeometry(0, 0, 4, 4);
    required->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 2px;").arg(colors::styleSheet(colors::kDanger)));
    tile_->move(kIndent, 0);
    rebuild();
}

// The add tile takes one of the five cells of the first row, which leaves four for cards. So 4
// entries need 73 pixels, 5 need 146 and 10 need 219. The limits must match those in cellOf().
int ScreenShotsView::heightFor(qsizetype count) {
    if (count <= 4) {
        return kCell.height();
    }
    return count <= 9 ? 2 * kCell.height() : 3 * kCell.height();
}

QPoint ScreenShotsView::cellOf(qsizetype index) {
    // The add tile holds the first cell of the first row.
    if (index < 4) {
        return {kIndent + static_cast<int>(index + 1) * kCell.width(), 0};
    }
    if (index < 9) {
        return {kIndent + static_cast<int>(index - 4) * kCell.width(), kCell.height()};
    }
    return {kIndent + static_cast<int>(index - 9) * kCell.width(), 2 * kCell.height()};
}

QList<ScreenShotCard*> ScreenShotsView::cards() const {
    QList<ScreenShotCard*> live;
    for (const auto& card : cards_) {
        // Skips cards already destroyed, whose pointers have become null, and cards hidden to
        // await deletion.
        if (card && !card->isHidden()) {
            live.append(card);
        }
    }
    return live;
}

QString ScreenShotsView::pictureKey(const ScreenShotEntity& entry) {
    // A picked file stays the key after its upload ends, because localPath is kept, so the decoded
    // picture is reused and the new URL is not fetched.
    return entry.localPath.isEmpty() ? entry.defaultUrl : entry.localPath;
}

QImage ScreenShotsView::pictureOf(const ScreenShotPtr& entry) {
    const QString key = pictureKey(*entry);
    if (const auto found = pictures_.constFind(key); found != pictures_.constEnd()) {
        return *found;
    }
    // The blank is stored before loading starts, for two reasons: a rebuild during the load finds
    // it and starts no second one, and a picture that arrives at once is not overwritten. After a
    // failed load the blank stays, so this grid does not try that key again.
    pictures_.insert(key, {});
    if (!key.isEmpty()) {
        auto show = [this, key](QImage image) {
            pictures_[key] = image;
            // Cards are looked up by key on arrival, since a rebuild may have replaced the card
            // that asked and several entries may share one picture.
            for (ScreenShotCard* card : cards()) {
                if (pictureKey(*card->entry()) == key) {
                    card->setPicture(image);
                }
            }
        };
        if (entry->localPath.isEmpty()) {
            fetchPicture(this, key, std::move(show));
        } else {
            spawn(decodePicture(this, key, std::move(show)), QStringLiteral("ScreenShotsView.decodePicture"));
        }
    }
    // A picture the cache held has arrived already, before its card exists.
    return pictures_.value(key);
}

void ScreenShotsView::rebuild() {
    // A card may be the one whose control asked for this: it goes when its event is over.
    for (const auto& card : cards_) {
        if (card) {
            card->hide();
            card->deleteLater();
        }
    }
    // From here the old cards are no longer tracked, so arriving pictures go to the new ones only.
    cards_.clear();
    for (qsizetype i = 0; i < list_.size(); ++i) {
        const ScreenShotPtr& entry = list_[i];
        auto* card = new ScreenShotCard(
            entry, pictureOf(entry), [this](const ScreenShotPtr& featured) { setThumbnail(featured); },
            onDelete_, this);
        card->move(cellOf(i));
        // A child added to a parent that is already visible stays hidden until shown, and cards()
        // would skip it.
        card->show();
        cards_.append(card);
    }
    setFixedSize(kIndent + 5 * kCell.width(), heightFor(list_.size()));
}

// `entry` may refer to a field of the card that was clicked. It stays valid through rebuild()
// because old cards are deleted later, not at once. The signal comes last, so listeners find the
// flags and the cards up to date.
void ScreenShotsView::setThumbnail(const ScreenShotPtr& entry) {
    screen_shots::setFeatured(list_, entry);
    rebuild();
    emit changed();
}

} // namespace space_info
