// The application icon at each drawn size, on the launcher's background and on a light desktop.
#include "app/styles/colors.h"
#include "tools/screens/gallery.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

// The row is returned without a parent; the layout it is added to gives it one, and the row owns
// its pictures in turn.
QWidget* iconRow(const QString& background) {
    auto* row = new QWidget;
    row->setAttribute(Qt::WA_StyledBackground);
    row->setStyleSheet("background: " + background + ";");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(24);
    for (const int side : {48, 128, 256}) {
        auto* picture = new QLabel;
        // One arg call fills both %1 places, so 48 gives the folder 48x48.
        picture->setPixmap(
            QPixmap(QStringLiteral(ZORVAN_ICONS_DIR "/hicolor/%1x%1/apps/vesprin.png").arg(side)));
        layout->addWidget(picture, 0, Qt::AlignBottom);
    }
    layout->addStretch(1);
    return row;
}

// The height fits two rows exactly: 2 * (256 + 24 + 24) = 608. The three pictures with their
// spacing and margins take 432 + 48 + 48 = 528 of the 560 width, and the stretch takes up the
// rest.
const screens::Registration registration([](screens::ShotList& shots) {
    shots.push_back({"app_icon", {560, 608}, [] {
                         auto sheet = std::make_unique<QWidget>();
                         auto* column = new QVBoxLayout(sheet.get());
                         column->setContentsMargins(0, 0, 0, 0);
                         column->setSpacing(0);
                         column->addWidget(iconRow(colors::styleSheet(colors::kBackground)));
                         column->addWidget(iconRow("#F2F2F2"));
                         return sheet;
                     }});
});

} // namespace
