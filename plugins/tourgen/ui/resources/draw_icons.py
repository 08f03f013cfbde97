#!/usr/bin/env python3
"""Draws tourgen's dialog images (toolbar design previews, compass and radar designs, tree-branch
indicators, the information icon) as PNG files beside this script. Plain shapes, standard library
only; run it again after changing a shape."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x + 0.5, y + 0.5))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    full = os.path.join(HERE, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


CLEAR = (0, 0, 0, 0)


def toolbar(n):
    # A rounded bar with round buttons; the design number sets colour and button count.
    hue = [(60, 60, 60), (30, 80, 140), (140, 40, 40), (40, 120, 60), (90, 60, 130), (20, 20, 20), (160, 110, 20),
           (70, 110, 120)][n - 1]
    buttons = 4 + n % 4

    def pixel(x, y):
        if not (2 <= y <= 31 and 4 <= x <= 296):
            return CLEAR
        for b in range(buttons):
            cx = 150 + (b - (buttons - 1) / 2) * 30
            if (x - cx) ** 2 + (y - 16.5) ** 2 <= 90:
                return (240, 240, 240, 255)
        return hue + (220,)

    png(f"tbdesigns/controls{n}_s.png", 300, 33, pixel)


def compass(name, size, dial=False, radar=False, compact=False):
    r = size / 2 - 1

    def pixel(x, y):
        dx, dy = x - size / 2, y - size / 2
        d = math.hypot(dx, dy)
        if d > r:
            return CLEAR
        if radar:
            angle = math.degrees(math.atan2(dx, -dy))
            if -30 <= angle <= 30:
                return (90, 200, 90, 200)
            return (20, 60, 20, 180)
        if d > r - max(2, size / 16):
            return (40, 40, 40, 255)
        # The needle: a red half to the north, a white one to the south.
        w = max(1.5, size / 12) * (1 - abs(dy) / r)
        if abs(dx) <= w:
            return (200, 30, 30, 255) if dy < 0 else (250, 250, 250, 255)
        if dial and abs(d - r * 0.7) < 1:
            return (80, 80, 80, 255)
        return (220, 220, 220, 200) if not compact else (200, 200, 200, 255)

    png(f"compassDesigns/{name}", size, size, pixel)


def branch(name, open_, hover):
    colour = (40, 90, 160, 255) if hover else (90, 90, 90, 255)

    def pixel(x, y):
        if open_:  # a triangle pointing down
            inside = 4 <= y <= 11 and abs(x - 8) <= (11 - y) * 0.6
        else:  # a triangle pointing right
            inside = 4 <= x <= 11 and abs(y - 8) <= (11 - x) * 0.6
        return colour if inside else CLEAR

    png(f"png/{name}", 16, 16, pixel)


def info(x, y):
    d = math.hypot(x - 12, y - 12)
    if d > 11:
        return CLEAR
    if (abs(x - 12) <= 1.5 and 10 <= y <= 18) or math.hypot(x - 12, y - 6.5) <= 1.8:
        return (255, 255, 255, 255)
    return (40, 110, 200, 255)


for n in range(1, 9):
    toolbar(n)
for name, size in (("compass60.png", 60), ("compass96.png", 96), ("compass48.png", 48)):
    compass(name, size)
compass("compact32.png", 32, compact=True)
for name, size in (("compassDial60.png", 60), ("compassDial96.png", 96), ("compassDial48.png", 48)):
    compass(name, size, dial=True)
for name, size in (("radar60.png", 60), ("radar96.png", 96), ("radar48.png", 48)):
    compass(name, size, radar=True)
compass("compassToolbar.png", 32, compact=True)
compass("radarToolbar.png", 32, radar=True)
branch("branchClosed.png", False, False)
branch("branchClosedHover.png", False, True)
branch("branchOpen.png", True, False)
branch("branchOpenHover.png", True, True)
png("hidpi/info_24.png", 24, 24, info)
