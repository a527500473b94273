#!/usr/bin/env python3
"""Draws the Quilvane icon: assets/icons/quilvane-N.png for every size N, and
assets/icons/quilvane.ico with every size for the Windows programs.

Run from the top of the source tree (the pictures are committed, so the build
needs neither this script nor any image tool):

    python3 tools/icongen/icongen.py [--output-dir assets/icons]
    python3 tools/icongen/icongen.py --check     # the committed files are current

The picture is what the player shows, in small: a dark rounded tile, falling
note columns in grey that are brightest at their lower end (where the note
starts) and fade upwards as a held note decays, and a keyboard strip along
the bottom whose keys under the sounding columns are lit red.

Every shape is a rounded rectangle drawn at each size from its signed
distance (one sample per pixel, the coverage taken from the distance to the
edge), so the small sizes are drawn, not shrunk. The files are RGBA PNGs
written with the zlib module alone: one IDAT chunk, filter type 0 on every
row, compression level 9. The .ico holds the sizes up to 128 as 32-bit
bitmaps with their transparency mask (what every Windows reads) and 256 as
the PNG itself (how Windows keeps its largest icons). --check redraws every
size and compares it with the committed files: the pixels must be equal;
the bytes are expected to be equal too (a different zlib may pack the same
pixels differently, which is reported but accepted).
"""

import argparse
import math
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
DEFAULT_OUTPUT_DIR = "assets/icons"
FILE_NAME = "quilvane-{size}.png"
ICO_NAME = "quilvane.ico"
ICO_PNG_FROM = 256  # sizes from this one up are PNG inside the .ico

# Colours as (r, g, b), 0..255.
RIM = (70, 72, 84)
TILE = (16, 16, 22)
KEY_WHITE = (236, 236, 240)
KEY_BLACK = (24, 24, 28)
KEY_LIT = (255, 36, 36)
NOTE = (250, 250, 250)

# The layout in units of the icon's side (0 = left/top, 1 = right/bottom).
TILE_MARGIN = 0.03
TILE_RADIUS = 0.19
RIM_WIDTH = 0.025
KEYS_LEFT, KEYS_RIGHT = 0.12, 0.88
KEYS_TOP, KEYS_BOTTOM = 0.70, 0.87
WHITE_KEYS = 7
KEY_GAP = 0.012
BLACK_AFTER = (0, 1, 3, 4, 5)  # a black key between white key i and i + 1
BLACK_WIDTH = 0.062
BLACK_DEPTH = 0.58  # share of the keyboard's height
LIT_WHITE = (2, 5)
LIT_BLACK = (2,)  # index into BLACK_AFTER
GRID_TOP = 0.13
COLUMN_GAP = 0.035  # between a column's lower end and the keyboard

# Falling notes: (centre x, top y, bottom y, width, peak brightness 0..1).
# The three that reach the keyboard sound now (over the lit keys); the others
# are still on their way down.
def note_columns():
    white = (KEYS_RIGHT - KEYS_LEFT) / WHITE_KEYS
    black_x = [KEYS_LEFT + white * (i + 1) for i in BLACK_AFTER]
    bottom = KEYS_TOP - COLUMN_GAP
    return [
        (KEYS_LEFT + white * 2.5, 0.30, bottom, 0.060, 1.00),
        (KEYS_LEFT + white * 5.5, 0.42, bottom, 0.060, 0.92),
        (black_x[LIT_BLACK[0]], 0.20, bottom, 0.046, 0.80),
        (KEYS_LEFT + white * 0.5, 0.16, 0.36, 0.060, 0.70),
        (KEYS_LEFT + white * 1.5, 0.38, 0.56, 0.060, 0.62),
        (black_x[0], 0.46, 0.60, 0.046, 0.55),
        (KEYS_LEFT + white * 4.5, GRID_TOP, 0.30, 0.060, 0.66),
        (KEYS_LEFT + white * 6.5, 0.22, 0.50, 0.060, 0.74),
        (black_x[4], GRID_TOP, 0.22, 0.046, 0.50),
    ]


