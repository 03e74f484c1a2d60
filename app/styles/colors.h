#pragma once

#include <QRgb>

// The shared look of every screen.
namespace colors {

inline constexpr QRgb kBackground = 0xFF191B1D;

} // namespace colors
