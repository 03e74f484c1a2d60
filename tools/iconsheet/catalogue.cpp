/*
 * Lists the icons of the two tables in a fixed order, each with the name to label it by and, for
 * the single-paint ones, the paint to show it in. The contact sheet walks the coloured list and
 * then the vector list, so the order here decides where an icon lands on the sheet. Entries refer
 * to their icons without owning them, so the icon objects must outlive the returned vectors.
 */
#include "tools/iconsheet/catalogue.h"

namespace {

// Alpha comes first in these values: 0x99 is 153 of 255, so the idle white is 60 percent opaque.
constexpr QRgb idleWhite = 0x99FFFFFF;
constexpr QRgb hoverWhite = 0xFFFFFFFF;
// The contact sheet compares the idle colour with this exact value to choose its light tile; an
// icon in another dark colour would be drawn on the dark background.
constexpr QRgb black = 0xFF000000;

using icon_painting::PaintingStyle;

} // namespace

// Coloured icons bring their own colours, so an entry needs no paint. A name may also occur in the
// vector list, as "remove" does, so it identifies an icon only together with its table.
std::vector<ColoredEntry> coloredCatalogue() {
    return {
        {"checked", ColoredIcons::checked()},
        {"circle_half", ColoredIcons::circle_half()},
        {"clear", ColoredIcons::clear()},
        {"create", ColoredIcons::create()},
        {"create_unselected", ColoredIcons::create_unselected()},
        {"creator_tag", ColoredIcons::creator_tag()},
        {"delete_game", ColoredIcons::delete_game()},
        {"delete_screent_shot", ColoredIcons::delete_screent_shot()},
        {"delete_warning", ColoredIcons::delete_warning()},
        {"draft", ColoredIcons::draft()},
        {"draft_game", ColoredIcons::draft_game()},
        {"edit_profile", ColoredIcons::edit_profile()},
        {"fail", ColoredIcons::fail()},
        {"hide", ColoredIcons::hide()},
        {"logo_colored", ColoredIcons::logo_colored()},
        {"logo_grey", ColoredIcons::logo_grey()},
        {"logo_menu", ColoredIcons::logo_menu()},
        {"logout", ColoredIcons::logout()},
        {"new_project", ColoredIcons::new_project()},
        {"new_screen_shot", ColoredIcons::new_screen_shot()},
        {"play_active", ColoredIcons::play_active()},
        {"play_default", ColoredIcons::play_default()},
        {"publish_game", ColoredIcons::publish_game()},
        {"published", ColoredIcons::published()},
        {"reject_hint", ColoredIcons::reject_hint()},
        {"rejected", ColoredIcons::rejected()},
        {"rejected_game", ColoredIcons::rejected_game()},
        {"remove", ColoredIcons::remove()},
        {"remove_game", ColoredIcons::remove_game()},
        {"select", ColoredIcons::select()},
        {"share", ColoredIcons::share()},
        {"show", ColoredIcons::show()},
        {"success", ColoredIcons::success()},
        {"tutorial", ColoredIcons::tutorial()},
        {"tutorial_selected", ColoredIcons::tutorial_selected()},
    };
}

// The three black icons have no hover colour and so get one tile on the sheet instead of two.
// "unchecked" is the only one painted as a stroke, which is why it is written out in full although
// it uses the usual whites.
std::vector<VectorEntry> vectorCatalogue() {
    // Takes the icon by reference because the entry stores a reference: a by-value parameter would
    // be gone once the lambda returns.
    const auto shownWhite = [](QString name, const VectorIcons& icon) {
        return VectorEntry{std::move(name), icon, PaintingStyle::fill, idleWhite, hoverWhite};
    };
    return {
        shownWhite("back", VectorIcons::back()),
        shownWhite("close", VectorIcons::close()),
        shownWhite("copy", VectorIcons::copy()),
        shownWhite("decrease_player", VectorIcons::decrease_player()),
        shownWhite("delete_game", VectorIcons::delete_game()),
        {"discord", VectorIcons::discord(), PaintingStyle::fill, black, std::nullopt},
        shownWhite("edit", VectorIcons::edit()),
        shownWhite("ellipse", VectorIcons::ellipse()),
        shownWhite("increase_player", VectorIcons::increase_player()),
        shownWhite("manage_space", VectorIcons::manage_space()),
        shownWhite("next_game", VectorIcons::next_game()),
        shownWhite("pre_game", VectorIcons::pre_game()),
        shownWhite("refresh", VectorIcons::refresh()),
        shownWhite("remove", VectorIcons::remove()),
        {"triangle", VectorIcons::triangle(), PaintingStyle::fill, black, std::nullopt},
        {"triangle_down", VectorIcons::triangle_down(), PaintingStyle::fill, black, std::nullopt},
        {"unchecked", VectorIcons::unchecked(), PaintingStyle::stroke, idleWhite, hoverWhite},
    };
}
