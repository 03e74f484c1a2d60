/*
 * Paints and runs one card of the grid: cover, status badge and a name bar whose two icons appear
 * under the pointer. Hover changes go through setHovered, which sets the name's width, shows or
 * hides the icons and ends the tooltips. The grid reuses cards, so showSpace swaps the space and
 * refreshes name, badge, icons and cover; work that finishes later must check what the card shows
 * by then or hold its own pointer to the space. Tooltips are placed in the navigator, outside the
 * card, which keeps only QPointers to them.
 */
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/styles/icon_painting.h"
#include "app/styles/picture_assets.h"
#include "app/styles/vector_icons.h"
#include "app/utils/logger.h"
#include "app/utils/spawn.h"
#include "app/view/explore/explore_card.h"
#include "app/view/main_view/action_origin.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/my_spaces/delete_project_alert.h"
#include "app/view/my_spaces/my_spaces_view.h"
#include "app/view/my_spaces/space_cards.h"
#include "app/view/space_info/edit_space_info_alert.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kNameBarHeight = 46;
constexpr int kDeleteIconSize = 12;
constexpr int kEditIconSize = 24;

// A black box with the text and a small arrow under it pointing down at an icon.
class TooltipFace : public QWidget {
public:
    TooltipFace(QString text, int boxWidth, int arrowX, QWidget* parent)
        : QWidget(parent), text_(std::move(text)), boxWidth_(boxWidth), arrowX_(arrowX) {
        setFixedSize(boxWidth, 40);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(0, 0, boxWidth_, 30), 2, 2);
        painter.fillPath(box, QColor(colors::kBlack));
        painter.setFont(rubikFont(14, 300));
        painter.setPen(QColor(colors::kWhite));
        painter.drawText(QRect(0, 0, boxWidth_, 30), Qt::AlignCenter, text_);
        // The box fills 30 of the 40 in height and the arrow starts at 25, so the two overlap by 5
        // and join into one black shape.
        painter.translate(arrowX_, 25);
        icon_painting::paintVector(painter, VectorIcons::triangle_down(), 16, {colors::kBlack});
    }

private:
    QString text_;
    int boxWidth_;
    int arrowX_;
};

} // namespace

void showSpaceInfoEditor(QWidget* context, GamePtr game, std::function<void()> onSaved) {
    edit_space_info_alert::showEditSpaceInfoAlert(context, std::move(game), std::move(onSaved));
}

ProjectCard::ProjectCard(GamePtr game, double width, double coverHeight, double nameBarHeight,
                         std::function<void()> onTap, MainPageStore& store,
                         ShowEditSpaceInfo showEditSpaceInfo, QWidget* parent)
    : QWidget(parent), game_(std::move(game)), coverHeight_(coverHeight), onTap_(std::move(onTap)),
      store_(store), showEditSpaceInfo_(std::move(showEditSpaceInfo)) {
    setObjectName(QStringLiteral("ProjectCard"));
    setFixedSize(qRound(width), qRound(coverHeight + nameBarHeight));
    setCursor(Qt::PointingHandCursor);

    name_ = new QLabel(this);
    name_->setObjectName(QStringLiteral("ProjectName"));
    name_->setTextFormat(Qt::PlainText);
    name_->setFont(rubikFont(14, 400));
    name_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    // Measured with the label's own font, so that a name cut for a width fits the label at that
    // width.
    nameText_ = elided_text::ElidedText(name_->font(), elided_text::Cut::anywhere);

    badge_ = new ProjectStateView(projectStatus(game_->status()), this);
    // Kept 1 inside the top right edge, clear of the border line: on a card 300 wide, the 66 wide
    // Draft badge starts at 233.
    badge_->move(qRound(width) - 1 - badge_->width(), 1);

    // The icons follow the name: its width leaves them 40 at the bar's end while hovered.
    const int iconsLeft = qRound(width) - 40;
    // With a cover 200 high the middle is at 223, so the delete icon starts at 217 and the edit
    // icon at 211. On a card 300 wide they span 260 to 272 and 272 to 296.
    const int barMiddle = qRound(coverHeight + kNameBarHeight / 2.0);
    deleteIcon_ = new IconWidget(
        VectorIcons::delete_game(), [this] { deleteSpace(); }, kDeleteIconSize,
        [this] {
            // Deleting through the QPointer also clears it. Without this, a second hover would
            // leave the earlier entry behind in the navigator.
            delete deleteTooltip_;
            deleteTooltip_ = makeTooltip(QStringLiteral("Delete Space"), 100, 48, {-50, -40});
        },
        [this] { delete deleteTooltip_; }, this);
    deleteIcon_->setObjectName(QStringLiteral("DeleteSpace"));
    deleteIcon_->move(iconsLeft, barMiddle - kDeleteIconSize / 2);
    editIcon_ = new IconWidget(
        VectorIcons::edit(),
        [this] {
            if (showEditSpaceInfo_) {
                // The editor may save after the card is gone, so its callback holds a QPointer. If
                // the card shows another space by then, editInfoCallback merely reads that space
                // again.
                const QPointer<ProjectCard> self(this);
                showEditSpaceInfo_(this, game_, [self] {
                    if (self) {
                        self->editInfoCallback();
                    }
                });
            }
        },
        kEditIconSize,
        [this] {
            delete editTooltip_;
            editTooltip_ = makeTooltip(QStringLiteral("Edit Space Info"), 112, 55, {-40, -40});
        },
        [this] { delete editTooltip_; }, this);
    editIcon_->setObjectName(QStringLiteral("EditSpaceInfo"));
    editIcon_->move(iconsLeft + kDeleteIconSize, barMiddle - kEditIconSize / 2);
    nameText_.setText(elided_text::decodedLead(game_->name()));
    // Needs the name text and both icons in place, since it lays out the name and hides the icons.
    setHovered(false);
    loadCover();
}

