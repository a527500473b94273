#!/usr/bin/env python3
"""Generates display/font_data.cpp, the built-in 7 x 15 one-bit face of Quilvane.

Run from the top of the source tree (the result is committed, so the build
needs neither this script nor any font package):

    python3 tools/fontgen/fontgen.py [--font PCF] [--output display/font_data.cpp]

The glyph images come from the misc-fixed 7x14 ISO 10646 face
("-Misc-Fixed-Medium-R-Normal--14-130-75-75-C-70-ISO10646-1"), shipped by
Debian in xfonts-base as /usr/share/fonts/X11/misc/7x14.pcf.gz. Its licence,
stated in the face's COPYRIGHT property, is "Public domain font. Share and
enjoy." The script reads the PCF file itself (gzip-compressed PCF tables:
metrics, bitmaps, encodings, accelerators), so no converter is needed.

The face is 14 rows high (12 above the baseline, 2 below). Each glyph keeps
those 14 rows as rows 0 to 13 of its 15-row cell and row 14 stays blank, so
the baseline sits under cell row 11 and stacked lines keep one blank row
between descenders and the accents of the next line.

The code points the face lacks are drawn here by hand (HAND_DRAWN), as is
glyph 0, the missing-character image (an inverse box holding a question
mark), and the two private-use marks U+F001 (a boxed Q, the program's
monogram) and U+F002 (a quill).

Output layout (what display/frame_buffer.h expects):
  FONT_CODE_POINTS  entry 0 = 0xFFFFFFFF, then the covered code points in
                    ascending order;
  FONT_GLYPH_BITS   the packed stream: bit k is bit (k mod 8) of byte
                    (k div 8), least significant first; glyph g occupies bits
                    g * 105 .. g * 105 + 104 with no alignment; within a glyph
                    bit r * 7 + c is row r (0 = top), column c (0 = left).
"""

import argparse
import gzip
import struct
import sys

GLYPH_WIDTH = 7
GLYPH_HEIGHT = 15
FACE_ROWS = 14  # rows taken from the source face: cell rows 0..13
FACE_BASELINE = 12  # source rows above the baseline
BITS_PER_GLYPH = GLYPH_WIDTH * GLYPH_HEIGHT
GLYPH_COUNT = 1194

DEFAULT_FONT = "/usr/share/fonts/X11/misc/7x14.pcf.gz"
DEFAULT_OUTPUT = "display/font_data.cpp"

# The covered code points (entries 1 .. 1193), as inclusive ranges.
COVERAGE = """
0020-007E 00A0-017F 018F 0192 01B7 01DE-01EF 01FA-01FF 0218-021B 021E-021F
0251-0252 0254 0259 025B-025C 0265 026A 0272 0275 027C 0280 0283 028A 028C
028E-028F 0292 02B3 02BB-02BD 02C6-02C9 02CC 02D0 02D6 02D8-02DD 02DF 02EE
0374-0375 037A 037E 0384-038A 038C 038E-03A1 03A3-03CE 03D1 03D5-03D7
03DA-03E1 03F1 0400-045F 0462-0463 0472-0475 0490-04C4 04C7-04C8 04CB-04CC
04D0-04EB 04EE-04F5 04F8-04F9 1E02-1E03 1E0A-1E0B 1E1E-1E1F 1E40-1E41
1E56-1E57 1E60-1E61 1E6A-1E6B 1E80-1E85 1E9B 1EF2-1EF3 1F00-1F15 1F18-1F1D
1F20-1F45 1F48-1F4D 1F50-1F57 1F59 1F5B 1F5D 1F5F-1F7D 1F80-1FB4 1FB6-1FC4
1FC6-1FD3 1FD6-1FDB 1FDD-1FEF 1FF2-1FF4 1FF6-1FFE 2013-2015 2017-201E
2020-2022 2026 2030 2032-2034 2039-203A 203C-203F 2044 204A 2070 2074-208E
20A3-20A4 20A7 20AC 20AF 2102 2105 2113 2115-2117 211A 211D 2122 2124 2126
212E 215B-215E 2190-2195 21A4-21A8 21D0-21D5 2200-2209 220B-220C 220F
2211-2213 2215 2218-221A 221D-221F 2221 2224-222B 222E 223C 2243 2245
2248-2249 2259 225F-2262 2264-2265 226A-226B 2282-228B 2295 2297 22A4-22A7
22C2-22C3 22C5 2300 2302 2308-230B 2310 2315 2320-2321 2329-232A 2500 2502
250C 2510 2514 2518 251C 2524 252C 2534 253C 2550-256C 2580 2584 2588 258C
2590-2593 25A0-25A1 25AA-25AC 25B2-25B3 25BA 25BC 25C4 25CA-25CB 25CF
25D8-25D9 25E6 2610-2612 263A-263C 2640 2642 2660 2663 2665-2666 266A-266B
266D-266F 2713 2717 F001-F002 FB00-FB04 FFFD
"""

