#!/usr/bin/env python3
"""Draws Lumivane's banner, button glyphs and application icons.

Run from anywhere: python3 res/make-artwork.py. It rewrites, next to itself,
banner.png, explore.png, aide.png, fermer.png, Lumivane.ico and
icons/hicolor/NxN/apps/lumivane.png. Standard library only.
"""

import math
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from artkit import (Canvas, arc, circle, hexc, ico_bytes, line, linear,  # noqa: E402
                    png_bytes, polygon, radial, rrect, union)

TEAL = hexc('008080')
NIGHT = hexc('06202a')
WHITE = (255, 255, 255, 255)
SHADOW = (0, 0, 0, 255)


# --- Lettering: a small rounded geometric sans, built from strokes ---------

def _letter(ch, x, base, xh, cap, w):
    """Strokes of one letter with its left edge at x; returns (shapes, width)."""
    h = w / 2
    top = base - xh
    r = (xh - w) / 2
    cy = base - xh / 2

    def seg(ax, ay, bx, by):
        return line(ax, ay, bx, by, w)

    if ch == 'L':
        lw = 0.52 * cap
        return [seg(x + h, base - cap + h, x + h, base - h),
                seg(x + h, base - h, x + lw - h, base - h)], lw
    if ch == 'i':
        return [seg(x + h, top + h, x + h, base - h),
                circle(x + h, base - cap + 0.62 * w, 0.62 * w)], w
    if ch == 'v':
        vw = 0.92 * xh
        return [seg(x + h, top + h, x + vw / 2, base - h),
                seg(x + vw / 2, base - h, x + vw - h, top + h)], vw
    if ch == 'a':
        return [arc(x + h + r, cy, r, 0, 360, w),
                seg(x + h + 2 * r, top + h, x + h + 2 * r, base - h)], 2 * r + w
    if ch == 'e':
        return [arc(x + h + r, cy, r, 38, 360, w),
                seg(x + h, cy, x + h + 2 * r, cy)], 2 * r + w
    if ch == 'u':
        rr = 0.94 * r
        ay = base - h - rr
        return [seg(x + h, top + h, x + h, ay),
                arc(x + h + rr, ay, rr, 0, 180, w),
                seg(x + h + 2 * rr, top + h, x + h + 2 * rr, base - h)], 2 * rr + w
    if ch in 'nm':
        arches = 1 if ch == 'n' else 2
        rr = 0.94 * r if ch == 'n' else 0.78 * r
        ay = top + h + rr
        shapes = [seg(x + h, top + h, x + h, base - h)]
        for k in range(arches):
            sx = x + h + 2 * rr * k
            shapes += [arc(sx + rr, ay, rr, 180, 360, w),
                       seg(sx + 2 * rr, ay, sx + 2 * rr, base - h)]
        return shapes, 2 * rr * arches + w
    raise ValueError('no glyph for %r' % ch)


def lettering(text, x, base, xh, cap, w, track):
    """The text as one shape, and its width."""
    shapes, pos = [], x
    for ch in text:
        s, lw = _letter(ch, pos, base, xh, cap, w)
        shapes += s
        pos += lw + track
    return union(shapes), pos - track - x


# --- The motif: a framed landscape seen through a magnifying lens ----------

LENS = (0.635, 0.625, 0.19)


def _scene(cv, tf, k, clip=None):
    """The framed picture; tf maps unit coordinates to pixels, k scales lengths."""
    def c(shape):
        return shape if clip is None else shape & clip

    def rr(x0, y0, x1, y1, r):
        (a, b), (p, q) = tf(x0, y0), tf(x1, y1)
        return rrect(a, b, p, q, r * k)

    frame = rr(0.12, 0.17, 0.78, 0.71, 0.05)
    cv.fill(c(frame.moved(0, 0.02 * k)), SHADOW, feather=max(1.0, 0.04 * k), opacity=0.45)
    (fx, fy), (gx, gy) = tf(0.12, 0.17), tf(0.78, 0.71)
    cv.fill(c(frame), linear(fx, fy, gx, gy, [(0, hexc('fffaf0')), (1, hexc('e8dcc0'))]))
    inner = rr(0.18, 0.23, 0.72, 0.65, 0.015)
    (sx, sy), (tx, ty) = tf(0.18, 0.23), tf(0.72, 0.65)
    cv.fill(c(inner), linear(sx, sy, sx, ty, [(0, hexc('55c2d4')), (1, hexc('d8f2ea'))]))
    sun = tf(0.33, 0.35)
    cv.fill(c(circle(sun[0], sun[1], 0.12 * k) & inner), hexc('ffe7a0', 110))
    cv.fill(c(circle(sun[0], sun[1], 0.065 * k)), hexc('ffbf2e'))
    back = polygon([tf(*p) for p in [(0.30, 0.66), (0.50, 0.40), (0.76, 0.66)]])
    cv.fill(c(back & inner), hexc('3aa89a'))
    front = polygon([tf(*p) for p in [(0.14, 0.66), (0.34, 0.47), (0.43, 0.55),
                                      (0.47, 0.52), (0.62, 0.66)]])
    cv.fill(c(front & inner), hexc('0d6466'))


