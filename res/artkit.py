"""Tiny vector rasteriser for Lumivane's artwork (Python standard library only).

Shapes are signed distance functions in pixel units (negative inside); a pixel's
coverage is taken from the distance at its centre, which gives clean anti-aliased
edges without supersampling. Colours are 0-255 tuples, blended premultiplied.
"""

import math
import struct
import zlib


def _clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


class Shape:
    """A signed distance function plus a bounding box (x0, y0, x1, y1)."""

    def __init__(self, f, bbox):
        self.f = f
        self.bbox = bbox

    def __or__(self, other):
        return union([self, other])

    def __and__(self, other):
        a, b = self.f, other.f
        (ax0, ay0, ax1, ay1), (bx0, by0, bx1, by1) = self.bbox, other.bbox
        return Shape(lambda x, y: max(a(x, y), b(x, y)),
                     (max(ax0, bx0), max(ay0, by0), min(ax1, bx1), min(ay1, by1)))

    def __sub__(self, other):
        a, b = self.f, other.f
        return Shape(lambda x, y: max(a(x, y), -b(x, y)), self.bbox)

    def grown(self, r):
        f = self.f
        x0, y0, x1, y1 = self.bbox
        return Shape(lambda x, y: f(x, y) - r, (x0 - r, y0 - r, x1 + r, y1 + r))

    def outline(self, w):
        f, h = self.f, w / 2
        x0, y0, x1, y1 = self.bbox
        return Shape(lambda x, y: abs(f(x, y)) - h, (x0 - h, y0 - h, x1 + h, y1 + h))

    def moved(self, dx, dy):
        f = self.f
        x0, y0, x1, y1 = self.bbox
        return Shape(lambda x, y: f(x - dx, y - dy), (x0 + dx, y0 + dy, x1 + dx, y1 + dy))


def union(shapes):
    """Union that skips members whose box is farther than the best distance so far."""
    parts = [(s.f, s.bbox) for s in shapes]

    def f(x, y):
        best = 1e9
        for g, (x0, y0, x1, y1) in parts:
            dx = x0 - x if x < x0 else x - x1 if x > x1 else 0.0
            dy = y0 - y if y < y0 else y - y1 if y > y1 else 0.0
            lb2 = dx * dx + dy * dy
            if lb2 == 0.0 or (best > 0.0 and lb2 < best * best):
                d = g(x, y)
                if d < best:
                    best = d
        return best

    boxes = [b for _, b in parts]
    return Shape(f, (min(b[0] for b in boxes), min(b[1] for b in boxes),
                     max(b[2] for b in boxes), max(b[3] for b in boxes)))


def circle(cx, cy, r):
    return Shape(lambda x, y: math.hypot(x - cx, y - cy) - r, (cx - r, cy - r, cx + r, cy + r))


