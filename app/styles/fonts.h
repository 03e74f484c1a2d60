#pragma once

#include <QFont>

namespace styles {

// The bundled "Rubik" at a size in logical pixels.
QFont rubik(int pixelSize, QFont::Weight weight = QFont::Normal);

} // namespace styles
