"""Checks the C++ project codec against the Python reference codec, both ways, for every version
whose layout differs from the next one.

usage: qzp_reference_test.py <canon tool> <scratch folder>

For each fixture the reference writes a file of version v; the C++ tool reads it and writes it back
as the current version; the reference then reads both and the models must agree (apart from what
only old versions carry). For version 48 the bytes must be identical. Truncated files and hostile
counts must make the tool exit with result 5.
"""

import os
import struct
import subprocess
import sys

import qzp_reference as qzp

# Every version where a section appears or changes layout, and the neighbours that matter.
VERSIONS = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
            25, 26, 27, 28, 29, 30, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 44, 45, 46, 47, 48]


def distortion(k):
    return [[0.01 * k, -0.02, 0.003, 0.001, 1.5, -2.5, 0.25, 0.5], 2]


def hotspot(shape):
    rec = bytearray(120)
    rec[0:4] = struct.pack("<i", shape)
    rec[8:40] = struct.pack("<4d", 0.25, 0.5, 0.1, 0.2)
    rec[40:52] = struct.pack("<iff", 1, 0.3, 12.5)
    rec[52:64] = struct.pack("<3i", 2, 3, shape)
    rec[64:120] = struct.pack("<6i2d4i", 10, 20, 64, 64, 4, 0, 1.5, 0.25, 1, 0, -1, -1)
    outline = [[0.0, 0.0], [1.0, 0.0], [0.5, 1.0]] if shape == 5 else []
    return {"record": bytes(rec), "texts": [b"pics/a.png", "Tipp \u00e4".encode(), b"https://example.org",
                                            b"_blank", b"Info", b""], "outline": outline}


def fixture(mr, level, imported=False):
    m = qzp.new_model()
    m["level"] = level
    m["flags"] = 3 | (4 if imported else 0)
    m["flags2"] = (8 | 2 | 32) if mr else 2
    m["maxmp"] = 20
    m["output"] = [0x45, 3, 5, 1]
    m["stored_option"] = 7 if mr else 0
    m["camera"] = bytes((i * 7) % 256 for i in range(135))
    m["scale"], m["s1"], m["s2"], m["s3"] = 0.75, 2, 0.5, -1.5
    m["vmode"], m["s5"], m["s6"], m["lens_mode"] = 2, 128, 3, 2
    m["lens"] = [1.0, 2.0, 3.0, 4.0]
    m["srgeo"] = [float(i) for i in range(9)]
    m["focal"] = [24.0, 2]
    m["grid"] = bytes(range(124)) if mr else None
    m["preview"] = b"\xff\xd8\xff\xd9"
    for i in range(3):
        img = qzp.new_image()
        img["path"] = ("shots/IMG_%d_\u00e4.jpg" % i).encode()
        img["size"] = [640 + i, 480]
        if mr:
            img["trailing"] = [i, 9]
        img["source"] = {"ints": [2, 0, 1], "brightness": 1.5, "tail": [3, 0, 1, 0]}
        if not mr and i == 1:
            img["edits"] = [(3, struct.pack("<ii", 320, 240)), (5, b"")]
        img["circle"] = [0.5, 0.4, 0.3 + i]
        m["images"].append(img)
    bits = bytearray(9)
    bits[4] = 0x5A
    m["images"][1]["mask"] = [20, 3, bytes(bits)]
    if level >= 1:
        geometry = bytearray(128)
        geometry[0] = 0 if mr or imported else 1
        geometry[8:16] = struct.pack("<d", 18.0)
        geometry[120] = 1
        m["geometry"] = bytes(geometry)
    m["blobs"] = [struct.pack("<i", 8) + b"\x01\x02\x03\x04", struct.pack("<i", 4)]
    m["hdr"] = 1
    m["post"] = {"values": [float(i) / 4 for i in range(18)], "curves": [[], [], [[0.0, 0.0], [0.5, 0.75]], []],
                 "balance": [0.5] * 9}
    m["orientation"] = [120.0, 0.5, 40.0, 10.0, -5.0, 1.0] if imported else [0.0] * 6
    if level < 2:
        return m
    n = qzp.list_size(m)
    for i in range(n):
        geo = {"angles": [50.0, 10.0 * i, -5.0, 0.5] if mr else [0.0] * 4,
               "dist": distortion(i + 1) if i != 1 else None,
               "further": [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.5, 0.0], "ints": [7, 1, i, 0]}
        colour = None if i == 2 else {
            "vig_on": 1, "exposure": 1.2, "vig": [0.1, 0.2, 0.3], "weights": [3.5, -0.5, 0.2, -0.1, 0.05],
            "levels": [1.1, 0.9, 1.0], "bw": [3, 250], "wb": [1.0, 1.1, 1.2, 0.9, 1.0, 1.0, 1.0, 1.0, 0.8]}
        m["entries"].append({"place": [100 * i, -3] if not mr else [0, 0], "geo": geo,
                             "legacy": bytes(range(256)) + bytes(32), "colour": colour})
    if mr:
        pts = [[[1.0, 2.0, 3.0, 4.0, 0.1, 0.2, 0.5], 0x100, 0.75], [[5.0, 6.0, 7.0, 8.0, 0.0, 0.0, 0.25], 0, 1.0]]
        m["pairs"] = [{"visit": 1, "a": 0, "b": 2, "sizes": [640, 480, 642, 480], "inside": 2, "points": pts,
                       "initial": 5, "copies": [distortion(1), 1.5, distortion(3), 2.0]},
                      {"visit": 0, "a": 1, "b": 2, "sizes": [641, 480, 642, 480], "inside": 0, "points": [],
                       "initial": 0, "copies": None}]
        m["placed"] = [0, 2, 1]
    elif not imported:
        m["overlaps"] = [[[bytes([k] * 24) for k in range(j)], [j, j + 1]] for j in range(n - 1)]
    m["part2"] = [0.5, 1, 1]
    m["part3"] = [1, 1, [1.1, 1.0, 0.9]]
    m["graphics"] = [[1, [160.0, -10.0, 0.0, 40.0], [0.1, 0.2, 0.25, 0.0, 0.5, 0.5, 0.1, 0.0], b"logo_\xc3\xa4.png"]]
    if level < 3:
        return m
    m["result"] = [[-180.0, 180.0, -30.0, 60.0], 0x102030] if mr else [[256, 512, 0, 0, 1024, 2048, 0, 0], 17, 0x102030]
    m["result_edits"] = [(3, struct.pack("<ii", 1000, 500))]
    m["hotspots"] = [hotspot(0), hotspot(5), hotspot(14)]
    return m


