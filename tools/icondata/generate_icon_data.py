#!/usr/bin/env python3
"""Writes app/styles/colored_icons_data.cpp and app/styles/vector_icons_data.cpp.

Every icon is drawn here from simple shapes (figures.py); the output holds the resulting
commands as data. Run it from anywhere: python3 tools/icondata/generate_icon_data.py
"""
import os

from figures import (badge_square, check_mark, chevron, controller, cross_outline, disc_with_hole,
                     exclamation_mark, logo_mark, minus_disc, pencil, plus_outline, rounded_plus, tutorial_disc,
                     unchecked_square, waste_bin)
from geometry import (Contour, add, annular_arc, band_pieces, circle, direction, mul, oriented, rounded_polygon,
                      rounded_rect, scale_about, thick_polyline, translate)

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


class Path:
    def __init__(self, contours, relative=True, even_odd=False):
        self.contours = contours
        self.relative = relative
        self.even_odd = even_odd


def fill(color, index):
    return (color, index, 1, None, None)


def stroke(color, index, width):
    return (color, index, 0, width, 4.0)


# --- single-paint icons ----------------------------------------------------------------------

def vector_icons():
    lid, bin_ = waste_bin()
    icons = {
        "back": ((18, 32), [Path([chevron([(13.2, 7.0), (5.6, 16.0), (13.2, 25.0)], 3.2, True)])]),
        "close": ((30, 32), [Path([thick_polyline([(8.0, 9.0), (22.0, 23.0)], 3.0)]),
                             Path([thick_polyline([(22.0, 9.0), (8.0, 23.0)], 3.0)])]),
        "copy": ((32, 32), [
            Path([thick_polyline([(11.0, 5.1), (26.9, 5.1), (26.9, 21.0)], 2.2, join_radii=[2.6])]),
            Path([rounded_rect(4.0, 10.0, 22.0, 28.0, 3.2),
                  oriented(rounded_rect(6.2, 12.2, 19.8, 25.8, 1.2), clockwise=False)])]),
        "decrease_player": ((32, 32), [Path(disc_with_hole(
            (16, 16), 12, chevron([(18.0, 10.8), (12.8, 16.0), (18.0, 21.2)], 2.6, False)))]),
        "delete_game": ((34, 32), [Path(lid), Path(bin_)]),
        "discord": ((43, 32), [Path([_face(), _eye(15.6), _eye(27.4)])]),
        "edit": ((32, 32), [Path(pencil((9.5, 9.5, 22.5, 22.5)))]),
        "ellipse": ((32, 32), [Path([circle((16, 16), 16)])]),
        "increase_player": ((32, 32), [Path(disc_with_hole(
            (16, 16), 12, chevron([(14.0, 10.8), (19.2, 16.0), (14.0, 21.2)], 2.6, False)))]),
        "manage_space": ((32, 32), [Path([
            check_mark([(4.0, 8.6), (7.4, 12.0), (13.0, 4.8)], 2.2, "line"),
            rounded_rect(18.0, 3.0, 29.0, 14.0, 2.6), rounded_rect(3.0, 18.0, 14.0, 29.0, 2.6),
            rounded_rect(18.0, 18.0, 29.0, 29.0, 2.6)])]),
        "next_game": ((32, 32), [Path(disc_with_hole(
            (16, 16), 16, chevron([(13.6, 9.4), (20.2, 16.0), (13.6, 22.6)], 3.0, False)))]),
        "pre_game": ((32, 32), [Path(disc_with_hole(
            (16, 16), 16, chevron([(18.4, 9.4), (11.8, 16.0), (18.4, 22.6)], 3.0, False)))]),
        "refresh": ((32, 32), [Path([_refresh_arrow()])]),
        "remove": ((32, 32), [Path(minus_disc((16, 16), 16, 8.0, 3.2))]),
        "triangle": ((5, 10), [Path([Contour((0, 0)).line((5, 5)).line((0, 10))], relative=False)]),
        "triangle_down": ((80, 32), [Path([Contour((0, 0)).line((80, 0)).line((40, 32))])]),
        "unchecked": ((32, 32), [Path([unchecked_square()])]),
    }
    return {name: (box, paths, None) for name, (box, paths) in icons.items()}


