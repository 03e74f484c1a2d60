/*
 * Draws the feedback form's parts and turns taps on them into callbacks; what a tap changes is
 * decided by the owner. A screenshot's state lives in a shared entity, not in its card, so cards
 * can be thrown away and recreated while an upload runs. A new card picks up the decoded picture
 * and the latest progress from the entity, then follows their signals to repaint. Decoding happens
 * on a worker thread, and its result is stored on the thread of the picture object.
 */
#include "app/view/feedback/feedback_cards.h"

#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/styles/icon_painting.h"
#include "app/utils/spawn.h"
#include "app/view/explore/explore_card.h"
#include "app/view/main_view/widgets/decorations.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/widgets/colored_icon.h"

#include <QFutureWatcher>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace {

// The tile sits in the lower left of its cell, covering x from 0 to 88 and y from 12 to 100. The
// free strip of 12 pixels above and to the right leaves room for the delete icon to stick out.
constexpr int kCell = 100;
constexpr int kTile = 88;

// The position is relative to the widget, so a press that is dragged outside before the release
// doesn't count as a tap.
bool tapInside(const QWidget& widget, const QMouseEvent& event) {
    return event.button() == Qt::LeftButton && widget.rect().contains(event.position().toPoint());
}

// The delete icon of an uploaded screenshot.
class DeleteIcon : public HoverControl {
public:
    DeleteIcon(std::function<void()> onTap, QWidget* parent) : HoverControl(std::move(onTap), parent) {
        setObjectName(QStringLiteral("DeleteScreenShot"));
        setFixedSize(24, 24);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        icon_painting::paintColored(painter, ColoredIcons::delete_screent_shot(), 24, 1.5);
    }
};

// The rounded face of the "Add picture" tile, lighter while hovered.
class AddPictureFill : public QWidget {
public:
    AddPictureFill(const bool& hovered, QWidget* parent) : QWidget(parent), hovered_(hovered) {
        setFixedSize(kTile, kTile);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath face;
        face.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(face, QColor::fromRgba(hovered_ ? colors::kTileFillHovered : colors::kTileFill));
    }

private:
    // Refers to the card's own flag and is read at each paint, so the card only has to change the
    // flag and ask for a repaint.
    const bool& hovered_;
};

} // namespace

ScreenShotPicture::ScreenShotPicture(const QString& path) {
    auto* decoding = new QFutureWatcher<QImage>(this);
    // Connected before the future is set, so that even a very quick decode is reported. The
    // watcher is a child of the picture: if the picture goes first, the result is simply dropped.
    connect(decoding, &QFutureWatcher<QImage>::finished, this, [this, decoding] {
        image_ = decoding->result();
        // Set even when the image is null, so decoded means finished, not successful. Both fields
        // are set before the signal, whose receivers read them.
        decoded_ = true;
        decoding->deleteLater();
        emit ready();
    });
    // The path is copied into the task, so the worker doesn't depend on the caller's string.
    decoding->setFuture(QtConcurrent::run(readCover, path, QSize(kTile, kTile)));
}

// Values after close are ignored. The last one is stored before the signal goes out, so a card
// created between two signals can start from it.
void ProgressStream::add(double value) {
    if (closed_) {
        return;
    }
    last_ = value;
    emit progressed(value);
}

TypeWidget::TypeWidget(bool selected, std::function<void()> onTap, const QString& label, QWidget* parent)
    : QWidget(parent), selected_(selected), onTap_(std::move(onTap)), label_(label) {
    setObjectName(QStringLiteral("TypeWidget"));
    setCursor(Qt::PointingHandCursor);
    const QFontMetrics metrics(rubikFont(16, 400));
    // The label starts at 18 + 14 = 32, just as in paintEvent, and has one spare pixel: a label
    // 130 wide gives a widget of 163. The height never falls below the ring's 18.
    setFixedSize(18 + 14 + metrics.horizontalAdvance(label_) + 1, qMax(18, metrics.height()));
}

void TypeWidget::setSelected(bool selected) {
    selected_ = selected;
    update();
}

void TypeWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = QColor::fromRgba(selected_ ? colors::kBrandYellow : colors::kTextMuted);
    const QRectF ring(0, (height() - 18) / 2.0, 18, 18);
    painter.setPen(QPen(accent, 2));
    // A pen 2 wide is centred on its path, so insetting the ellipse by 1 keeps the whole stroke
    // inside the 18 x 18 square.
    painter.drawEllipse(ring.adjusted(1, 1, -1, -1));
    if (selected_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawEllipse(QRectF(ring.center() - QPointF(3, 3), QSizeF(6, 6)));
    }
    painter.setPen(QColor::fromRgba(selected_ ? colors::kWhite : colors::kTextMuted));
    painter.setFont(rubikFont(16, 400));
    painter.drawText(QRect(32, 0, width() - 32, height()), Qt::AlignLeft | Qt::AlignVCenter, label_);
}

// Only reports the tap. The item doesn't select itself; the owner answers with setSelected on both
// items, which keeps exactly one selected.
void TypeWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (tapInside(*this, *event) && onTap_) {
        onTap_();
    }
}

