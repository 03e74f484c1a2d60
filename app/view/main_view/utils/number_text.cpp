#include "app/view/main_view/utils/number_text.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace number_text {

QString countText(double count) {
    // A count below zero or not finite is no count the service could mean: nobody.
    if (!std::isfinite(count) || count < 0) {
        return QStringLiteral("0");
    }
    if (count >= 9'999'999) {
        return QStringLiteral("9,999k+");
    }
    if (count <= 9999) {
        return QLocale(QLocale::English, QLocale::UnitedStates)
            .toString(static_cast<qint64>(std::round(count)));
    }
    return QString::number(static_cast<qint64>(std::round(count / 1000))) + "k";
}

int toClampedInt(double value, int low, int high, int fallback) {
    if (std::isnan(value)) {
        return fallback;
    }
    if (std::isinf(value)) {
        return value > 0 ? high : low;
    }
    return static_cast<int>(
        std::clamp(std::round(value), static_cast<double>(low), static_cast<double>(high)));
}

} // namespace number_text