def _face():
    c = Contour((8.6, 5.2))
    c.cubic((15.0, 8.8), (28.0, 8.8), (34.4, 5.2))
    c.cubic((38.6, 9.0), (41.0, 16.0), (40.6, 22.4))
    c.cubic((40.0, 25.2), (35.4, 27.6), (32.0, 27.6))
    c.cubic((25.0, 25.4), (18.0, 25.4), (11.0, 27.6))
    c.cubic((7.6, 27.6), (3.0, 25.2), (2.4, 22.4))
    c.cubic((2.0, 16.0), (4.4, 9.0), (8.6, 5.2))
    return oriented(c)


def _eye(x):
    return oriented(rounded_rect(x - 3.2, 13.2, x + 3.2, 21.0, 3.2), clockwise=False)


def _refresh_arrow():
    centre, r, w = (16.0, 16.4), 10.2, 2.6
    a_tail, a_head = 30.0, 318.0
    ro, ri = r + w / 2, r - w / 2
    c = Contour(add(centre, mul(direction(a_tail), ro)))
    c.arc(centre, ro, a_tail, a_head)
    radial = direction(a_head)
    tangent = direction(a_head + 90)
    base = add(centre, mul(radial, r))
    c.line(add(base, mul(radial, 3.8)))
    c.line(add(base, mul(tangent, 5.0)))
    c.line(add(base, mul(radial, -3.8)))
    c.line(add(centre, mul(radial, ri)))
    c.arc(centre, ri, a_head, a_tail)
    c.arc(add(centre, mul(direction(a_tail), r)), w / 2, a_tail + 180, a_tail + 360)
    return oriented(c)


# --- multi-colour icons ----------------------------------------------------------------------

AMBER = 0xFFFFC200
GREY = 0xFF939395
WHITE = 0xFFFFFFFF
BLACK = 0xFF000000
GREEN = 0xFF00E3AB
RED = 0xFFF64752


