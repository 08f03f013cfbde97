#!/usr/bin/python3
# Moved-object sets cut and pasted another way than norv_person_pairs --moved: rows of three and
# two rows of two, each view cut from a photograph taken as a pinhole camera of 60 degrees (a
# hand-held camera turning about its centre: small rolls and pitches, exposures 0 to 1 stop
# apart, JPEG quality 85 to 92, a fixed sensor noise), and persons and cars cut from another
# photograph with an irregular, soft-edged outline, pasted on the sphere where they stood when each
# view was taken: walking along the row or round the grid, each copy inside its own view and
# inside another view that shows the place empty, so once or none is always possible.
#
#   cutout-movers.py FOLDER [WIDTH] [SEED]
#
# Writes FOLDER/<name>/{nobody,moved,twice}/ with the views (v00.JPG ..., their EXIF), pair.pto
# (the true geometry, as norv_person_pairs writes it), nobody's alone-<view>.pto, and
# FOLDER/<name>/copies.txt (norv_person_pairs --count reads it); prints one set name a line.
# Needs Debian's python3-opencv and exiftool (scripts/setup installs both) and the wallpapers of
# plasma-workspace-wallpapers: the scenes are BytheWater, Autumn and SafeLanding, the objects are
# cut from ColorfulCups; none of them is a scene of the program's own generator.

import math
import os
import subprocess
import sys

import cv2
import numpy as np

WALLPAPERS = "/usr/share/wallpapers"
SCENES = ["BytheWater/contents/images/2560x1600.jpg", "Autumn/contents/images/2560x1600.jpg",
          "SafeLanding/contents/images/5120x2880.jpg"]
OBJECTS = "ColorfulCups/contents/images/2560x1600.jpg"
SOURCE_HFOV = 60.0
F35 = 77  # whole millimetres, as EXIF holds them; 4:3 views, the 35 mm frame's diagonal
HFOV = 2 * math.degrees(math.atan(43.267 * 0.8 / 2 / F35))


def rotation(yaw, pitch, roll):
    """The camera's axes in the world's (x right, y down, z forward): yaw right, pitch up, roll
    clockwise, in this order, as the scripts' y, p and r."""
    cy, sy = math.cos(math.radians(yaw)), math.sin(math.radians(yaw))
    cp, sp = math.cos(math.radians(pitch)), math.sin(math.radians(pitch))
    cr, sr = math.cos(math.radians(roll)), math.sin(math.radians(roll))
    y = np.array([[cy, 0, sy], [0, 1, 0], [-sy, 0, cy]])
    p = np.array([[1, 0, 0], [0, cp, -sp], [0, sp, cp]])
    r = np.array([[cr, -sr, 0], [sr, cr, 0], [0, 0, 1]])
    return y @ p @ r


class View:
    def __init__(self, yaw, pitch, roll, w, h):
        self.yaw, self.pitch, self.roll, self.w, self.h = yaw, pitch, roll, w, h
        self.focal = w / 2 / math.tan(math.radians(HFOV / 2))
        self.m = rotation(yaw, pitch, roll)

    def rays(self):
        u, v = np.meshgrid(np.arange(self.w) + 0.5 - self.w / 2, np.arange(self.h) + 0.5 - self.h / 2)
        r = np.stack([u / self.focal, v / self.focal, np.ones_like(u)], axis=-1)
        return r @ self.m.T

    def sees(self, lon, lat, margin):
        d = direction(lon, lat)
        c = self.m.T @ d
        if c[2] <= 0.05:
            return False
        x, y = c[0] / c[2] * self.focal + self.w / 2, c[1] / c[2] * self.focal + self.h / 2
        return margin <= x <= self.w - margin and margin <= y <= self.h - margin


def direction(lon, lat):
    a, b = math.radians(lon), math.radians(lat)
    return np.array([math.cos(b) * math.sin(a), math.sin(b), math.cos(b) * math.cos(a)])


def srgb_to_linear(v):
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def linear_to_srgb(v):
    v = np.clip(v, 0, 1)
    return np.where(v <= 0.0031308, v * 12.92, 1.055 * v ** (1 / 2.4) - 0.055)


