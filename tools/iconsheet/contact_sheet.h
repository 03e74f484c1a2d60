#pragma once

#include <QImage>

// One image showing every icon at 16, 32 and 128 pixels on the screens' dark background; the
// single-paint icons in their idle and hover colours (the opaque black ones on a light tile).
QImage renderContactSheet();
