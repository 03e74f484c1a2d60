"""Geometry helpers for the icon generator: contours of lines and cubic arcs in icon units.

A contour is a list of segments that starts at `start`; each segment is ("L", end) or
("C", c1, c2, end, arc) where arc is (centre, radius) for circular arcs and None otherwise.
Coordinates grow to the right and downwards; "clockwise" means clockwise on screen.
"""
import math

KAPPA_90 = 4.0 / 3.0 * math.tan(math.pi / 8)


def add(a, b):
    return (a[0] + b[0], a[1] + b[1])


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1])


def mul(a, k):
    return (a[0] * k, a[1] * k)


def length(a):
    return math.hypot(a[0], a[1])


def unit(a):
    n = length(a)
    return (a[0] / n, a[1] / n)


def direction(angle_deg):
    a = math.radians(angle_deg)
    return (math.cos(a), math.sin(a))


def right_normal(d):
    """The normal on the right of a direction when looking along it on screen."""
    return (-d[1], d[0])


class Contour:
    def __init__(self, start):
        self.start = start
        self.segments = []

    @property
    def end(self):
        if not self.segments:
            return self.start
        last = self.segments[-1]
        return last[1] if last[0] == "L" else last[3]

    def line(self, p):
        if length(sub(p, self.end)) > 1e-9:
            self.segments.append(("L", p))
        return self

    def cubic(self, c1, c2, p, arc=None):
        self.segments.append(("C", c1, c2, p, arc))
        return self

    def arc(self, centre, radius, a0, a1):
        """Circular arc from angle a0 to a1 (degrees; increasing = clockwise), in pieces of at most 90."""
        pieces = max(1, math.ceil(abs(a1 - a0) / 90.0 - 1e-9))
        step = (a1 - a0) / pieces
        for i in range(pieces):
            s, e = a0 + i * step, a0 + (i + 1) * step
            h = 4.0 / 3.0 * math.tan(math.radians(e - s) / 4) * radius
            p0 = add(centre, mul(direction(s), radius))
            p3 = add(centre, mul(direction(e), radius))
            t0 = direction(s + 90)
            t3 = direction(e + 90)
            self.cubic(add(p0, mul(t0, h)), sub(p3, mul(t3, h)), p3, (centre, radius))
        return self

    def points(self, samples=24):
        """Points along the contour, for bounds and area."""
        out = [self.start]
        cur = self.start
        for seg in self.segments:
            if seg[0] == "L":
                out.append(seg[1])
                cur = seg[1]
            else:
                _, c1, c2, p, _ = seg
                for i in range(1, samples + 1):
                    t = i / samples
                    u = 1 - t
                    out.append((u ** 3 * cur[0] + 3 * u * u * t * c1[0] + 3 * u * t * t * c2[0] + t ** 3 * p[0],
                                u ** 3 * cur[1] + 3 * u * u * t * c1[1] + 3 * u * t * t * c2[1] + t ** 3 * p[1]))
                cur = p
        return out

    def transformed(self, f):
        c = Contour(f(self.start))
        for seg in self.segments:
            if seg[0] == "L":
                c.segments.append(("L", f(seg[1])))
            else:
                _, c1, c2, p, arc = seg
                c.segments.append(("C", f(c1), f(c2), f(p), None))
        return c

    def reversed(self):
        pts = [self.start]
        for seg in self.segments:
            pts.append(seg[1] if seg[0] == "L" else seg[3])
        c = Contour(pts[-1])
        for i in range(len(self.segments) - 1, -1, -1):
            seg = self.segments[i]
            if seg[0] == "L":
                c.segments.append(("L", pts[i]))
            else:
                c.segments.append(("C", seg[2], seg[1], pts[i], seg[4]))
        if length(sub(c.start, pts[0])) > 1e-9:
            c.segments.append(("L", pts[0]))
        return c


def signed_area(points):
    s = 0.0
    for i in range(len(points)):
        x0, y0 = points[i]
        x1, y1 = points[(i + 1) % len(points)]
        s += x0 * y1 - x1 * y0
    return s / 2


def is_clockwise(contour):
    return signed_area(contour.points()) > 0


def oriented(contour, clockwise=True):
    return contour if is_clockwise(contour) == clockwise else contour.reversed()


