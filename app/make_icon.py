#!/usr/bin/env python3
"""Draws the application icon, a drawing tablet with its pen, into Orvane.ico.

Run it again after changing the drawing; the .ico is committed beside it. Only the
standard library is used: shapes are signed distances, sampled 8 x 8 per pixel.
"""
import math
import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 24, 32, 48, 256)


def rounded_rect(x0, y0, x1, y1, r):
    cx, cy, hx, hy = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2

    def inside(x, y):
        qx, qy = abs(x - cx) - hx + r, abs(y - cy) - hy + r
        outside = math.hypot(max(qx, 0), max(qy, 0))
        return outside + min(max(qx, qy), 0) - r <= 0
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def capsule(ax, ay, bx, by, r):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) <= r
    return inside


def triangle(a, b, c):
    def side(p, q, x, y):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    def inside(x, y):
        s1, s2, s3 = side(a, b, x, y), side(b, c, x, y), side(c, a, x, y)
        return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)
    return inside


def wave(x0, x1, y, amplitude, r):
    # The stroke the pen has just drawn on the active area.
    def inside(x, yy):
        if x < x0 or x > x1:
            return False
        t = (x - x0) / (x1 - x0)
        return abs(yy - (y - amplitude * math.sin(t * 2 * math.pi))) <= r
    return inside


def rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def scene(size):
    small = size <= 16
    pen_a, pen_b = (0.90, 0.10), (0.55, 0.47)
    length = math.hypot(pen_b[0] - pen_a[0], pen_b[1] - pen_a[1])
    dx, dy = (pen_b[0] - pen_a[0]) / length, (pen_b[1] - pen_a[1]) / length
    nx, ny = -dy, dx
    w = 0.085
    tip = (pen_b[0] + dx * 0.21, pen_b[1] + dy * 0.21)

    def cone(grow):
        return triangle((pen_b[0] - nx * (w + grow), pen_b[1] - ny * (w + grow)),
                        (pen_b[0] + nx * (w + grow), pen_b[1] + ny * (w + grow)),
                        (tip[0] + dx * grow, tip[1] + dy * grow))
    shapes = [
        (rounded_rect(0.03, 0.20, 0.97, 0.90, 0.11), rgb("#1F2833")),
        (rounded_rect(0.06, 0.23, 0.94, 0.87, 0.085), rgb("#33404F")),
        (rounded_rect(0.13, 0.31, 0.74, 0.80, 0.04), rgb("#3E9BE0")),
        (rounded_rect(0.13, 0.31, 0.74, 0.52, 0.04), rgb("#5BB0EC")),
    ]
    if not small:
        shapes += [
            (circle(0.845, 0.42, 0.040), rgb("#9AA7B6")),
            (circle(0.845, 0.56, 0.040), rgb("#9AA7B6")),
            (circle(0.845, 0.70, 0.040), rgb("#9AA7B6")),
            (wave(0.18, 0.40, 0.64, 0.06, 0.022), rgb("#FFFFFF")),
        ]
    shapes += [
        (capsule(*pen_a, *pen_b, w + 0.035), rgb("#1F2833")),
        (cone(0.035), rgb("#1F2833")),
        (capsule(*pen_a, *pen_b, w), rgb("#F5A623")),
        (capsule(pen_a[0], pen_a[1], pen_a[0] - dx * 0.12, pen_a[1] - dy * 0.12, w * 0.5),
         rgb("#FFD27A")),
        (cone(0.0), rgb("#E8E8E8")),
        (circle(tip[0] - dx * 0.035, tip[1] - dy * 0.035, 0.035), rgb("#1F2833")),
    ]
    return shapes


def render(size):
    shapes = scene(size)
    n = 8 if size <= 48 else 3
    pixels = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(n):
                for sx in range(n):
                    x, y = (px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size
                    colour = None
                    for inside, c in shapes:
                        if inside(x, y):
                            colour = c
                    if colour:
                        r, g, b, a = r + colour[0], g + colour[1], b + colour[2], a + 1
            samples = n * n
            if a:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / samples)))
            else:
                row.append((0, 0, 0, 0))
        pixels.append(row)
    return pixels


def bmp_entry(size, pixels):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    body = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    return header + body + bytes(mask_row * size)


def png_entry(size, pixels):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in pixels)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("Orvane.ico")
    images = []
    for size in SIZES:
        pixels = render(size)
        images.append((size, png_entry(size, pixels) if size >= 256 else bmp_entry(size, pixels)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, image in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
        data += image
    out.write_bytes(directory + data)


if __name__ == "__main__":
    main()