def rounded_box_distance(px, py, x0, y0, x1, y1, radius):
    """Signed distance from (px, py) to a rounded rectangle (negative inside)."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


class Canvas:
    """An RGB picture of floats 0..255 with an alpha plane 0..1."""

    def __init__(self, size):
        self.size = size
        self.rgb = [[(0.0, 0.0, 0.0)] * size for _ in range(size)]
        self.alpha = [[0.0] * size for _ in range(size)]

    def box(self, x0, y0, x1, y1, radius, colour):
        """Paints a rounded rectangle (units of the side). `colour` is an
        (r, g, b) or a function of the pixel's y (units) giving
        ((r, g, b), opacity)."""
        n = self.size
        first_x = max(0, int(math.floor(x0 * n)) - 1)
        last_x = min(n - 1, int(math.ceil(x1 * n)) + 1)
        first_y = max(0, int(math.floor(y0 * n)) - 1)
        last_y = min(n - 1, int(math.ceil(y1 * n)) + 1)
        for j in range(first_y, last_y + 1):
            py = (j + 0.5) / n
            if callable(colour):
                rgb, opacity = colour(py)
            else:
                rgb, opacity = colour, 1.0
            if opacity <= 0.0:
                continue
            row_rgb, row_alpha = self.rgb[j], self.alpha[j]
            for i in range(first_x, last_x + 1):
                px = (i + 0.5) / n
                distance = rounded_box_distance(px, py, x0, y0, x1, y1, radius) * n
                coverage = min(1.0, max(0.0, 0.5 - distance))
                if coverage <= 0.0:
                    continue
                a = coverage * opacity
                old, old_alpha = row_rgb[i], row_alpha[i]
                out_alpha = a + old_alpha * (1.0 - a)
                if out_alpha <= 0.0:
                    continue
                row_rgb[i] = tuple(
                    (rgb[c] * a + old[c] * old_alpha * (1.0 - a)) / out_alpha for c in range(3))
                row_alpha[i] = out_alpha

    def rgba_rows(self):
        """The picture as rows of RGBA bytes, each value rounded to nearest."""
        rows = []
        for j in range(self.size):
            row = bytearray()
            for i in range(self.size):
                r, g, b = self.rgb[j][i]
                row += bytes((round_byte(r), round_byte(g), round_byte(b),
                              round_byte(self.alpha[j][i] * 255.0)))
            rows.append(bytes(row))
        return rows


def round_byte(value):
    """0..255, nearest (Python's round: ties to even)."""
    return min(255, max(0, int(round(value))))


def fading_note(top, bottom, peak):
    """A note column's colour at y: full at its lower end, fading upwards the
    way a held note decays (by 0.9375 per frame, about 30 frames shown)."""
    def colour(py):
        if py >= bottom:
            return NOTE, peak
        frames = (bottom - py) / (bottom - top) * 30.0
        level = peak * (0.9375 ** frames)
        # Grey levels as the player draws them: linear light to sRGB.
        return NOTE, srgb(level)
    return colour


def srgb(linear):
    if linear <= 0.0031308:
        return 12.92 * linear
    return 1.055 * linear ** (1.0 / 2.4) - 0.055


def draw(size):
    canvas = Canvas(size)
    m = TILE_MARGIN
    canvas.box(m, m, 1 - m, 1 - m, TILE_RADIUS, RIM)
    r = RIM_WIDTH
    canvas.box(m + r, m + r, 1 - m - r, 1 - m - r, TILE_RADIUS - r, TILE)

    for x, top, bottom, width, peak in note_columns():
        canvas.box(x - width / 2, top, x + width / 2, bottom, width * 0.2,
                   fading_note(top, bottom, peak))

    white = (KEYS_RIGHT - KEYS_LEFT) / WHITE_KEYS
    key_radius = 0.012
    for k in range(WHITE_KEYS):
        x0 = KEYS_LEFT + white * k + KEY_GAP / 2
        x1 = KEYS_LEFT + white * (k + 1) - KEY_GAP / 2
        canvas.box(x0, KEYS_TOP, x1, KEYS_BOTTOM, key_radius,
                   KEY_LIT if k in LIT_WHITE else KEY_WHITE)
    black_bottom = KEYS_TOP + (KEYS_BOTTOM - KEYS_TOP) * BLACK_DEPTH
    for index, after in enumerate(BLACK_AFTER):
        x = KEYS_LEFT + white * (after + 1)
        # A dark surround keeps a lit black key apart from its white neighbours.
        canvas.box(x - BLACK_WIDTH / 2 - KEY_GAP / 2, KEYS_TOP - 0.004,
                   x + BLACK_WIDTH / 2 + KEY_GAP / 2, black_bottom + KEY_GAP / 2,
                   key_radius, KEY_BLACK)
        if index in LIT_BLACK:
            canvas.box(x - BLACK_WIDTH / 2 + 0.006, KEYS_TOP, x + BLACK_WIDTH / 2 - 0.006,
                       black_bottom - 0.004, key_radius, KEY_LIT)
    return canvas.rgba_rows()


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(rows):
    height, width = len(rows), len(rows[0]) // 4
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def decode_png(data):
    """(IHDR fields, raw filtered rows) of a PNG this script wrote."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    offset, header, idat = 8, None, b""
    while offset < len(data):
        length, = struct.unpack(">I", data[offset:offset + 4])
        kind = data[offset + 4:offset + 8]
        body = data[offset + 8:offset + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        offset += 12 + length
    return header, zlib.decompress(idat)


def ico_bitmap(rows):
    """One icon image as a 32-bit bitmap: the header (its height counts the
    colour rows and the mask's), the BGRA rows bottom-up, then the 1-bit
    mask (set where the picture is fully transparent), rows padded to 4
    bytes."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    mask = bytearray()
    mask_stride = (size + 31) // 32 * 4
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for i in range(size):
            r, g, b, a = row[4 * i:4 * i + 4]
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def encode_ico(images):
    """An .ico of `images`, a list of (size, image bytes) in order."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        side = size if size < 256 else 0  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
        data += image
    return directory + entries + data


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output-dir", default=DEFAULT_OUTPUT_DIR)
    parser.add_argument("--check", action="store_true",
                        help="compare with the files in --output-dir instead of writing")
    args = parser.parse_args()
    failures = 0
    ico_images = []
    for size in SIZES:
        path = os.path.join(args.output_dir, FILE_NAME.format(size=size))
        rows = draw(size)
        data = encode_png(rows)
        # The .ico takes the PNG as committed when only the packing differs.
        ico_images.append((size, data if size >= ICO_PNG_FROM else ico_bitmap(rows)))
        if not args.check:
            with open(path, "wb") as out:
                out.write(data)
            continue
        try:
            with open(path, "rb") as existing:
                committed = existing.read()
        except OSError as error:
            print(f"FAIL: {path}: {error}")
            failures += 1
            continue
        if committed == data:
            continue
        try:
            same_pixels = decode_png(committed) == decode_png(data)
        except (ValueError, zlib.error, struct.error):
            same_pixels = False
        if same_pixels:
            print(f"note: {path}: same pixels, packed differently by this zlib")
            if size >= ICO_PNG_FROM:
                ico_images[-1] = (size, committed)
        else:
            print(f"FAIL: {path} is not what the generator draws; "
                  f"rerun python3 tools/icongen/icongen.py")
            failures += 1

    path = os.path.join(args.output_dir, ICO_NAME)
    data = encode_ico(ico_images)
    if not args.check:
        with open(path, "wb") as out:
            out.write(data)
    else:
        try:
            with open(path, "rb") as existing:
                same = existing.read() == data
        except OSError:
            same = False
        if not same:
            print(f"FAIL: {path} is not what the generator makes of the pictures; "
                  f"rerun python3 tools/icongen/icongen.py")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
