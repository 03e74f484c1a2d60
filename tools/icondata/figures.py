"""The figures of the icon set, drawn from simple shapes. Several icons share a figure."""
import math

from geometry import (Contour, add, annular_arc, band_pieces, bounds, circle, circle_through, direction,
                      fit_box, mul, oriented, right_normal, rounded_polygon, rounded_rect, sub, thick_polyline,
                      translate, unit)


def chevron(points, width, clockwise):
    return thick_polyline(points, width, join_radii=[0.6], clockwise=clockwise)


def disc_with_hole(centre, radius, hole):
    return [circle(centre, radius), oriented(hole, clockwise=False)]


def cross_outline(centre, half_length, width, start="cubic", round_ends=True):
    """An X of two diagonal bars with rounded ends, as one outline."""
    h = width / 2
    verts, radii = [], []
    for k in range(4):
        arm = direction(45 + 90 * k)
        side = right_normal(arm)
        tip = add(centre, mul(arm, half_length))
        verts += [sub(tip, mul(side, h)), add(tip, mul(side, h))]
        radii += [h if round_ends else 0] * 2
        nxt = direction(45 + 90 * (k + 1))
        verts.append(add(centre, mul(unit(add(arm, nxt)), h * math.sqrt(2))))
        radii.append(0)
    return rounded_polygon(verts, radii, start)


def plus_outline(centre, extent, width):
    """A plus sign `extent` across with arms `width` thick and half-round arm ends."""
    cx, cy = centre
    e, h = extent / 2, width / 2
    verts = [(cx - h, cy - e), (cx + h, cy - e), (cx + h, cy - h), (cx + e, cy - h), (cx + e, cy + h),
             (cx + h, cy + h), (cx + h, cy + e), (cx - h, cy + e), (cx - h, cy + h), (cx - e, cy + h),
             (cx - e, cy - h), (cx - h, cy - h)]
    radii = [h, h, 0, h, h, 0, h, h, 0, h, h, 0]
    return rounded_polygon(verts, radii, "cubic")


def rounded_plus(centre, extent, width, outer_r, inner_r, start="cubic"):
    cx, cy = centre
    e, h = extent / 2, width / 2
    verts = [(cx - h, cy - e), (cx + h, cy - e), (cx + h, cy - h), (cx + e, cy - h), (cx + e, cy + h),
             (cx + h, cy + h), (cx + h, cy + e), (cx - h, cy + e), (cx - h, cy + h), (cx - e, cy + h),
             (cx - e, cy - h), (cx - h, cy - h)]
    radii = [outer_r, outer_r, inner_r] * 4
    return rounded_polygon(verts, radii, start)


# --- shared figures -------------------------------------------------------------------------

def badge_square():
    """The rounded square of the status badges, x from 0 to 29.867 in a 30 x 32 box."""
    side = 29.867
    top = (32 - side) / 2
    return rounded_rect(0, top, side, top + side, 6.0, start="line")


def unchecked_square(dx=0.0):
    m = (32 - 26.667) / 2
    return rounded_rect(m + dx, m, m + 26.667 + dx, m + 26.667, 3.2, start="line")


def waste_bin():
    lid = rounded_polygon([(5, 7.2), (12.6, 7.2), (12.6, 4.2), (21.4, 4.2), (21.4, 7.2), (29, 7.2), (29, 9.8),
                           (5, 9.8)], [1.3, 0.5, 1.2, 1.2, 0.5, 1.3, 1.3, 1.3])
    body = rounded_polygon([(7, 11.8), (27, 11.8), (25.4, 29), (8.6, 29)], [0.6, 0.6, 2.6, 2.6])
    slots = [oriented(rounded_rect(x, 15.5, x + 2.2, 25, 1.1), clockwise=False) for x in (12.6, 19.2)]
    return [lid], [body] + slots


