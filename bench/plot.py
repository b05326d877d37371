#!/usr/bin/env python3
"""Pass time and peak memory of the picture column against the number of photos.

Writes one corpus with the largest count, runs `lumivane-bench pass` on folders
holding the first N photos (and the other kinds in proportion), and draws the
two curves into a PNG. Standard library only.

    bench/plot.py BENCH WORKDIR OUT.png [--megapixels 12] [--counts 25,50,100,200,400]
                  [--budget-mib B] [--run scroll|pass]

With --run scroll (the default) each point is a pass followed by a scroll
through the whole column, so peak memory shows the budget filling up; with
--run pass it is the pass alone.

The measurements are also written next to the picture, as OUT.json.
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import zlib

# A 3 x 5 pixel font, enough for the labels and numbers drawn here.
GLYPHS = {
    '0': "111101101101111", '1': "010110010010111", '2': "111001111100111",
    '3': "111001111001111", '4': "101101111001001", '5': "111100111001111",
    '6': "111100111101111", '7': "111001010010010", '8': "111101111101111",
    '9': "111101111001111", '.': "000000000000010", ' ': "000000000000000",
    '(': "001010010010001", ')': "100010010010100", '-': "000000111000000",
    'A': "010101111101101", 'B': "110101110101110", 'D': "110101101101110",
    'E': "111100110100111", 'G': "011100101101011", 'H': "101101111101101",
    'I': "111010010010111", 'K': "101101110101101", 'M': "101111111101101",
    'N': "110101101101101", 'O': "010101101101010", 'P': "110101110100100",
    'R': "110101110101101", 'S': "011100010001110", 'T': "111010010010010",
    'U': "101101101101111", 'C': "011100100100011", 'L': "100100100100111",
    'F': "111100110100100", 'W': "101101111111101", 'X': "101101010101101",
}


class Canvas:
    def __init__(self, width, height, background=(255, 255, 255)):
        self.width, self.height = width, height
        self.pixels = [list(background) * width for _ in range(height)]

    def dot(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][3 * x:3 * x + 3] = colour

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                self.pixels[y][3 * x:3 * x + 3] = colour

    def line(self, x0, y0, x1, y1, colour, thickness=2):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            x = round(x0 + (x1 - x0) * i / steps)
            y = round(y0 + (y1 - y0) * i / steps)
            self.rect(x - thickness // 2, y - thickness // 2,
                      x - thickness // 2 + thickness, y - thickness // 2 + thickness, colour)

    def text(self, x, y, words, colour=(0, 0, 0), scale=2):
        for ch in words.upper():
            glyph = GLYPHS.get(ch, GLYPHS[' '])
            for i, bit in enumerate(glyph):
                if bit == '1':
                    gx, gy = i % 3, i // 3
                    self.rect(x + gx * scale, y + gy * scale,
                              x + (gx + 1) * scale, y + (gy + 1) * scale, colour)
            x += 4 * scale

    def png(self):
        raw = b"".join(b"\x00" + bytes(row) for row in self.pixels)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def nice_top(value):
    """The smallest round number (1, 2, 2.5 or 5 times a power of ten) not below value."""
    candidates = sorted(top * 10 ** power for power in range(-3, 7) for top in (1, 2, 2.5, 5))
    return next((c for c in candidates if c >= value), value)


def panel(canvas, left, top, width, height, title, xs, ys, colour, limit=None):
    canvas.text(left, top - 24, title)
    x_max = max(xs)
    y_max = nice_top(max(ys + ([limit] if limit else [])) * 1.1)
    axis = (90, 90, 90)
    canvas.line(left, top + height, left + width, top + height, axis, 1)
    canvas.line(left, top, left, top + height, axis, 1)
    for i in range(5):
        value = y_max * i / 4
        y = top + height - round(height * i / 4)
        canvas.line(left - 4, y, left, y, axis, 1)
        label = ("%g" % round(value, 2))
        canvas.text(left - 8 - 8 * len(label), y - 5, label, axis)
    for x_value in xs:
        x = left + round(width * x_value / x_max)
        canvas.line(x, top + height, x, top + height + 4, axis, 1)
        canvas.text(x - 4 * len(str(x_value)), top + height + 10, str(x_value), axis)
    canvas.text(left + width // 2 - 24, top + height + 30, "PHOTOS", axis)

    def at(x_value, y_value):
        return left + round(width * x_value / x_max), top + height - round(height * y_value / y_max)

    if limit:
        _, y = at(0, limit)
        for x in range(left, left + width, 12):
            canvas.line(x, y, x + 6, y, (200, 60, 60), 1)
        canvas.text(left + width - 70, y + 8, "BUDGET", (200, 60, 60))
    points = [at(x, y) for x, y in zip(xs, ys)]
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        canvas.line(x0, y0, x1, y1, colour, 3)
    for x, y in points:
        canvas.rect(x - 4, y - 4, x + 5, y + 5, colour)


def link_subset(corpus, folder, count):
    os.makedirs(folder, exist_ok=True)
    names = sorted(os.listdir(corpus))
    photos = [n for n in names if n.startswith("photo-")][:count]
    others = [n for n in names if not n.startswith("photo-")]
    kinds = {}
    for name in others:
        kinds.setdefault(name.split("-")[0], []).append(name)
    chosen = photos + [n for group in kinds.values() for n in group[:max(1, count // 10)]]
    for name in chosen:
        target = os.path.join(folder, name)
        if not os.path.lexists(target):
            os.symlink(os.path.join(corpus, name), target)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench")
    parser.add_argument("workdir")
    parser.add_argument("out")
    parser.add_argument("--megapixels", type=float, default=12)
    parser.add_argument("--counts", default="25,50,100,200,400")
    parser.add_argument("--budget-mib", type=float)
    parser.add_argument("--run", choices=("scroll", "pass"), default="scroll")
    args = parser.parse_args()
    counts = [int(c) for c in args.counts.split(",")]

    corpus = os.path.join(args.workdir, "corpus-%d-%g" % (max(counts), args.megapixels))
    if not os.path.isdir(corpus):
        subprocess.run([args.bench, "corpus", corpus, "--photos", str(max(counts)),
                        "--megapixels", str(args.megapixels)], check=True)
    results = []
    for count in counts:
        folder = os.path.join(args.workdir, "photos-%d" % count)
        link_subset(corpus, folder, count)
        command = [args.bench, args.run, folder]
        if args.budget_mib:
            command += ["--budget-mib", str(args.budget_mib)]
        output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
        run = json.loads(output.strip().splitlines()[-1])
        run.pop("listed", None)
        run["photos"] = count
        results.append(run)
        print(json.dumps(run), file=sys.stderr)

    with open(os.path.splitext(args.out)[0] + ".json", "w") as saved:
        json.dump(results, saved, indent=1)
    canvas = Canvas(1000, 420)
    xs = [r["photos"] for r in results]
    panel(canvas, 90, 50, 360, 290, "PASS TIME (S)", xs, [r["pass_seconds"] for r in results],
          (20, 110, 160))
    mib = 1024 * 1024
    panel(canvas, 590, 50, 360, 290, "PEAK RSS (MIB)", xs,
          [r["peak_rss_bytes"] / mib for r in results], (200, 120, 20),
          limit=results[0]["budget_bytes"] / mib)
    with open(args.out, "wb") as picture:
        picture.write(canvas.png())


if __name__ == "__main__":
    main()