def run_all(tool, files):
    """Runs the tool once over [(input bytes, name)]; returns [(code, output bytes or None)]."""
    args = []
    for i, (data, _) in enumerate(files):
        src, dst = os.path.join(SCRATCH, "in%d.qzp" % i), os.path.join(SCRATCH, "out%d.qzp" % i)
        with open(src, "wb") as f:
            f.write(data)
        if os.path.exists(dst):
            os.remove(dst)
        args += [src, dst]
    done = subprocess.run([tool] + args, capture_output=True, text=True, check=True)
    codes = [int(c) for c in done.stdout.split()]
    results = []
    for i, code in enumerate(codes):
        dst = os.path.join(SCRATCH, "out%d.qzp" % i)
        out = None
        if code == 0:
            with open(dst, "rb") as f:
                out = f.read()
        results.append((code, out))
    return results


SCRATCH = "."


def main():
    global SCRATCH
    tool, SCRATCH = sys.argv[1], sys.argv[2]
    os.makedirs(SCRATCH, exist_ok=True)
    failures = []
    checked = 0
    shapes = [(True, lv, False) for lv in range(4)] + [(False, lv, False) for lv in range(4)] + [(False, 3, True)]
    cases = []
    for mr, level, imported in shapes:
        model = fixture(mr, level, imported)
        for v in VERSIONS:
            name = "%s level %d%s v%d" % ("MR" if mr else "SR", level, " imported" if imported else "", v)
            cases.append((qzp.write(model, v), name))
    for (data, name), (code, out) in zip(cases, run_all(tool, cases)):
        if code != 0:
            failures.append("%s: tool exited %d" % (name, code))
            continue
        expected = qzp.as_current(qzp.read(data))
        try:
            got = qzp.as_current(qzp.read(out))
        except qzp.Damaged as e:
            failures.append("%s: reference cannot read the C++ output: %s" % (name, e))
            continue
        if got != expected:
            failures.append("%s: models differ in %s" % (name, [k for k in expected if expected[k] != got.get(k)]))
        if data[4] == qzp.CURRENT and out != data:
            failures.append("%s: bytes differ from the reference writer's" % name)
        checked += 1

    # Damage: truncations and hostile counts give result 5 (a newer version 2), never a crash.
    data = qzp.write(fixture(True, 3), qzp.CURRENT)
    damaged = [(data[:n], "truncated at %d" % n) for n in list(range(0, 40)) + list(range(40, len(data), 7))]
    huge = bytearray(data)
    huge[12:16] = struct.pack("<i", 0x7FFFFFFF)
    damaged.append((bytes(huge), "image count 0x7FFFFFFF"))
    newer = bytearray(data)
    newer[4] = 49
    for (blob, name), (code, _) in zip(damaged, run_all(tool, damaged)):
        if code != 5:
            failures.append("%s: tool gave %d, not 5" % (name, code))
    if run_all(tool, [(bytes(newer), "v49")])[0][0] != 2:
        failures.append("version 49 not result 2")

    for f in failures:
        print("FAIL", f)
    print("%d fixtures checked, %d failures" % (checked, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
