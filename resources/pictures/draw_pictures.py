#!/usr/bin/env python3
"""Draws the thumbnail view's two internal pictures and writes them as 180 x 240 RGBA PNG files
next to this script (run it from anywhere: python3 draw_pictures.py).

1000.png stands in a cell while its picture is being loaded: a light card with a spinner of twelve
spokes. 1001.png stands for a file that is missing or of no known format: a page with a folded
corner and a question mark.

The pictures are drawn from shapes given by signed distance functions: a pixel is covered by the
part of a shape within half a pixel of its centre, which anti-aliases every edge without
supersampling. Only the standard library is used (zlib writes the PNG stream), and the output is
the same byte for byte on every run, so the committed files can be checked by regenerating them.
"""

import math
import struct
import zlib
from pathlib import Path

WIDTH, HEIGHT = 180, 240


# ---- shapes: signed distance in pixels, negative inside ----------------------------------------------

def rounded_rect(left, top, right, bottom, radius):
    cx, cy = (left + right) / 2, (top + bottom) / 2
    hx, hy = (right - left) / 2 - radius, (bottom - top) / 2 - radius

    def distance(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius
    return distance


def circle(cx, cy, radius):
    return lambda x, y: math.hypot(x - cx, y - cy) - radius


def capsule(x1, y1, x2, y2, radius):
    dx, dy = x2 - x1, y2 - y1
    length2 = dx * dx + dy * dy

    def distance(x, y):
        t = max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / length2))
        return math.hypot(x - x1 - t * dx, y - y1 - t * dy) - radius
    return distance


def arc(cx, cy, radius, start, end, thickness):
    """A stroke along the circle from angle start to end (degrees, counter-clockwise, y up)."""
    ends = [(cx + radius * math.cos(math.radians(a)), cy - radius * math.sin(math.radians(a))) for a in (start, end)]
    span = (end - start) % 360

    def distance(x, y):
        angle = math.degrees(math.atan2(cy - y, x - cx))
        if (angle - start) % 360 <= span:
            return abs(math.hypot(x - cx, y - cy) - radius) - thickness / 2
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - thickness / 2
    return distance


def convex_polygon(points):
    """Exact inside and along the edges, which is all that anti-aliasing needs."""
    edges = []
    for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
        length = math.hypot(x2 - x1, y2 - y1)
        # Points listed clockwise on screen: the inside lies right of each edge.
        edges.append((x1, y1, (y2 - y1) / length, (x1 - x2) / length))
    return lambda x, y: max((x - x1) * nx + (y - y1) * ny for x1, y1, nx, ny in edges)


def outline(shape, width):
    return lambda x, y: abs(shape(x, y) + width / 2) - width / 2


# ---- painting ------------------------------------------------------------------------------------------

def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


class Picture:
    """RGBA pixels, premultiplied while shapes are composed over each other, written straight."""

    def __init__(self):
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(WIDTH * HEIGHT)]

    def fill(self, shape, colour, opacity=1.0, bounds=(0, 0, WIDTH, HEIGHT)):
        """colour: "#rrggbb" or a function of (x, y) giving one."""
        left, top, right, bottom = bounds
        for y in range(max(top, 0), min(bottom, HEIGHT)):
            for x in range(max(left, 0), min(right, WIDTH)):
                cx, cy = x + 0.5, y + 0.5
                coverage = max(0.0, min(1.0, 0.5 - shape(cx, cy))) * opacity
                if coverage <= 0.0:
                    continue
                rgb = colour(cx, cy) if callable(colour) else hex_colour(colour)
                pixel = self.pixels[y * WIDTH + x]
                keep = 1.0 - coverage
                for channel in range(3):
                    pixel[channel] = rgb[channel] * coverage + pixel[channel] * keep
                pixel[3] = coverage + pixel[3] * keep

    def rows(self):
        for y in range(HEIGHT):
            row = bytearray([0])  # filter type None
            for pixel in self.pixels[y * WIDTH:(y + 1) * WIDTH]:
                alpha = pixel[3]
                if alpha <= 0.0:
                    row += b"\0\0\0\0"
                    continue
                row += bytes(round(min(255.0, pixel[c] / alpha)) for c in range(3))
                row.append(round(alpha * 255))
            yield bytes(row)


def vertical_gradient(top_colour, bottom_colour, top, bottom):
    a, b = hex_colour(top_colour), hex_colour(bottom_colour)

    def colour(_x, y):
        t = max(0.0, min(1.0, (y - top) / (bottom - top)))
        return tuple(a[c] + (b[c] - a[c]) * t for c in range(3))
    return colour


def write_png(path, picture):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    data = zlib.compress(b"".join(picture.rows()), 9)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) + chunk(b"IEND", b""))


# ---- the two pictures ----------------------------------------------------------------------------------

def loading_picture():
    picture = Picture()
    card = rounded_rect(12, 12, 168, 228, 12)
    picture.fill(card, vertical_gradient("#f5f7f9", "#e4e9ee", 12, 228))
    picture.fill(outline(card, 1.5), "#c3cbd4")
    # Twelve spokes, the leading one darkest, the others fading behind it as in a turning wheel.
    cx, cy = 90, 120
    for spoke in range(12):
        angle = math.radians(90 - spoke * 30)
        dx, dy = math.cos(angle), -math.sin(angle)
        shape = capsule(cx + 15 * dx, cy + 15 * dy, cx + 29 * dx, cy + 29 * dy, 3.2)
        picture.fill(shape, "#5d7189", opacity=1.0 - spoke * 0.07, bounds=(cx - 36, cy - 36, cx + 36, cy + 36))
    return picture


def missing_picture():
    picture = Picture()
    fold = 32
    left, top, right, bottom = 28, 34, 152, 206
    page = convex_polygon([(left, top), (right - fold, top), (right, top + fold), (right, bottom), (left, bottom)])
    picture.fill(page, vertical_gradient("#ffffff", "#f1f4f7", top, bottom))
    picture.fill(outline(page, 2.0), "#aab4bf")
    corner = convex_polygon([(right - fold, top), (right, top + fold), (right - fold, top + fold)])
    picture.fill(corner, "#dfe4ea")
    picture.fill(outline(corner, 2.0), "#aab4bf")
    # The question mark: a hook over the top, a short stem and a dot.
    ink = "#7d8a98"
    cx, cy, radius, stroke = 90, 104, 19, 9
    picture.fill(arc(cx, cy, radius, -40, 180, stroke), ink)
    hook_end = (cx + radius * math.cos(math.radians(-40)), cy + radius * math.sin(math.radians(40)))
    picture.fill(capsule(hook_end[0], hook_end[1], cx, cy + 22, stroke / 2), ink)
    picture.fill(capsule(cx, cy + 22, cx, cy + 30, stroke / 2), ink)
    picture.fill(circle(cx, cy + 50, 6), ink)
    return picture


def main():
    folder = Path(__file__).resolve().parent
    write_png(folder / "1000.png", loading_picture())
    write_png(folder / "1001.png", missing_picture())


if __name__ == "__main__":
    main()
