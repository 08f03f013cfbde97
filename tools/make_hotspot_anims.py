#!/usr/bin/env python3
"""Draws the sprite strips of the built-in animated hotspots (engine/project/anims/*.png).

Each strip is one row of frames, left to right; the frame sizes and counts are the ones the
program's animation table expects. The drawings are our own: white marks with a dark rim on a
transparent ground. Run once; the PNGs are committed. Standard library only (zlib, struct)."""

import math
import os
import struct
import sys
import zlib

STRIPS = [
    # file name, frame width, frame height, frames, drawing
    ("small/circles.png", 64, 64, 23, "circles"),
    ("large/circles.png", 128, 128, 23, "circles"),
    ("small/rings.png", 64, 64, 32, "rings"),
    ("large/rings.png", 128, 128, 32, "rings"),
    ("small/arrow-forward.png", 102, 42, 32, "perspective"),
    ("large/arrow-forward.png", 204, 84, 32, "perspective"),
    ("small/arrow-left.png", 72, 34, 32, "left"),
    ("large/arrow-left.png", 144, 68, 32, "left"),
    ("small/arrow-right.png", 72, 34, 32, "right"),
    ("large/arrow-right.png", 144, 68, 32, "right"),
]


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def chevron_distance(px, py, cx, cy, size, pointing):
    """Distance to a chevron (two strokes) centred at (cx, cy), pointing left (-1) or right (1)."""
    tip = cx + pointing * size * 0.5
    back = cx - pointing * size * 0.5
    return min(segment_distance(px, py, back, cy - size, tip, cy),
               segment_distance(px, py, back, cy + size, tip, cy))


def ink(distance, half_width, pixel):
    """Coverage of a stroke of half_width at this distance, with a one-pixel soft edge."""
    return max(0.0, min(1.0, (half_width - distance) / pixel + 0.5))


def stroke_pixel(distance, half_width, pixel, fade):
    """(grey, alpha) of a white stroke with a dark rim one pixel wide."""
    inner = ink(distance, half_width, pixel)
    outer = ink(distance, half_width + 1.5 * pixel, pixel)
    return 255 * inner, 255 * outer * fade


def frame_pixel(kind, t, x, y, w, h):
    pixel = 1.0 / h
    u, v = (x + 0.5) / h, (y + 0.5) / h  # units of the frame height
    cu, cv = 0.5 * w / h, 0.5
    if kind == "circles":
        r = 0.06 + 0.36 * t
        d = abs(math.hypot(u - cu, v - cv) - r)
        grey, alpha = stroke_pixel(d, 0.035, pixel, 1.0 - t)
        dot = ink(math.hypot(u - cu, v - cv), 0.07, pixel)
        return max(grey, 255 * dot), max(alpha, 255 * dot)
    if kind == "rings":
        best = (0.0, 0.0)
        for phase in (0.0, 0.5):
            s = (t + phase) % 1.0
            d = abs(math.hypot(u - cu, v - cv) - (0.1 + 0.32 * s))
            g, a = stroke_pixel(d, 0.03, pixel, math.sin(math.pi * s))
            best = (max(best[0], g), max(best[1], a))
        return best
    if kind == "perspective":
        # A chevron pointing up that moves away (up and smaller) and fades.
        size = 0.35 * (1.0 - 0.5 * t)
        cy = 0.75 - 0.45 * t
        du = (u - cu) / (w / h * 0.5)
        d = min(segment_distance(du, v, -0.9 * size * 2, cy + size, 0, cy - size * 0.4),
                segment_distance(du, v, 0.9 * size * 2, cy + size, 0, cy - size * 0.4))
        return stroke_pixel(d, 0.08 * (1.0 - 0.4 * t), pixel, 1.0 - 0.7 * t)
    # Three chevrons running sideways through the frame.
    pointing = -1 if kind == "left" else 1
    spacing = w / h / 3.0
    best = (0.0, 0.0)
    for k in range(-1, 4):
        cx = (k + t) * spacing
        if pointing < 0:
            cx = w / h - cx
        fade = max(0.0, min(1.0, cx / (0.5 * spacing), (w / h - cx) / (0.5 * spacing)))
        g, a = stroke_pixel(chevron_distance(u, v, cx, 0.5, 0.3, pointing), 0.07, pixel, fade)
        best = (max(best[0], g), max(best[1], a))
    return best


def png(path, width, height, rows):
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(r) for r in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main(out_dir):
    for name, fw, fh, count, kind in STRIPS:
        rows = [bytearray(4 * fw * count) for _ in range(fh)]
        for k in range(count):
            t = k / count
            for y in range(fh):
                row = rows[y]
                for x in range(fw):
                    grey, alpha = frame_pixel(kind, t, x, y, fw, fh)
                    i = 4 * (k * fw + x)
                    row[i] = row[i + 1] = row[i + 2] = int(round(grey))
                    row[i + 3] = int(round(min(255.0, alpha)))
        path = os.path.join(out_dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        png(path, fw * count, fh, rows)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "engine", "project", "anims"))