def colored_icons():
    lid, bin_ = waste_bin()
    draft_pencil = pencil((0.08, 0.6, 29.92, 30.41))
    plus_figure = lambda centre, extent: [plus_outline(centre, extent, extent * 0.13)]
    create_paths = _create_paths()
    disc0, disc1, question, crescent = tutorial_disc()
    tutorial_paths = [Path(disc0), Path(disc1), Path(question), Path(crescent)]
    logo_small = logo_mark((5.4, 7.1, 27.0, 28.0))
    logo_large = logo_mark((0.4, 0.3, 32.6, 31.7))
    remove_figure = minus_disc((16, 16), 15.6, 7.6, 3.4)
    exclaim = exclamation_mark_tapered()
    icons = {
        "checked": ((30, 32), [Path([check_mark([(8.4, 16.4), (12.6, 20.6), (21.2, 11.6)], 2.6, "line")]),
                               Path([unchecked_square(-1.217)])],
                    [fill(AMBER, 0), stroke(AMBER, 1, 3.2)]),
        "circle_half": ((18, 19), [Path([annular_arc((9, 9.5), 7.5, 3.0, 270, 540)], relative=False)],
                        [fill(AMBER, 0)]),
        "clear": ((32, 32), [Path(disc_with_hole((16, 16), 16, cross_outline((16, 16), 7.4, 2.6, "line", False)))],
                  [fill(WHITE, 0)]),
        "create": ((32, 32), create_paths, [fill(0xFF000311, 0), fill(AMBER, 1), fill(WHITE, 2), fill(AMBER, 3),
                                            fill(WHITE, 4), fill(AMBER, 5)]),
        "create_unselected": ((32, 32), create_paths, [fill(0xFF000311, 0), fill(GREY, 1), fill(WHITE, 2),
                                                       fill(GREY, 3), fill(WHITE, 4), fill(GREY, 5)]),
        "creator_tag": ((30, 32), _creator_tag_paths(),
                        [fill(0x28FFFFFF, 0), stroke(0xCCFFFFFF, 1, 1.101), fill(0xCCFFFFFF, 2)]),
        "delete_game": ((34, 32), [Path(lid), Path(bin_)], [fill(0x99FFFFFF, 0), fill(0x99FFFFFF, 1)]),
        "delete_screent_shot": ((32, 32), [Path([circle((16, 16), 16)]),
                                           Path([cross_outline((16, 16), 8.2, 2.8, "line")])],
                                [fill(0xFFCACACA, 0), fill(0xFF141517, 1)]),
        "delete_warning": ((32, 32), [Path([circle((16, 16), 13.6)]),
                                      Path(exclamation_mark(16, 8.6, 18.6, 2.8, 22.8, 1.7))],
                           [stroke(0xFFFF8A00, 0, 2.6667), fill(0xFFFF8A00, 1)]),
        "draft": ((30, 32), [Path([badge_square()]),
                             Path(scale_about(translate(draft_pencil, 14.9335 - 15.0, 16.0 - 15.505),
                                              (14.9335, 16.0), 0.61))],
                  [fill(AMBER, 0), fill(BLACK, 1)]),
        "draft_game": ((30, 32), [Path(draft_pencil)], [fill(AMBER, 0)]),
        "edit_profile": ((32, 32), [Path(pencil((1.19, 1.2, 30.81, 30.79)))], [fill(AMBER, 0)]),
        "fail": ((32, 32), [Path([cross_outline((16, 16), 10.2, 3.4)])], [stroke(RED, 0, 0.7619), fill(RED, 0)]),
        "hide": ((72, 32), [Path(_closed_eye())], [fill(0x99FFFFFF, 0)]),
        "logo_colored": ((32, 32), [Path([c]) for c in logo_small], [fill(AMBER, 0), fill(AMBER, 1),
                                                                     fill(AMBER, 2), fill(WHITE, 3)]),
        "logo_grey": ((32, 32), [Path([c]) for c in logo_small], [fill(0x7FFFFFFF, 0), fill(0x66FFFFFF, 1),
                                                                  fill(0x99FFFFFF, 2), fill(0xB2FFFFFF, 3)]),
        "logo_menu": ((33, 32), [Path([c]) for c in logo_large], [fill(AMBER, 0), fill(AMBER, 1),
                                                                  fill(AMBER, 2), fill(WHITE, 3)]),
        "logout": ((32, 32), [Path(_logout_figure())], [fill(0xDDFFFFFF, 0)]),
        "new_project": ((31, 32), [Path(plus_figure((15.5, 16), 30.16))], [fill(AMBER, 0)]),
        "new_screen_shot": ((32, 32), [Path(plus_figure((16, 16), 31.86))], [fill(0x60FFFFFF, 0)]),
        "play_active": ((32, 33), _play_paths(0.18), [fill(WHITE, 0), fill(AMBER, 1), fill(BLACK, 2),
                                                      fill(BLACK, 3), fill(WHITE, 4), fill(AMBER, 5)]),
        "play_default": ((32, 32), _play_paths(0.0), [fill(WHITE, 0), fill(GREY, 1), fill(BLACK, 2),
                                                      fill(BLACK, 3), fill(WHITE, 4), fill(GREY, 5)]),
        "publish_game": ((41, 32), [Path([check_mark([(8.6, 16.4), (17.2, 25.0), (32.6, 8.2)], 4.2, "line")])],
                         [stroke(GREEN, 0, 1.2041), fill(GREEN, 0)]),
        "published": ((30, 32), [Path([badge_square()]),
                                 Path([check_mark([(8.6, 16.2), (12.8, 20.4), (21.4, 11.4)], 2.6, "line")])],
                      [fill(GREEN, 0), stroke(0xFF141517, 1, 0.6614), fill(BLACK, 1)]),
        "reject_hint": ((32, 32), [Path([circle((16, 16), 16)] + [
            oriented(c, clockwise=False) for c in exclamation_mark(16, 6.4, 19.0, 3.2, 24.2, 2.0)])],
                        [fill(WHITE, 0)]),
        "rejected": ((30, 32), [Path([badge_square()]), Path(exclaim),
                                Path([p for c in exclaim for p in band_pieces(c, 1.0)])],
                     [fill(RED, 0), fill(BLACK, 1), fill(BLACK, 2)]),
        "rejected_game": ((32, 32), [Path(translate(scale_about(remove_figure, (16, 16), 0.95), 0.05, 0.03))],
                          [fill(RED, 0)]),
        "remove": ((32, 32), [Path([rounded_rect(3.1, 3.4, 28.3, 28.6, 5.0, start="line")]),
                              Path([rounded_rect(9.2, 14.4, 22.2, 17.6, 1.6, start="line")])],
                   [fill(0xFFA8A8A8, 0), fill(BLACK, 1)]),
        "remove_game": ((32, 32), [Path(remove_figure)], [fill(0xFFA8A8A8, 0)]),
        "select": ((32, 32), [Path([circle((16, 16), 16)]),
                              Path([check_mark([(9.4, 16.6), (14.0, 21.2), (22.8, 11.4)], 2.8, "line")])],
                   [fill(AMBER, 0), fill(0xFF1D1E25, 1)]),
        "share": ((32, 32), [Path(_share_figure())], [fill(AMBER, 0)]),
        "show": ((43, 32), [Path([_almond(), oriented(circle((21.5, 16), 8.8), clockwise=False)]),
                            Path([circle((21.5, 16), 4.4)])],
                 [fill(0x99FFFFFF, 0), fill(0x99FFFFFF, 1)]),
        "success": ((45, 32), [Path([check_mark([(9.0, 16.6), (18.6, 26.0), (36.0, 6.6)], 4.6, "cubic")])],
                    [fill(GREEN, 0)]),
        "tutorial": ((32, 32), tutorial_paths,
                     [stroke(GREY, 0, 1.0), fill(WHITE, 0), stroke(BLACK, 1, 2.0), fill(WHITE, 1), fill(BLACK, 2),
                      fill(GREY, 3)]),
        "tutorial_selected": ((32, 32), tutorial_paths,
                              [stroke(AMBER, 0, 1.0), fill(WHITE, 0), stroke(BLACK, 1, 2.0), fill(WHITE, 1),
                               fill(BLACK, 2), fill(AMBER, 3)]),
    }
    return icons


