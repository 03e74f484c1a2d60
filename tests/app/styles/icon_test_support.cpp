/*
 * Lists the coloured and vector icons by name, summarises the commands their paths are made of,
 * and paints them into images whose pixels can be read back. Both icon painters go through one
 * square canvas routine and differ only in the painting callback they hand it. A pixel lookup
 * repeats the view box fit for the same size, so a point in icon units can be checked in the
 * finished image.
 */
#include "tests/app/styles/icon_test_support.h"

#include <QPainter>
#include <QtMath>

namespace icon_test {

// The table is built on the first call and the reference stays valid afterwards. Rows hold
// function pointers, so listing an icon does not call its accessor. An icon without a row here is
// absent from the list.
const std::vector<NamedColored>& allColored() {
    static const std::vector<NamedColored> icons{
        {"checked", &ColoredIcons::checked},
        {"circle_half", &ColoredIcons::circle_half},
        {"clear", &ColoredIcons::clear},
        {"create", &ColoredIcons::create},
        {"create_unselected", &ColoredIcons::create_unselected},
        {"creator_tag", &ColoredIcons::creator_tag},
        {"delete_game", &ColoredIcons::delete_game},
        {"delete_screent_shot", &ColoredIcons::delete_screent_shot},
        {"delete_warning", &ColoredIcons::delete_warning},
        {"draft", &ColoredIcons::draft},
        {"draft_game", &ColoredIcons::draft_game},
        {"edit_profile", &ColoredIcons::edit_profile},
        {"fail", &ColoredIcons::fail},
        {"hide", &ColoredIcons::hide},
        {"logo_colored", &ColoredIcons::logo_colored},
        {"logo_grey", &ColoredIcons::logo_grey},
        {"logo_menu", &ColoredIcons::logo_menu},
        {"logout", &ColoredIcons::logout},
        {"new_project", &ColoredIcons::new_project},
        {"new_screen_shot", &ColoredIcons::new_screen_shot},
        {"play_active", &ColoredIcons::play_active},
        {"play_default", &ColoredIcons::play_default},
        {"publish_game", &ColoredIcons::publish_game},
        {"published", &ColoredIcons::published},
        {"reject_hint", &ColoredIcons::reject_hint},
        {"rejected", &ColoredIcons::rejected},
        {"rejected_game", &ColoredIcons::rejected_game},
        {"remove", &ColoredIcons::remove},
        {"remove_game", &ColoredIcons::remove_game},
        {"select", &ColoredIcons::select},
        {"share", &ColoredIcons::share},
        {"show", &ColoredIcons::show},
        {"success", &ColoredIcons::success},
        {"tutorial", &ColoredIcons::tutorial},
        {"tutorial_selected", &ColoredIcons::tutorial_selected},
    };
    return icons;
}

const std::vector<NamedVector>& allVector() {
    static const std::vector<NamedVector> icons{
        {"back", &VectorIcons::back},
        {"close", &VectorIcons::close},
        {"copy", &VectorIcons::copy},
        {"decrease_player", &VectorIcons::decrease_player},
        {"delete_game", &VectorIcons::delete_game},
        {"discord", &VectorIcons::discord},
        {"edit", &VectorIcons::edit},
        {"ellipse", &VectorIcons::ellipse},
        {"increase_player", &VectorIcons::increase_player},
        {"manage_space", &VectorIcons::manage_space},
        {"next_game", &VectorIcons::next_game},
        {"pre_game", &VectorIcons::pre_game},
        {"refresh", &VectorIcons::refresh},
        {"remove", &VectorIcons::remove},
        {"triangle", &VectorIcons::triangle},
        {"triangle_down", &VectorIcons::triangle_down},
        {"unchecked", &VectorIcons::unchecked},
    };
    return icons;
}

// Order is kept across all the paths together: M c c l Z followed by M L Z gives "M c l Z L". No
// commands give an empty string.
QString firstUse(const std::vector<IconPath>& paths) {
    QStringList seen;
    for (const IconPath& path : paths) {
        for (const IconCommand& command : path.commands()) {
            static const char* const letters[] = {"M", "L", "l", "C", "c", "Z"};
            // The verb's numeric value is the index, so the letters must stay in the order of the
            // IconVerb enumerators.
            const QString letter = QString::fromLatin1(letters[static_cast<int>(command.verb)]);
            // The comparison is case-sensitive, which keeps absolute L and relative l apart.
            if (!seen.contains(letter)) {
                seen << letter;
            }
        }
    }
    return seen.join(' ');
}

// Counts move commands, so M L Z M L Z gives 2 and an empty path gives 0.
int contourCount(const IconPath& path) {
    int count = 0;
    for (const IconCommand& command : path.commands()) {
        count += command.verb == IconVerb::move ? 1 : 0;
    }
    return count;
}

QImage render(int size, QRgb background, const std::function<void(QPainter&)>& paint) {
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so the fill must precede painting. fromRgba keeps the
    // background's alpha, which constructing a QColor from a QRgb would drop.
    image.fill(QColor::fromRgba(background));
    QPainter painter(&image);
    paint(painter);
    return image;
}

QImage renderColored(const ColoredIcons& icon, qreal size, QRgb background) {
    // A fractional size is rounded up for the canvas only: 16.5 gives 17 pixels a side, while the
    // icon is still painted at 16.5.
    return render(qCeil(size), background,
                  [&](QPainter& painter) { icon_painting::paintColored(painter, icon, size, 1.5); });
}

QImage renderVector(const VectorIcons& icon, qreal size, QRgb background,
                    const icon_painting::IconPaint& paint) {
    return render(qCeil(size), background,
                  [&](QPainter& painter) { icon_painting::paintVector(painter, icon, size, paint); });
}

// Pass the size used for rendering, not the image's rounded-up width, or the fit will differ.
QRgb pixelAt(const QImage& image, qreal size, QSizeF viewBox, QPointF iconPoint) {
    const QPointF at = icon_painting::viewBoxFit(size, viewBox).map(iconPoint);
    // Pixel n covers n up to n + 1, so 7.9 reads pixel 7. The mapped point must lie inside the
    // image: in a 24-pixel one, 24.0 is already past the last pixel, 23.
    return image.pixel(qFloor(at.x()), qFloor(at.y()));
}

} // namespace icon_test