def pencil(box):
    """A pencil pointing to the lower left: a slanted rounded body and, apart from it, its tip;
    mapped onto the bounds `box` (x0, y0, x1, y1)."""
    u = unit((-1, 1))
    n = right_normal(u)
    top = (0, 0)
    w = 8.4

    def at(s, off):
        return add(add(top, mul(u, s)), mul(n, off))

    body = rounded_polygon([at(0, -w / 2), at(0, w / 2), at(23, w / 2), at(23, -w / 2)], [2.6, 2.6, 0.8, 0.8])
    tip = rounded_polygon([at(25.4, -w / 2), at(25.4, w / 2), at(33.5, 0)], [0.8, 0.8, 1.2])
    return fit_box([oriented(body), oriented(tip)], box)


def logo_mark(box):
    """Three tapering arms (to the upper left, the upper right and the bottom) and a rounded panel
    in each gap, together outlining a hexagon; mapped onto the bounds `box`."""
    hexagon = {a: direction(a) for a in (270, 330, 30, 90, 150, 210)}
    arms = (90, 210, 330)
    panels = []
    # Each panel is the rhombus between two arms, inset from the arms more than from the rim.
    for a_left, far, a_right in ((210, 270, 330), (330, 30, 90), (90, 150, 210)):
        o, v1, v2, v3 = (0, 0), hexagon[a_left], hexagon[far], hexagon[a_right]
        quad = _inset_quad([o, v1, v2, v3], [0.17, 0.035, 0.035, 0.17])
        panels.append(rounded_polygon(quad, [0.05, 0.12, 0.12, 0.12], start="line"))
    points = []
    a0, a1, length_ = 0.13, 0.05, 0.9
    for k, arm in enumerate(arms):
        d = direction(arm)
        side = right_normal(d)
        crotch_in = mul(direction(arm - 60), a0 / math.sin(math.radians(60)))
        tip = mul(d, length_)
        points.append((crotch_in, tip, d, side))
    start = points[0][0]
    figure = Contour(start)
    for crotch, tip, d, side in points:
        near = sub(tip, mul(side, a1))
        far = add(tip, mul(side, a1))
        figure.cubic(add(crotch, mul(sub(near, crotch), 0.3)), add(crotch, mul(sub(near, crotch), 0.7)), near)
        figure.arc(tip, a1, _angle(sub(near, tip)), _angle(sub(near, tip)) + 180)
        crotch_next = mul(direction(_angle(d) + 60), a0 / math.sin(math.radians(60)))
        figure.cubic(add(far, mul(sub(crotch_next, far), 0.3)), add(far, mul(sub(crotch_next, far), 0.7)),
                     crotch_next)
    figure = _bend_arms(figure)
    return fit_box(panels + [oriented(figure)], box)


def _angle(v):
    return math.degrees(math.atan2(v[1], v[0]))


def _bend_arms(contour):
    """Curves the straight arm edges slightly inwards, so the arms taper in a curve."""
    out = Contour(contour.start)
    cur = contour.start
    for seg in contour.segments:
        if seg[0] == "C" and seg[4] is None:
            _, c1, c2, p, _ = seg
            d = unit(sub(p, cur))
            bend = mul(right_normal(d), 0.03)
            out.cubic(add(c1, bend), add(c2, bend), p)
        else:
            out.segments.append(seg)
        cur = p if seg[0] == "C" and seg[4] is None else (seg[1] if seg[0] == "L" else seg[3])
    return out


def _inset_quad(quad, insets):
    """Moves each edge i (from vertex i to i+1) inwards by insets[i] and intersects the new edges."""
    n = len(quad)
    area = sum(quad[i][0] * quad[(i + 1) % n][1] - quad[(i + 1) % n][0] * quad[i][1] for i in range(n))
    sign = 1 if area > 0 else -1
    lines = []
    for i in range(n):
        p, q = quad[i], quad[(i + 1) % n]
        d = unit(sub(q, p))
        inward = mul(right_normal(d), sign)
        lines.append((add(p, mul(inward, insets[i])), d))
    out = []
    for i in range(n):
        (p1, d1), (p2, d2) = lines[i - 1], lines[i]
        det = d1[0] * d2[1] - d1[1] * d2[0]
        t = ((p2[0] - p1[0]) * d2[1] - (p2[1] - p1[1]) * d2[0]) / det
        out.append(add(p1, mul(d1, t)))
    return out


