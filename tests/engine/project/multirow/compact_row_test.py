#!/usr/bin/python3
"""A handheld row of a compact camera through the real batch alignment: six JPEGs named as the
camera names them, 3264 x 2448 halved, cut from a Debian wallpaper with strong barrel distortion,
handheld roll and sensor noise, with the EXIF such a camera writes (9.1 mm, FocalPlane fields, no
35-mm equivalent). Bent like this the row also matches as a strip a few degrees wide turned on its
side; the aligned project must keep a plausible field of view and stand upright.

usage: compact_row_test.py <Quillmere> <scratch folder>"""

import math
import os
import re
import shutil
import subprocess
import sys

import cv2
import numpy as np

WALLPAPER = "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg"
WIDTH, HEIGHT, HFOV, VIEWS, BARREL = 1632, 1224, 35.0, 6, 0.12


def render(folder):
    photo = cv2.imread(WALLPAPER).astype(np.float32)
    span = math.radians(130.0)
    rng = np.random.default_rng(7)
    f = WIDTH / 2 / math.tan(math.radians(HFOV) / 2)
    ys, xs = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float64)
    dx, dy = xs - (WIDTH - 1) / 2, ys - (HEIGHT - 1) / 2
    bent = 1 + BARREL * (dx * dx + dy * dy) / (HEIGHT / 2) ** 2
    dx, dy = dx * bent, dy * bent
    step = (95.0 - HFOV) / (VIEWS - 1)
    names = []
    for v in range(VIEWS):
        yaw = math.radians(-47.5 + HFOV / 2 + v * step)
        pitch, roll = math.radians(rng.uniform(-2, 2)), math.radians(rng.uniform(-5, 5))
        cy, sy, cp, sp, cr, sr = (math.cos(yaw), math.sin(yaw), math.cos(pitch), math.sin(pitch),
                                  math.cos(roll), math.sin(roll))
        turn = (np.array([[cy, 0, sy], [0, 1, 0], [-sy, 0, cy]]) @ np.array([[1, 0, 0], [0, cp, -sp], [0, sp, cp]])
                @ np.array([[cr, -sr, 0], [sr, cr, 0], [0, 0, 1]]))
        ray = np.stack([dx, dy, np.full_like(dx, f)], -1) @ turn.T
        lon = np.arctan2(ray[..., 0], ray[..., 2])
        lat = -np.arcsin(ray[..., 1] / np.linalg.norm(ray, axis=-1))
        u = (lon / span + 0.5) * photo.shape[1] - 0.5
        w = (0.5 - lat / (span * photo.shape[0] / photo.shape[1])) * photo.shape[0] - 0.5
        view = cv2.remap(photo, u.astype(np.float32), w.astype(np.float32), cv2.INTER_LINEAR,
                         borderMode=cv2.BORDER_REFLECT)
        view += rng.normal(0, 2.0, view.shape)
        name = os.path.join(folder, "DSC%05d.JPG" % (2931 + v))
        cv2.imwrite(name, np.clip(view, 0, 255).astype(np.uint8), [cv2.IMWRITE_JPEG_QUALITY, 92])
        names.append(name)
    # The sensor of the field report's camera: 5.715 mm across 3264 pixels.
    per_inch = WIDTH / (5.715 / 25.4)
    subprocess.run(["exiftool", "-q", "-overwrite_original", "-Make=SONY", "-Model=DSC-W55", "-FocalLength=9.1",
                    "-FocalPlaneXResolution=%.3f" % per_inch, "-FocalPlaneYResolution=%.3f" % per_inch,
                    "-FocalPlaneResolutionUnit=inches"] + names, check=True)
    return names


def main():
    program, folder = sys.argv[1], sys.argv[2]
    if not os.path.exists(WALLPAPER):
        print("SKIP: %s is missing (scripts/setup)" % WALLPAPER)
        return 0
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    names = render(folder)
    run = subprocess.run([program, "-a", "-o", "set.pto", "-x"] + [os.path.basename(n) for n in names],
                         cwd=folder, capture_output=True, text=True, timeout=600,
                         env=dict(os.environ, QT_QPA_PLATFORM="offscreen", QT_FONT_DPI="96"))
    print(run.stdout + run.stderr)
    if run.returncode != 0:
        print("FAIL: exit %d" % run.returncode)
        return 1
    lines = [l for l in open(os.path.join(folder, "set.pto")) if l.startswith("i ")]
    # A saved script links the lens values images share (v=0), as Hugin's tools write them.
    fields = []
    for l in lines:
        own = re.search(r" v([-0-9.e]+)", l)
        fields.append(float(own.group(1)) if own else fields[int(re.search(r" v=(\d+)", l).group(1))])
    rolls = [math.remainder(float(re.search(r" r([-0-9.e]+)", l).group(1)), 360.0) for l in lines]
    print("fields of view", fields, "rolls", rolls)
    # The lens model takes part of the bend: the pinhole's 35 degrees within 15 %.
    failed = len(lines) != VIEWS or any(abs(v / HFOV - 1) > 0.15 for v in fields) or any(abs(r) > 8 for r in rolls)
    print("1 passed, 0 failed" if not failed else "0 passed, 1 failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