// The tooltips are not children of the card, so Qt would not delete them along with it.
ProjectCard::~ProjectCard() { removeTooltips(); }

void ProjectCard::showSpace(GamePtr game, std::function<void()> onTap) {
    removeTooltips();
    game_ = std::move(game);
    nameText_.setText(elided_text::decodedLead(game_->name()));
    onTap_ = std::move(onTap);
    const int width = this->width();
    // A badge is built for one status, so a new one replaces it. A child added to a visible card
    // stays hidden until show() is called.
    delete badge_;
    badge_ = new ProjectStateView(projectStatus(game_->status()), this);
    badge_->move(width - 1 - badge_->width(), 1);
    badge_->show();
    // The icons stay above the badge, as they were made after it.
    deleteIcon_->raise();
    editIcon_->raise();
    // Applied again though the pointer has not moved: the name has changed, and the edit icon
    // depends on whether this space is empty.
    setHovered(hovered_);
    loadCover();
    update();
}

// Reads the values from game_, the same shared object that was handed to the editor. loadCover
// returns early if the cover's address is unchanged.
void ProjectCard::editInfoCallback() {
    nameText_.setText(elided_text::decodedLead(game_->name()));
    showName();
    loadCover();
    update();
}

// Called on every hover: the name is converted when the space changes and elided once per width.
void ProjectCard::showName() {
    // On a card 300 wide the name gets 278 at rest and 240 while hovered. Starting at 10, it then
    // ends at 250, which leaves 10 before the icons at 260.
    const double nameWidth = width() - (hovered_ ? 60 : 22);
    name_->setText(nameText_.at(nameWidth));
    name_->setGeometry(10, qRound(coverHeight_), qRound(nameWidth), kNameBarHeight);
}

void ProjectCard::loadCover() {
    const QString url = ExploreCard::coverUrl(*game_);
    // A null coverUrl_ means that no cover was taken yet. QString treats null and empty as equal,
    // so without that test a first space with an empty address would return here and never get the
    // default picture.
    if (!coverUrl_.isNull() && url == coverUrl_) {
        return;
    }
    // Logged when the card takes a cover, not on every repaint.
    logger::log(QStringLiteral("imageUrl: ") + logger::outside(url));
    coverUrl_ = url;
    if (url.isEmpty()) {
        cover_ = picture_assets::load(QStringLiteral("./assets/images/default_image.png"));
        return;
    }
    // Drops the previous space's picture, so that it is not painted under the new name while the
    // load runs.
    cover_ = QImage();
    const QPointer<ProjectCard> self(this);
    spawn(loadPicture(QPointer<QWidget>(this), url,
                      [self, url](QImage image) {
                          // The card may show another space by now.
                          if (self->coverUrl_ == url) {
                              self->cover_ = std::move(image);
                              self->update();
                          }
                      }),
          QStringLiteral("ProjectCard.cover"));
}

void ProjectCard::setHovered(bool hovered) {
    hovered_ = hovered;
    showName();
    deleteIcon_->setVisible(hovered);
    editIcon_->setVisible(hovered && !game_->emptygame());
    if (!hovered) {
        removeTooltips();
    }
}

