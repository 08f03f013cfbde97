"""A second, independent reader and writer of the ".qzp" project file, written from the byte map of
the format (not from the C++ codec), so the two can check each other. It reads every version from
0 to 48 and writes any of them, which is how the tests make fixtures of old versions.

The model is a dict; every section an older version lacks is filled with the same values a reader
of the current program uses.
"""

import copy
import struct

CURRENT = 48


class Damaged(Exception):
    pass


class NotAProject(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def left(self):
        return len(self.data) - self.pos

    def take(self, n):
        if n < 0 or n > self.left():
            raise Damaged("truncated at %d (+%d)" % (self.pos, n))
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def unpack(self, fmt):
        return struct.unpack("<" + fmt, self.take(struct.calcsize("<" + fmt)))

    def i32(self):
        return self.unpack("i")[0]

    def u8(self):
        return self.take(1)[0]

    def f64(self):
        return self.unpack("d")[0]

    def f64s(self, n):
        return list(self.unpack("%dd" % n))

    def count(self, per_item, cap=0x7FFFFFFF):
        n = self.i32()
        if n < 0 or n > cap or (per_item and n > self.left() // per_item):
            raise Damaged("count %d out of range at %d" % (n, self.pos))
        return n


class Writer:
    def __init__(self):
        self.parts = []

    def put(self, b):
        self.parts.append(bytes(b))

    def pack(self, fmt, *v):
        self.put(struct.pack("<" + fmt, *v))

    def i32(self, v):
        self.pack("i", v)

    def u8(self, v):
        self.pack("B", v)

    def f64s(self, vs):
        for v in vs:
            self.pack("d", v)

    def bytes(self):
        return b"".join(self.parts)


def new_image():
    return {
        "path": "",
        "size": [0, 0],
        "trailing": [-1, 0],
        "source": {"ints": [1, 1, 1], "brightness": 1.0, "tail": [1, 1, 0, 0]},
        "edits": [],
        "mask": None,
        "circle": [0.5, 0.5, -1.0],
    }


def new_model():
    return {
        "version": CURRENT, "level": 0, "maxmp": 255, "inv": 1, "flags": 1, "flags2": 0,
        "output": [0, 0, 0, 0], "stored_option": 0, "camera": bytes(135),
        "scale": 1.0, "s1": 0, "s2": 0.0, "s3": 0.0, "vmode": 1, "s5": 1, "s6": 0, "lens_mode": 1,
        "lens": [0.0] * 4, "srgeo": [0.0] * 9, "focal": [0.0, 0], "grid": None, "preview": b"",
        "images": [], "quality": 1, "geometry": None, "blobs": [None, None], "hdr": 0, "post": None,
        "orientation": [0.0] * 6, "entries": [], "pairs": [], "placed": [],
        "part2": [0.0, 0, 0], "overlaps": [], "part3": [0, 0, [1.0, 1.0, 1.0]], "graphics": [],
        "result": None, "result_edits": [], "hotspots": [],
    }


def multi_row(m):
    return bool(m["flags2"] & 8)


def imported(m):
    return not multi_row(m) and bool(m["flags"] & 4)


def list_size(m):
    wrap = (not multi_row(m) and not imported(m) and m["geometry"] is not None
            and m["geometry"][0] != 0 and len(m["images"]) > 1)
    return len(m["images"]) + (1 if wrap else 0)


# Edit records: kind -> bytes after the kind field; kind 4 carries a payload.
EDIT_SIZES = {0: 4, 1: 20, 2: 32, 3: 8, 5: 0}


def read_edits(r):
    out = []
    for _ in range(r.count(4)):
        kind = r.i32()
        if kind == 4:
            length, key = r.unpack("ii")
            if length < 0:
                raise Damaged("payload length")
            out.append((4, struct.pack("<ii", length, key) + r.take(length)))
        elif kind in EDIT_SIZES:
            out.append((kind, r.take(EDIT_SIZES[kind])))
        else:
            raise Damaged("edit kind %d" % kind)
    return out


def write_edits(w, edits):
    w.i32(len(edits))
    for kind, body in edits:
        w.i32(kind)
        w.put(body)


def pack_rle(bits):
    out = bytearray()
    i, n = 0, len(bits)

    def run_at(j):
        r = 1
        while j + r < n and r < 128 and bits[j + r] == bits[j]:
            r += 1
        return r

    while i < n:
        r = run_at(i)
        if r >= 3:
            out += bytes([128 + r - 1, bits[i]])
            i += r
            continue
        lit = 0
        while i + lit < n and lit < 128 and run_at(i + lit) < 3:
            lit += 1
        out += bytes([lit - 1]) + bytes(bits[i:i + lit])
        i += lit
    return bytes(out)


def unpack_rle(packed, count):
    out = bytearray(count)
    at = filled = 0
    while filled < count and len(packed) - at >= 2:
        c = packed[at]
        at += 1
        if c >= 128:
            r = c - 127
            if r > count - filled:
                break
            out[filled:filled + r] = bytes([packed[at]]) * r
            at += 1
        else:
            r = c + 1
            if r > count - filled or r > len(packed) - at:
                break
            out[filled:filled + r] = packed[at:at + r]
            at += r
        filled += r
    return bytes(out)


def read_text0(r, limit):
    end = r.data.find(b"\0", r.pos, r.pos + min(limit, r.left()))
    if end < 0:
        raise Damaged("unterminated name")
    s = r.data[r.pos:end]
    r.pos = end + 1
    return s


def to_utf8(raw, latin1):
    return raw.decode("latin-1").encode("utf-8") if latin1 else raw


def from_utf8(text, latin1):
    return text.decode("utf-8").encode("latin-1") if latin1 else text


def read_distortion(r, v, full):
    vals = r.f64s(8 if full or v >= 17 else 4)
    vals += [0.0] * (8 - len(vals))
    lens = r.i32() if full or v >= 19 else 0
    return [vals, lens]


def write_distortion(w, d, v, full):
    w.f64s(d[0] if full or v >= 17 else d[0][:4])
    if full or v >= 19:
        w.i32(d[1])


def read_geometry(r, v, mr):
    g = {"angles": r.f64s(4) if mr else [0.0] * 4, "dist": None, "further": [0.0] * 8, "ints": [7, 1, 0, 0]}
    if not mr or v >= 12:
        if r.i32() != 0:
            g["dist"] = read_distortion(r, v, False)
    if v >= 29:
        g["further"] = r.f64s(8)
    if v >= 32:
        g["ints"] = list(r.unpack("4i"))
    return g


def write_geometry(w, g, v, mr):
    if mr:
        w.f64s(g["angles"])
    if not mr or v >= 12:
        w.i32(1 if g["dist"] else 0)
        if g["dist"]:
            write_distortion(w, g["dist"], v, False)
    if v >= 29:
        w.f64s(g["further"])
    if v >= 32:
        w.pack("4i", *g["ints"])


def read_colour(r, v):
    if r.i32() == 0:
        return None
    c = {"vig_on": r.u8(), "exposure": r.f64(), "vig": r.f64s(3)}
    c["weights"] = r.f64s(5) if v >= 39 else r.f64s(4) + [0.0]
    c["levels"] = r.f64s(3)
    c["bw"] = list(r.unpack("ii"))
    wb = r.f64s(9 if v >= 40 else 3 if v >= 39 else 0)
    c["wb"] = wb + [1.0] * (9 - len(wb))
    return c


def write_colour(w, c, v):
    w.i32(1 if c else 0)
    if not c:
        return
    w.u8(c["vig_on"])
    w.f64s([c["exposure"]] + c["vig"] + (c["weights"] if v >= 39 else c["weights"][:4]) + c["levels"])
    w.pack("ii", *c["bw"])
    w.f64s(c["wb"][:9 if v >= 40 else 3 if v >= 39 else 0])


def read_blob(r):
    n = r.i32()
    if n == 0:
        return None
    if n < 4 or n - 4 > r.left() or n > 64 << 20:
        raise Damaged("blob length %d" % n)
    return struct.pack("<i", n) + r.take(n - 4)


def read_hotspot_text(r):
    n = r.i32()
    text = b""
    if 1 <= n <= 10383359:
        if n >= r.left():
            raise Damaged("hotspot text")
        text = r.take(n).split(b"\0")[0]
    r.take(1)
    return text


def field(raw, at, width):
    return raw[at:at + width].split(b"\0")[0]


def read_old_hotspot(r, v):
    raw = r.take(1136 if v <= 4 else 1144 if v <= 12 else 4488)
    rec = bytearray(120)
    rec[112:120] = struct.pack("<ii", -1, -1)
    texts = [b""] * 6
    lat = v < 15
    if v <= 12:
        texts[1], texts[2], texts[3] = (to_utf8(field(raw, a, 256), lat) for a in (0, 256, 880))
        rec[0:4] = raw[768:772]
        rec[8:40] = raw[776:808]
        rec[44:48] = struct.pack("<f", 0.1)
    else:
        texts[1] = to_utf8(field(raw, 0, 1024), lat)
        texts[2] = to_utf8(field(raw, 1024, 1024), lat)
        texts[3] = to_utf8(field(raw, 3184, 264), lat)
        texts[0] = to_utf8(field(raw, 3460, 4488 - 3460), v < 35)
        rec[0:4] = raw[3072:3076]
        rec[8:40] = raw[3080:3112]
        if v >= 24:
            rec[40:52] = raw[3120:3132]
        else:
            rec[44:48] = struct.pack("<f", 0.1)
        rec[56:64] = raw[3452:3460]
    return {"record": bytes(rec), "texts": texts, "outline": []}


def write_old_hotspot(w, h, v):
    size = 1136 if v <= 4 else 1144 if v <= 12 else 4488
    raw = bytearray(size)
    rec, t = h["record"], h["texts"]
    lat = v < 15

    def put_text(at, width, text, latin1):
        b = from_utf8(text, latin1)[:width - 1]
        raw[at:at + len(b)] = b

    if v <= 12:
        put_text(0, 256, t[1], lat)
        put_text(256, 256, t[2], lat)
        put_text(880, 256, t[3], lat)
        raw[768:772] = rec[0:4]
        raw[776:808] = rec[8:40]
    else:
        put_text(0, 1024, t[1], lat)
        put_text(1024, 1024, t[2], lat)
        put_text(3184, 264, t[3], lat)
        put_text(3460, 4488 - 3460, t[0], v < 35)
        raw[3072:3076] = rec[0:4]
        raw[3080:3112] = rec[8:40]
        raw[3120:3132] = rec[40:52]
        raw[3452:3460] = rec[56:64]
    w.put(raw)


def read(data):
    if len(data) >= 5 and (data[:4] != b"QZPF" or data[4] > CURRENT):
        raise NotAProject()
    r = Reader(data)
    m = new_model()
    r.take(4)
    m["version"], m["level"], m["maxmp"], m["inv"], m["flags"], m["flags2"] = r.unpack("6B")
    r.take(2)
    count = r.i32()
    v, mr = m["version"], multi_row(m)
    if m["level"] > 3:
        raise Damaged("level")
    if v >= (24 if mr else 27):
        # outputCode, pipeline flags, interpolation, render options.
        m["output"] = list(r.unpack("4i"))
        r.take(240)
    if mr and v >= 48:
        m["stored_option"] = r.i32()
    if v >= 30:
        cam = r.take(107 if v <= 36 else 135)
        m["camera"] = cam + bytes(135 - len(cam))
    if mr or v >= 11:
        m["scale"] = r.f64()
    if mr or v >= 7:
        m["s1"], m["s2"], m["s3"] = r.unpack("idd")
    if mr or v >= 11:
        vm, s5, s6, lm = r.unpack("4i")
        m["vmode"], m["s6"], m["lens_mode"] = vm, s6, lm
        m["s5"] = 128 if s5 == 2 else s5 - 1 if s5 > 2 else s5
    if mr or v >= 8:
        r.take(4)
        m["lens"] = r.f64s(4)
    if mr or v >= 9:
        r.take(4)
        m["srgeo"] = r.f64s(9)
    if v >= 17:
        m["focal"] = list(r.unpack("di"))
    if mr and v >= 33:
        m["grid"] = r.take(124)
    if v >= 3:
        m["preview"] = r.take(r.count(1))
    if count < 0 or count > 100000 or count > r.left():
        raise Damaged("image count")
    for _ in range(count):
        img = new_image()
        img["path"] = to_utf8(read_text0(r, 4096), v < 35).replace(b"\\", b"/")
        if v >= 28:
            img["size"] = list(r.unpack("ii"))
            r.take(1)
        if mr and v >= 48:
            img["trailing"] = list(r.unpack("ii"))
        m["images"].append(img)
    if v >= 10:
        for img in m["images"]:
            vals = r.unpack("3if4i")
            img["source"] = {"ints": list(vals[:3]), "brightness": vals[3], "tail": list(vals[4:])}
    if not mr:
        for img in m["images"]:
            img["edits"] = read_edits(r)
    if mr:
        m["quality"] = r.i32()
        if m["level"] >= 1:
            m["geometry"] = r.take(128)
    if v >= 18:
        for img in m["images"]:
            p = r.i32()
            if p == 0:
                continue
            wd, ht = r.unpack("ii")
            if p < 0 or p > r.left() or wd < 1 or ht < 1 or ht * ((wd + 7) // 8) > 256 << 20:
                raise Damaged("mask")
            img["mask"] = [wd, ht, unpack_rle(r.take(p), ht * ((wd + 7) // 8))]
    if v >= 21:
        for img in m["images"]:
            img["circle"] = r.f64s(3)
    if v >= 34:
        m["blobs"] = [read_blob(r), read_blob(r)]
    if v >= 48:
        m["hdr"] = r.i32()
        post = {"values": list(r.unpack("18f")), "curves": []}
        for _ in range(4):
            k = r.count(8, 4096)
            post["curves"].append([list(r.unpack("ff")) for _ in range(k)])
        post["balance"] = list(r.unpack("9f"))
        m["post"] = post
    if not mr and m["level"] >= 1:
        m["geometry"] = r.take(128)
        if imported(m) and v >= 25:
            o = r.f64s(6 if v >= 41 else 2)
            m["orientation"] = o + [0.0] * (6 - len(o))
    if m["level"] < 2:
        return m
    n = list_size(m)
    m["entries"] = [{"place": [0, 0], "geo": None, "legacy": None, "colour": None} for _ in range(n)]
    if mr:
        for e in m["entries"]:
            e["geo"] = read_geometry(r, v, True)
        for _ in range(r.count(41)):
            p = {"visit": 1 if r.i32() else 0}
            p["a"], p["b"] = r.unpack("ii")
            p["sizes"] = list(r.unpack("4i"))
            p["inside"] = r.i32()
            pts = []
            for _ in range(r.count(72 if v >= 16 else 64)):
                vals = r.f64s(7)
                flag = r.unpack("Q")[0]
                pts.append([vals, flag, r.f64() if v >= 16 else 1.0])
            p["points"] = pts
            p["initial"] = r.i32() if v >= 14 else len(pts)
            p["copies"] = None
            if v >= 20 and r.u8():
                da = read_distortion(r, v, True)
                fa = r.f64()
                db = read_distortion(r, v, True)
                p["copies"] = [da, fa, db, r.f64()]
            if 0 <= p["a"] < p["b"] < len(m["images"]):
                m["pairs"].append(p)
        if v >= 14:
            m["placed"] = [r.i32() for _ in range(r.count(4))]
    else:
        for e in m["entries"]:
            e["place"] = list(r.unpack("ii"))
        if v >= 22:
            for e in m["entries"]:
                e["geo"] = read_geometry(r, v, False)
    m["part2"] = [r.f64() if v >= 42 else 0.0, r.u8() if v >= 44 else 0, r.u8() if v >= 45 else 0]
    for e in m["entries"]:
        if v < 42:
            e["legacy"] = r.take(288)
        e["colour"] = read_colour(r, v)
    if not mr and not imported(m) and n > 0:
        m["overlaps"] = [[[r.take(24) for _ in range(r.count(24))], [0, 0]] for _ in range(n - 1)]
        if v >= 1:
            for o in m["overlaps"]:
                o[1] = list(r.unpack("ii"))
    wb_auto, wb_active = (r.u8(), r.u8()) if v >= 46 else (0, 0)
    m["part3"] = [wb_auto, wb_active, r.f64s(3) if v >= 40 else [1.0, 1.0, 1.0]]
    if v >= 23:
        for _ in range(r.count(1128)):
            flag = r.i32()
            r.take(4)
            cam, place = r.f64s(4), r.f64s(8)
            path = to_utf8(field(r.take(1024), 0, 1023), v < 35).replace(b"\\", b"/")
            m["graphics"].append([flag, cam, place, path])
    if m["level"] < 3:
        return m
    if r.i32():
        if mr:
            ext = r.f64s(4)
            if v < 46:
                ext = [ext[0], ext[1], -ext[3], -ext[2]]
            m["result"] = [ext, r.i32()]
        else:
            crop = list(r.unpack("8i"))
            shift = r.i32() if v >= 5 else 0
            m["result"] = [crop, shift, r.i32() if v >= 6 else 0xFFFFFF]
    m["result_edits"] = read_edits(r)
    n = r.i32()
    if n < 0:
        raise Damaged("hotspot count")
    if n >= 1024:
        return m
    for _ in range(n):
        if v <= 35:
            m["hotspots"].append(read_old_hotspot(r, v))
            continue
        rec = r.take(120 if v >= 47 else 112)
        if v < 47:
            rec += struct.pack("<ii", -1, -1)
        h = {"record": rec, "texts": [read_hotspot_text(r) for _ in range(6)], "outline": []}
        if struct.unpack("<i", rec[:4])[0] == 5:
            k = r.count(16, 100000)
            h["outline"] = [r.f64s(2) for _ in range(k)]
        m["hotspots"].append(h)
    return m


def write(m, v=CURRENT):
    """The bytes of `m` in the layout of version `v` (the sections `v` lacks are left out)."""
    w = Writer()
    mr = multi_row(m)
    w.put(b"QZPF")
    w.pack("6B", v, m["level"], m["maxmp"], m["inv"], m["flags"], m["flags2"])
    w.put(bytes(2))
    w.i32(len(m["images"]))
    if v >= (24 if mr else 27):
        w.pack("4i", *m["output"])
        w.put(bytes(240))
    if mr and v >= 48:
        w.i32(m["stored_option"])
    if v >= 30:
        w.put(m["camera"][:107 if v <= 36 else 135])
    if mr or v >= 11:
        w.pack("d", m["scale"])
    if mr or v >= 7:
        w.pack("idd", m["s1"], m["s2"], m["s3"])
    if mr or v >= 11:
        s5 = m["s5"]
        w.pack("4i", m["vmode"], 2 if s5 == 128 else s5 + 1 if s5 >= 2 else s5, m["s6"], m["lens_mode"])
    if mr or v >= 8:
        w.i32(0)
        w.f64s(m["lens"])
    if mr or v >= 9:
        w.i32(0)
        w.f64s(m["srgeo"])
    if v >= 17:
        w.pack("di", *m["focal"])
    if mr and v >= 33:
        w.put(m["grid"] or bytes(124))
    if v >= 3:
        w.i32(len(m["preview"]))
        w.put(m["preview"])
    for img in m["images"]:
        w.put(from_utf8(img["path"], v < 35) + b"\0")
        if v >= 28:
            w.pack("ii", *img["size"])
            w.u8(0)
        if mr and v >= 48:
            w.pack("ii", *img["trailing"])
    if v >= 10:
        for img in m["images"]:
            s = img["source"]
            w.pack("3if4i", *s["ints"], s["brightness"], *s["tail"])
    if not mr:
        for img in m["images"]:
            write_edits(w, img["edits"])
    if mr:
        w.i32(m["quality"])
        if m["level"] >= 1:
            w.put(m["geometry"])
    if v >= 18:
        for img in m["images"]:
            if img["mask"] is None:
                w.i32(0)
                continue
            wd, ht, bits = img["mask"]
            packed = pack_rle(bits)
            w.pack("3i", len(packed), wd, ht)
            w.put(packed)
    if v >= 21:
        for img in m["images"]:
            w.f64s(img["circle"])
    if v >= 34:
        for b in m["blobs"]:
            w.put(b if b else struct.pack("<i", 0))
    if v >= 48:
        w.i32(m["hdr"])
        post = m["post"] or {"values": [0.0] * 18, "curves": [[]] * 4, "balance": [0.0] * 9}
        w.pack("18f", *post["values"])
        for c in post["curves"]:
            w.i32(len(c))
            for p in c:
                w.pack("ff", *p)
        w.pack("9f", *post["balance"])
    if not mr and m["level"] >= 1:
        w.put(m["geometry"])
        if imported(m) and v >= 25:
            w.f64s(m["orientation"][:6 if v >= 41 else 2])
    if m["level"] < 2:
        return w.bytes()
    if mr:
        for e in m["entries"]:
            write_geometry(w, e["geo"], v, True)
        w.i32(len(m["pairs"]))
        for p in m["pairs"]:
            w.pack("3i", p["visit"], p["a"], p["b"])
            w.pack("4i", *p["sizes"])
            w.pack("ii", p["inside"], len(p["points"]))
            for vals, flag, weight in p["points"]:
                w.f64s(vals)
                w.pack("Q", flag)
                if v >= 16:
                    w.f64s([weight])
            if v >= 14:
                w.i32(p["initial"])
            if v >= 20:
                w.u8(1 if p["copies"] else 0)
                if p["copies"]:
                    da, fa, db, fb = p["copies"]
                    write_distortion(w, da, v, True)
                    w.f64s([fa])
                    write_distortion(w, db, v, True)
                    w.f64s([fb])
        if v >= 14:
            w.i32(len(m["placed"]))
            for i in m["placed"]:
                w.i32(i)
    else:
        for e in m["entries"]:
            w.pack("ii", *e["place"])
        if v >= 22:
            for e in m["entries"]:
                write_geometry(w, e["geo"], v, False)
    strength, s8, mask_cp = m["part2"]
    if v >= 42:
        w.f64s([strength])
    if v >= 44:
        w.u8(s8)
    if v >= 45:
        w.u8(mask_cp)
    for e in m["entries"]:
        if v < 42:
            w.put(e["legacy"] or bytes(288))
        write_colour(w, e["colour"], v)
    if not mr and not imported(m) and m["entries"]:
        for details, _ in m["overlaps"]:
            w.i32(len(details))
            for d in details:
                w.put(d)
        if v >= 1:
            for _, pair in m["overlaps"]:
                w.pack("ii", *pair)
    if v >= 46:
        w.pack("BB", m["part3"][0], m["part3"][1])
    if v >= 40:
        w.f64s(m["part3"][2])
    if v >= 23:
        w.i32(len(m["graphics"]))
        for flag, cam, place, path in m["graphics"]:
            w.i32(flag)
            w.put(bytes(4))
            w.f64s(cam + place)
            raw = from_utf8(path, v < 35)
            w.put(raw + bytes(1024 - len(raw)))
    if m["level"] < 3:
        return w.bytes()
    w.i32(1 if m["result"] else 0)
    if m["result"] and mr:
        ext, fill = m["result"]
        w.f64s(ext if v >= 46 else [ext[0], ext[1], -ext[3], -ext[2]])
        w.i32(fill)
    elif m["result"]:
        crop, shift, fill = m["result"]
        w.pack("8i", *crop)
        if v >= 5:
            w.i32(shift)
        if v >= 6:
            w.i32(fill)
    write_edits(w, m["result_edits"])
    w.i32(len(m["hotspots"]))
    for h in m["hotspots"]:
        if v <= 35:
            write_old_hotspot(w, h, v)
            continue
        w.put(h["record"][:120 if v >= 47 else 112])
        for t in h["texts"]:
            w.i32(len(t))
            w.put(t + b"\0")
        if struct.unpack("<i", h["record"][:4])[0] == 5:
            w.i32(len(h["outline"]))
            for p in h["outline"]:
                w.f64s(p)
    return w.bytes()


def as_current(m):
    """What a model read from an old version holds once written as the current one."""
    m = copy.deepcopy(m)
    m["version"] = CURRENT
    for e in m["entries"]:
        e["legacy"] = None
        if e["geo"] is None:  # single-row files before 22 store none; the current form always does
            e["geo"] = {"angles": [0.0] * 4, "dist": None, "further": [0.0] * 8, "ints": [7, 1, 0, 0]}
    if m["post"] is None:
        m["post"] = {"values": [0.0] * 18, "curves": [[]] * 4, "balance": [0.0] * 9}
    if multi_row(m) and m["grid"] is None:
        m["grid"] = bytes(124)
    return m
