#!/usr/bin/env python3
"""Registration alone, camera by camera: fitted Hugin scripts against a rig's known rotations.

    accuracy-pairs.py [--summary] rig.txt name=fitted.pto[@factor][:base.pto:exact.pto] ...
    accuracy-pairs.py --known rig.txt hugin.pto folder

rig.txt is norv_sample_rig's record (first line: ... hfov ..., then "view yaw pitch roll" per
view). For every script: the fitted field of view and lens terms of each view, each view's
rotation error after the best common turn of the whole rig onto the known one (so a view that
alone is badly held stands out), and for every pair of views that share control points the angle
between the fitted and the known relative rotation, in view pixels at the rig's focal length,
with the pair's control-point count. A common turn of the rig (each stitcher levels and centres
its own) changes none of these figures, but the measurement of a panorama does see it: the equirectangular
picture of a frame tilted against the photograph's is a warped copy of it. So ":base.pto:exact.pto"
writes base.pto's script with the known cameras turned into this fit's frame, for a render of the
exact cameras that a stitcher's own panorama can be held against. --summary: one line a script.
@factor rescales the control points (x' = (x + 0.5) factor - 0.5) of a script written in other
pixels than its views. --known writes the rig's known cameras into Hugin's script, the rig
turned three ways (folder/known-0.pto ... known-2.pto), for the measurement's floor.
"""
import re
import sys

import numpy as np


def rotation(yaw, pitch, roll):
    y, p, r = np.radians([yaw, pitch, roll])
    Y = np.array([[np.cos(y), 0, np.sin(y)], [0, 1, 0], [-np.sin(y), 0, np.cos(y)]])
    P = np.array([[1, 0, 0], [0, np.cos(p), -np.sin(p)], [0, np.sin(p), np.cos(p)]])
    R = np.array([[np.cos(r), -np.sin(r), 0], [np.sin(r), np.cos(r), 0], [0, 0, 1]])
    return Y @ P @ R


def angle(M):
    return np.arccos(np.clip((np.trace(M) - 1) / 2, -1, 1))


def value(line, key, default=0.0):
    m = re.search(r" %s(=?-?[0-9.e+-]+)(?= |$)" % key, line)
    if not m:
        return default
    v = m.group(1)
    return v if v.startswith("=") else float(v)


def read_pto(path):
    views, points, cps = [], {}, []
    for line in open(path):
        line = line.rstrip("\n")
        if line.startswith("i "):
            name = re.search(r'n"([^"]+)"', line).group(1).rsplit("/", 1)[-1]
            v = {k: value(line, k) for k in ("y", "p", "r", "v", "a", "b", "c", "d", "e", "w", "h")}
            for k, x in v.items():  # links: =N takes view N's value
                if isinstance(x, str):
                    v[k] = views[int(x[1:])][k]
            v["name"] = name
            views.append(v)
        elif line.startswith("c "):
            n, N = int(value(line, "n")), int(value(line, "N"))
            key = (min(n, N), max(n, N))
            points[key] = points.get(key, 0) + 1
            cps.append((n, N, value(line, "x"), value(line, "y"), value(line, "X"), value(line, "Y")))
    return views, points, cps


def ideal(v, x, y):
    # Image pixel -> ideal (undistorted) point relative to the centre: the script's radial
    # polynomial maps the ideal radius to the image's, so it is inverted by Newton steps.
    w, h = v["w"], v["h"]
    dx, dy = x - (w - 1) / 2 - v["d"], y - (h - 1) / 2 - v["e"]
    a, b, c = v["a"], v["b"], v["c"]
    if a == 0 and b == 0 and c == 0:
        return dx, dy
    s = min(w, h) / 2
    rd = np.hypot(dx, dy) / s
    r = rd.copy()
    for _ in range(20):
        f = (a * r**3 + b * r**2 + c * r + (1 - a - b - c)) * r - rd
        df = 4 * a * r**3 + 3 * b * r**2 + 2 * c * r + (1 - a - b - c)
        r = r - f / df
    k = np.where(rd > 0, r / np.where(rd > 0, rd, 1), 1.0)
    return dx * k, dy * k


