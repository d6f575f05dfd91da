#!/usr/bin/env python3
"""Draws the program's icon and writes it as Atualizador.ico.

A navy rounded square with a white arrow pointing down onto a green bar: a
new version coming down onto the machine. Drawn at 16, 32 and 48 pixels in
32-bit colour with alpha, so the caption, the task bar and Explorer each pick
a size drawn for them. Run it again after changing the drawing:
    python3 updater/resources/make-icon.py updater/resources/Atualizador.ico
"""
import struct
import sys

NAVY = (0x1F, 0x3A, 0x93)
WHITE = (0xFF, 0xFF, 0xFF)
GREEN = (0x2E, 0xB8, 0x4B)


def colour_at(x, y):
    """The colour (r, g, b, a) at a point of the unit square."""
    # Rounded square: corners of radius 0.18 cut away.
    r = 0.18
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    colour = NAVY
    if 0.40 <= x <= 0.60 and 0.14 <= y <= 0.50:
        colour = WHITE  # the arrow's shaft
    if 0.46 <= y <= 0.74 and abs(x - 0.5) <= (0.74 - y) * 1.0:
        colour = WHITE  # the arrow's head
    if 0.18 <= x <= 0.82 and 0.79 <= y <= 0.87:
        colour = GREEN  # the machine the version lands on
    return colour + (0xFF,)


def image(size):
    """One icon image: BITMAPINFOHEADER, bottom-up BGRA pixels, AND mask."""
    samples = 4  # 4 x 4 samples a pixel smooth the edges
    rows = []
    for py in range(size - 1, -1, -1):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    for i in range(3):
                        acc[i] += c[i] * c[3]
                    acc[3] += c[3]
            alpha = acc[3] // (samples * samples)
            if acc[3] == 0:
                row += bytes(4)
            else:
                r, g, b = (acc[i] // acc[3] for i in range(3))
                row += bytes((b, g, r, alpha))
        rows.append(bytes(row))
    mask_stride = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + bytes(mask_stride * size)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "Atualizador.ico"
    sizes = (16, 32, 48)
    images = [image(s) for s in sizes]
    data = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, img in zip(sizes, images):
        data += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(out, "wb") as f:
        f.write(data + b"".join(images))


if __name__ == "__main__":
    main()
