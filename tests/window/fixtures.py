"""Files the real-window test prepares: pictures of one flat colour, the
broken file, and the stand-in programs that record how they were started."""

import os
import shlex
import struct
import zlib


def write_bmp(path, width, height, rgb):
    """A 24-bit bottom-up BMP of one colour."""
    row = bytes((rgb[2], rgb[1], rgb[0])) * width
    row += b"\0" * ((4 - len(row) % 4) % 4)
    pixels = row * height
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def _png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, width, height, rgb):
    """An 8-bit RGB PNG of one colour."""
    raw = (b"\0" + bytes(rgb) * width) * height
    data = (b"\x89PNG\r\n\x1a\n"
            + _png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + _png_chunk(b"IDAT", zlib.compress(raw, 9))
            + _png_chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def write_tiff(path, width, height, rgb):
    """An uncompressed baseline RGB TIFF of one colour, one strip."""
    pixels = bytes(rgb) * (width * height)
    entries = [  # tag, type, count, value
        (256, 4, 1, width), (257, 4, 1, height), (258, 3, 3, None), (259, 3, 1, 1),
        (262, 3, 1, 2), (273, 4, 1, None), (277, 3, 1, 3), (278, 4, 1, height),
        (279, 4, 1, len(pixels)), (284, 3, 1, 1),
    ]
    ifd_offset = 8
    ifd_size = 2 + 12 * len(entries) + 4
    bits_offset = ifd_offset + ifd_size
    pixels_offset = bits_offset + 6
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 258:
            value = bits_offset
        elif tag == 273:
            value = pixels_offset
        if kind == 3 and count == 1:
            ifd += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            ifd += struct.pack("<HHII", tag, kind, count, value)
    ifd += struct.pack("<I", 0)
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", ifd_offset) + ifd + struct.pack("<HHH", 8, 8, 8)
                + pixels)


def write_garbage(path, size=4096, seed=7):
    """Bytes no image decoder accepts: a fixed pseudo-random stream."""
    state = seed
    out = bytearray()
    while len(out) < size:
        state = (state * 6364136223846793005 + 1442695040888963407) & (2 ** 64 - 1)
        out += struct.pack("<Q", state)
    with open(path, "wb") as f:
        f.write(bytes(out[:size]))


def write_recorder(folder, program, log_folder):
    """A stand-in for `program` that writes its arguments, each followed by a
    NUL byte, to a new file in `log_folder` and exits at once."""
    os.makedirs(folder, exist_ok=True)
    script = os.path.join(folder, program)
    target = shlex.quote(os.path.join(log_folder, program))
    with open(script, "w") as f:
        f.write("#!/bin/sh\n"
                f"out={target}.$$\n"
                "printf '%s\\0' \"$@\" > \"$out.part\" && mv \"$out.part\" \"$out\"\n")
    os.chmod(script, 0o755)
    return script


def recorded_calls(log_folder, program):
    """Each finished start of `program`, oldest first, as a list of argument bytes."""
    calls = []
    prefix = program + "."
    for name in os.listdir(log_folder):
        if not name.startswith(prefix) or name.endswith(".part"):
            continue
        path = os.path.join(log_folder, name)
        with open(path, "rb") as f:
            data = f.read()
        calls.append((os.stat(path).st_mtime_ns, name, data.split(b"\0")[:-1]))
    return [arguments for _, _, arguments in sorted(calls)]
