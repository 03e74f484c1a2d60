#pragma once

#include "app/styles/icon_path.h"

#include <QRgb>
#include <QSizeF>
#include <optional>
#include <vector>

// One paint entry of a multi-colour icon: fill (fill != 0) or stroke the path at pathIndex.
// Stroke entries carry strokeWidth and strokeMiterLimit; fill entries leave them absent.
struct ColorInfo {
    QRgb color; // 0xAARRGGBB
    qint64 pathIndex;
    qint64 fill;
    // Kept as stored; the showing control draws every stroke with its own width.
    std::optional<double> strokeWidth = std::nullopt;
    std::optional<double> strokeMiterLimit = std::nullopt;
};

// A multi-colour icon record and, through its static members, the table of those icons.
// Each member is built on its first read and shared, unchanged, for the life of the process.
class ColoredIcons {
public:
    ColoredIcons(std::vector<IconPath> paths, std::vector<ColorInfo> colorInfos,
                 std::vector<IconRoundedRect> rrects, QSizeF viewBox)
        : paths_(std::move(paths)), colorInfos_(std::move(colorInfos)), rrects_(std::move(rrects)),
          viewBox_(viewBox) {}
    ColoredIcons(const ColoredIcons&) = delete;
    ColoredIcons& operator=(const ColoredIcons&) = delete;

    const std::vector<IconPath>& paths() const { return paths_; }
    const std::vector<ColorInfo>& colorInfos() const { return colorInfos_; }
    const std::vector<IconRoundedRect>& rrects() const { return rrects_; }
    QSizeF viewBox() const { return viewBox_; }

    static const ColoredIcons& checked();
    static const ColoredIcons& circle_half();
    static const ColoredIcons& clear();
    static const ColoredIcons& create();
    static const ColoredIcons& create_unselected();
    static const ColoredIcons& creator_tag();
    static const ColoredIcons& delete_game();
    static const ColoredIcons& delete_screent_shot();
    static const ColoredIcons& delete_warning();
    static const ColoredIcons& draft();
    static const ColoredIcons& draft_game();
    static const ColoredIcons& edit_profile();
    static const ColoredIcons& fail();
    static const ColoredIcons& hide();
    static const ColoredIcons& logo_colored();
    static const ColoredIcons& logo_grey();
    static const ColoredIcons& logo_menu();
    static const ColoredIcons& logout();
    static const ColoredIcons& new_project();
    static const ColoredIcons& new_screen_shot();
    static const ColoredIcons& play_active();
    static const ColoredIcons& play_default();
    static const ColoredIcons& publish_game();
    static const ColoredIcons& published();
    static const ColoredIcons& reject_hint();
    static const ColoredIcons& rejected();
    static const ColoredIcons& rejected_game();
    static const ColoredIcons& remove();
    static const ColoredIcons& remove_game();
    static const ColoredIcons& select();
    static const ColoredIcons& share();
    static const ColoredIcons& show();
    static const ColoredIcons& success();
    static const ColoredIcons& tutorial();
    static const ColoredIcons& tutorial_selected();

private:
    std::vector<IconPath> paths_;
    std::vector<ColorInfo> colorInfos_;
    std::vector<IconRoundedRect> rrects_;
    QSizeF viewBox_;
};