def rrect(x0, y0, x1, y1, r):
    cx, cy, hx, hy = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def f(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r

    return Shape(f, (x0, y0, x1, y1))


def _seg_dist(x, y, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    ll = vx * vx + vy * vy
    t = 0.0 if ll == 0 else _clamp(((x - ax) * vx + (y - ay) * vy) / ll)
    return math.hypot(x - ax - t * vx, y - ay - t * vy)


def line(ax, ay, bx, by, w):
    """A stroke with round caps."""
    h = w / 2
    return Shape(lambda x, y: _seg_dist(x, y, ax, ay, bx, by) - h,
                 (min(ax, bx) - h, min(ay, by) - h, max(ax, bx) + h, max(ay, by) + h))


def arc(cx, cy, r, a0, a1, w):
    """A round-capped stroke along a circle from angle a0 to a1 (degrees, y down, a1 > a0)."""
    h = w / 2
    span = a1 - a0
    e0 = (cx + r * math.cos(math.radians(a0)), cy + r * math.sin(math.radians(a0)))
    e1 = (cx + r * math.cos(math.radians(a1)), cy + r * math.sin(math.radians(a1)))

    def f(x, y):
        t = (math.degrees(math.atan2(y - cy, x - cx)) - a0) % 360.0
        if t <= span:
            return abs(math.hypot(x - cx, y - cy) - r) - h
        return min(math.hypot(x - e0[0], y - e0[1]), math.hypot(x - e1[0], y - e1[1])) - h

    return Shape(f, (cx - r - h, cy - r - h, cx + r + h, cy + r + h))


def polygon(pts):
    n = len(pts)
    edges = [(pts[i], pts[(i + 1) % n]) for i in range(n)]

    def f(x, y):
        d = 1e9
        inside = False
        for (ax, ay), (bx, by) in edges:
            d = min(d, _seg_dist(x, y, ax, ay, bx, by))
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                inside = not inside
        return -d if inside else d

    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    return Shape(f, (min(xs), min(ys), max(xs), max(ys)))


def mix(c0, c1, t):
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


def hexc(s, a=255):
    s = s.lstrip('#')
    return (int(s[0:2], 16), int(s[2:4], 16), int(s[4:6], 16), a)


def linear(x0, y0, x1, y1, stops):
    """A linear gradient paint; stops are (position, colour) pairs in order."""
    vx, vy = x1 - x0, y1 - y0
    ll = vx * vx + vy * vy

    def paint(x, y):
        t = _clamp(((x - x0) * vx + (y - y0) * vy) / ll)
        for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
            if t <= p1:
                return mix(c0, c1, 0.0 if p1 == p0 else (t - p0) / (p1 - p0))
        return stops[-1][1]

    return paint


def radial(cx, cy, r, c0, c1):
    return lambda x, y: mix(c0, c1, _clamp(math.hypot(x - cx, y - cy) / r))


class Canvas:
    """Premultiplied float RGBA pixels, row-major."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(w * h)]

    def fill(self, shape, paint, feather=1.0, opacity=1.0):
        x0, y0, x1, y1 = shape.bbox
        m = feather + 1
        xa, xb = max(0, int(math.floor(x0 - m))), min(self.w, int(math.ceil(x1 + m)))
        ya, yb = max(0, int(math.floor(y0 - m))), min(self.h, int(math.ceil(y1 + m)))
        solid = not callable(paint)
        for py in range(ya, yb):
            cy = py + 0.5
            row = py * self.w
            for px in range(xa, xb):
                cx = px + 0.5
                cov = _clamp(0.5 - shape.f(cx, cy) / feather)
                if cov <= 0.0:
                    continue
                r, g, b, a = paint if solid else paint(cx, cy)
                a = a / 255.0 * cov * opacity
                p = self.px[row + px]
                k = 1.0 - a
                p[0] = r / 255.0 * a + p[0] * k
                p[1] = g / 255.0 * a + p[1] * k
                p[2] = b / 255.0 * a + p[2] * k
                p[3] = a + p[3] * k

    def rgba(self, x, y):
        """One pixel as straight 8-bit (r, g, b, a)."""
        r, g, b, a = self.px[y * self.w + x]
        if a <= 0.0:
            return (0, 0, 0, 0)
        return tuple(int(round(_clamp(v / a) * 255)) for v in (r, g, b)) + (int(round(a * 255)),)


def png_bytes(canvas):
    rows = bytearray()
    for y in range(canvas.h):
        rows.append(0)
        for x in range(canvas.w):
            rows.extend(canvas.rgba(x, y))

    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data
                + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))

    ihdr = struct.pack('>IIBBBBB', canvas.w, canvas.h, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr)
            + chunk(b'IDAT', zlib.compress(bytes(rows), 9)) + chunk(b'IEND', b''))


def dib_bytes(canvas):
    """A 32-bit icon DIB: header with doubled height, BGRA rows bottom-up, then the AND mask."""
    w, h = canvas.w, canvas.h
    mask_stride = ((w + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for y in range(h - 1, -1, -1):
        bits = bytearray(mask_stride)
        for x in range(w):
            r, g, b, a = canvas.rgba(x, y)
            xor.extend((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask.extend(bits)
    header = struct.pack('<IiiHHIIiiII', 40, w, h * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + bytes(xor) + bytes(mask)


def ico_bytes(canvases):
    """An icon file; the 256-pixel image is PNG-compressed, the others are DIBs."""
    images = [png_bytes(c) if c.w >= 256 else dib_bytes(c) for c in canvases]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for c, data in zip(canvases, images):
        out += struct.pack('<BBBBHHII', c.w % 256, c.h % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b''.join(images)