def motif(cv, ox, oy, s):
    """The picture and lens drawn in the square (ox, oy, s)."""
    def tf(u, v):
        return ox + u * s, oy + v * s

    _scene(cv, tf, s)
    lx, ly, lr = LENS
    cx, cy = tf(lx, ly)
    ring_w = max(1.3, 0.055 * s)
    hx, hy = cx + lr * s * 0.72, cy + lr * s * 0.72
    ex, ey = tf(0.90, 0.89)
    handle_w = max(2.0, 0.10 * s)
    cv.fill(line(hx, hy, ex, ey, handle_w).moved(0, 0.015 * s), SHADOW,
            feather=max(1.0, 0.03 * s), opacity=0.4)
    cv.fill(line(hx, hy, ex, ey, handle_w),
            linear(hx, hy - handle_w, hx + handle_w, hy, [(0, hexc('8a4f12')), (1, hexc('5a3008'))]))
    glass = circle(cx, cy, lr * s)
    cv.fill(glass.grown(ring_w * 0.3).moved(0, 0.02 * s), SHADOW, feather=max(1.0, 0.04 * s),
            opacity=0.45)
    cv.fill(glass, hexc('0a3a44', 150))
    mag = 1.45

    def zoom(u, v):
        return tf(lx + (u - lx) * mag, ly + (v - ly) * mag)

    _scene(cv, zoom, s * mag, clip=glass)
    cv.fill(glass, radial(cx - 0.35 * lr * s, cy - 0.35 * lr * s, lr * s * 1.3,
                          hexc('ffffff', 90), hexc('ffffff', 0)))
    if s >= 40:
        cv.fill(arc(cx, cy, lr * s * 0.72, 200, 250, max(1.0, 0.03 * s)), hexc('ffffff', 200))
    cv.fill(circle(cx, cy, lr * s).outline(ring_w),
            linear(cx - lr * s, cy - lr * s, cx + lr * s, cy + lr * s,
                   [(0, hexc('ffe08a')), (0.5, hexc('f0a830')), (1, hexc('b86e12'))]))


def icon(n):
    cv = Canvas(n, n)
    m = n * 0.03
    tile = rrect(m, m, n - m, n - m, n * 0.19)
    cv.fill(tile, linear(0, 0, n, n, [(0, hexc('0b3640')), (1, hexc('0a8a86'))]))
    cv.fill(tile.outline(max(1.0, n / 64)), hexc('ffffff', 60))
    motif(cv, 0, n * 0.02, n)
    return cv


# --- Banner -----------------------------------------------------------------

def banner():
    w, h = 313, 78
    cv = Canvas(w, h)

    def bg(x, y):
        t = x / (w - 1)
        ease = t * t * (3 - 2 * t)
        base = tuple(a + (b - a) * ease for a, b in zip(NIGHT, TEAL))
        shade = (1 - t) * 0.25 * (y / (h - 1) - 0.5)
        return tuple(v * (1 - shade) for v in base[:3]) + (255,)

    cv.fill(rrect(-2, -2, w + 2, h + 2, 0), bg)
    cv.fill(circle(40, 39, 44), radial(40, 39, 44, hexc('3fd0c4', 70), hexc('3fd0c4', 0)))
    motif(cv, 6, 6, 66)
    text, tw = lettering('Lumivane', 0, 0, 24, 33, 5.2, 3.8)
    x0, base = 84 + (212 - tw) / 2, 53
    text = text.moved(x0, base)
    cv.fill(text.moved(1, 2), SHADOW, feather=2.5, opacity=0.45)
    cv.fill(text, linear(0, base - 33, 0, base, [(0, hexc('ffffff')), (1, hexc('d4f4ee'))]))
    cv.fill(line(x0 + 1, base + 9, x0 + tw, base + 9, 1.4),
            linear(x0, 0, x0 + tw, 0, [(0, hexc('ffc84a', 230)), (1, hexc('ffc84a', 0))]))
    return cv