def bounds(contours):
    pts = [p for c in contours for p in c.points(64)]
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]
    return min(xs), min(ys), max(xs), max(ys)


def map_contours(contours, f):
    return [c.transformed(f) for c in contours]


def fit_box(contours, target):
    """Maps contours so that their bounds become target (x0, y0, x1, y1)."""
    x0, y0, x1, y1 = bounds(contours)
    tx0, ty0, tx1, ty1 = target
    sx = (tx1 - tx0) / (x1 - x0)
    sy = (ty1 - ty0) / (y1 - y0)
    return map_contours(contours, lambda p: (tx0 + (p[0] - x0) * sx, ty0 + (p[1] - y0) * sy))


def translate(contours, dx, dy):
    return map_contours(contours, lambda p: (p[0] + dx, p[1] + dy))


def scale_about(contours, centre, k):
    return map_contours(contours, lambda p: (centre[0] + (p[0] - centre[0]) * k, centre[1] + (p[1] - centre[1]) * k))


def rounded_polygon(vertices, radii, start="cubic", clockwise=True):
    """A polygon whose corners are rounded by circular arcs.

    radii: one per vertex (0 keeps the corner sharp). start: "cubic" begins the contour at the
    start of the first rounded corner, "line" at its end, so that the first drawing command is a
    cubic or a line.
    """
    if isinstance(radii, (int, float)):
        radii = [radii] * len(vertices)
    if (signed_area(vertices) > 0) != clockwise:
        vertices = list(reversed(vertices))
        radii = list(reversed(radii))
    n = len(vertices)
    corners = []
    for i in range(n):
        p, v, q = vertices[i - 1], vertices[i], vertices[(i + 1) % n]
        d1 = unit(sub(v, p))
        d2 = unit(sub(q, v))
        cross = d1[0] * d2[1] - d1[1] * d2[0]
        dot = max(-1.0, min(1.0, d1[0] * d2[0] + d1[1] * d2[1]))
        turn = math.acos(dot)
        r = radii[i]
        if r <= 0 or turn < 1e-6:
            corners.append((v, v, None))
            continue
        t = r * math.tan(turn / 2)
        t = min(t, length(sub(v, p)) / 2 + 1e-12, length(sub(q, v)) / 2 + 1e-12)
        radius = t / math.tan(turn / 2)
        a = sub(v, mul(d1, t))
        b = add(v, mul(d2, t))
        h = 4.0 / 3.0 * math.tan(turn / 4) * radius
        side = right_normal(d1) if cross > 0 else mul(right_normal(d1), -1)
        centre = add(a, mul(side, radius))
        corners.append((a, b, (add(a, mul(d1, h)), sub(b, mul(d2, h)), (centre, radius))))
    first = next((i for i in range(n) if corners[i][2] is not None), 0)
    order = [(first + k) % n for k in range(n)]
    if start == "cubic":
        c = Contour(corners[first][0])
        for idx in order:
            a, b, arc = corners[idx]
            c.line(a)
            if arc:
                c.cubic(arc[0], arc[1], b, arc[2])
        return c
    c = Contour(corners[first][1])
    for idx in order[1:] + [first]:
        a, b, arc = corners[idx]
        c.line(a)
        if arc:
            c.cubic(arc[0], arc[1], b, arc[2])
    return c


def circle(centre, radius, clockwise=True, start_angle=0.0):
    c = Contour(add(centre, mul(direction(start_angle), radius)))
    if clockwise:
        c.arc(centre, radius, start_angle, start_angle + 360)
    else:
        c.arc(centre, radius, start_angle, start_angle - 360)
    return c


def rounded_rect(x0, y0, x1, y1, r, start="cubic", clockwise=True):
    return rounded_polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], r, start, clockwise)