def residuals(views, cps, rotations, hfovs, lens):
    # Angle between the two viewing rays of each control point, in view pixels at the rig focal.
    out = []
    for n, N, x, y, X, Y in cps:
        rays = []
        for i, px, py in ((n, x, y), (N, X, Y)):
            v = dict(views[i])
            if not lens:
                v.update(a=0.0, b=0.0, c=0.0, d=0.0, e=0.0)
            ux, uy = ideal(v, np.float64(px), np.float64(py))
            f = 0.5 * v["w"] / np.tan(np.radians(hfovs[i]) / 2)
            r = rotations[i] @ np.array([ux, uy, f])
            rays.append(r / np.linalg.norm(r))
        out.append(np.arctan2(np.linalg.norm(np.cross(rays[0], rays[1])), rays[0] @ rays[1]))
    return np.array(out)


def best_turn(fitted, known):
    # The rotation G minimising sum ||G F_i - K_i||: the polar factor of sum K_i F_i^T.
    M = sum(K @ F.T for F, K in zip(fitted, known))
    U, _, Vt = np.linalg.svd(M)
    G = U @ Vt
    if np.linalg.det(G) < 0:
        U[:, -1] *= -1
        G = U @ Vt
    return G


hfov_of_rig = 0.0


def angles(M):
    # yaw, pitch, roll of rotation(): the inverse of the convention above
    return (np.degrees(np.arctan2(M[0, 2], M[2, 2])), -np.degrees(np.arcsin(M[1, 2])),
            np.degrees(np.arctan2(M[1, 0], M[1, 1])))


def exact_in_frame(base, views, F, K, out):
    """Writes base's script with the known rotations turned into the fit's own frame (the known
    field of view, no lens terms): the exact cameras as that stitcher's panorama would hold them.
    Image paths become bare names: the script is written next to the views."""
    G = best_turn(F, K)
    text, k = [], 0
    for line in open(base):
        if line.startswith("i "):
            line = re.sub(r' n"(?:[^"]*/)?([^"/]+)"', r' n"\1"', line)
            line = re.sub(r" v=?[0-9.e+-]+(?= )", " v%r" % hfov_of_rig, line, count=1)
            y, p, r = angles(G.T @ K[k])
            k += 1
            for key in "abcdegt":
                line = re.sub(r" %s=?-?[0-9.e+-]+(?= )" % key, f" {key}0", line, count=1)
            for key, x in (("y", y), ("p", p), ("r", r)):
                line = re.sub(r" %s=?-?[0-9.e+-]+(?= )" % key, f" {key}{x!r}", line, count=1)
        text.append(line)
    open(out, "w").write("".join(text))


def write_known(rig_path, pto, work):
    """Hugin's fit `pto` with the rig's known cameras in its place (the rig's field of view, no lens
    terms), the rig turned three ways: known-0.pto ... known-2.pto in `work`. Prints how far the
    fit's worst relative rotation is off the known one."""
    rig = open(rig_path).read().splitlines()
    hfov = float(rig[0].split()[3])
    truth = {f[0]: rotation(*map(float, f[1:4])) for f in (l.split() for l in rig[1:] if l.strip())}
    text = open(pto).read().splitlines(keepends=True)
    fitted = {}
    for line in text:
        if line.startswith("i "):
            name = re.search(r'n"([^"]+)"', line).group(1)
            fitted[name] = rotation(*(float(value(line, k)) for k in "ypr"))
    names = sorted(fitted)
    worst = max((np.degrees(angle((fitted[a].T @ fitted[b]).T @ (truth[a].T @ truth[b])))
                 for i, a in enumerate(names) for b in names[i + 1:]), default=0.0)
    print(f"Hugin's fit: worst rotation between two views {worst:.4f} deg off the known one")
    for k, turn in enumerate(((0, 0, 0), (0, 0.2, 0), (0, -0.3, 0.1))):
        G = rotation(*turn)
        out = []
        for line in text:
            if line.startswith("i "):
                name = re.search(r'n"([^"]+)"', line).group(1)
                y, p, r = angles(G @ truth[name])
                line = re.sub(r" v=?[0-9.e+-]+ ", f" v{hfov!r} ", line, count=1)
                for key in "abcdegt":
                    line = re.sub(r" %s=?[0-9.e+-]+ " % key, f" {key}0 ", line, count=1)
                for key, v in (("y", y), ("p", p), ("r", r)):
                    line = re.sub(r" %s-?[0-9.e+-]+ " % key, f" {key}{v!r} ", line, count=1)
            out.append(line)
        open(f"{work}/known-{k}.pto", "w").write("".join(out))