# --- Button glyphs (24 x 24, drawn on teal buttons) ----------------------------

def explore():
    cv = Canvas(24, 24)
    back = polygon([(1.5, 4), (8.5, 4), (10.5, 6.5), (18.5, 6.5), (18.5, 20.5), (1.5, 20.5)])
    cv.fill(back.grown(0.6), hexc('6b4a00'))
    cv.fill(back, linear(0, 4, 0, 20, [(0, hexc('f0c040')), (1, hexc('c8901a'))]))
    cv.fill(rrect(3, 8, 17, 11, 0.5), hexc('fffbe8'))
    flap = polygon([(5.5, 10.5), (22.5, 10.5), (18.5, 20.5), (1.5, 20.5)])
    cv.fill(flap.grown(0.6), hexc('6b4a00'))
    cv.fill(flap, linear(0, 10, 0, 21, [(0, hexc('ffe680')), (1, hexc('f5b828'))]))
    arrow = union([arc(19.5, 10.5, 5.5, 200, 270, 2.6),
                   polygon([(17.5, 1.6), (23.2, 5.0), (17.5, 8.4)])])
    cv.fill(arrow.grown(0.7), hexc('0b3d12'))
    cv.fill(arrow, linear(0, 2, 0, 12, [(0, hexc('7ee06a')), (1, hexc('22a030'))]))
    return cv


def _badge(cv, top, bottom, rim):
    cv.fill(circle(12, 12.6, 10.6), SHADOW, feather=1.6, opacity=0.4)
    cv.fill(circle(12, 12, 10.6), hexc(rim))
    cv.fill(circle(12, 12, 9.6), linear(0, 2, 0, 22, [(0, hexc(top)), (1, hexc(bottom))]))
    cv.fill(circle(12, 12, 9.6) & circle(12, 3, 10), hexc('ffffff', 40))


def aide():
    cv = Canvas(24, 24)
    _badge(cv, '5aaeff', '1452b0', '0b2f6a')
    mark = union([arc(12, 9.2, 3.6, 160, 405, 2.8), line(12 + 3.6 * math.cos(math.radians(45)),
                                                          9.2 + 3.6 * math.sin(math.radians(45)),
                                                          12, 13.2, 2.8),
                  line(12, 13.2, 12, 14.2, 2.8), circle(12, 17.6, 1.6)])
    cv.fill(mark.moved(0, 0.8), hexc('0b2f6a'), feather=1.2, opacity=0.6)
    cv.fill(mark, WHITE)
    return cv


def fermer():
    cv = Canvas(24, 24)
    _badge(cv, 'ff7a6a', 'b8221a', '5e0d08')
    sym = union([arc(12, 12.6, 5.6, 305, 595, 2.5), line(12, 5.6, 12, 12, 2.5)])
    cv.fill(sym.moved(0, 0.8), hexc('5e0d08'), feather=1.2, opacity=0.6)
    cv.fill(sym, WHITE)
    return cv


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    write(os.path.join(here, 'banner.png'), png_bytes(banner()))
    for name, draw in (('explore', explore), ('aide', aide), ('fermer', fermer)):
        write(os.path.join(here, name + '.png'), png_bytes(draw()))
    sizes = (256, 128, 64, 48, 32, 16)
    icons = [icon(n) for n in sizes]
    write(os.path.join(here, 'Lumivane.ico'), ico_bytes(icons))
    for n, cv in zip(sizes, icons):
        write(os.path.join(here, 'icons', 'hicolor', '%dx%d' % (n, n), 'apps', 'lumivane.png'),
              png_bytes(cv))


if __name__ == '__main__':
    main()