def exclamation_mark_tapered():
    cx = 29.867 / 2
    bar = rounded_polygon([(cx - 2.3, 7.4), (cx + 2.3, 7.4), (cx + 1.4, 18.6), (cx - 1.4, 18.6)],
                          [1.2, 1.2, 0.9, 0.9], start="line")
    dot = rounded_rect(cx - 1.5, 21.0, cx + 1.5, 24.0, 0.6, start="line")
    return [bar, dot]


def _create_paths():
    c = (16, 16)
    body = rounded_plus(c, 26.4, 14.0, 3.0, 1.2)
    rim = [rounded_plus(c, 28.6, 16.2, 4.0, 1.0),
           oriented(rounded_plus(c, 26.0, 13.6, 2.8, 1.4), clockwise=False)]
    horizontal = rounded_rect(5.2, 12.0, 26.8, 20.0, 1.6)
    top_band = rounded_polygon([(5.2, 12.0), (26.8, 12.0), (26.8, 13.8), (5.2, 13.8)], [1.6, 1.6, 0, 0])
    vertical = rounded_rect(12.0, 5.2, 20.0, 26.8, 1.6)
    right_band = rounded_polygon([(18.2, 5.2), (20.0, 5.2), (20.0, 26.8), (18.2, 26.8)], [0, 1.6, 1.6, 0])
    return [Path([body]), Path(rim), Path([horizontal]), Path([top_band]), Path([vertical]), Path([right_band])]


def _creator_tag_paths():
    square = rounded_rect(0.0, 1.0, 30.0, 31.0, 5.0, start="line")
    inset = 0.551
    outline = rounded_rect(inset, 1.0 + inset, 30.0 - inset, 31.0 - inset, 5.0 - inset, start="line")
    head = circle((15, 11.6), 4.3)
    shoulders = rounded_polygon([(7.4, 18.0), (22.6, 18.0), (22.6, 25.2), (7.4, 25.2)], [6.0, 6.0, 1.2, 1.2])
    return [Path([square]), Path([outline]), Path([head, shoulders])]


def _closed_eye():
    centre, r = (36.0, -27.0), 46.0
    lid = annular_arc(centre, r, 3.0, 52.5, 127.5)
    lashes = []
    for a in (67.5, 82.5, 97.5, 112.5):
        d = direction(a)
        lashes.append(thick_polyline([add(centre, mul(d, r)), add(centre, mul(d, r + 7.4))], 2.6))
    return lashes + [lid]


def _logout_figure():
    bracket = thick_polyline([(15.0, 5.4), (5.6, 5.4), (5.6, 26.6), (15.0, 26.6)], 2.6, join_radii=[3.6, 3.6])
    shaft = thick_polyline([(12.2, 16.0), (24.4, 16.0)], 2.6)
    head = thick_polyline([(20.4, 11.2), (25.6, 16.0), (20.4, 20.8)], 2.6, join_radii=[0.6])
    return [bracket, shaft, head]


