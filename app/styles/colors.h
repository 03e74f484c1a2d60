#pragma once

#include <QColor>
#include <QRgb>
#include <QString>

// The shared look of every screen: each design colour once, named by its role (0xAARRGGBB).
namespace colors {

// Surfaces.
inline constexpr QRgb kBackground = 0xFF191B1D;         // pages and dialog panels
inline constexpr QRgb kBackgroundDark = 0xFF141517;     // darker pages, selected navigation pill, sticky bars
inline constexpr QRgb kNavBackground = 0xFF212326;      // the navigation column
inline constexpr QRgb kCardBackground = 0xFF222325;     // cards' name bars and picture placeholders
inline constexpr QRgb kDraftTagBackground = 0xFF26282B; // the "DRAFT" box
inline constexpr QRgb kPictureBackground = 0xFF3E3F41;  // behind an asset's picture while it loads
inline constexpr QRgb kControlBackground = 0xFF202020;  // check box row, avatar button

// The brand accent and what sits on it.
inline constexpr QRgb kBrandYellow = 0xFFFFC200;
inline constexpr QRgb kBrandYellowHovered = 0xFFFFA800;
inline constexpr QRgb kBrandYellowDisabled = 0x66FFC200;
inline constexpr QRgb kTextOnAccent = 0xFF1D1E25;

// Text, from strongest to faintest.
inline constexpr QRgb kWhite = 0xFFFFFFFF;      // titles, hovered icons and marks
inline constexpr QRgb kTextBright = 0xFFF5F5F5; // password text
inline constexpr QRgb kTextPrimary = 0xDEFFFFFF;
inline constexpr QRgb kTextSoft = 0xCCFFFFFF;  // the "@username" chip
inline constexpr QRgb kTextMuted = 0x99FFFFFF; // secondary text and idle icons
inline constexpr QRgb kTextLoading = 0x80FFFFFF;
inline constexpr QRgb kTextHint = 0x61FFFFFF; // hints and disabled icons
inline constexpr QRgb kTileText = 0xFFCECECE; // the label of the dotted "New Space" tile

// States.
inline constexpr QRgb kError = 0xFFFF5660;  // error borders
inline constexpr QRgb kDanger = 0xFFF64752; // required marks, over-limit counters, deleting
inline constexpr QRgb kOnline = 0xFF00E3AB;
inline constexpr QRgb kOffline = 0xFFA1A1A2;
inline constexpr QRgb kSelection = 0xFF6A8EBF; // selected text

// Lines and borders.
inline constexpr QRgb kFrameBorder = 0xFF4A4A4A; // window frame and dialog panels
inline constexpr QRgb kCardBorder = 0x33FFFFFF;
inline constexpr QRgb kDivider = 0x11FFFFFF;
inline constexpr QRgb kDividerStrong = 0x1AFFFFFF; // dialog headers; also a hovered upload tile
inline constexpr QRgb kRule = 0x28FFFFFF;          // statistics band; also a hovered cancel button
inline constexpr QRgb kSeparator = 0x66FFFFFF;     // short separators, scroll bar handle
inline constexpr QRgb kAvatarRing = 0xFFE1E1E1;
inline constexpr QRgb kAvatarBorder = 0xFF939395;

// Translucent fills.
inline constexpr QRgb kControlFill = 0x14FFFFFF;
inline constexpr QRgb kControlFillHovered = 0x2EFFFFFF;
inline constexpr QRgb kInputFill = 0x0AFFFFFF;
inline constexpr QRgb kLinkBoxFill = 0x0DFFFFFF;
inline constexpr QRgb kStateCardFill = 0x0FFFFFFF;
inline constexpr QRgb kProgressTrack = 0x19FFFFFF;
inline constexpr QRgb kBackdropDot = 0x0CFFFFFF;
inline constexpr QRgb kTileFill = 0x0FCECECE;
inline constexpr QRgb kTileFillHovered = 0x19CECECE;
inline constexpr QRgb kInvisible = 0x00FFFFFF; // a border or fill that is there but not seen

// Black and shades.
inline constexpr QRgb kBlack = 0xFF000000;
inline constexpr QRgb kVeil = 0x66000000;              // unselected thumbnails, banners
inline constexpr QRgb kScrim = 0x80000000;             // behind dialogs, over unavailable cards
inline constexpr QRgb kCoverShade = 0x99000000;        // over a version's picture
inline constexpr QRgb kCaptionBackground = 0xCC000000; // captions over pictures
inline constexpr QRgb kRibbon = 0xA0B71C1C;            // the environment ribbon

// The colour as style-sheet text ("#aarrggbb").
inline QString styleSheet(QRgb color) { return QColor::fromRgba(color).name(QColor::HexArgb); }

} // namespace colors