void ProjectCard::enterEvent(QEnterEvent*) { setHovered(true); }

// Qt sends no leave event when the pointer moves from the card onto one of its own icons, so they
// stay visible and can be tapped.
void ProjectCard::leaveEvent(QEvent*) { setHovered(false); }

// A tooltip never outlives the card's presence on screen. The card may be hidden while the
// navigator walks its children, so the entries go from the event loop.
void ProjectCard::hideEvent(QHideEvent* event) {
    // Goes over the addresses of the members, so that the members themselves are cleared. A later
    // removeTooltips() then finds nothing to delete on the spot.
    for (QPointer<QWidget>* tooltip : {&deleteTooltip_, &editTooltip_}) {
        if (*tooltip) {
            (*tooltip)->hide();
            (*tooltip)->deleteLater();
            *tooltip = nullptr;
        }
    }
    QWidget::hideEvent(event);
}

// Returns null when the card is in no navigator; the tooltip is then simply not shown. Both
// tooltips take their offset from the delete icon, the edit one too.
QWidget* ProjectCard::makeTooltip(const QString& text, int width, int arrowX, QPoint offset) {
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr) {
        return nullptr;
    }
    const QPointer<QWidget> anchor(deleteIcon_);
    auto* entry = new PlacedEntry([anchor, navigator, offset, width](QSize) {
        // Far outside the navigator while the icon is hidden or scrolled out of view, so that the
        // tooltip does not float over unrelated content.
        if (!anchor || !anchor->isVisible() || anchor->visibleRegion().isEmpty()) {
            return QRect(-10000, -10000, width, 40);
        }
        // With the delete icon at (500, 300), "Delete Space" lies at (450, 260) and ends at 300,
        // the icon's top. Its arrow box spans 498 to 514, centred on 506 like the 12 wide icon.
        return QRect(anchor->mapTo(navigator, QPoint(0, 0)) + offset, QSize(width, 40));
    });
    entry->setObjectName(QStringLiteral("ProjectCardTooltip"));
    // Lets the pointer act on what lies below, so a tooltip under it does not take the hover from
    // the card.
    entry->setAttribute(Qt::WA_TransparentForMouseEvents);
    new TooltipFace(text, width, arrowX, entry);
    navigator->insert(entry);
    return entry;
}

void ProjectCard::placeTooltips() {
    for (QWidget* tooltip : {deleteTooltip_.data(), editTooltip_.data()}) {
        // A null tooltip fails the cast. An entry without a parent is skipped, because its place
        // is computed from the parent's size.
        if (auto* entry = qobject_cast<PlacedEntry*>(tooltip); entry && entry->parentWidget()) {
            entry->setGeometry(entry->placeIn(entry->parentWidget()->size()));
        }
    }
}

void ProjectCard::removeTooltips() {
    delete deleteTooltip_;
    delete editTooltip_;
}

void ProjectCard::deleteSpace() {
    // Origin and space are taken before the dialog opens, and the callback does not use the card:
    // by the time the user confirms, it may show another space or be gone.
    const ActionOrigin origin(store_, enclosingPage<MyProjectView>(this));
    const GamePtr game = game_;
    delete_project_alert::showDeleteProjectAlert(this, game, [origin, game] {
        spawn(delete_project_alert::deleteConfirmed(origin, QString::fromStdString(game->id())),
              QStringLiteral("ProjectCard.delete"));
    });
}

void ProjectCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // Inset by half a pixel, so that the border line, 1 wide, covers whole pixels instead of being
    // cut at the widget's edge.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.save();
    painter.setClipPath(outline);
    const QRectF coverArea(0, 0, width(), coverHeight_);
    if (!cover_.isNull()) {
        painter.drawImage(coverArea.topLeft(), coverScaled(cover_, coverArea.size().toSize()));
    }
    painter.fillRect(QRectF(0, coverHeight_, width(), height() - coverHeight_),
                     QColor::fromRgba(colors::kCardBackground));
    // Ends the clip before the border is drawn; the clip runs along the middle of that line and
    // would cut off its outer half.
    painter.restore();
    painter.setPen(QPen(QColor::fromRgba(colors::kCardBorder), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
}

void ProjectCard::mouseReleaseEvent(QMouseEvent* event) {
    // Qt delivers the release to the widget that was pressed, even when the pointer has left it,
    // so dragging off the card cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
        onTap_();
    }
}
