#!/usr/bin/env python3
"""A panorama held against the photograph its views were cut from: how far each textured place
of the panorama lies from where the exact model (a rotation of the sphere, the panorama's pixels
per degree and origin, the photograph's known layout) puts it, in photograph pixels.

    accuracy-measure.py [--sift] photograph scale name=panorama.tif ...
    accuracy-measure.py --check photograph scale

The photograph is a part of the sphere in the equirectangular layout, `scale` pixels per degree,
its centre (pixel-centre coordinates, the first pixel's centre at 0) at ((W - 1) / 2, (H - 1) / 2)
looking straight ahead: the layout the rig generator cuts its views from.

SIFT matches give the model's start. The positions themselves come from local correlation: the
photograph is resampled through the model onto the panorama's grid, and on a grid of patches the
shift between the panorama's patch and the resampled photograph's is found by Lucas-Kanade steps
(translation, with the patch's own gain and offset, on both images smoothed alike). The model is
refitted to those shifts and the photograph resampled again, twice. A patch counts only where the
photograph itself holds texture in both directions (the smaller eigenvalue of its structure
tensor: the shift's standard error from one grey level of noise under 0.02 photograph pixels),
the panorama covers it whole and the patch lies inside the photograph: which patches count
depends on the photograph and the panorama's coverage, never on how well the panorama matches.
SIFT keypoints are located to a few tenths of a pixel at best, and between a photograph and
a resampled copy of it at another scale their p95 alone is about 0.3 px: the figure --sift
also prints (the earlier measure) is mostly that noise. --check measures a panorama rendered
straight from the photograph through a known model: the measure's own floor.
"""
import os
import sys

import cv2
import numpy as np

# 47-pixel patches: the exact cameras measured p95 0.052 on Path and 0.118 on OneStandsOut with
# them, 0.066 and 0.146 with 31-pixel ones (and 0.177 on OneStandsOut smoothed with 2 pixels)
PATCH = 47  # patch side, panorama pixels
STEP = 32  # grid step
SIGMA = 1.2  # smoothing of both images before the shifts are found
NOISE = 1.0  # grey levels: the noise the texture test assumes
MAX_ERROR = 0.02  # photograph pixels: the largest standard error of a counted patch's shift


def rays(lon, lat):
    return np.stack([np.cos(lat) * np.sin(lon), np.sin(lat), np.cos(lat) * np.cos(lon)], axis=-1)


def rotation(r):
    R, _ = cv2.Rodrigues(np.asarray(r, np.float64).reshape(3, 1))
    return R