# Hand-drawn images, 14 rows of 7 columns in the source face's frame (row 0
# at the top, baseline under row 11). '#' is ink. None is glyph 0.
HAND_DRAWN = {
    None: [  # missing character: inverse box holding a question mark
        ".......", "######.", "######.", "##..##.", "#.##.#.", "####.#.", "###.##.",
        "###.##.", "######.", "###.##.", "######.", "######.", ".......", ".......",
    ],
    0x203D: [  # interrobang
        ".......", ".......", ".####..", "#..#.#.", "#..#.#.", "...##..", "...#...",
        "...#...", "...#...", ".......", "...#...", "...#...", ".......", ".......",
    ],
    0x203F: [  # undertie
        ".......", ".......", ".......", ".......", ".......", ".......", ".......",
        ".......", ".......", ".......", ".......", ".......", "#.....#", ".#####.",
    ],
    0x204A: [  # Tironian sign et
        ".......", ".......", ".......", ".......", ".......", "#####..", "....#..",
        "...#...", "...#...", "..#....", "..#....", ".#.....", ".#.....", ".......",
    ],
    0x2117: [  # sound recording copyright
        ".......", ".####..", "#....#.", "####.#.", "##..##.", "##..##.", "####.#.",
        "##...#.", "##...#.", "##...#.", "#....#.", ".####..", ".......", ".......",
    ],
    0x2315: [  # telephone recorder
        ".......", ".......", ".......", "...###.", "..#...#", "..#...#", "..#...#",
        "...###.", "..#....", ".#.....", "#......", ".......", ".......", ".......",
    ],
    0x2329: [  # left-pointing angle bracket
        ".......", ".....#.", ".....#.", "....#..", "....#..", "...#...", "...#...",
        "..#....", "...#...", "...#...", "....#..", "....#..", ".....#.", ".....#.",
    ],
    0x2610: [  # ballot box
        ".......", ".......", ".......", "#######", "#.....#", "#.....#", "#.....#",
        "#.....#", "#.....#", "#.....#", "#.....#", "#######", ".......", ".......",
    ],
    0x2611: [  # ballot box with check
        ".......", ".......", ".......", "#######", "#.....#", "#.....#", "#....##",
        "#...#.#", "##.#..#", "#.#...#", "#.....#", "#######", ".......", ".......",
    ],
    0x2612: [  # ballot box with X
        ".......", ".......", ".......", "#######", "#.....#", "##...##", "#.#.#.#",
        "#..#..#", "#.#.#.#", "##...##", "#.....#", "#######", ".......", ".......",
    ],
    0x266F: [  # music sharp sign
        ".......", ".......", "..#..#.", "..#..#.", "..#..#.", "#######", "..#..#.",
        "..#..#.", "#######", "..#..#.", "..#..#.", "..#..#.", ".......", ".......",
    ],
    0x2713: [  # check mark
        ".......", ".......", ".......", ".......", "......#", ".....#.", "....#..",
        "#...#..", ".#.#...", ".#.#...", "..#....", ".......", ".......", ".......",
    ],
    0x2717: [  # ballot X
        ".......", ".......", ".......", ".......", "#.....#", ".#...#.", "..#.#..",
        "...#...", "..#.#..", ".#...#.", "#.....#", ".......", ".......", ".......",
    ],
    0xF001: [  # our mark: the monogram, a boxed Q
        ".......", "#######", "#.....#", "#.###.#", "#.#.#.#", "#.#.#.#", "#.#.#.#",
        "#.###.#", "#...#.#", "#.....#", "#######", ".......", ".......", ".......",
    ],
    0xF002: [  # our mark: a quill
        ".......", "......#", ".....##", "....###", "...###.", "..###..", "..##...",
        ".##....", ".#.....", "#......", "#......", ".......", ".......", ".......",
    ],
    0xFB00: [  # ligature ff
        ".......", ".......", "..#..##", ".#..#..", ".#..#..", ".#..#..", "######.",
        ".#..#..", ".#..#..", ".#..#..", ".#..#..", ".#..#..", ".......", ".......",
    ],
    0xFB03: [  # ligature ffi
        ".......", ".......", "..#.##.", ".#.#..#", ".#.#..#", ".#.#...", "#######",
        ".#.#..#", ".#.#..#", ".#.#..#", ".#.#..#", ".#.#..#", ".......", ".......",
    ],
    0xFB04: [  # ligature ffl
        ".......", ".......", "..#.###", ".#.#..#", ".#.#..#", ".#.#..#", "#######",
        ".#.#..#", ".#.#..#", ".#.#..#", ".#.#..#", ".#.#..#", ".......", ".......",
    ],
}
# The right angle bracket mirrors the left one.
HAND_DRAWN[0x232A] = [row[::-1] for row in HAND_DRAWN[0x2329]]


