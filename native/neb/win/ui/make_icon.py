#!/usr/bin/env python3
"""Writes neb.ico, the launcher's icon: a white "N" on a blue rounded square,
16x16 and 32x32, 32-bit colour with alpha. Run it again after changing the
drawing; the .ico it writes is checked in so that builds need no Python."""
import struct
import sys

BLUE = (0xB0, 0x5A, 0x1E, 0xFF)   # BGRA
WHITE = (0xFF, 0xFF, 0xFF, 0xFF)
CLEAR = (0, 0, 0, 0)


def pixel(x, y, n):
    r = n // 6  # corner radius
    for cx, cy in ((r, r), (n - 1 - r, r), (r, n - 1 - r), (n - 1 - r, n - 1 - r)):
        if (x < r or x > n - 1 - r) and (y < r or y > n - 1 - r):
            if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
                return CLEAR
    m = n // 4          # margin of the letter
    w = max(2, n // 8)  # stroke width
    if m <= y < n - m:
        if m <= x < m + w or n - m - w <= x < n - m:
            return WHITE
        # the diagonal from top left to bottom right
        t = (y - m) / (n - 2 * m - 1)
        dx = m + t * (n - 2 * m - w)
        if dx <= x < dx + w:
            return WHITE
    return BLUE


def image(n):
    rows = []
    for y in reversed(range(n)):  # bitmaps are stored bottom-up
        rows.append(b"".join(bytes(pixel(x, y, n)) for x in range(n)))
    mask_row = ((n + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + bytes(mask_row * n)


def main(out):
    sizes = (16, 32)
    images = [image(n) for n in sizes]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, img in zip(sizes, images):
        data += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(out, "wb") as f:
        f.write(data + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "neb.ico")