def silhouette(kind, rng, height):
    """An outline as a cut-out has it: a person (head, shoulders, a coat, two legs) or a car side on,
    its edge wobbling as a hand's cut does, then softened over a few pixels."""
    if kind == "car":
        w, h = int(height * 2.4), height
        mask = np.zeros((h, w), np.uint8)
        cv2.rectangle(mask, (0, int(h * 0.38)), (w - 1, int(h * 0.8)), 255, -1)
        roof = np.array([[int(w * 0.22), int(h * 0.40)], [int(w * 0.32), int(h * 0.04)],
                         [int(w * 0.70), int(h * 0.04)], [int(w * 0.82), int(h * 0.40)]])
        cv2.fillPoly(mask, [roof], 255)
        for axle in (0.2, 0.8):
            cv2.circle(mask, (int(w * axle), int(h * 0.8)), int(h * 0.19), 255, -1)
    else:
        w, h = int(height * 0.42), height
        mask = np.zeros((h, w), np.uint8)
        cv2.ellipse(mask, (w // 2, int(h * 0.075)), (int(w * 0.17), int(h * 0.075)), 0, 0, 360, 255, -1)
        body = np.array([[int(w * 0.12), int(h * 0.17)], [int(w * 0.88), int(h * 0.17)],
                         [int(w * 0.98), int(h * 0.56)], [int(w * 0.02), int(h * 0.56)]])
        cv2.fillPoly(mask, [body], 255)
        cv2.rectangle(mask, (int(w * 0.40), int(h * 0.13)), (int(w * 0.60), int(h * 0.2)), 255, -1)
        stride = rng.uniform(0.0, 0.12)
        for side in (-1, 1):
            leg = np.array([[int(w * (0.5 + side * 0.04)), int(h * 0.55)], [int(w * (0.5 + side * 0.34)), int(h * 0.55)],
                            [int(w * (0.5 + side * (0.30 + stride))), int(h * 0.999)],
                            [int(w * (0.5 + side * (0.08 + stride))), int(h * 0.999)]])
            cv2.fillPoly(mask, [leg], 255)
    # The hand's wobble: the outline pushed in and out by a smooth random field.
    pad = max(4, height // 12)
    mask = cv2.copyMakeBorder(mask, pad, pad, pad, pad, cv2.BORDER_CONSTANT, 0)
    field = cv2.GaussianBlur(rng.normal(0, 1, mask.shape).astype(np.float32), (0, 0), height / 40)
    field /= max(1e-6, float(np.abs(field).max()))
    soft = cv2.GaussianBlur(mask.astype(np.float32) / 255, (0, 0), height / 90)
    alpha = np.clip((soft - 0.5 + 0.25 * field) * 3 + 0.5, 0, 1)
    return cv2.GaussianBlur(alpha, (0, 0), max(0.8, height / 160))


def cutout(kind, objects, rng, height):
    """The object's colours (linear light) and soft alpha: a part of the objects' photograph under
    the outline, turned and scaled by chance, a person's legs darker as trousers are."""
    alpha = silhouette(kind, rng, height)
    h, w = alpha.shape
    sh, sw = objects.shape[:2]
    scale = rng.uniform(0.6, 1.4) * max(h / sh, w / sw) * 2.2
    angle = rng.uniform(0, 360)
    centre = (rng.uniform(0.3, 0.7) * sw, rng.uniform(0.3, 0.7) * sh)
    m = cv2.getRotationMatrix2D(centre, angle, scale)
    m[0, 2] += w / 2 - centre[0]
    m[1, 2] += h / 2 - centre[1]
    colour = cv2.warpAffine(objects, m, (w, h), flags=cv2.INTER_AREA, borderMode=cv2.BORDER_REFLECT)
    colour = srgb_to_linear(colour.astype(np.float32) / 255)
    if kind == "person":
        legs = np.linspace(0, 1, h)[:, None] > 0.56
        colour = np.where(legs[..., None], colour * 0.35 + np.array([0.02, 0.02, 0.06]), colour)
    return colour.astype(np.float32), alpha.astype(np.float32)


class Copy:
    def __init__(self, mover, shot, lon, lat, width, height):
        self.mover, self.shot, self.lon, self.lat, self.width, self.height = mover, shot, lon, lat, width, height


def paste(linear, view, rays, copy, colour, alpha):
    """The copy drawn where the view's rays meet the plane touching the sphere at its place."""
    c = direction(copy.lon, copy.lat)
    a, b = math.radians(copy.lon), math.radians(copy.lat)
    east = np.array([math.cos(a), 0, -math.sin(a)])
    south = np.array([-math.sin(b) * math.sin(a), math.cos(b), -math.sin(b) * math.cos(a)])
    t = rays @ c
    ok = t > 0.1
    x = np.where(ok, (rays @ east) / np.where(ok, t, 1), 10)
    y = np.where(ok, (rays @ south) / np.where(ok, t, 1), 10)
    h, w = alpha.shape
    mx = ((x / (2 * math.tan(math.radians(copy.width / 2))) + 0.5) * w - 0.5).astype(np.float32)
    my = ((y / (2 * math.tan(math.radians(copy.height / 2))) + 0.5) * h - 0.5).astype(np.float32)
    a_ = cv2.remap(alpha, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=0)[..., None]
    col = cv2.remap(colour, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    return linear * (1 - a_) + col * a_


# The table: (name, times, layout, movers); a mover is (kind, size as a share of the view's
# height, the views it stands in, how it walks).
TABLE = [
    ("cut-person-row", 6, "row", [("person", 0.42, (0, 1, 2), "walk")]),
    ("cut-person-row-two", 3, "row", [("person", 0.45, (1, 2), "walk")]),
    ("cut-person-row-wander", 2, "row", [("person", 0.38, (0, 1, 2), "wander")]),
    ("cut-car-row", 3, "row", [("car", 0.2, (0, 2), "walk")]),
    ("cut-pair-of-people-row", 2, "row", [("person", 0.32, (0, 1, 2), "walk"), ("person", 0.32, (0, 2), "wander")]),
    ("cut-person-grid", 5, "grid", [("person", 0.34, (0, 1, 2, 3), "walk")]),
    ("cut-person-grid-three", 3, "grid", [("person", 0.36, (0, 1, 2), "wander")]),
    ("cut-car-grid", 2, "grid", [("car", 0.16, (0, 1, 2, 3), "walk")]),
]


def layout(kind, rng):
    """The views' yaws, pitches and rolls: a row of three about half overlapping, or two rows of
    two; a hand's small turns off the plan."""
    vfov = 2 * math.degrees(math.atan(math.tan(math.radians(HFOV / 2)) * 0.75))
    if kind == "row":
        step = HFOV * rng.uniform(0.46, 0.52)
        plan = [(-step, 0), (0, 0), (step, 0)]
    else:
        step, rise = HFOV * rng.uniform(0.48, 0.54), vfov * rng.uniform(0.48, 0.54)
        # Taken round the grid: top left, top right, bottom right, bottom left.
        plan = [(-step / 2, rise / 2), (step / 2, rise / 2), (step / 2, -rise / 2), (-step / 2, -rise / 2)]
    return [(y + rng.uniform(-0.4, 0.4), p + rng.uniform(-0.4, 0.4), rng.uniform(-1.2, 1.2)) for y, p in plan], vfov


def place_movers(movers, views, vfov, rng):
    """Each mover's copies: in view k at a place of its own that view k sees whole and another view
    sees whole too (which shows it empty); walking ones move on along the row one way."""
    margin = views[0].w * 0.04
    copies = []

    def whole(view, c):
        return all(view.sees(c.lon + (i / 4 - 0.5) * c.width, c.lat + (j / 8 - 0.5) * c.height, margin)
                   for i in range(5) for j in range(9))

    def apart(a, b):
        return abs(a.lon - b.lon) > (a.width + b.width) * 0.6 or abs(a.lat - b.lat) > (a.height + b.height) * 0.55

    lons = [v.yaw for v in views]
    lats = [-v.pitch for v in views]
    for m, (kind, size, shots, walk) in enumerate(movers):
        height = vfov * size
        width = height * (2.4 if kind == "car" else 0.42)
        for attempt in range(4000):
            lat0 = None
            direction_ = rng.choice([-1, 1])
            mine = []
            for k in shots:
                # Inside the views k and a partner both see, away from their edges.
                j = int(rng.choice([j for j in range(len(views)) if j != k]))
                lon_lo = max(lons[k], lons[j]) - HFOV / 2 + width / 2
                lon_hi = min(lons[k], lons[j]) + HFOV / 2 - width / 2
                lat_lo = max(lats[k], lats[j]) - vfov / 2 + height / 2
                lat_hi = min(lats[k], lats[j]) + vfov / 2 - height / 2
                if lon_hi <= lon_lo or lat_hi <= lat_lo:
                    break
                lat = rng.uniform(lat_lo, lat_hi)
                if lat0 is not None and len(views) == 3:
                    lat = min(max(lat0 + rng.uniform(-0.08, 0.08) * height, lat_lo), lat_hi)
                lat0 = lat if lat0 is None else lat0
                mine.append(Copy(m, k, rng.uniform(lon_lo, lon_hi), lat, width, height))
            if len(mine) != len(shots):
                continue
            ok = all(whole(views[c.shot], c) and any(whole(views[j], c) for j in range(len(views)) if j != c.shot)
                     for c in mine)
            ok = ok and all(apart(a, b) for i, a in enumerate(mine) for b in mine[i + 1:])
            ok = ok and all(apart(a, b) for a in mine for b in copies)
            if ok and walk == "walk" and len(views) == 3:
                ok = all((b.lon - a.lon) * direction_ > 0 for a, b in zip(mine, mine[1:]))
            if ok:
                copies.extend(mine)
                break
        else:
            return None
    return copies


def write_script(path, views, evs, vfov, alone=None):
    per_degree = views[0].focal * math.pi / 180
    span = 2 * max(abs(v.yaw) for v in views) + HFOV + 4
    tall = 2 * max(abs(v.pitch) for v in views) + vfov + 4
    with open(path, "w") as out:
        out.write("# hugin project file\np f2 w%d h%d v%.10g E0 R0 n\"TIFF_m c:LZW\"\nm g1 i0\n" %
                  (round(span * per_degree), round(tall * per_degree), span))
        for i, v in enumerate(views):
            if alone is not None and i != alone:
                continue
            out.write("i w%d h%d f0 v%.10g y%.10g p%.10g r%.10g a0 b0 c0 d0 e0 Eev%.10g Er1 Eb1 Ra0 Rb0 Rc0 Rd0 Re0 "
                      "Va1 Vb0 Vc0 Vd0 Vx0 Vy0 Vm5 n\"v%02d.JPG\"\n" % (v.w, v.h, HFOV, v.yaw, v.pitch, v.roll, evs[i], i))
    return round(span * per_degree), round(tall * per_degree), span


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: cutout-movers.py FOLDER [WIDTH] [SEED]")
    folder, width = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 640
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 140
    rng = np.random.default_rng(seed)
    objects = cv2.imread(os.path.join(WALLPAPERS, OBJECTS), cv2.IMREAD_COLOR)
    if objects is None:
        sys.exit("cannot read " + OBJECTS)
    scenes = []
    for s in SCENES:
        photo = cv2.imread(os.path.join(WALLPAPERS, s), cv2.IMREAD_COLOR)
        if photo is None:
            sys.exit("cannot read " + s)
        scenes.append(photo)
    height = width * 3 // 4
    exif_args = []
    index = 0
    for name, times, kind, movers in TABLE:
        for n in range(times):
            set_name = "%s-%d" % (name, n)
            views, vfov = layout(kind, rng)
            views = [View(y, p, r, width, height) for y, p, r in views]
            copies = place_movers(movers, views, vfov, rng)
            if copies is None:
                print("cutout-movers: %s left out: no room for its movers" % set_name, file=sys.stderr)
                continue
            # The scene at the views' resolution, so each view resamples it about one to one.
            photo = scenes[index % len(scenes)]
            index += 1
            source_focal = photo.shape[1] / 2 / math.tan(math.radians(SOURCE_HFOV / 2))
            shrink = views[0].focal / source_focal
            scene = cv2.resize(photo, None, fx=shrink, fy=shrink, interpolation=cv2.INTER_AREA)
            scene = srgb_to_linear(scene.astype(np.float32) / 255).astype(np.float32)
            sh, sw = scene.shape[:2]
            focal = views[0].focal
            # The same mover looks the same in every view: one cut-out each, at about the views' scale.
            look = {}
            for c in copies:
                if c.mover not in look:
                    look[c.mover] = cutout(movers[c.mover][0], objects, rng, int(c.height / HFOV * width * 1.6))
            evs = [0.0] + [float(rng.uniform(0.0, 1.0)) for _ in views[1:]]
            quality = [int(rng.integers(85, 93)) for _ in views]
            base = os.path.join(folder, set_name)
            for way in ("nobody", "moved", "twice"):
                os.makedirs(os.path.join(base, way), exist_ok=True)
            for i, view in enumerate(views):
                rays = view.rays()
                mx = (rays[..., 0] / rays[..., 2] * focal + sw / 2 - 0.5).astype(np.float32)
                my = (rays[..., 1] / rays[..., 2] * focal + sh / 2 - 0.5).astype(np.float32)
                clean = cv2.remap(scene, mx, my, cv2.INTER_CUBIC, borderMode=cv2.BORDER_REFLECT)
                noise = np.random.default_rng([seed, index, i]).normal(0, 1.6, clean.shape).astype(np.float32)
                for way in ("nobody", "moved", "twice"):
                    linear = clean.copy()
                    for c in copies:
                        if way == "twice" or (way == "moved" and c.shot == i):
                            linear = paste(linear, view, rays, c, *look[c.mover])
                    levels = linear_to_srgb(linear * 2.0 ** -evs[i]) * 255 + noise
                    path = os.path.join(base, way, "v%02d.JPG" % i)
                    cv2.imwrite(path, np.clip(np.round(levels), 0, 255).astype(np.uint8),
                                [cv2.IMWRITE_JPEG_QUALITY, quality[i]])
                    exif_args += ["-Make=Larkfield", "-Model=LX 7", "-FocalLength=12.8",
                                  "-FocalLengthIn35mmFormat=%d" % F35, "-FNumber=8", "-ISO=100",
                                  "-ExposureTime=%.8f" % (2.0 ** -evs[i] / 250),
                                  "-DateTimeOriginal=2025:06:14 10:%02d:%02d" % (index % 60, i * 4),
                                  "-overwrite_original", path, "-execute"]
            for way in ("nobody", "moved", "twice"):
                canvas = write_script(os.path.join(base, way, "pair.pto"), views, evs, vfov)
            for i in range(len(views)):
                write_script(os.path.join(base, "nobody", "alone-%d.pto" % i), views, evs, vfov, i)
            # The copies' outlines a little wide: the counter's boxes are in longitude and latitude,
            # the cut-out's on the plane touching the sphere.
            with open(os.path.join(base, "copies.txt"), "w") as out:
                out.write("canvas %d %d %.10g\n" % canvas)
                for c in copies:
                    out.write("%d %d %.10g %.10g %.10g %.10g\n" % (c.mover, c.shot, c.lon, c.lat, c.width * 1.05,
                                                                   c.height * 1.04))
            print(set_name)
    if exif_args:
        argfile = os.path.join(folder, ".exif-args")
        with open(argfile, "w") as out:
            out.write("\n".join(exif_args) + "\n")
        subprocess.run(["exiftool", "-q", "-@", argfile], check=True, stdout=subprocess.DEVNULL)
        os.remove(argfile)


if __name__ == "__main__":
    main()