def parse_coverage():
    points = []
    for item in COVERAGE.split():
        if "-" in item:
            first, last = item.split("-")
            points.extend(range(int(first, 16), int(last, 16) + 1))
        else:
            points.append(int(item, 16))
    return points


# ---- PCF reading -----------------------------------------------------------

PCF_PROPERTIES = 1 << 0
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8
PCF_COMPRESSED_METRICS = 0x100


class PcfFace:
    """The parts of a PCF face the generator needs: images by code point."""

    def __init__(self, path):
        opener = gzip.open if path.endswith(".gz") else open
        with opener(path, "rb") as stream:
            self.data = stream.read()
        if self.data[:4] != b"\x01fcp":
            raise ValueError(f"{path}: not a PCF font")
        (count,) = struct.unpack_from("<I", self.data, 4)
        self.tables = {}
        for i in range(count):
            kind, fmt, size, offset = struct.unpack_from("<IIII", self.data, 8 + 16 * i)
            self.tables[kind] = (fmt, size, offset)
        for kind in (PCF_PROPERTIES, PCF_METRICS, PCF_BITMAPS, PCF_BDF_ENCODINGS):
            if kind not in self.tables:
                raise ValueError(f"{path}: PCF table {kind:#x} missing")
        self.properties = self._read_properties()
        self.metrics = self._read_metrics()
        self._read_bitmaps()
        self._read_encodings()

    def _table(self, kind):
        _, _, offset = self.tables[kind]
        (fmt,) = struct.unpack_from("<I", self.data, offset)
        order = ">" if fmt & 4 else "<"
        return fmt, order, offset + 4

    def _read_properties(self):
        _, order, pos = self._table(PCF_PROPERTIES)
        (count,) = struct.unpack_from(order + "I", self.data, pos)
        pos += 4
        items = []
        for _ in range(count):
            items.append(struct.unpack_from(order + "IbI", self.data, pos))
            pos += 9
        if count & 3:
            pos += 4 - (count & 3)
        (size,) = struct.unpack_from(order + "I", self.data, pos)
        strings = self.data[pos + 4: pos + 4 + size]

        def text(at):
            return strings[at: strings.index(b"\0", at)].decode("latin-1")

        return {text(name): (text(value) if is_string else value)
                for name, is_string, value in items}

    def _read_metrics(self):
        fmt, order, pos = self._table(PCF_METRICS)
        metrics = []
        if fmt & PCF_COMPRESSED_METRICS:
            (count,) = struct.unpack_from(order + "h", self.data, pos)
            pos += 2
            for i in range(count):
                fields = self.data[pos + 5 * i: pos + 5 * i + 5]
                metrics.append(tuple(b - 0x80 for b in fields))
        else:
            (count,) = struct.unpack_from(order + "I", self.data, pos)
            pos += 4
            for i in range(count):
                fields = struct.unpack_from(order + "6h", self.data, pos + 12 * i)
                metrics.append(fields[:5])
        return metrics  # (left bearing, right bearing, width, ascent, descent)

    def _read_bitmaps(self):
        fmt, order, pos = self._table(PCF_BITMAPS)
        (count,) = struct.unpack_from(order + "I", self.data, pos)
        pos += 4
        self.bitmap_offsets = struct.unpack_from(order + f"{count}I", self.data, pos)
        pos += 4 * count + 16  # skip the four bitmap sizes
        self.bitmap_start = pos
        self.row_pad = 1 << (fmt & 3)
        self.msb_first = bool(fmt & 8)

    def _read_encodings(self):
        _, order, pos = self._table(PCF_BDF_ENCODINGS)
        min2, max2, min1, max1, _ = struct.unpack_from(order + "5h", self.data, pos)
        self.enc = (min2, max2, min1, max1)
        count = (max2 - min2 + 1) * (max1 - min1 + 1)
        self.glyph_indices = struct.unpack_from(order + f"{count}H", self.data, pos + 10)

    def glyph_index(self, code_point):
        min2, max2, min1, max1 = self.enc
        high, low = code_point >> 8, code_point & 0xFF
        if not (min1 <= high <= max1 and min2 <= low <= max2):
            return None
        index = self.glyph_indices[(high - min1) * (max2 - min2 + 1) + (low - min2)]
        return None if index == 0xFFFF else index

    def image(self, code_point):
        """14 rows of 7 booleans in the face's frame, or None when absent."""
        index = self.glyph_index(code_point)
        if index is None:
            return None
        left, right, _, ascent, descent = self.metrics[index]
        width, height = right - left, ascent + descent
        top = FACE_BASELINE - ascent
        if left < 0 or right > GLYPH_WIDTH or top < 0 or top + height > FACE_ROWS:
            raise ValueError(f"U+{code_point:04X}: ink outside the 7 x 14 cell")
        row_bytes = ((width + 7) // 8 + self.row_pad - 1) // self.row_pad * self.row_pad
        base = self.bitmap_start + self.bitmap_offsets[index]
        rows = [[False] * GLYPH_WIDTH for _ in range(FACE_ROWS)]
        for r in range(height):
            for c in range(width):
                byte = self.data[base + r * row_bytes + c // 8]
                shift = 7 - c % 8 if self.msb_first else c % 8
                rows[top + r][left + c] = bool((byte >> shift) & 1)
        return rows


def drawn_image(art):
    if len(art) != FACE_ROWS or any(len(row) != GLYPH_WIDTH for row in art):
        raise ValueError("hand-drawn glyphs are 14 rows of 7 columns")
    return [[ch == "#" for ch in row] for row in art]


# ---- Output ----------------------------------------------------------------

def pack(images):
    """Packs 15-row cells (face rows 0..13, blank row 14) into the bit stream."""
    total_bits = len(images) * BITS_PER_GLYPH
    stream = bytearray((total_bits + 7) // 8)
    for g, rows in enumerate(images):
        for r in range(FACE_ROWS):  # cell row 14 stays blank
            for c in range(GLYPH_WIDTH):
                if rows[r][c]:
                    k = g * BITS_PER_GLYPH + r * GLYPH_WIDTH + c
                    stream[k // 8] |= 1 << (k % 8)
    return stream


def write_source(path, code_points, stream, face, drawn):
    out = []
    out.append("// The built-in 7 x 15 one-bit face: code points and packed glyph bits.")
    out.append("//")
    out.append("// GENERATED by tools/fontgen/fontgen.py; do not edit by hand, run the script.")
    out.append("// Constant data, read by whichever thread draws text; nothing writes it.")
    out.append("//")
    out.append("// Glyph images: the misc-fixed 7x14 ISO 10646 face")
    out.append(f"// ({face.properties.get('FONT', '?')}),")
    out.append("// from Debian's xfonts-base (/usr/share/fonts/X11/misc/7x14.pcf.gz).")
    out.append(f"// Its licence, in its COPYRIGHT property: \"{face.properties.get('COPYRIGHT', '?')}\"")
    out.append("// The face's 14 rows are cell rows 0 to 13; cell row 14 is blank.")
    out.append("// Drawn by hand in the generator: glyph 0 (the missing-character box) and")
    wrapped, line = [], "//"
    for text in [f"U+{cp:04X}" for cp in drawn]:
        if len(line) + len(text) + 1 > 90:
            wrapped.append(line)
            line = "//"
        line += " " + text
    wrapped.append(line + ".")
    out.append("// the code points the face lacks:")
    out.extend(wrapped)
    out.append("//")
    out.append("// Bit k of FONT_GLYPH_BITS is bit (k mod 8) of byte (k div 8); glyph g holds")
    out.append("// bits g * 105 to g * 105 + 104, pixel (row r, column c) at bit r * 7 + c.")
    out.append('#include "display/frame_buffer.h"')
    out.append("")
    out.append("const uint32_t FONT_CODE_POINTS[FONT_GLYPH_COUNT] = {")
    entries = ["0xFFFFFFFF"] + [f"0x{cp:04X}" for cp in code_points]
    for i in range(0, len(entries), 10):
        out.append("    " + ", ".join(entries[i:i + 10]) + ",")
    out.append("};")
    out.append("")
    out.append("const uint8_t FONT_GLYPH_BITS[FONT_GLYPH_BYTES] = {")
    line = "   "
    for value in stream:
        text = f" {value},"
        if len(line) + len(text) > 100:
            out.append(line)
            line = "   "
        line += text
    out.append(line)
    out.append("};")
    with open(path, "w", encoding="utf-8") as target:
        target.write("\n".join(out) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--font", default=DEFAULT_FONT, help="the 7x14 PCF face")
    parser.add_argument("--output", default=DEFAULT_OUTPUT, help="the C++ file to write")
    args = parser.parse_args()

    code_points = parse_coverage()
    if len(code_points) != GLYPH_COUNT - 1 or code_points != sorted(set(code_points)):
        sys.exit("coverage list: expected 1193 strictly ascending code points")

    face = PcfFace(args.font)
    if face.properties.get("PIXEL_SIZE") != FACE_ROWS:
        sys.exit(f"{args.font}: expected a 14-pixel face")

    images = [drawn_image(HAND_DRAWN[None])]
    drawn = []
    for cp in code_points:
        image = face.image(cp)
        if image is None:
            if cp not in HAND_DRAWN:
                sys.exit(f"U+{cp:04X} is not in the face and has no hand-drawn image")
            image = drawn_image(HAND_DRAWN[cp])
            drawn.append(cp)
        images.append(image)
    unused = sorted(cp for cp in HAND_DRAWN if cp is not None and cp not in drawn)
    if unused:
        sys.exit("hand-drawn images the face already has: " +
                 ", ".join(f"U+{cp:04X}" for cp in unused))

    write_source(args.output, code_points, pack(images), face, drawn)
    print(f"{args.output}: {len(images)} glyphs, {len(drawn)} drawn by hand")


if __name__ == "__main__":
    main()
