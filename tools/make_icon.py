#!/usr/bin/env python3
"""Draws the monitor's main icon and writes it as a Windows .ico file.

An eye watching from inside an application window: the window stands for the
processes, the eye for the watcher. Each size has its own geometry, snapped to
whole pixels where an edge would otherwise blur at 16 to 32 pixels.

Standard library only, so that anyone can regenerate the checked-in icons:
    tools/make_icon.py monitor/Vigilo.ico [preview.png]
    tools/make_icon.py --png viewer/VigiloView.ico
The viewer shows no notification-area icon and needs no BMP image: --png
writes every size as PNG, the same picture in fewer bytes, and leaves out the
small icon's in-between sizes of 175, 225 and 250 % (Windows scales the next
smaller one up), so that the viewer stays within 300 KB.
"""

import math
import struct
import sys
import zlib

# 16, 20, 24, 28, 32, 36 and 40 are the small icon at 100, 125, 150, 175,
# 200, 225 and 250 %: the notification area gets an image drawn for its size.
# Windows takes the closest image not larger than asked and scales it up, so
# a missing size would be a blurred one.
SIZES = (16, 20, 24, 28, 32, 36, 40, 48, 256)
# Vista and later read PNG-compressed images. The sizes of 100 to 200 % stay
# BMP so that every loader, old or new, can read the notification area's
# icon; the rest are PNG, a quarter of the size, so that each program stays
# within 200 KB.
PNG_SIZES = (28, 36, 40, 48, 256)
VIEWER_SIZES = (16, 20, 24, 32, 48, 256)

NAVY = (0x12, 0x2F, 0x5C)
BODY_TOP = (0x4A, 0x9B, 0xF0)
BODY_BOTTOM = (0x1F, 0x5F, 0xC4)
TITLE = (0x16, 0x3A, 0x72)
TITLE_DOT = (0x8F, 0xBC, 0xF4)
EYE_TOP = (0xFF, 0xFF, 0xFF)
EYE_BOTTOM = (0xDD, 0xE8, 0xF6)
IRIS = (0x17, 0xB0, 0x8C)
IRIS_RIM = (0x0B, 0x6E, 0x58)
PUPIL = (0x0A, 0x17, 0x2B)
HIGHLIGHT = (0xFF, 0xFF, 0xFF)