def thick_polyline(points, width, cap_round=True, join_radii=None, start="cubic", clockwise=True):
    """The outline of a polyline drawn `width` wide: mitred joins (optionally rounded on the outer
    side by join_radii) and square ends, whose corners are rounded into half circles when cap_round."""
    h = width / 2
    n = len(points)
    dirs = [unit(sub(points[i + 1], points[i])) for i in range(n - 1)]
    left, right = [], []
    for i in range(n):
        if i == 0:
            nl = right_normal(dirs[0])
            left.append(sub(points[0], mul(nl, h)))
            right.append(add(points[0], mul(nl, h)))
        elif i == n - 1:
            nl = right_normal(dirs[-1])
            left.append(sub(points[-1], mul(nl, h)))
            right.append(add(points[-1], mul(nl, h)))
        else:
            n1 = right_normal(dirs[i - 1])
            n2 = right_normal(dirs[i])
            bis = unit(add(n1, n2))
            k = h / (bis[0] * n1[0] + bis[1] * n1[1])
            left.append(sub(points[i], mul(bis, k)))
            right.append(add(points[i], mul(bis, k)))
    vertices = left + list(reversed(right))
    cap = h if cap_round else 0
    radii = [cap] + [0] * (n - 2) + [cap, cap] + [0] * (n - 2) + [cap]
    if join_radii:
        for i in range(1, n - 1):
            n1 = right_normal(dirs[i - 1])
            cross = dirs[i - 1][0] * dirs[i][1] - dirs[i - 1][1] * dirs[i][0]
            # The outer side of a join is the left offset when the polyline turns right.
            if cross > 0:
                radii[i] = join_radii[i - 1]
            else:
                radii[2 * n - 1 - i] = join_radii[i - 1]
    return rounded_polygon(vertices, radii, start, clockwise)


def annular_arc(centre, r_mid, width, a0, a1, clockwise=True):
    """A ring piece from angle a0 to a1 (a1 > a0, clockwise on screen) with round ends."""
    ro, ri, h = r_mid + width / 2, r_mid - width / 2, width / 2
    c = Contour(add(centre, mul(direction(a0), ro)))
    c.arc(centre, ro, a0, a1)
    end_cap = add(centre, mul(direction(a1), r_mid))
    c.arc(end_cap, h, a1, a1 + 180)
    c.arc(centre, ri, a1, a0)
    start_cap = add(centre, mul(direction(a0), r_mid))
    c.arc(start_cap, h, a0 + 180, a0 + 360)
    return oriented(c, clockwise)


def circle_through(p1, p2, p3):
    ax, ay = p1
    bx, by = p2
    cx, cy = p3
    d = 2 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by))
    ux = ((ax * ax + ay * ay) * (by - cy) + (bx * bx + by * by) * (cy - ay) + (cx * cx + cy * cy) * (ay - by)) / d
    uy = ((ax * ax + ay * ay) * (cx - bx) + (bx * bx + by * by) * (ax - cx) + (cx * cx + cy * cy) * (bx - ax)) / d
    return (ux, uy), length(sub(p1, (ux, uy)))


def angle_of(centre, p):
    return math.degrees(math.atan2(p[1] - centre[1], p[0] - centre[0]))


def band_pieces(contour, width):
    """A band `width` wide centred on the contour's outline, as overlapping closed pieces: one per
    segment and a round joint over every segment boundary (as a stroker with round joins would)."""
    h = width / 2
    pieces = []
    cur = contour.start
    joints = []
    segments = list(contour.segments)
    if length(sub(contour.end, contour.start)) > 1e-9:
        segments.append(("L", contour.start))
    for seg in segments:
        if seg[0] == "L":
            p = seg[1]
            d = unit(sub(p, cur))
            nrm = right_normal(d)
            piece = Contour(sub(cur, mul(nrm, h)))
            piece.line(sub(p, mul(nrm, h))).line(add(p, mul(nrm, h))).line(add(cur, mul(nrm, h)))
            pieces.append(oriented(piece))
        else:
            _, c1, c2, p, arc = seg
            centre, r = arc
            outer = lambda q, k: (centre[0] + (q[0] - centre[0]) * k, centre[1] + (q[1] - centre[1]) * k)
            ko, ki = (r + h) / r, max(r - h, 0.0) / r
            piece = Contour(outer(cur, ko))
            piece.cubic(outer(c1, ko), outer(c2, ko), outer(p, ko))
            piece.line(outer(p, ki))
            piece.cubic(outer(c2, ki), outer(c1, ki), outer(cur, ki))
            pieces.append(oriented(piece))
        joints.append(p)
        cur = p
    return pieces + [circle(j, h) for j in joints]
