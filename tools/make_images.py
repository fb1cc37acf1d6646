#!/usr/bin/python3
"""Draws the two images of the list page's embedded folder: embed/VelmoLogo.png and embed/velmo.ico.

The logo is the word VELMO in blue block letters on a transparent background; the icon is a white V
on a blue rounded square. Both are drawn from polygons, filled scanline by scanline. The files must
have fixed sizes, so the PNG is padded to its size with a tEXt comment.

Standard library only. Run from anywhere: python3 tools/make_images.py
"""

import os
import struct
import zlib

EMBED_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "embed")

LOGO_WIDTH = 5814
LOGO_HEIGHT = 1700
LOGO_FILE_SIZE = 278207

ICON_SIZE = 48
ICON_FILE_SIZE = 7358

# Block letters in a 1000 x 1400 box, y downwards. Each letter is a list of closed polygons,
# filled with the even-odd rule, so the inner polygon of the O is its hole.
LETTERS = {
    "V": [[(0, 0), (300, 0), (500, 1000), (700, 0), (1000, 0), (650, 1400), (350, 1400)]],
    "E": [[(0, 0), (1000, 0), (1000, 280), (290, 280), (290, 560), (850, 560), (850, 840),
           (290, 840), (290, 1120), (1000, 1120), (1000, 1400), (0, 1400)]],
    "L": [[(0, 0), (290, 0), (290, 1120), (950, 1120), (950, 1400), (0, 1400)]],
    "M": [[(0, 0), (300, 0), (500, 500), (700, 0), (1000, 0), (1000, 1400), (720, 1400),
           (720, 560), (560, 900), (440, 900), (280, 560), (280, 1400), (0, 1400)]],
    "O": [[(200, 0), (800, 0), (1000, 200), (1000, 1200), (800, 1400), (200, 1400), (0, 1200),
           (0, 200)],
          [(370, 280), (630, 280), (710, 360), (710, 1040), (630, 1120), (370, 1120), (290, 1040),
           (290, 360)]],
}
LETTER_WIDTH = 1000
LETTER_HEIGHT = 1400
LETTER_GAP = 170

# The page's text blue, #3c44b3, at the foot of the letters; lighter towards their top.
BLUE = (0x3C, 0x44, 0xB3)
LIGHT_BLUE = (0x6A, 0x72, 0xE0)


def placed(polygons, dx, dy, scale=1.0):
    """The polygons scaled, then moved by (dx, dy)."""
    return [[(dx + x * scale, dy + y * scale) for x, y in polygon] for polygon in polygons]


def spans(polygons, y, width):
    """Pixel ranges [x0, x1) of scanline y whose centres lie inside the polygons (even-odd)."""
    yc = y + 0.5
    crossings = []
    for polygon in polygons:
        for (xa, ya), (xb, yb) in zip(polygon, polygon[1:] + polygon[:1]):
            if (ya <= yc) != (yb <= yc):
                crossings.append(xa + (yc - ya) * (xb - xa) / (yb - ya))
    crossings.sort()
    result = []
    for left, right in zip(crossings[0::2], crossings[1::2]):
        x0 = max(0, int(left + 0.5))
        x1 = min(width, int(right + 0.5))
        if x0 < x1:
            result.append((x0, x1))
    return result


def chunk(kind, data):
    """One PNG chunk: length, type, data and the CRC of type and data."""
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def logo_rows():
    """The logo's scanlines, each with its filter byte (0, none) and RGBA pixels."""
    left = (LOGO_WIDTH - (5 * LETTER_WIDTH + 4 * LETTER_GAP)) // 2
    top = (LOGO_HEIGHT - LETTER_HEIGHT) // 2
    polygons = []
    for index, letter in enumerate("VELMO"):
        polygons += placed(LETTERS[letter], left + index * (LETTER_WIDTH + LETTER_GAP), top)
    for y in range(LOGO_HEIGHT):
        row = bytearray(1 + 4 * LOGO_WIDTH)
        t = min(1.0, max(0.0, (y - top) / LETTER_HEIGHT))
        colour = bytes(round(a + (b - a) * t) for a, b in zip(LIGHT_BLUE, BLUE)) + b"\xff"
        for x0, x1 in spans(polygons, y, LOGO_WIDTH):
            row[1 + 4 * x0:1 + 4 * x1] = colour * (x1 - x0)
        yield bytes(row)


def make_logo():
    header = struct.pack(">IIBBBBB", LOGO_WIDTH, LOGO_HEIGHT, 8, 6, 0, 0, 0)
    compressed = zlib.compress(b"".join(logo_rows()), 9)
    idat = b"".join(chunk(b"IDAT", compressed[i:i + 65536])
                    for i in range(0, len(compressed), 65536))
    start = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    end = idat + chunk(b"IEND", b"")
    # The comment fills the file up to its fixed size: 12 bytes of chunk frame, the keyword with
    # its zero byte, the text, then blanks.
    text = b"Comment\0VELMO logo, drawn by tools/make_images.py."
    padding = LOGO_FILE_SIZE - len(start) - len(end) - 12 - len(text)
    if padding < 0:
        raise SystemExit(f"logo too large by {-padding} bytes")
    return start + chunk(b"tEXt", text + b" " * padding) + end


def make_icon():
    """A 48 x 48 icon, 24 bits per pixel, with its AND mask: one bottom-up DIB in an ICO file."""
    size = ICON_SIZE
    corner = 10

    def in_square(x, y):
        # Inside the square with corners rounded to a radius of `corner` pixels.
        cx = min(max(x + 0.5, corner), size - corner)
        cy = min(max(y + 0.5, corner), size - corner)
        return (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= corner * corner

    v_shape = placed(LETTERS["V"], 12, 10, 24 / LETTER_WIDTH)
    colour_rows = []
    mask_rows = []
    for y in reversed(range(size)):
        inside_v = set()
        for x0, x1 in spans(v_shape, y * 1.0, size):
            inside_v.update(range(x0, x1))
        pixels = bytearray()
        mask = 0
        for x in range(size):
            if not in_square(x, y):
                pixels += b"\0\0\0"
                mask |= 1 << (size - 1 - x)  # transparent
            elif x in inside_v:
                pixels += b"\xff\xff\xff"
            else:
                pixels += bytes(reversed(BLUE))  # stored blue, green, red
        colour_rows.append(bytes(pixels))
        mask_rows.append(mask.to_bytes(size // 8, "big") + b"\0\0")  # rows padded to 4 bytes
    colour = b"".join(colour_rows)
    masks = b"".join(mask_rows)
    dib_header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 24, 0,
                             len(colour) + len(masks), 0, 0, 0, 0)
    image = dib_header + colour + masks
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, 0, 0, 1, 24, len(image), 6 + 16)
    icon = directory + entry + image
    if len(icon) != ICON_FILE_SIZE:
        raise SystemExit(f"icon is {len(icon)} bytes, not {ICON_FILE_SIZE}")
    return icon


def write(name, data):
    with open(os.path.join(EMBED_DIR, name), "wb") as out:
        out.write(data)
    print(f"embed/{name}: {len(data)} bytes")


if __name__ == "__main__":
    write("VelmoLogo.png", make_logo())
    write("velmo.ico", make_icon())