def _share_figure():
    left, top, bottom = (8.6, 16.0), (23.6, 7.6), (23.6, 24.4)
    return [thick_polyline([left, top], 2.4), thick_polyline([left, bottom], 2.4),
            circle(left, 4.6), circle(top, 3.7), circle(bottom, 3.7)]


def _almond():
    c = Contour((0.0, 16.0))
    c.cubic((6.0, 7.0), (13.0, 0.0), (21.5, 0.0))
    c.cubic((30.0, 0.0), (37.0, 7.0), (43.0, 16.0))
    c.cubic((37.0, 25.0), (30.0, 32.0), (21.5, 32.0))
    c.cubic((13.0, 32.0), (6.0, 25.0), (0.0, 16.0))
    return oriented(c)


def _play_paths(dy):
    groups = controller(dy)
    return [Path(g, relative=False, even_odd=i in (0, 2, 4, 5)) for i, g in enumerate(groups)]


# --- output ----------------------------------------------------------------------------------

def number(x):
    text = f"{round(x, 4):.4f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def commands(path):
    out = []
    for contour in path.contours:
        r = lambda p: (round(p[0], 4), round(p[1], 4))
        start = r(contour.start)
        cur = start
        out.append(("move", [start[0], start[1]]))
        for seg in contour.segments:
            if seg[0] == "L":
                p = r(seg[1])
                if path.relative:
                    out.append(("relativeLine", [p[0] - cur[0], p[1] - cur[1]]))
                else:
                    out.append(("line", [p[0], p[1]]))
            else:
                c1, c2, p = r(seg[1]), r(seg[2]), r(seg[3])
                if path.relative:
                    out.append(("relativeCubic", [c1[0] - cur[0], c1[1] - cur[1], c2[0] - cur[0],
                                                  c2[1] - cur[1], p[0] - cur[0], p[1] - cur[1]]))
                else:
                    out.append(("cubic", [c1[0], c1[1], c2[0], c2[1], p[0], p[1]]))
            cur = p
        out.append(("close", []))
    return out


def command_text(verb, operands):
    if not operands:
        return f"{{V::{verb}, {{}}}}"
    return f"{{V::{verb}, {{{', '.join(number(v) for v in operands)}}}}}"


def color_info(entry):
    color, index, fill_flag, width, miter = entry
    if width is None:
        return f"ColorInfo{{0x{color:08X}, {index}, {fill_flag}}}"
    return f"ColorInfo{{0x{color:08X}, {index}, {fill_flag}, {number(width)}, {number(miter)}}}"


def write(table, icons, header):
    arrays = {}
    lines = []
    members = []
    for name in sorted(icons):
        box, paths, entries = icons[name]
        path_exprs = []
        for i, path in enumerate(paths):
            body = ",\n    ".join(command_text(v, o) for v, o in commands(path))
            array = arrays.get(body)
            if array is None:
                array = f"{name}_{i}"
                arrays[body] = array
                lines.append(f"const IconCommand {array}[] = {{\n    {body},\n}};\n")
            rule = ", Qt::OddEvenFill" if path.even_odd else ""
            path_exprs.append(f"IconPath({array}{rule})")
        paths_text = ", ".join(path_exprs)
        view = f"QSizeF({box[0]}, {box[1]})"
        if entries is None:
            init = f"{{{paths_text}}}, {{}}, {view}"
        else:
            init = f"{{{paths_text}}},\n        {{{', '.join(color_info(e) for e in entries)}}},\n        {{}}, {view}"
        members.append(f"const {table}& {table}::{name}() {{\n    static const {table} icon(\n        {init});\n"
                       f"    return icon;\n}}\n")
    text = (f"// Generated by tools/icondata/generate_icon_data.py; edit the figures there, not here.\n"
            f"#include \"{header}\"\n\nnamespace {{\n\nusing V = IconVerb;\n\n" + "\n".join(lines) +
            "\n} // namespace\n\n" + "\n".join(members))
    return text


def main():
    outputs = {
        "app/styles/vector_icons_data.cpp": write("VectorIcons", vector_icons(), "app/styles/vector_icons.h"),
        "app/styles/colored_icons_data.cpp": write("ColoredIcons", colored_icons(), "app/styles/colored_icons.h"),
    }
    for relative, text in outputs.items():
        with open(os.path.join(ROOT, relative), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
