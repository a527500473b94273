#!/usr/bin/env python3
"""Compares a grabbed window (packed 8-bit RGB rows, top row first, as
quilvane-x11-probe grab writes them) with a picture: another grab or an
8-bit RGB or RGBA PNG (the renderer's), pixel for pixel.

    pictures.py compare GRAB.rgb WIDTH HEIGHT PICTURE [X0 Y0 X1 Y1]...

Each X0 Y0 X1 Y1 names a rectangle (X1, Y1 excluded) left out of the
comparison. Prints the number of different pixels and the first one; exit
status 0 when there is none, 1 when there are, 2 when a file cannot be read.
"""
import struct
import sys
import zlib


def png_rgb(path):
    """The pixels of an 8-bit RGB or RGBA PNG, as packed RGB rows."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError("not an 8-bit RGB or RGBA PNG without interlacing")
    channels = 3 if colour == 2 else 4
    stride = width * channels
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                best = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + best) & 255
        previous = line
        if channels == 4:
            line = bytearray(b for k, b in enumerate(line) if k % 4 != 3)
        rows.append(bytes(line))
    return width, height, b"".join(rows)


def compare(grab_path, width, height, picture_path, ignored):
    grab = open(grab_path, "rb").read()
    if picture_path.endswith(".png"):
        pw, ph, picture = png_rgb(picture_path)
    else:
        pw, ph, picture = width, height, open(picture_path, "rb").read()
    if (pw, ph) != (width, height) or len(grab) != width * height * 3 or len(picture) != len(grab):
        print(f"sizes differ: the grab is {len(grab)} bytes for {width}x{height}, "
              f"the picture {pw}x{ph}")
        return 1
    different, first = 0, None
    for y in range(height):
        row = y * width * 3
        if grab[row:row + width * 3] == picture[row:row + width * 3]:
            continue
        for x in range(width):
            if any(x0 <= x < x1 and y0 <= y < y1 for x0, y0, x1, y1 in ignored):
                continue
            k = row + x * 3
            if grab[k:k + 3] != picture[k:k + 3]:
                different += 1
                if first is None:
                    first = (x, y, grab[k:k + 3].hex(), picture[k:k + 3].hex())
    if first is None:
        print("0 different pixels")
        return 0
    print(f"{different} different pixels; the first at ({first[0]}, {first[1]}): "
          f"{first[2]} in the grab, {first[3]} in the picture")
    return 1


def main(argv):
    if len(argv) < 6 or argv[1] != "compare" or (len(argv) - 6) % 4 != 0:
        print(__doc__, file=sys.stderr)
        return 2
    numbers = [int(v) for v in argv[6:]]
    ignored = [tuple(numbers[k:k + 4]) for k in range(0, len(numbers), 4)]
    try:
        return compare(argv[2], int(argv[3]), int(argv[4]), argv[5], ignored)
    except (OSError, ValueError, TypeError, zlib.error) as error:
        print(f"cannot read a picture: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