def main():
    args = sys.argv[1:]
    if args and args[0] == "--known":
        write_known(*args[1:4])
        return
    summary = "--summary" in args
    args = [a for a in args if a != "--summary"]
    rig = open(args[0]).read().splitlines()
    hfov = float(rig[0].split()[3])
    global hfov_of_rig
    hfov_of_rig = hfov
    truth = {f[0]: rotation(*map(float, f[1:4])) for f in (l.split() for l in rig[1:] if l.strip())}
    for arg in args[1:]:
        label, path = arg.split("=", 1)
        path, _, factor = path.partition("@")
        exact = None
        if ":" in path:  # name=fitted.pto:base.pto:out.pto also writes the exact cameras in its frame
            # (further targets :other-base.pto>out2.pto write them into other scripts as well)
            path, *rest = path.split(":")
            exact = rest
        views, points, cps = read_pto(path)
        if factor:  # control points written at another scale than the views (path@factor)
            k = float(factor)
            cps = [(n, N, (x + 0.5) * k - 0.5, (y + 0.5) * k - 0.5, (X + 0.5) * k - 0.5, (Y + 0.5) * k - 0.5)
                   for n, N, x, y, X, Y in cps]
        width = views[0]["w"]
        focal = 0.5 * width / np.tan(np.radians(hfov) / 2)
        px = focal  # radians -> view pixels near the centre
        F = [rotation(v["y"], v["p"], v["r"]) for v in views]
        K = [truth[v["name"]] for v in views]
        G = best_turn(F, K)
        if exact:
            for target in exact[1:]:
                base_path, out = target.split(">") if ">" in target else (exact[0], target)
                exact_in_frame(base_path, views, F, K, out)
        off = []
        for (a, b), n in sorted(points.items()):
            if a != b:
                off.append((a, b, n, angle((F[a].T @ F[b]).T @ (K[a].T @ K[b])) * px))
        turn = angles(G)
        if summary:
            e = np.array([o[3] for o in off]) if off else np.zeros(1)
            hf = np.array([v["v"] for v in views])
            print(f"{label:7s} registration: hfov {hf.min():.4f}-{hf.max():.4f} (known {hfov:g}); pairs off the known "
                  f"relative rotation: rms {np.sqrt(np.mean(e * e)):.3f} px, worst {e.max():.3f} px (view pixels); "
                  f"frame turned yaw {turn[0]:.2f} pitch {turn[1]:.2f} roll {turn[2]:.2f} deg from the photograph's")
            continue
        print(f"{label}: {len(views)} views, known hfov {hfov}, focal {focal:.1f} px; frame turned yaw {turn[0]:.3f} "
              f"pitch {turn[1]:.3f} roll {turn[2]:.3f} deg from the photograph's")
        for i, v in enumerate(views):
            err = np.degrees(angle((G @ F[i]).T @ K[i]))
            print(f"  view {i} {v['name']}: hfov {v['v']:.4f} ({(v['v'] - hfov) / hfov * 100:+.3f} %), "
                  f"a {v['a']:+.5f} b {v['b']:+.5f} c {v['c']:+.5f} d {v['d']:+.2f} e {v['e']:+.2f}, "
                  f"rotation off {err:.4f} deg = {np.radians(err) * px:.3f} px")
        for a, b, n, e in off:
            print(f"  pair {a}-{b}: {n:4d} points, relative rotation off {e:.3f} px")
        if off:
            e = np.array([o[3] for o in off])
            print(f"  pairs: worst {e.max():.3f} px, rms {np.sqrt(np.mean(e * e)):.3f} px")
        if cps:
            # Is the fit the minimum of its own points' cost? Their angles under the fitted cameras
            # beside those under the known cameras (known field of view, no lens terms).
            fitted = residuals(views, cps, F, [v["v"] for v in views], True) * px
            known = residuals(views, cps, [G.T @ k for k in K], [hfov] * len(views), False) * px
            for what, e in (("fitted", fitted), ("known", known)):
                print(f"  {len(cps)} control points under the {what} cameras: rms {np.sqrt(np.mean(e * e)):.4f} px, "
                      f"median {np.median(e):.4f}, p95 {np.percentile(e, 95):.4f}")


if __name__ == "__main__":
    main()