def controller(dy=0.0):
    """The game controller of the play icons: six paths of absolute commands."""
    body_vertices = [(2.9, 9.6), (12.0, 9.6), (12.9, 6.6), (19.1, 6.6), (20.0, 9.6), (29.1, 9.6), (30.0, 26.2),
                     (22.6, 26.2), (16.0, 21.2), (9.4, 26.2), (2.0, 26.2)]
    body_radii = [3.0, 0.8, 1.2, 1.2, 0.8, 3.0, 3.4, 2.4, 1.0, 2.4, 3.4]
    body = rounded_polygon(body_vertices, body_radii, start="cubic")
    # Wound like the body: the even-odd rule, not the winding, cuts the plus and the ring out.
    plus = rounded_plus((9.6, 16.4), 7.0, 2.4, 0.3, 0.3)
    ring_outer = circle((22.2, 16.4), 3.1)
    ring_inner = circle((22.2, 16.4), 1.5)
    white = [body, plus, ring_outer, ring_inner]
    outline = band_pieces(body, 2.4) + [rounded_plus((9.6, 16.4), 7.6, 3.0, 0.4, 0.3), circle((22.2, 16.4), 3.5)]
    rim = band_pieces(body, 3.6)
    shading = [thick_polyline([(4.6, 11.0), (10.6, 11.0)], 0.9),
               thick_polyline([(13.9, 8.0), (18.2, 8.0)], 0.9),
               thick_polyline([(21.4, 11.0), (27.0, 11.0), (27.6, 11.6), (28.4, 23.6)], 1.0, join_radii=[0.6, 0.6])]
    x0, y0, x1, y1 = bounds(rim)
    shift_x, shift_y = 16 - (x0 + x1) / 2, 16 - (y0 + y1) / 2 + dy
    return [translate(group, shift_x, shift_y) for group in (white, rim, white, outline, white, shading)]


def tutorial_disc():
    c = (16.45, 16.18)
    r0, r1 = 14.7, 12.7
    hook_centre = (c[0], c[1] - 4.2)
    hook = annular_arc(hook_centre, 3.4, 2.6, 200, 450)
    stem_top = hook_centre[1] + 3.4 - 1.3
    stem = rounded_polygon([(c[0] - 1.3, stem_top), (c[0] + 1.3, stem_top), (c[0] + 1.3, c[1] + 3.1),
                            (c[0] - 1.3, c[1] + 3.1)], [0, 0, 1.3, 1.3], start="line")
    dot = circle((c[0], c[1] + 6.6), 1.6)
    # The crescent: the inside of the ring from the upper left over the top down the right side.
    ro = r1 - 0.35
    t0 = add(c, mul(direction(215), ro))
    t1 = add(c, mul(direction(60), ro))
    mid = add(c, mul(direction(317.5), ro - 2.2))
    inner_centre, inner_r = circle_through(t0, mid, t1)
    crescent = Contour(t0)
    crescent.arc(c, ro, 215, 420)
    a_start = _angle(sub(t1, inner_centre))
    a_end = _angle(sub(t0, inner_centre))
    while a_end > a_start:
        a_end -= 360
    crescent.arc(inner_centre, inner_r, a_start, a_end)
    return [circle(c, r0)], [circle(c, r1)], [hook, stem, dot], [oriented(crescent)]


def minus_disc(centre, radius, bar_half, bar_height):
    cx, cy = centre
    bar = rounded_rect(cx - bar_half, cy - bar_height / 2, cx + bar_half, cy + bar_height / 2, bar_height / 2,
                       start="line")
    return disc_with_hole(centre, radius, bar)


def exclamation_mark(cx, top, bottom, width, dot_y, dot_r, start="line"):
    bar = rounded_rect(cx - width / 2, top, cx + width / 2, bottom, width / 2, start=start)
    return [bar, circle((cx, dot_y), dot_r)]


def check_mark(points, width, start):
    return thick_polyline(points, width, join_radii=[width * 0.3], start=start)