AddPictureCard::AddPictureCard(std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("AddPictureCard"));
    setFixedSize(kCell, kCell);
    setCursor(Qt::PointingHandCursor);
    fill_ = new AddPictureFill(hovered_, nullptr);
    auto* column = new QVBoxLayout(fill_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    auto* icon = new ColoredIcon(18.45, 1.5, ColoredIcons::new_screen_shot(), fill_);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    auto* text = new QLabel(QStringLiteral("Add picture"), fill_);
    text->setTextFormat(Qt::PlainText);
    text->setFont(rubikFont(12, 400));
    text->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(colors::styleSheet(colors::kTextMuted)));
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch(1);
    auto* border = new DottedBorder(fill_, QColor::fromRgba(colors::kCardBorder), QMargins(), 8, this);
    border->setGeometry(0, kCell - kTile, kTile, kTile);
}

void AddPictureCard::enterEvent(QEnterEvent*) {
    hovered_ = true;
    // The face paints the hover colour, so it is the one to repaint, not the card.
    fill_->update();
}

void AddPictureCard::leaveEvent(QEvent*) {
    hovered_ = false;
    fill_->update();
}

void AddPictureCard::mouseReleaseEvent(QMouseEvent* event) {
    if (tapInside(*this, *event) && onTap_) {
        onTap_();
    }
}

ScreenShotCard::ScreenShotCard(ScreenShotEntityPtr entity, std::function<void(ScreenShotEntityPtr)> onDelete,
                               QWidget* parent)
    : QWidget(parent), entity_(std::move(entity)), onDelete_(std::move(onDelete)) {
    setObjectName(QStringLiteral("ScreenShotCard"));
    setFixedSize(kCell, kCell);
    if (!entity_->localPath.isEmpty()) {
        // The first card starts the decode and later cards reuse it. If it has already finished,
        // ready won't come again, but paintEvent reads the image directly and needs no signal.
        if (!entity_->picture) {
            entity_->picture = std::make_shared<ScreenShotPicture>(entity_->localPath);
        }
        connect(entity_->picture.get(), &ScreenShotPicture::ready, this, qOverload<>(&QWidget::update));
    } else if (!entity_->url.isEmpty()) {
        QPointer<ScreenShotCard> self(this);
        spawn(loadPicture(QPointer<QWidget>(this), entity_->url,
                          [self](QImage image) {
                              self->picture_ = coverScaled(image, QSize(kTile, kTile));
                              self->update();
                          }),
              QStringLiteral("ScreenShotCard.picture"));
    }
    // Starting from the last value keeps a card recreated in mid-upload from falling back to 0%
    // until the next signal. With the card as context, the connection ends when the card is
    // destroyed.
    if (entity_->uploading && entity_->progress) {
        progress_ = entity_->progress->last();
        connect(entity_->progress.get(), &ProgressStream::progressed, this, [this](double value) {
            progress_ = value;
            update();
        });
    }
}

const QImage& ScreenShotCard::picture() const {
    // An entity with a local picture answers with that image even while it is still null, and
    // painting then leaves the tile empty.
    return entity_->picture ? entity_->picture->image() : picture_;
}

QString ScreenShotCard::progressText(double progress) {
    return QString::number(progress * 100, 'f', 1) + QLatin1Char('%');
}

void ScreenShotCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half-pixel offsets put the 1-pixel outline on whole pixels: the box runs from 0.5 to 87.5
    // across and from 12.5 to 99.5 down.
    const QRectF box(0.5, kCell - kTile + 0.5, kTile - 1, kTile - 1);
    QPainterPath outline;
    outline.addRoundedRect(box, 4, 4);
    painter.save();
    painter.setClipPath(outline);
    if (!picture().isNull()) {
        painter.drawImage(QPoint(0, kCell - kTile), picture());
    }
    if (entity_->uploading) {
        // The layer is anchored at the bottom and shrinks as progress grows. At 0.25 it is 0.75 *
        // 88 = 66 high and starts at y = 34, leaving the tile clear from 12 to 34. The clamp keeps
        // it within the tile.
        const double covered = (1 - std::clamp(progress_, 0.0, 1.0)) * kTile;
        painter.fillRect(QRectF(0, kCell - covered, kTile, covered),
                         QColor::fromRgba(colors::kCaptionBackground));
    }
    // Drops the clip first, since it would cut off the outer half of the outline's stroke.
    painter.restore();
    painter.setPen(QPen(QColor::fromRgba(colors::kCardBorder), 1));
    painter.drawPath(outline);
    if (entity_->uploading) {
        painter.setPen(QColor(colors::kWhite));
        painter.setFont(rubikFont(12, 400));
        painter.drawText(QRect(0, 50, kCell - 39, 20), Qt::AlignRight | Qt::AlignTop,
                         progressText(progress_));
    }
}

void ScreenShotCard::enterEvent(QEnterEvent*) {
    // An entity can't be deleted from its card while uploading, and a repeated enter must not
    // stack a second icon.
    if (entity_->uploading || deleteIcon_ != nullptr) {
        return;
    }
    deleteIcon_ = new DeleteIcon(
        [this] {
            if (onDelete_) {
                // The callback may take this card out of the row; that is why its owner defers the
                // deletion, as this lambda and entity_ belong to the card.
                onDelete_(entity_);
            }
        },
        this);
    // At (76, 0) the 24-pixel icon is centred on (88, 12), the tile's top right corner.
    deleteIcon_->move(kCell - 24, 0);
    deleteIcon_->show();
}

void ScreenShotCard::leaveEvent(QEvent*) {
    // Deleting null does nothing, so a leave without an icon is fine. Resetting the pointer lets
    // the next enter create a new one.
    delete deleteIcon_;
    deleteIcon_ = nullptr;
}
