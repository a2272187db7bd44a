#!/usr/bin/env python3
"""Draws the two 16 x 16 button glyphs of the open-image dialog and writes them as palette PNGs.

preview.png: a magnifying glass (the button that opens the picture at full size).
play.png:    a right-pointing triangle (the button that plays the frames of an animation).

Each shape is sampled 8 x 8 times per pixel so its edges are smooth; every pixel's colour,
transparency included, becomes one palette entry (a 16 x 16 picture never needs more than 256).
Run it from anywhere: python3 draw_glyphs.py; it writes next to itself.
"""
import math
import os
import struct
import zlib

SIZE = 16
SAMPLES = 8


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def inside_triangle(px, py, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (py - p[1]) - (q[1] - p[1]) * (px - p[0])
    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def render(layers):
    """layers: (colour (r, g, b, a), covers(x, y)) painted back to front."""
    pixels = []
    for y in range(SIZE):
        for x in range(SIZE):
            r = g = b = a = 0.0
            for colour, covers in layers:
                hits = sum(covers(x + (i + 0.5) / SAMPLES, y + (j + 0.5) / SAMPLES)
                           for i in range(SAMPLES) for j in range(SAMPLES))
                coverage = hits / (SAMPLES * SAMPLES) * colour[3] / 255.0
                if coverage == 0:
                    continue
                out = coverage + a * (1 - coverage)
                r = (colour[0] * coverage + r * a * (1 - coverage)) / out
                g = (colour[1] * coverage + g * a * (1 - coverage)) / out
                b = (colour[2] * coverage + b * a * (1 - coverage)) / out
                a = out
            pixels.append((round(r), round(g), round(b), round(a * 255)) if a > 0 else (0, 0, 0, 0))
    return pixels


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_palette_png(path, pixels):
    palette = sorted(set(pixels), key=lambda p: (p[3], p))  # transparent entries first
    index = {colour: i for i, colour in enumerate(palette)}
    palette += [(0, 0, 0, 255)] * (256 - len(palette))  # a full 256-colour palette
    rows = b"".join(b"\x00" + bytes(index[pixels[y * SIZE + x]] for x in range(SIZE)) for y in range(SIZE))
    alphas = bytes(p[3] for p in palette).rstrip(b"\xff")
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 3, 0, 0, 0))
    png += chunk(b"PLTE", b"".join(bytes(p[:3]) for p in palette))
    if alphas:
        png += chunk(b"tRNS", alphas)
    png += chunk(b"IDAT", zlib.compress(rows, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def magnifier():
    cx, cy, radius, ring = 6.5, 6.5, 4.6, 1.6
    return render([
        ((205, 228, 250, 235), lambda x, y: math.hypot(x - cx, y - cy) <= radius),
        ((255, 255, 255, 255), lambda x, y: math.hypot(x - 5.3, y - 5.2) <= 1.3),
        ((47, 79, 111, 255), lambda x, y: abs(math.hypot(x - cx, y - cy) - radius) <= ring / 2),
        ((90, 58, 30, 255), lambda x, y: segment_distance(x, y, 10.3, 10.3, 14.2, 14.2) <= 1.35),
    ])


def play():
    a, b, c = (4.0, 2.5), (13.5, 8.0), (4.0, 13.5)
    inner = (5.2, 4.6), (11.3, 8.0), (5.2, 11.4)
    return render([
        ((27, 107, 39, 255), lambda x, y: inside_triangle(x, y, a, b, c)),
        ((52, 168, 72, 255), lambda x, y: inside_triangle(x, y, *inner)),
    ])


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    write_palette_png(os.path.join(here, "preview.png"), magnifier())
    write_palette_png(os.path.join(here, "play.png"), play())
