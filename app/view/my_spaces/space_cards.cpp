/*
 * Supplies the small parts of the space grid: the translation of a status string into a
 * ProjectStatus, the badge that shows it, and the tile that starts a new space. The status picks
 * the badge's icon, text and fixed width through separate switches, which have to agree with each
 * other. Badge and tile build their child widgets once in the constructor; later only the tile's
 * fill changes, as the pointer enters and leaves.
 */
#include "app/view/my_spaces/space_cards.h"

#include "app/cached_image/cached_image.h"
#include "app/styles/colored_icons.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/utils/spawn.h"
#include "app/view/explore/explore_card.h"
#include "app/view/explore/explore_grid.h"
#include "app/view/main_view/widgets/decorations.h"
#include "app/widgets/colored_icon.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace {

const ColoredIcons& badgeIcon(ProjectStatus status) {
    // Rejected leaves the switch and shares the final return with values outside the enum. With no
    // default case, compilers can warn when a new status is not handled; the other switches here
    // are built the same way.
    switch (status) {
    case ProjectStatus::Draft: return ColoredIcons::draft();
    case ProjectStatus::Published: return ColoredIcons::published();
    case ProjectStatus::Deprecated: return ColoredIcons::remove();
    case ProjectStatus::Rejected: break;
    }
    return ColoredIcons::rejected();
}

} // namespace

// A new status needs a branch here and a case in each switch of this file; until then it shows as
// Rejected.
ProjectStatus projectStatus(const std::string& status) {
    if (status == "DRAFT") {
        return ProjectStatus::Draft;
    }
    if (status == "PUBLISHED") {
        return ProjectStatus::Published;
    }
    if (status == "DEPRECATED") {
        return ProjectStatus::Deprecated;
    }
    return ProjectStatus::Rejected;
}

QString toString(ProjectStatus value) {
    switch (value) {
    case ProjectStatus::Draft: return QStringLiteral("ProjectStatus.Draft");
    case ProjectStatus::Published: return QStringLiteral("ProjectStatus.Published");
    case ProjectStatus::Deprecated: return QStringLiteral("ProjectStatus.Deprecated");
    case ProjectStatus::Rejected: break;
    }
    return QStringLiteral("ProjectStatus.Rejected");
}

ProjectStateView::ProjectStateView(ProjectStatus status, QWidget* parent) : QWidget(parent), status_(status) {
    setObjectName(QStringLiteral("ProjectStateView"));
    // The width is fixed from the start, so ProjectCard can read it to align the badge right away,
    // before any layout has run.
    setFixedSize(badgeWidth(status), 21);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(5, 0, 0, 0);
    row->setSpacing(5);
    auto* icon = new ColoredIcon(14, 1.5, badgeIcon(status), this);
    icon->setFixedSize(14, 14);
    row->addWidget(icon);
    auto* label = new QLabel(text(status), this);
    label->setFont(rubikFont(14, 500));
    label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(colors::styleSheet(colors::kTextPrimary)));
    row->addWidget(label);
    row->addStretch();
}

QString ProjectStateView::text(ProjectStatus status) {
    switch (status) {
    case ProjectStatus::Draft: return QStringLiteral("Draft");
    case ProjectStatus::Published: return QStringLiteral("Published");
    // The user reads "Removed", which goes with the remove icon, while toString keeps the name
    // Deprecated.
    case ProjectStatus::Deprecated: return QStringLiteral("Removed");
    case ProjectStatus::Rejected: break;
    }
    return QStringLiteral("Rejected");
}

// The widths are matched by hand to the texts. Margin, icon and spacing take 5 + 14 + 5 = 24,
// which leaves 42 for "Draft" and 76 for "Published". A change of text or font needs new numbers
// here.
int ProjectStateView::badgeWidth(ProjectStatus status) {
    switch (status) {
    case ProjectStatus::Draft: return 66;
    case ProjectStatus::Published: return 100;
    case ProjectStatus::Deprecated: return 93;
    case ProjectStatus::Rejected: break;
    }
    return 91;
}

void ProjectStateView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    // Rounded top-right and bottom-left corners only.
    QPainterPath path;
    // Runs clockwise, with each rounded corner as the control point of its curve. For a badge 66
    // by 21 the path goes to (62, 0), curves to (66, 4), goes down to (66, 21), left to (4, 21)
    // and curves to (0, 17).
    path.moveTo(box.topLeft());
    path.lineTo(box.right() - 4, box.top());
    path.quadTo(box.topRight(), QPointF(box.right(), box.top() + 4));
    path.lineTo(box.bottomRight());
    path.lineTo(box.left() + 4, box.bottom());
    path.quadTo(box.bottomLeft(), QPointF(box.left(), box.bottom() - 4));
    path.closeSubpath();
    painter.fillPath(path, QColor::fromRgba(colors::kCaptionBackground));
}

NewSpaceCard::NewSpaceCard(double width, double height, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("NewSpaceCard"));
    setFixedSize(qRound(width), qRound(height));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    fill_ = new QWidget;
    auto* column = new QVBoxLayout(fill_);
    column->setSpacing(10);
    column->addStretch();
    auto* icon = new ColoredIcon(28, 1.5, ColoredIcons::new_project(), fill_);
    icon->setFixedSize(28, 28);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* text = new QLabel(QStringLiteral("New Space"), fill_);
    text->setFont(rubikFont(18, 700));
    // The fill's style sheet has no selector and so reaches its children too; the label's own
    // sheet keeps the background from being painted again behind the text.
    text->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(colors::styleSheet(colors::kTileText)));
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch();
    auto* border = new DottedBorder(fill_, QColor::fromRgba(colors::kCardBorder), {}, 8, this);
    border->setBorderType(BorderType::RRect);
    // Set once is enough, since the tile has a fixed size.
    border->setGeometry(rect());
    // Gives the fill its first colour, so it has to come after fill_ is made.
    setHovered(false);
}

void NewSpaceCard::setHovered(bool hovered) {
    hovered_ = hovered;
    // setStyleSheet replaces the whole sheet, so the radius is repeated each time. It equals the 8
    // given to the dotted border, which keeps the fill inside the rounded corners.
    fill_->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 8px;")
            .arg(colors::styleSheet(hovered ? colors::kTileFillHovered : colors::kTileFill)));
}

void NewSpaceCard::enterEvent(QEnterEvent*) { setHovered(true); }

void NewSpaceCard::leaveEvent(QEvent*) { setHovered(false); }

void NewSpaceCard::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the tile cancels the tap. An empty onTap_ is allowed and is tested first,
    // because calling an empty std::function throws.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
        onTap_();
    }
}
