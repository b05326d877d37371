"""Which face drew a line of text on the screen: each letter is drawn alone in
a candidate face with ImageMagick (FreeType, as Wine's GDI), then laid over
the screen's ink letter by letter, each free to shift a pixel or two so that
spacing rounded differently doesn't count. The score is how much of the ink
and the laid letters coincide (1 for the same pixels)."""

import functools
import os
import subprocess
import tempfile

from xsession import Screenshot

WINE_TAHOMA = "/usr/share/wine/fonts/tahoma.ttf"


def ink(shot, left, top, right, bottom, dark):
    return {(x - left, y - top) for y in range(top, bottom) for x in range(left, right)
            if dark(shot.at(x, y))}


@functools.lru_cache(maxsize=None)
def letter(font, pixel_size, character):
    """The letter's ink, its leftmost column at 0, rows from the line's top."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "letter.ppm")
        # At 72 dpi a point is a pixel; +antialias draws plain black pixels,
        # as Wine does at this size.
        subprocess.run(["convert", "-background", "white", "-fill", "black", "-font", font,
                        "-density", "72", "-pointsize", str(pixel_size), "+antialias",
                        "label:" + character, "-depth", "8", "ppm:" + path],
                       check=True, capture_output=True)
        shot = Screenshot(path)
        pixels = ink(shot, 0, 0, shot.width, shot.height, lambda p: max(p) < 128)
    left = min(x for x, _ in pixels)
    return frozenset((x - left, y) for x, y in pixels)


def score(text_ink, font, pixel_size, text):
    """How well `text` drawn in `font` covers `text_ink` (0 to 1)."""
    if not text_ink:
        return 0.0
    cursor = min(x for x, _ in text_ink)
    laid = set()
    row = None
    for character in text:
        shape = letter(font, pixel_size, character)
        width = max(x for x, _ in shape) + 1
        best = None
        # The first letter finds the baseline; the others keep it.
        for dy in ([row] if row is not None else range(-pixel_size - 4, pixel_size + 4)):
            for dx in range(cursor - 1, cursor + 4):
                moved = {(x + dx, y + dy) for x, y in shape}
                value = len(moved & text_ink) - len(moved - text_ink)
                if best is None or value > best[0]:
                    best = (value, dx, dy, moved)
        _, dx, row, moved = best
        laid |= moved
        cursor = dx + width + 1
    return len(laid & text_ink) / len(laid | text_ink)


def other_faces():
    """Faces Qt falls back to here when it lacks the one asked for."""
    faces = []
    for pattern in ("serif", "sans-serif"):
        result = subprocess.run(["fc-match", "-f", "%{file}", pattern], capture_output=True)
        path = result.stdout.decode(errors="replace")
        if result.returncode == 0 and os.path.exists(path) and path not in faces:
            faces.append(path)
    return faces