class Measure:
    def __init__(self, photo_path, scale):
        self.path = photo_path
        colour = cv2.imread(photo_path, cv2.IMREAD_GRAYSCALE)
        self.photo = colour.astype(np.float32)
        self.H, self.W = colour.shape
        self.scale = scale
        self.sift = cv2.SIFT_create(nfeatures=20000)
        self.kq, self.dq = self.sift.detectAndCompute(colour, None)
        self.photo_smooth = cv2.GaussianBlur(self.photo, (0, 0), SIGMA)

    def model(self, params, xy, cx=None, cy=None):
        # panorama pixel -> photograph pixel (pixel-centre coordinates in both)
        cx = (self.W - 1) / 2 if cx is None else cx
        cy = (self.H - 1) / 2 if cy is None else cy
        s, x0, y0 = params[:3]
        lon = np.radians((xy[..., 0] - x0) / s)
        lat = np.radians((y0 - xy[..., 1]) / s)
        p = rays(lon, lat) @ rotation(params[3:]).T
        lon2 = np.degrees(np.arctan2(p[..., 0], p[..., 2]))
        lat2 = np.degrees(np.arcsin(np.clip(p[..., 1], -1, 1)))
        return np.stack([cx + self.scale * lon2, cy - self.scale * lat2], axis=-1)

    def fit(self, params, xy, uv, iterations=30, **centre):
        # The panorama's origin across (x0) and the rotation's turn about the panorama's vertical
        # move the model alike: x0 stays where the start put it, or the steps may run off along them.
        free = [0, 2, 3, 4, 5]
        for _ in range(iterations):
            r = (self.model(params, xy, **centre) - uv).ravel()
            J = np.empty((r.size, len(free)))
            for j, k in enumerate(free):
                d = np.zeros_like(params)
                d[k] = 1e-6 * max(1.0, abs(params[k]))
                J[:, j] = ((self.model(params + d, xy, **centre) - uv).ravel() - r) / d[k]
            solved, *_ = np.linalg.lstsq(J, -r, rcond=None)
            step = np.zeros_like(params)
            step[free] = solved
            params = params + step
            if np.max(np.abs(step)) < 1e-10:
                break
        return params

    def sift_fit(self, gray, **centre):
        """The earlier measure: SIFT matches, the model fitted, refitted without those beyond 3 px."""
        kp, dp = self.sift.detectAndCompute(gray, None)
        good = [m for m, n in cv2.BFMatcher().knnMatch(dp, self.dq, k=2) if m.distance < 0.7 * n.distance]
        xy = np.float64([kp[m.queryIdx].pt for m in good])
        uv = np.float64([self.kq[m.trainIdx].pt for m in good])
        if len(good) < 10:
            return None, None
        A, inliers = cv2.estimateAffinePartial2D(xy, uv, method=cv2.RANSAC, ransacReprojThreshold=4.0)
        if A is None:
            return None, None
        inliers = inliers.ravel().astype(bool)
        k = np.hypot(A[0, 0], A[1, 0])
        params = np.array([self.scale / k, (self.W / 2 - A[0, 2]) / k, (self.H / 2 - A[1, 2]) / k, 0.0, 0.0, 0.0])
        params = self.fit(params, xy[inliers], uv[inliers], **centre)
        e = np.linalg.norm(self.model(params, xy[inliers], **centre) - uv[inliers], axis=1)
        keep = e < 3.0
        xy, uv = xy[inliers][keep], uv[inliers][keep]
        params = self.fit(params, xy, uv, **centre)
        e = np.linalg.norm(self.model(params, xy, **centre) - uv, axis=1)
        return params, e

    def resampled(self, params, shape, **centre):
        h, w = shape
        gx, gy = np.meshgrid(np.arange(w, dtype=np.float64), np.arange(h, dtype=np.float64))
        uv = self.model(params, np.stack([gx, gy], axis=-1), **centre)
        mx, my = uv[..., 0].astype(np.float32), uv[..., 1].astype(np.float32)
        inside = (mx >= 8) & (my >= 8) & (mx <= self.W - 9) & (my <= self.H - 9)
        # Lanczos on the unsmoothed photograph, then the same smoothing as the panorama's
        ref = cv2.remap(self.photo, mx, my, cv2.INTER_LANCZOS4, borderMode=cv2.BORDER_REFLECT)
        return cv2.GaussianBlur(ref, (0, 0), SIGMA), inside

    def shifts(self, pano, covered, params, **centre):
        """Patch centres (panorama pixels), their shifts (panorama pixels: the panorama's content at
        c lies in the resampled photograph at c + d) and each patch's texture figure (the shift's
        standard error, photograph pixels). All patches step together."""
        h, w = pano.shape
        ref, inside = self.resampled(params, pano.shape, **centre)
        gy, gx = np.gradient(ref)
        half = PATCH // 2
        usable = cv2.erode((covered & inside).astype(np.uint8), np.ones((PATCH + 8, PATCH + 8), np.uint8)) > 0
        ys, xs = np.mgrid[half + 4:h - half - 4:STEP, half + 4:w - half - 4:STEP]
        ys, xs = ys.ravel(), xs.ravel()
        take = usable[ys, xs]
        ys, xs = ys[take], xs[take]
        offsets = np.arange(-half, half + 1)
        py = ys[:, None, None] + offsets[None, :, None]
        px = xs[:, None, None] + offsets[None, None, :]
        rx, ry = gx[py, px].astype(np.float64), gy[py, px].astype(np.float64)
        sxx, sxy, syy = (rx * rx).sum((1, 2)), (rx * ry).sum((1, 2)), (ry * ry).sum((1, 2))
        lmin = (sxx + syy) / 2 - np.sqrt(((sxx - syy) / 2) ** 2 + sxy**2)
        # photograph pixels per panorama pixel (the model's scale): the test is in photograph pixels
        error = NOISE / np.sqrt(np.maximum(lmin, 1e-12)) * (self.scale / params[0])
        textured = error <= MAX_ERROR
        ys, xs, error, py, px = ys[textured], xs[textured], error[textured], py[textured], px[textured]
        rx, ry = rx[textured], ry[textured]
        n = len(ys)
        if n == 0:
            return np.zeros((0, 2)), np.zeros((0, 2)), np.zeros(0)
        p = pano[py, px].astype(np.float64)
        p = (p - p.mean((1, 2), keepdims=True)) / np.maximum(p.std((1, 2), keepdims=True), 1e-6)
        # The patches laid side by side in one picture for cv2.remap (whose maps stay below 32767 a side)
        across = max(1, min(n, 1000 // PATCH))
        rows = -(-n // across)

        def tile(a):
            full = np.zeros((rows * across, PATCH, PATCH), a.dtype)
            full[:n] = a
            return full.reshape(rows, across, PATCH, PATCH).transpose(0, 2, 1, 3).reshape(rows * PATCH, across * PATCH)

        def untile(t):
            return t.reshape(rows, PATCH, across, PATCH).transpose(0, 2, 1, 3).reshape(rows * across, PATCH, PATCH)[:n]

        # Gauss-Newton with the resampled photograph's gradient at the start (the shifts are small)
        sd0 = np.maximum(ref[py, px].std((1, 2), keepdims=True), 1e-6)
        jx = (rx - rx.mean((1, 2), keepdims=True)) / sd0
        jy = (ry - ry.mean((1, 2), keepdims=True)) / sd0
        a, b, c = (jx * jx).sum((1, 2)), (jx * jy).sum((1, 2)), (jy * jy).sum((1, 2))
        det = np.maximum(a * c - b * b, 1e-12)
        d = np.zeros((n, 2))
        ok = np.ones(n, bool)
        for _ in range(20):
            mx = tile((px + d[:, 0, None, None]).astype(np.float32))
            my = tile((py + d[:, 1, None, None]).astype(np.float32))
            r = untile(cv2.remap(ref, mx, my, cv2.INTER_CUBIC)).astype(np.float64)
            e = (r - r.mean((1, 2), keepdims=True)) / np.maximum(r.std((1, 2), keepdims=True), 1e-6) - p
            u, v = (jx * e).sum((1, 2)), (jy * e).sum((1, 2))
            step = -np.stack([(c * u - b * v) / det, (a * v - b * u) / det], axis=1)
            d += np.where(ok[:, None], step, 0)
            ok &= np.max(np.abs(d), axis=1) <= 4
            if np.max(np.abs(step[ok]), initial=0) < 1e-4:
                break
        return np.float64(np.stack([xs, ys], axis=1))[ok], d[ok], error[ok]

    def measure(self, path, **centre):
        image = cv2.imread(path, cv2.IMREAD_UNCHANGED)
        if image is None:
            return None
        gray = cv2.cvtColor(image[..., :3], cv2.COLOR_BGR2GRAY) if image.ndim == 3 else image
        gray8 = gray if gray.dtype == np.uint8 else cv2.convertScaleAbs(gray, alpha=255.0 / gray.max())
        # What the panorama covers: its alpha, or where it has none, what is not black (a dark
        # photograph's own black would otherwise fall out)
        if image.ndim == 3 and image.shape[2] == 4:
            covered = image[..., 3] > 0
        else:
            covered = gray8 > 0
        params, sift_e = self.sift_fit(gray8, **centre)
        if params is None:
            return None
        pano = cv2.GaussianBlur(gray8.astype(np.float32), (0, 0), SIGMA)
        for _ in range(2):
            c, d, _ = self.shifts(pano, covered, params, **centre)
            if len(c) < 10:
                return None
            # the panorama's content at c is the photograph's at model(c + d)
            uv = self.model(params, c + d, **centre)
            params = self.fit(params, c, uv, **centre)
            e = np.linalg.norm(self.model(params, c, **centre) - uv, axis=1)
            keep = e < 3.0
            params = self.fit(params, c[keep], uv[keep], **centre)
        c, d, _ = self.shifts(pano, covered, params, **centre)
        e = np.linalg.norm(self.model(params, c + d, **centre) - self.model(params, c, **centre), axis=1)
        return dict(shape=gray8.shape, params=params, e=e, sift=sift_e, centres=c, moves=d)


def check(m):
    """The measure against itself: the photograph rendered straight through a known model (a
    frame turned 0.4 degrees, 1.4 panorama pixels a photograph pixel, Lanczos), no views, no
    stitcher. Prints how far the measure puts that exact panorama from the model (its own floor)
    and how far the fitted model is from the known one at the panorama's corners."""
    params = np.array([m.scale * 1.4, 0.0, 0.0, 0.003, 0.005, -0.004])
    w, h = int(m.W * 1.2), int(m.H * 1.2)
    params[1], params[2] = w / 2, h / 2
    gx, gy = np.meshgrid(np.arange(w, dtype=np.float64), np.arange(h, dtype=np.float64))
    uv = m.model(params, np.stack([gx, gy], axis=-1))
    colour = cv2.imread(m.path)
    pano = cv2.remap(colour, uv[..., 0].astype(np.float32), uv[..., 1].astype(np.float32), cv2.INTER_LANCZOS4,
                     borderMode=cv2.BORDER_CONSTANT)
    path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"accuracy-measure-check-{os.getpid()}.png")
    cv2.imwrite(path, pano)
    try:
        r = m.measure(path)
    finally:
        os.remove(path)
    corners = np.float64([[0, 0], [w - 1, 0], [0, h - 1], [w - 1, h - 1]])
    off = np.linalg.norm(m.model(r["params"], corners) - m.model(params, corners), axis=1).max()
    e = r["e"]
    print(f"check   the photograph alone through a known model: {len(e)} patches, median {np.median(e):.3f} px, "
          f"p95 {np.percentile(e, 95):.3f} px; model off the known one by {off:.3f} px at the corners; "
          f"SIFT {len(r['sift'])} matches, sift-median {np.median(r['sift']):.3f}, sift-p95 {np.percentile(r['sift'], 95):.3f}")


def main():
    args = sys.argv[1:]
    if args and args[0] == "--check":
        check(Measure(args[1], float(args[2])))
        return
    sift = "--sift" in args
    args = [a for a in args if a != "--sift"]
    m = Measure(args[0], float(args[1]))
    for name, path in (a.split("=", 1) for a in args[2:]):
        if not os.path.exists(path):
            print(f"{name:7s} no panorama")
            continue
        r = m.measure(path)
        if r is None:
            print(f"{name:7s} unreadable panorama, or nothing of the photograph found in it")
            continue
        e = r["e"]
        h, w = r["shape"]
        line = (f"{name:7s} {w} x {h}: {len(e)} patches, median {np.median(e):.3f} px, p95 {np.percentile(e, 95):.3f} px "
                f"(photograph pixels)")
        if sift:
            line += (f"; SIFT {len(r['sift'])} matches, sift-median {np.median(r['sift']):.3f}, "
                     f"sift-p95 {np.percentile(r['sift'], 95):.3f}")
        print(line)


if __name__ == "__main__":
    main()
