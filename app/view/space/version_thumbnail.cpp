/*
 * Paints the small picture of a version from its status and its cover. The constructor settles the
 * label and the icon at once and starts loading the cover only if the game has a cover address.
 * When the image arrives it is stored and a repaint is requested, so painting has to work both
 * with and without it.
 */
#include "app/view/space/version_thumbnail.h"

#include "app/styles/colored_icons.h"
#include "app/styles/colors.h"
#include "app/utils/spawn.h"
#include "app/view/explore/explore_card.h"
#include "app/view/space/space_state_card.h"
#include "app/widgets/colored_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// Rejected leaves the switch for the final return, so a value outside the enumerators also gets
// the rejected icon; statusLabel falls through in the same way, which keeps icon and text in
// agreement.
const ColoredIcons& statusIcon(SpaceStatus status) {
    switch (status) {
    case SpaceStatus::Published: return ColoredIcons::publish_game();
    case SpaceStatus::Draft: return ColoredIcons::draft_game();
    case SpaceStatus::Deprecate: return ColoredIcons::remove_game();
    case SpaceStatus::Rejected: break;
    }
    return ColoredIcons::rejected_game();
}

QString statusLabel(SpaceStatus status) {
    switch (status) {
    case SpaceStatus::Published: return QStringLiteral("PUBLISHED");
    case SpaceStatus::Draft: return QStringLiteral("DRAFT");
    case SpaceStatus::Deprecate: return QStringLiteral("REMOVED");
    case SpaceStatus::Rejected: break;
    }
    return QStringLiteral("REJECTED");
}

} // namespace

VersionThumbnail::VersionThumbnail(const Game& game, SpaceStatus status, QWidget* parent)
    : QWidget(parent), label_(statusLabel(status)) {
    setObjectName(QStringLiteral("VersionThumbnail"));
    setFixedSize(100, 64);
    auto* icon = new ColoredIcon(19, 1.5, statusIcon(status), this);
    // Centres the icon in the cover part, not in the whole widget: whole-number division gives x =
    // 40 and y = 13.
    icon->setGeometry((100 - 19) / 2, (45 - 19) / 2, 19, 19);
    const QString url = ExploreCard::coverUrl(game);
    if (!url.isEmpty()) {
        QPointer<VersionThumbnail> self(this);
        spawn(loadPicture(QPointer<QWidget>(this), url,
                          [self](QImage image) {
                              self->cover_ = std::move(image);
                              self->update();
                          }),
              QStringLiteral("VersionThumbnail.cover"));
    }
}

void VersionThumbnail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), 4, 4);
    // The clip has to be set before anything is painted, so that background, cover and shade all
    // get the rounded corners.
    painter.setClipPath(outline);
    const QRect coverArea(0, 0, 100, 45);
    painter.fillRect(rect(), QColor(colors::kCardBackground));
    if (!cover_.isNull()) {
        painter.drawImage(coverArea.topLeft(), coverScaled(cover_, coverArea.size()));
    }
    // Painted after the cover in order to darken it; the icon is a child widget, drawn after its
    // parent, and so stays bright.
    painter.fillRect(coverArea, QColor::fromRgba(colors::kCoverShade));
    painter.setFont(rubikFont(14, 700));
    painter.setPen(QColor(colors::kWhite));
    painter.drawText(QRect(1, 45, 98, 19), Qt::AlignCenter, label_);
}
