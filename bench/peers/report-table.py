#!/usr/bin/python3
# The judged table of bench/peers/report-table.sh: each output graded from the copy counter's line
# by docs/METHODS.md's rule, held against its report.
#
#   report-table.py WORK LIST WAYS [SHEET]

import json
import math
import os
import sys

import cv2

OBJECT_KINDS = ("doubled_object", "cut_object", "half_transparent_object")
WHOLE = 0.95  # a copy shown or left out over this share of its outline is whole or gone
TRACE = 0.85  # a copy between shown and gone by less than this is a sliver the eye barely finds


def read_copies(path):
    with open(path) as f:
        head = f.readline().split()
        canvas = (float(head[1]), float(head[2]), float(head[3]))
        copies = []
        for line in f:
            m, s, lon, lat, w, h = line.split()
            copies.append((int(m), int(s), float(lon), float(lat), float(w), float(h)))
    return canvas, copies


def read_count(path):
    """The counter's line: (movers, [(shown, absent), ...]); None when not comparable."""
    if not os.path.exists(path):
        return None
    words = open(path).read().replace("[", " ").replace("]", " ").split()
    if len(words) < 8 or words[0] != "once":
        return None
    movers = int(words[3])
    shares = []
    i = 8
    while i + 3 < len(words) and words[i] == "shown":
        shares.append((float(words[i + 1]), float(words[i + 3])))
        i += 6
    return movers, shares


def place(copy, span, w, h):
    per = w / span
    _, _, lon, lat, cw, ch = copy
    return (w / 2 + (lon - cw / 2) * per, h / 2 + (lat - ch / 2) * per,
            w / 2 + (lon + cw / 2) * per, h / 2 + (lat + ch / 2) * per)


def meets(box, p):
    return len(box) == 4 and box[0] < p[2] and box[2] > p[0] and box[1] < p[3] and box[3] > p[1]


def judge(movers, shares, copies):
    """Each mover's state: once, doubled, cut or trace (docs/METHODS.md), and the output's grade."""
    states = []
    for m in range(movers):
        mine = [shares[k] for k, c in enumerate(copies) if c[0] == m and k < len(shares)]
        shown = sum(s >= WHOLE for s, _ in mine)
        between = [max(s, a) for s, a in mine if s < WHOLE and a < WHOLE]
        if between and min(between) < TRACE:
            states.append("cut")
        elif between:
            states.append("trace")
        elif shown > 1:
            states.append("doubled")
        else:
            states.append("once")
    weight = 0.5 * states.count("trace") + 1.5 * states.count("doubled") + 2.5 * states.count("cut")
    grade = 5 if weight == 0 else 4 if weight <= 0.5 else 3 if weight <= 1.5 else 2 if weight <= 3 else 1
    return states, grade


def ranks(values):
    order = sorted(range(len(values)), key=lambda i: values[i])
    r = [0.0] * len(values)
    i = 0
    while i < len(order):
        j = i
        while j + 1 < len(order) and values[order[j + 1]] == values[order[i]]:
            j += 1
        for k in range(i, j + 1):
            r[order[k]] = (i + j) / 2
        i = j + 1
    return r


def spearman(a, b):
    ra, rb = ranks(a), ranks(b)
    n = len(a)
    if n < 2:
        return 0.0
    ma, mb = sum(ra) / n, sum(rb) / n
    c = sum((x - ma) * (y - mb) for x, y in zip(ra, rb))
    va = sum((x - ma) ** 2 for x in ra)
    vb = sum((y - mb) ** 2 for y in rb)
    return c / math.sqrt(va * vb) if va > 0 and vb > 0 else 0.0


def tile(out_path, label, copies, states_by_copy, findings, span):
    image = cv2.imread(out_path)
    if image is None:
        return None
    h, w = image.shape[:2]
    for copy, state in zip(copies, states_by_copy):
        x0, y0, x1, y1 = (int(round(v)) for v in place(copy, span, w, h))
        colour = {"shown": (0, 200, 0), "cut": (0, 0, 255), "gone": (160, 160, 160)}[state]
        cv2.rectangle(image, (x0, y0), (x1 - 1, y1 - 1), colour, 1)
    for f in findings:
        b = f.get("box", [])
        if len(b) == 4:
            cv2.rectangle(image, (int(b[0]), int(b[1])), (int(b[2]) - 1, int(b[3]) - 1), (0, 220, 255), 3)
    scale = 480 / w
    image = cv2.resize(image, (480, max(1, int(round(h * scale)))), interpolation=cv2.INTER_AREA)
    band = image[:18].copy()
    band[:] = 255
    image = cv2.vconcat([band, image])
    cv2.putText(image, label, (3, 13), cv2.FONT_HERSHEY_SIMPLEX, 0.38, (0, 0, 0), 1, cv2.LINE_AA)
    return image


