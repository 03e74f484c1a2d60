#pragma once

#include "app/styles/icon_path.h"

#include <QSizeF>
#include <vector>

// A single-paint icon record and, through its static members, the table of those icons. The
// showing control supplies the paint. Each member is built on its first read and shared,
// unchanged, for the life of the process.
class VectorIcons {
public:
    VectorIcons(std::vector<IconPath> paths, std::vector<IconRoundedRect> rrects, QSizeF viewBox)
        : paths_(std::move(paths)), rrects_(std::move(rrects)), viewBox_(viewBox) {}
    VectorIcons(const VectorIcons&) = delete;
    VectorIcons& operator=(const VectorIcons&) = delete;

    const std::vector<IconPath>& paths() const { return paths_; }
    const std::vector<IconRoundedRect>& rrects() const { return rrects_; }
    QSizeF viewBox() const { return viewBox_; }

    static const VectorIcons& back();
    static const VectorIcons& close();
    static const VectorIcons& copy();
    static const VectorIcons& decrease_player();
    static const VectorIcons& delete_game();
    static const VectorIcons& discord();
    static const VectorIcons& edit();
    static const VectorIcons& ellipse();
    static const VectorIcons& increase_player();
    static const VectorIcons& manage_space();
    static const VectorIcons& next_game();
    static const VectorIcons& pre_game();
    static const VectorIcons& refresh();
    static const VectorIcons& remove();
    static const VectorIcons& triangle();
    static const VectorIcons& triangle_down();
    static const VectorIcons& unchecked();

private:
    std::vector<IconPath> paths_;
    std::vector<IconRoundedRect> rrects_;
    QSizeF viewBox_;
};
