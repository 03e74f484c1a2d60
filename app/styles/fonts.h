#pragma once

#include "app/styles/colors.h"

#include <QFont>
#include <QRgb>

// "Rubik" at a size in logical pixels and a weight from 100 to 900.
QFont rubikFont(qreal pixelSize, int weight = QFont::Normal);

// A text's look in the screens' own terms: "Rubik" at a size and weight, in a colour.
struct TextStyle {
    qreal size = 14;
    int weight = QFont::Normal;
    QRgb color = colors::kWhite;

    QFont font() const;
};

// The text styles the screens share, named by what they show.
namespace text_styles {

inline constexpr TextStyle kPageTitle{28, 700, colors::kWhite};
inline constexpr TextStyle kPanelTitle{24, 700, colors::kTextPrimary};
inline constexpr TextStyle kHeading{20, 700, colors::kWhite};
inline constexpr TextStyle kDialogTitle{18, 500, colors::kWhite};
inline constexpr TextStyle kSectionHeading{16, 700, colors::kWhite};
inline constexpr TextStyle kCardTitle{16, 700, colors::kTextPrimary};
inline constexpr TextStyle kLabel{16, 400, colors::kTextMuted};
inline constexpr TextStyle kCardName{14, 500, colors::kTextPrimary};
inline constexpr TextStyle kBody{14, 400, colors::kTextPrimary};
inline constexpr TextStyle kNote{14, 400, colors::kTextMuted};
inline constexpr TextStyle kRequiredHint{14, 400, colors::kDanger};
inline constexpr TextStyle kLoading{14, 500, colors::kTextLoading};

// Button labels.
inline constexpr TextStyle kReload{18, 700, colors::kWhite};
inline constexpr TextStyle kConfirmLabel{16, 700, colors::kTextOnAccent};
inline constexpr TextStyle kConfirmLabelBlack{16, 700, colors::kBlack};
inline constexpr TextStyle kLargeConfirmLabel{20, 700, colors::kBlack};
inline constexpr TextStyle kCancelLabel{16, 500, colors::kBrandYellow};

} // namespace text_styles