def lerp(a, b, t):
    t = min(max(t, 0.0), 1.0)
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def in_rounded_rect(x, y, left, top, right, bottom, radius):
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def in_circle(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


class Lens:
    """An almond (the intersection of two circles) of half-width a and half-height b."""

    def __init__(self, cx, cy, a, b):
        self.cx, self.cy = cx, cy
        self.r = (a * a + b * b) / (2 * b)
        self.offset = self.r - b

    def contains(self, x, y, grow=0.0):
        r = self.r + grow
        return (in_circle(x, y, self.cx, self.cy + self.offset, r)
                and in_circle(x, y, self.cx, self.cy - self.offset, r))


def geometry(size):
    """Pixel geometry per size; the larger sizes scale one design."""
    if size == 16:
        return dict(left=0, top=1, right=16, bottom=15, radius=2.5, border=1, title=0,
                    dots=False, eye_y=8, eye_a=7.0, eye_b=4.6, outline=1.0,
                    iris=3.0, rim=0.0, pupil=1.5, highlight=0.0)
    if size == 20:
        return dict(left=0, top=1, right=20, bottom=19, radius=3, border=1, title=4,
                    dots=False, eye_y=12, eye_a=8.5, eye_b=5.0, outline=1.0,
                    iris=3.5, rim=0.0, pupil=1.8, highlight=0.0)
    if size == 24:
        return dict(left=1, top=2, right=23, bottom=22, radius=3.5, border=1, title=4,
                    dots=False, eye_y=14, eye_a=10.0, eye_b=5.8, outline=1.2,
                    iris=4.2, rim=0.0, pupil=2.0, highlight=1.0)
    if size == 28:
        return dict(left=1, top=2, right=27, bottom=26, radius=4, border=1, title=5,
                    dots=False, eye_y=16, eye_a=11.5, eye_b=6.7, outline=1.4,
                    iris=4.9, rim=0.0, pupil=2.3, highlight=1.1)
    if size == 32:
        return dict(left=1, top=2, right=31, bottom=30, radius=4, border=1, title=6,
                    dots=False, eye_y=18, eye_a=13.0, eye_b=7.6, outline=1.5,
                    iris=5.6, rim=0.0, pupil=2.6, highlight=1.2)
    if size == 36:
        return dict(left=1, top=2, right=35, bottom=34, radius=4.5, border=1, title=6,
                    dots=False, eye_y=21, eye_a=14.5, eye_b=8.5, outline=1.6,
                    iris=6.2, rim=1.0, pupil=2.9, highlight=1.3)
    if size == 40:
        return dict(left=1, top=2, right=39, bottom=38, radius=5, border=1, title=7,
                    dots=False, eye_y=23, eye_a=16.0, eye_b=9.4, outline=1.8,
                    iris=7.0, rim=1.0, pupil=3.2, highlight=1.4)
    k = size / 256.0
    return dict(left=10 * k, top=22 * k, right=246 * k, bottom=234 * k, radius=30 * k,
                border=max(1.0, 6 * k), title=44 * k, dots=size >= 128, eye_y=148 * k,
                eye_a=94 * k, eye_b=58 * k, outline=max(1.5, 9 * k), iris=42 * k,
                rim=max(1.0, 6 * k), pupil=19 * k, highlight=9 * k)


def make_sampler(size):
    g = geometry(size)
    left, top, right, bottom = g["left"], g["top"], g["right"], g["bottom"]
    radius, border = g["radius"], g["border"]
    title_bottom = top + g["title"]
    cx = size / 2.0
    cy = g["eye_y"]
    lens = Lens(cx, cy, g["eye_a"], g["eye_b"])
    iris_x, iris_y = cx, cy
    dot_r = g["title"] * 0.14
    dots = [(left + g["title"] * (0.55 + 0.42 * i), top + g["title"] / 2) for i in range(3)]

    def sample(x, y):
        if not in_rounded_rect(x, y, left, top, right, bottom, radius):
            return None
        inner = in_rounded_rect(x, y, left + border, top + border, right - border,
                                bottom - border, max(radius - border, 0.5))
        if not inner:
            return NAVY
        if y < title_bottom:
            if g["dots"] and any(in_circle(x, y, dx, dy, dot_r) for dx, dy in dots):
                return TITLE_DOT
            return TITLE
        if lens.contains(x, y):
            if in_circle(x, y, iris_x, iris_y, g["iris"]):
                if g["highlight"] and in_circle(x, y, iris_x + g["iris"] * 0.38,
                                                iris_y - g["iris"] * 0.38, g["highlight"]):
                    return HIGHLIGHT
                if in_circle(x, y, iris_x, iris_y, g["pupil"]):
                    return PUPIL
                if in_circle(x, y, iris_x, iris_y, g["iris"] - g["rim"]):
                    return IRIS
                return IRIS_RIM
            t = (y - (cy - g["eye_b"])) / (2 * g["eye_b"])
            return lerp(EYE_TOP, EYE_BOTTOM, t)
        if lens.contains(x, y, g["outline"]):
            return NAVY
        t = (y - title_bottom) / max(bottom - title_bottom, 1)
        return lerp(BODY_TOP, BODY_BOTTOM, t)

    return sample


def render(size):
    """Returns rows of (r, g, b, a) bytes, top row first, antialiased by supersampling."""
    n = 4 if size >= 128 else 8
    sample = make_sampler(size)
    offsets = [(i + 0.5) / n for i in range(n)]
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0.0
            for oy in offsets:
                for ox in offsets:
                    c = sample(px + ox, py + oy)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            if a:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / (n * n))))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png_bytes(rows):
    height, width = len(rows), len(rows[0])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + bytes(v for px in row for v in px) for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def dib_bytes(rows):
    """A 32-bit DIB with straight alpha, plus the 1-bit AND mask old loaders use."""
    size = len(rows)
    mask_stride = ((size + 31) // 32) * 4
    colour = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # DIBs are stored bottom-up
        bits = bytearray(mask_stride)
        for x, (r, g, b, a) in enumerate(row):
            colour += bytes((b, g, r, a))
            if a < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    # The header's height counts the colour image and the mask together.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    return header + bytes(colour) + bytes(mask)


def ico_bytes(images):
    count = len(images)
    offset = 6 + 16 * count
    directory = struct.pack("<HHH", 0, 1, count)
    data = b""
    for size, blob in images:
        side = 0 if size >= 256 else size  # 0 means 256 in a one-byte field
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return directory + data


def main():
    all_png = len(sys.argv) > 1 and sys.argv[1] == "--png"
    if all_png:
        del sys.argv[1]
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    images = []
    rendered = {}
    sizes = VIEWER_SIZES if all_png else SIZES
    for size in sizes:
        rows = render(size)
        rendered[size] = rows
        images.append((size, png_bytes(rows) if all_png or size in PNG_SIZES else dib_bytes(rows)))
    with open(sys.argv[1], "wb") as f:
        f.write(ico_bytes(images))
    if len(sys.argv) == 3:
        # Every size side by side on a mid-grey ground, small ones magnified 4x too.
        scale = 4
        width = sum(sizes) + sum(s * scale for s in sizes if s < 256) + 10 * (2 * len(sizes))
        height = 256 + 20
        canvas = [[(0x80, 0x80, 0x80, 255)] * width for _ in range(height)]
        x = 10

        def paste(rows, x0, factor):
            for y in range(len(rows) * factor):
                for xx in range(len(rows) * factor):
                    r, g, b, a = rows[y // factor][xx // factor]
                    base = canvas[10 + y][x0 + xx]
                    canvas[10 + y][x0 + xx] = tuple(
                        round(c * a / 255 + bc * (255 - a) / 255) for c, bc in zip((r, g, b), base[:3])
                    ) + (255,)

        for size in sizes:
            paste(rendered[size], x, 1)
            x += size + 10
        for size in sizes:
            if size < 256:
                paste(rendered[size], x, scale)
                x += size * scale + 10
        rows = [row[:width] for row in canvas]
        with open(sys.argv[2], "wb") as f:
            f.write(png_bytes(rows))


if __name__ == "__main__":
    main()
