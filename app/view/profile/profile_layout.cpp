/*
 * Works out the profile page's sizes and texts from plain values; the functions keep no state and
 * can be called in any order.
 */
#include "app/view/profile/profile_layout.h"

#include <algorithm>
#include <cmath>

namespace profile_layout {

namespace {

constexpr double kNarrowestWindow = 1160;

} // namespace

// A 1200 window gives 852; the 899 cap is reached at 1247.
double editorWidth(double windowWidth) { return std::min(812 + (windowWidth - kNarrowestWindow), 899.0); }

SavePlace savePlace(QSize window) {
    return {editorWidth(window.width()), 10 + std::max(window.height() - 950.0, 0.0)};
}

bool enableSave(const QString& nickname, const QString& username, bool saving) {
    return !nickname.trimmed().isEmpty() && !username.trimmed().isEmpty() && !saving;
}

// Each card brings a gap of 20 except the last in a row, so 20 is added to the content width
// before dividing: at 1160, (820 + 20) / (190 + 20) gives 4 columns.
Cards cards(double windowWidth) {
    Cards result;
    result.displayWidth = windowWidth - 180;
    result.contentWidth = windowWidth - 340;
    result.cardWidth = std::min(190 + (windowWidth - kNarrowestWindow) / 4, 300.0);
    result.imageHeight = 0.45 * result.cardWidth;
    // At least one column, whatever the width.
    result.perRow =
        std::max(1, static_cast<int>(std::floor((result.contentWidth + 20) / (result.cardWidth + 20))));
    return result;
}

// Rounds up: 9 games at 4 per row give 12 / 4 = 3.
int rows(int games, int perRow) { return games <= 0 ? 0 : (games + perRow - 1) / std::max(perRow, 1); }

QString makingHeading(int games) {
    return QStringLiteral("I AM MAKING\uFF08") + QString::number(games) + QStringLiteral("\uFF09");
}

QString aboutText(const QString& description) {
    return description.trimmed().isEmpty() ? QStringLiteral("No bio yet.") : description;
}

} // namespace profile_layout