def main():
    work, listing, ways = sys.argv[1], sys.argv[2], sys.argv[3].split()
    sheet = sys.argv[4] if len(sys.argv) > 4 else ""
    names = [n.strip() for n in open(listing) if n.strip()]
    grades, scores = [], []
    to_name = named = traces = traces_named = clean = flagged = 0
    unnamed, alarms = [], []
    verdicts = {}
    tiles = []
    table = open(os.path.join(work, "table.txt"), "w")
    for name in names:
        base = os.path.join(work, "sets", name)
        (_, _, span), copies = read_copies(os.path.join(base, "copies.txt"))
        for way in ways:
            count = read_count(os.path.join(base, way + ".count"))
            report_path = os.path.join(base, "moved", way + ".json")
            if count is None or not os.path.exists(report_path):
                print("not comparable: %s %s" % (name, way))
                continue
            movers, shares = count
            panorama = json.load(open(report_path))["panoramas"][0]
            findings = panorama.get("findings", [])
            objects = [f for f in findings if f.get("kind") in OBJECT_KINDS]
            ow, oh = panorama.get("output", [0, 0])
            states, grade = judge(movers, shares, copies)
            grades.append(grade)
            scores.append(panorama.get("score", 1.0))
            verdict = panorama.get("verdict", {}).get("grade", "?")
            verdicts.setdefault(verdict, []).append(grade)
            if grade == 5:
                clean += 1
                if objects:
                    flagged += 1
                    alarms.append("%s/%s" % (name, way))
            missed = []
            for m, state in enumerate(states):
                if state == "once":
                    continue
                places = [place(c, span, ow, oh) for c in copies if c[0] == m]
                hit = any(meets(f.get("box", []), p) for f in objects for p in places)
                if state == "trace":
                    traces += 1
                    traces_named += hit
                    continue
                to_name += 1
                named += hit
                if not hit:
                    missed.append("%d %s" % (m, state))
                    unnamed.append("%s/%s mover %d %s" % (name, way, m, state))
            kinds = ",".join(f["kind"] for f in findings) or "-"
            table.write("%-26s %-5s grade %d states %s score %.4f verdict %s findings %s%s\n" % (
                name, way, grade, "/".join(states), scores[-1], verdict, kinds,
                " unnamed " + ";".join(missed) if missed else ""))
            if sheet:
                by_copy = []
                for s, a in shares:
                    by_copy.append("shown" if s >= WHOLE else "gone" if a >= WHOLE else "cut")
                t = tile(os.path.join(base, "moved", way + ".png"),
                         "%s %s: grade %d, score %.2f, %s" % (name, way, grade, scores[-1], verdict),
                         copies, by_copy, findings, span)
                if t is not None:
                    tiles.append(t)
    table.close()
    print(open(os.path.join(work, "table.txt")).read(), end="")
    n = len(grades)
    print("outputs: %d (%s)" % (n, ", ".join("grade %d: %d" % (g, grades.count(g)) for g in range(5, 0, -1))))
    print("rank correlation (Spearman) of score with grade: %.3f over %d outputs" % (spearman(scores, grades), n))
    print("doubled or cut objects named at one of their copies: %d of %d%s" % (
        named, to_name, "" if not unnamed else " (not: " + "; ".join(unnamed) + ")"))
    print("slivers (grade-4 traces) named: %d of %d" % (traces_named, traces))
    print("clean outputs with an object finding: %d of %d%s" % (
        flagged, clean, "" if not alarms else " (" + " ".join(alarms) + ")"))
    for v in ("very_good", "good", "fairly_good", "not_good", "bad", "?"):
        if v in verdicts:
            g = verdicts[v]
            print("verdict %-11s %3d outputs, grades %s" % (
                v, len(g), " ".join("%d:%d" % (k, g.count(k)) for k in range(5, 0, -1) if g.count(k))))
    if sheet and tiles:
        stem, ext = os.path.splitext(sheet)
        per = 24
        for page, i in enumerate(range(0, len(tiles), per), 1):
            chunk = tiles[i:i + per]
            rows = []
            for r in range(0, len(chunk), 3):
                row = chunk[r:r + 3]
                height = max(t.shape[0] for t in row)
                row = [cv2.copyMakeBorder(t, 0, height - t.shape[0], 0, 4, cv2.BORDER_CONSTANT, value=(255, 255, 255))
                       for t in row]
                while len(row) < 3:
                    row.append(row[0] * 0 + 255)
                rows.append(cv2.copyMakeBorder(cv2.hconcat(row), 0, 4, 0, 0, cv2.BORDER_CONSTANT,
                                               value=(255, 255, 255)))
            out = "%s-%d%s" % (stem, page, ext or ".jpg")
            cv2.imwrite(out, cv2.vconcat(rows))
            print("contact sheet: %s" % out)


main()
