#!/usr/bin/env python3
"""Draws the program's own icons, cursors, task pictures, the task chooser's header band and the
splash window's logo as SVG files into ui/style/icons/
and writes the manifest that the build renders them from (name, resource path, width, height).

Run it after changing a drawing; its output is committed. The shapes are plain geometry drawn for
this project."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "ui", "style", "icons")

INK = "#33475b"
BLUE = "#2a82da"
GREEN = "#3c9d3c"
RED = "#c8392b"
AMBER = "#e0a020"
PAPER = "#fdfdfd"


def svg(body, w=32, h=32):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">'
            f'{body}</svg>\n')


def page(x=7, y=3, w=18, h=26, fold=6, fill=PAPER):
    return (f'<path d="M{x} {y}h{w - fold}l{fold} {fold}v{h - fold}h-{w}z" fill="{fill}" stroke="{INK}" '
            f'stroke-width="1.5" stroke-linejoin="round"/>'
            f'<path d="M{x + w - fold} {y}v{fold}h{fold}" fill="none" stroke="{INK}" stroke-width="1.5"/>')


def photo(x, y, w, h, sky=BLUE):
    return (f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="1.5" fill="{sky}" stroke="{INK}" stroke-width="1.5"/>'
            f'<path d="M{x + 1} {y + h - 1}l{w * 0.35:.1f} -{h * 0.45:.1f}l{w * 0.25:.1f} {h * 0.3:.1f}'
            f'l{w * 0.15:.1f} -{h * 0.15:.1f}l{w * 0.25 - 2:.1f} {h * 0.3:.1f}z" fill="{GREEN}"/>'
            f'<circle cx="{x + w * 0.75:.1f}" cy="{y + h * 0.3:.1f}" r="{min(w, h) * 0.1:.1f}" fill="{AMBER}"/>')


def arrow(path, colour=GREEN, width=3):
    return f'<path d="{path}" fill="none" stroke="{colour}" stroke-width="{width}" stroke-linecap="round" stroke-linejoin="round"/>'


def magnifier(inner):
    return (f'<circle cx="13" cy="13" r="9" fill="{PAPER}" stroke="{INK}" stroke-width="2.5"/>'
            f'<path d="M20 20l8 8" stroke="{INK}" stroke-width="4" stroke-linecap="round"/>{inner}')


def rotate(label, sweep):
    return (arrow(sweep, BLUE, 3) + photo(9, 11, 14, 11) +
            f'<text x="16" y="31" font-family="sans-serif" font-size="7" text-anchor="middle" fill="{INK}">{label}</text>')


ICONS = {
    "document_plain": page(),
    "open": (f'<path d="M3 9h9l2 3h14v15H3z" fill="{AMBER}" stroke="{INK}" stroke-width="1.5" stroke-linejoin="round"/>'
             f'<path d="M3 27l4-11h24l-4 11z" fill="#f5c542" stroke="{INK}" stroke-width="1.5" stroke-linejoin="round"/>'),
    "save": (f'<rect x="4" y="4" width="24" height="24" rx="2" fill="{BLUE}" stroke="{INK}" stroke-width="1.5"/>'
             f'<rect x="9" y="5" width="14" height="8" fill="{PAPER}"/><rect x="8" y="18" width="16" height="10" fill="#dde6ee"/>'),
    "import_img": photo(3, 10, 20, 15) + arrow("M26 4v12M21 11l5 5l5-5"),
    "save_img": photo(3, 3, 20, 15) + (f'<rect x="15" y="15" width="14" height="14" rx="1.5" fill="{BLUE}" stroke="{INK}"/>'
                                        f'<rect x="18" y="16" width="8" height="4" fill="{PAPER}"/>'),
    "printer2": (f'<rect x="8" y="3" width="16" height="9" fill="{PAPER}" stroke="{INK}" stroke-width="1.5"/>'
                 f'<rect x="3" y="11" width="26" height="12" rx="2" fill="#9aa7b4" stroke="{INK}" stroke-width="1.5"/>'
                 f'<rect x="8" y="19" width="16" height="10" fill="{PAPER}" stroke="{INK}" stroke-width="1.5"/>'),
    "zoomin": magnifier(arrow("M9 13h8M13 9v8", INK, 2.5)),
    "zoomout": magnifier(arrow("M9 13h8", INK, 2.5)),
    "zoom11": magnifier(f'<text x="13" y="17" font-family="sans-serif" font-size="9" font-weight="bold" '
                        f'text-anchor="middle" fill="{INK}">1:1</text>'),
    "fit_to_size": (f'<rect x="5" y="8" width="22" height="16" fill="{PAPER}" stroke="{INK}" stroke-width="1.5"/>' +
                    arrow("M3 3h6M3 3v6M29 3h-6M29 3v6M3 29h6M3 29v-6M29 29h-6M29 29v-6", BLUE, 2)),
    "pOverlap": (f'<rect x="3" y="7" width="16" height="16" fill="{BLUE}" opacity="0.8"/>'
                 f'<rect x="13" y="10" width="16" height="16" fill="{GREEN}" opacity="0.8"/>'),
    "pLinear": ('<defs><linearGradient id="g"><stop offset="0" stop-color="#2a82da"/>'
                '<stop offset="1" stop-color="#3c9d3c"/></linearGradient></defs>'
                '<rect x="3" y="8" width="26" height="16" fill="url(#g)"/>'),
    "pMultiband": ('<defs><linearGradient id="g"><stop offset="0.35" stop-color="#2a82da"/>'
                   '<stop offset="0.65" stop-color="#3c9d3c"/></linearGradient></defs>'
                   '<rect x="3" y="6" width="26" height="6" fill="url(#g)"/><rect x="3" y="13" width="26" height="6" fill="url(#g)"/>'
                   '<rect x="3" y="20" width="26" height="6" fill="url(#g)"/>'),
    "number": (f'<rect x="3" y="5" width="26" height="22" rx="3" fill="{PAPER}" stroke="{INK}" stroke-width="1.5"/>'
               f'<text x="16" y="22" font-family="sans-serif" font-size="15" font-weight="bold" text-anchor="middle" '
               f'fill="{BLUE}">12</text>'),
    "document_reverse": (photo(2, 4, 12, 10) + photo(18, 18, 12, 10) + arrow("M18 8h9l-3-3M14 24H5l3 3", BLUE, 2)),
    "rotate90": rotate("90", "M8 8a10 10 0 0 1 16 0l1-5M24 8h-5"),
    "rotate180": rotate("180", "M6 9a10 10 0 0 1 20 0l1 -5M26 9h-5"),
    "rotate270": rotate("270", "M24 8a10 10 0 0 0 -16 0l-1-5M8 8h5"),
    "about": (f'<circle cx="16" cy="16" r="13" fill="{BLUE}" stroke="{INK}" stroke-width="1.5"/>'
              f'<circle cx="16" cy="9.5" r="2" fill="{PAPER}"/><rect x="14.3" y="13" width="3.4" height="11" fill="{PAPER}"/>'),
    "replace2": photo(2, 3, 16, 12) + photo(14, 17, 16, 12, "#7fb5ea") + arrow("M22 4a6 6 0 0 1 6 6l2-2M10 28a6 6 0 0 1-6-6l-2 2", BLUE, 2),
    "delete": (f'<path d="M7 9h18l-2 20H9z" fill="#d9d9d9" stroke="{INK}" stroke-width="1.5" stroke-linejoin="round"/>'
               f'<rect x="5" y="5" width="22" height="4" rx="1" fill="{RED}" stroke="{INK}" stroke-width="1.5"/>'
               f'<path d="M13 13v12M19 13v12" stroke="{INK}" stroke-width="1.5"/>'),
    "lens": (f'<rect x="6" y="7" width="20" height="18" rx="3" fill="#4a5561" stroke="{INK}" stroke-width="1.5"/>'
             f'<circle cx="16" cy="16" r="7" fill="{BLUE}" stroke="{PAPER}" stroke-width="2"/>'
             f'<circle cx="14" cy="14" r="2" fill="{PAPER}"/>'),
    "stitch": (photo(2, 8, 14, 14) + photo(16, 10, 14, 14, "#7fb5ea") + arrow("M14 5v22", RED, 1.5)),
    "stitch360": (f'<ellipse cx="16" cy="16" rx="13" ry="8" fill="{BLUE}" stroke="{INK}" stroke-width="1.5"/>'
                  f'<path d="M3 17q13 6 26 0v3q-13 6-26 0z" fill="{GREEN}"/>'
                  f'<text x="16" y="15" font-family="sans-serif" font-size="8" font-weight="bold" text-anchor="middle" '
                  f'fill="{PAPER}">360</text>'),
    "HDR": (f'<rect x="2" y="8" width="28" height="16" rx="3" fill="#6d7a87" stroke="{INK}" stroke-width="1.5"/>'
            f'<text x="16" y="20.5" font-family="sans-serif" font-size="10" font-weight="bold" text-anchor="middle" '
            f'fill="{PAPER}">HDR</text>'),
    "HDR_enabled": (f'<rect x="2" y="8" width="28" height="16" rx="3" fill="{AMBER}" stroke="{INK}" stroke-width="1.5"/>'
                    f'<text x="16" y="20.5" font-family="sans-serif" font-size="10" font-weight="bold" '
                    f'text-anchor="middle" fill="{INK}">HDR</text>'),
    "crop": (arrow("M9 3v20h20M3 9h20v20", INK, 3) + f'<rect x="11" y="11" width="10" height="10" fill="{BLUE}"/>'),
    "resize": (f'<rect x="3" y="13" width="16" height="16" fill="{PAPER}" stroke="{INK}" stroke-width="1.5"/>' +
               arrow("M14 18L28 4M20 4h8v8", BLUE, 2.5)),
    "hotspots": (photo(2, 4, 28, 20) + f'<circle cx="12" cy="14" r="4" fill="{RED}" stroke="{PAPER}" stroke-width="1.5"/>'
                 f'<path d="M12 14l8 14l2-5l5-1z" fill="{PAPER}" stroke="{INK}" stroke-width="1.2" stroke-linejoin="round"/>'),
    "location_pin": (f'<path d="M16 30C9 20 7 16 7 12a9 9 0 0 1 18 0c0 4-2 8-9 18z" fill="{RED}" stroke="{INK}" '
                     f'stroke-width="1.5"/><circle cx="16" cy="12" r="3.5" fill="{PAPER}"/>'),
    "help2": (f'<circle cx="16" cy="16" r="13" fill="{GREEN}" stroke="{INK}" stroke-width="1.5"/>'
              f'<text x="16" y="22.5" font-family="sans-serif" font-size="18" font-weight="bold" text-anchor="middle" '
              f'fill="{PAPER}">?</text>'),
    "arrow2_up_green": arrow("M16 28V6M7 14l9-9l9 9", GREEN, 4),
    "arrow2_down_green": arrow("M16 4v22M7 18l9 9l9-9", GREEN, 4),
    "manager_3": (f'<rect x="3" y="4" width="26" height="24" rx="2" fill="{PAPER}" stroke="{INK}" stroke-width="1.5"/>'
                  + "".join(f'<rect x="6" y="{y}" width="6" height="5" fill="{BLUE}"/>'
                            f'<path d="M15 {y + 2.5}h11" stroke="{INK}" stroke-width="1.5"/>' for y in (7, 14, 21))),
    "edit": (f'<path d="M6 22L21 7l4 4L10 26l-5 1z" fill="{AMBER}" stroke="{INK}" stroke-width="1.5" stroke-linejoin="round"/>'
             f'<path d="M19 9l4 4" stroke="{INK}" stroke-width="1.5"/>'),
    "optimize": (photo(2, 8, 20, 16) + f'<path d="M25 3l1.5 4l4 1.5l-4 1.5l-1.5 4l-1.5-4l-4-1.5l4-1.5z" fill="{AMBER}" '
                 f'stroke="{INK}" stroke-width="1"/>'),
    "single_img": (photo(6, 3, 18, 14, "#7fb5ea") + photo(3, 9, 18, 14) + photo(10, 15, 18, 14)),
    "garbage_empty": (f'<path d="M8 10h16l-2 19H10z" fill="#d9d9d9" stroke="{INK}" stroke-width="1.5" stroke-linejoin="round"/>'
                      f'<rect x="6" y="6" width="20" height="4" rx="1" fill="#9aa7b4" stroke="{INK}" stroke-width="1.5"/>'
                      f'<path d="M13 4h6v2h-6z" fill="{INK}"/>'),
    "nav_up_blue": (f'<circle cx="16" cy="16" r="13" fill="{BLUE}" stroke="{INK}" stroke-width="1.5"/>' +
                    arrow("M16 24V9M10 15l6-6l6 6", PAPER, 3.5)),
    "nav_down_blue": (f'<circle cx="16" cy="16" r="13" fill="{BLUE}" stroke="{INK}" stroke-width="1.5"/>' +
                      arrow("M16 8v15M10 17l6 6l6-6", PAPER, 3.5)),
    "lensflare": (f'<rect x="1" y="1" width="30" height="30" rx="3" fill="#26323e"/>'
                  f'<circle cx="10" cy="10" r="6" fill="#fff6c0"/><circle cx="10" cy="10" r="3" fill="{PAPER}"/>'
                  f'<circle cx="19" cy="19" r="3" fill="{AMBER}" opacity="0.7"/>'
                  f'<circle cx="25" cy="25" r="4" fill="{BLUE}" opacity="0.6"/>'),
    "gear": (f'<path d="M16 3l3 0l1 4l3 1l3-2l2 2l-2 3l1 3l4 1v3l-4 1l-1 3l2 3l-2 2l-3-2l-3 1l-1 4h-3l-1-4l-3-1l-3 2l-2-2'
             f'l2-3l-1-3l-4-1v-3l4-1l1-3l-2-3l2-2l3 2l3-1z" fill="#9aa7b4" stroke="{INK}" stroke-width="1.2" '
             f'stroke-linejoin="round"/><circle cx="17" cy="16.5" r="4.5" fill="{PAPER}" stroke="{INK}" stroke-width="1.2"/>'),
    # Pane and view buttons of the mask dialog, the render panel's automatic field of view and the
    # details panel's move cross.
    "copy": (page(4, 3, 16, 20, 5) + page(12, 9, 16, 20, 5)),
    "paste": (f'<rect x="5" y="5" width="20" height="24" rx="2" fill="{AMBER}" stroke="{INK}" stroke-width="1.5"/>'
              f'<rect x="10" y="2" width="10" height="6" rx="1.5" fill="#dde6ee" stroke="{INK}" stroke-width="1.5"/>'
              + page(13, 12, 15, 18, 4)),
    "monitor_brush": (f'<rect x="2" y="4" width="24" height="18" rx="2" fill="#dde6ee" stroke="{INK}" stroke-width="1.5"/>'
                      f'<path d="M11 22v4h6v-4M8 28h12" fill="none" stroke="{INK}" stroke-width="1.5"/>'
                      f'<path d="M29 6l-9 11" stroke="{AMBER}" stroke-width="3" stroke-linecap="round"/>'
                      f'<path d="M20 17l-4 3l1-4z" fill="{RED}" stroke="{INK}" stroke-width="1"/>'),
    "window": (f'<rect x="3" y="5" width="26" height="22" rx="2" fill="{PAPER}" stroke="{INK}" stroke-width="1.5"/>'
               f'<rect x="3" y="5" width="26" height="5" fill="{BLUE}" stroke="{INK}" stroke-width="1.5"/>'),
    "window_split_hor": (f'<rect x="3" y="5" width="26" height="22" rx="2" fill="{PAPER}" stroke="{INK}" stroke-width="1.5"/>'
                         f'<rect x="3" y="5" width="26" height="5" fill="{BLUE}" stroke="{INK}" stroke-width="1.5"/>'
                         f'<path d="M16 10v17" stroke="{INK}" stroke-width="1.5"/>'),
    "refresh": (arrow("M25 12a10 10 0 1 0 1 8", BLUE, 3) + f'<path d="M27 4v9h-9z" fill="{BLUE}"/>'),
    "go_up": arrow("M16 27V6M8 14l8-8l8 8"),
    "go_down": arrow("M16 5v21M8 18l8 8l8-8"),
    "go_left": arrow("M27 16H6M14 8l-8 8l8 8"),
    "go_right": arrow("M5 16h21M18 8l8 8l-8 8"),
    "undo": (arrow("M9 14h12a6 6 0 0 1 0 12h-8", BLUE, 3) + f'<path d="M3 14l8-7v14z" fill="{BLUE}"/>'),
    # The poster print window's tool bar: printer set-up, the whole poster, closing.
    "document_gear": (page(3, 2, 18, 24, 5) +
                      f'<circle cx="22" cy="22" r="7.5" fill="#9aa7b4" stroke="{INK}" stroke-width="1.2" '
                      f'stroke-dasharray="3 1.7"/><circle cx="22" cy="22" r="5.5" fill="#9aa7b4" stroke="{INK}" '
                      f'stroke-width="1.2"/><circle cx="22" cy="22" r="2.2" fill="{PAPER}" stroke="{INK}"/>'),
    "pagesize": ("".join(f'<rect x="{x}" y="{y}" width="12" height="11" fill="{PAPER}" stroke="{INK}" '
                         f'stroke-width="1.2"/>' for x in (4, 16) for y in (5, 16)) +
                 '<rect x="6" y="8" width="20" height="16" fill="#2a82da" opacity="0.55"/>' +
                 arrow("M2 2h5M2 2v5M30 2h-5M30 2v5M2 30h5M2 30v-5M30 30h-5M30 30v-5", INK, 1.5)),
    "exit": (f'<path d="M4 3h15v26H4z" fill="#b08858" stroke="{INK}" stroke-width="1.5" stroke-linejoin="round"/>'
             f'<path d="M4 3l9 3v26l-9-3z" fill="#8a6a44" stroke="{INK}" stroke-width="1.2" stroke-linejoin="round"/>'
             f'<circle cx="10.5" cy="17" r="1.2" fill="{AMBER}"/>' + arrow("M17 16h12M24 11l5 5l-5 5", RED, 3)),
}


# The built-in hotspot pictures: stem -> (drawing, width, height) at the normal size; the large
# variant is the same drawing at twice the size. The anchors the program gives each picture
# (the tip of an arrow or marker) are where the drawings put their tips.
def hs_arrow(points, colour=PAPER, rim=INK):
    return (f'<path d="{points}" fill="{colour}" stroke="{rim}" stroke-width="2.5" stroke-linejoin="round" '
            f'opacity="0.95"/>')


def hs_floor_arrow(tip):
    tx, ty = tip
    return (f'<ellipse cx="48" cy="24" rx="30" ry="14" fill="none" stroke="{INK}" stroke-width="6"/>'
            f'<ellipse cx="48" cy="24" rx="30" ry="14" fill="none" stroke="{PAPER}" stroke-width="3.5"/>'
            f'<circle cx="{tx}" cy="{ty}" r="5" fill="{PAPER}" stroke="{INK}" stroke-width="2"/>')


def hs_info(fill, ink):
    return (f'<circle cx="24" cy="24" r="21" fill="{fill}" stroke="{INK}" stroke-width="2.5"/>'
            f'<circle cx="24" cy="13" r="3.5" fill="{ink}"/><rect x="20.5" y="19" width="7" height="18" rx="1.5" '
            f'fill="{ink}"/>')


def hs_marker(fill, ox=0, shadow=False):
    body = (f'<path d="M{20 + ox} 57C{8 + ox} 38 {3 + ox} 30 {3 + ox} 20a17 17 0 0 1 34 0c0 10-5 18-17 37z" '
            f'fill="{fill}" stroke="{INK}" stroke-width="2.5"/><circle cx="{20 + ox}" cy="20" r="6" fill="{INK}" '
            f'opacity="0.45"/>')
    if shadow:
        return f'<ellipse cx="{20 + ox + 8}" cy="51" rx="16" ry="4" fill="#000000" opacity="0.35"/>' + body
    return body


def hs_spot(fill):
    return (f'<circle cx="24" cy="24" r="20" fill="none" stroke="{INK}" stroke-width="6"/>'
            f'<circle cx="24" cy="24" r="20" fill="none" stroke="{fill}" stroke-width="3.5"/>'
            f'<circle cx="24" cy="24" r="8" fill="{fill}" stroke="{INK}" stroke-width="2"/>')


HOTSPOT_PICTURES = {
    "arrow1": (hs_arrow("M45 7L80 42H60V56H30V42H10z"), 90, 60),
    "arrow_3d_up": (hs_arrow("M48 8L88 40H66V60H30V40H8z", "#e8f1fb"), 96, 64),
    "arrow_3d_left": (hs_arrow("M11 22L40 3V14H90V30H40V41z", "#e8f1fb"), 96, 44),
    "arrow_3d_right": (hs_arrow("M84 22L55 3V14H5V30H55V41z", "#e8f1fb"), 96, 44),
    "arrow_3d_down": (hs_arrow("M47 56L8 24H30V4H66V24H88z", "#e8f1fb"), 96, 64),
    "circle": (f'<circle cx="32" cy="32" r="24" fill="none" stroke="{INK}" stroke-width="7"/>'
               f'<circle cx="32" cy="32" r="24" fill="none" stroke="{PAPER}" stroke-width="4"/>'
               f'<path d="M48 10l10 8l-12 4z" fill="{PAPER}" stroke="{INK}" stroke-width="1.5"/>', 64, 64),
    "circle_up": (hs_floor_arrow((48, 15)), 96, 48),
    "circle_left": (hs_floor_arrow((34, 23)), 96, 48),
    "circle_right": (hs_floor_arrow((62, 23)), 96, 48),
    "circle_down": (hs_floor_arrow((47, 31)), 96, 48),
    "info_white": (hs_info(PAPER, INK), 48, 48),
    "info_blue": (hs_info(BLUE, PAPER), 48, 48),
    "marker_white": (hs_marker(PAPER), 40, 60),
    "marker_white_shadow": (hs_marker(PAPER, 10, True), 60, 56),
    "marker_red": (hs_marker(RED), 40, 60),
    "marker_green": (hs_marker(GREEN), 40, 60),
    "marker_blue": (hs_marker(BLUE), 40, 60),
    "marker_yellow": (hs_marker("#f5c542"), 40, 60),
    "spot_white": (hs_spot(PAPER), 48, 48),
    "spot_red": (hs_spot(RED), 48, 48),
    "spot_green": (hs_spot(GREEN), 48, 48),
    "spot_blue": (hs_spot(BLUE), 48, 48),
    "spot_yellow": (hs_spot("#f5c542"), 48, 48),
}


# The seven lens-flare variants as the menus show them: a light source and a row of ghosts.
def flare(variant):
    colours = ["#fff6c0", "#ffd27f", "#bfe3ff", "#ffc0e0", "#c8ffc8", "#ffe0b0", "#d8d0ff"]
    c = colours[variant]
    ghosts = "".join(f'<circle cx="{10 + i * (4 + variant % 3)}" cy="{10 + i * (4 + variant % 3)}" '
                     f'r="{1.5 + (i + variant) % 3}" fill="{c}" opacity="0.6"/>' for i in range(1, 5))
    rays = "".join(f'<path d="M8 8L{8 + 7 * math_cos(a)} {8 + 7 * math_sin(a)}" stroke="{c}" stroke-width="1"/>'
                   for a in range(0, 360, 360 // (4 + variant)))
    return (f'<rect width="32" height="32" rx="3" fill="#1c2630"/>{rays}<circle cx="8" cy="8" r="{3 + variant % 3}" '
            f'fill="{c}"/>{ghosts}')


def math_cos(degrees):
    import math
    return round(math.cos(math.radians(degrees)), 2)


def math_sin(degrees):
    import math
    return round(math.sin(math.radians(degrees)), 2)


# Still pictures of the built-in animations (one frame's size), for the menus and the shape button.
def preview_arrow(w, h, left):
    if left:
        return hs_arrow(f"M1 {h / 2}L{w * 0.4} 2V{h * 0.3}H{w - 2}V{h * 0.7}H{w * 0.4}V{h - 2}z", "#e8f1fb")
    return hs_arrow(f"M{w - 1} {h / 2}L{w * 0.6} 2V{h * 0.3}H2V{h * 0.7}H{w * 0.6}V{h - 2}z", "#e8f1fb")


ANIMATION_PREVIEWS = {
    "1x/circles": (f'<circle cx="32" cy="32" r="12" fill="{PAPER}" stroke="{INK}" stroke-width="2"/>'
                   f'<circle cx="32" cy="32" r="24" fill="none" stroke="{PAPER}" stroke-width="3" opacity="0.6"/>', 64, 64),
    "1x/rings": (f'<circle cx="32" cy="32" r="8" fill="none" stroke="{PAPER}" stroke-width="3"/>'
                 f'<circle cx="32" cy="32" r="18" fill="none" stroke="{PAPER}" stroke-width="3" opacity="0.7"/>'
                 f'<circle cx="32" cy="32" r="28" fill="none" stroke="{PAPER}" stroke-width="3" opacity="0.4"/>', 64, 64),
    "1x/perspectiveArrow": (hs_arrow("M51 7L90 38H12z", "#e8f1fb"), 102, 42),
    "1x/runningArrowLeft": (preview_arrow(72, 34, True), 72, 34),
    "1x/runningArrowRight": (preview_arrow(72, 34, False), 72, 34),
}
# The drawings' own file names; the resource paths are the ones stored hotspots refer to.
ANIMATION_FILES = {"1x/circles": "anim_circles", "1x/rings": "anim_rings", "1x/perspectiveArrow": "anim_arrow_forward",
                   "1x/runningArrowLeft": "anim_arrow_running_left", "1x/runningArrowRight": "anim_arrow_running_right"}
LARGE_ANIMATIONS = {"1x/circles": "2x/circles_2x", "1x/rings": "2x/rings_2x",
                    "1x/perspectiveArrow": "2x/perspectiveArrow2x", "1x/runningArrowLeft": "2x/runningArrowLeft2x",
                    "1x/runningArrowRight": "2x/runningArrowRight2x"}


def cursor(body):
    # White outline under dark strokes, so the cursor shows on every background.
    return svg(body.replace("STROKE", "#ffffff").replace("WIDTH", "5") + body.replace("STROKE", "#000000")
               .replace("WIDTH", "2.2"))


def direction(dx, dy):
    # An arrow from the centre outwards, its point at 12 pixels.
    import math
    length = math.hypot(dx, dy)
    ux, uy = dx / length, dy / length
    tip = (16 + ux * 12, 16 + uy * 12)
    base = (16 - ux * 3, 16 - uy * 3)
    left = (tip[0] - ux * 6 - uy * 5, tip[1] - uy * 6 + ux * 5)
    right = (tip[0] - ux * 6 + uy * 5, tip[1] - uy * 6 - ux * 5)
    return cursor(f'<path d="M{base[0]:.1f} {base[1]:.1f}L{tip[0]:.1f} {tip[1]:.1f}M{left[0]:.1f} {left[1]:.1f}'
                  f'L{tip[0]:.1f} {tip[1]:.1f}L{right[0]:.1f} {right[1]:.1f}" fill="none" stroke="STROKE" '
                  f'stroke-width="WIDTH" stroke-linecap="round" stroke-linejoin="round"/>')


CURSORS = {
    "cursor_CRROTATE": cursor('<path d="M8 16a8 8 0 1 0 3-6.2M11 4v6h-6" fill="none" stroke="STROKE" '
                              'stroke-width="WIDTH" stroke-linecap="round" stroke-linejoin="round"/>'),
    "cursor_CRLEFT": direction(-1, 0),
    "cursor_CRRIGHT": direction(1, 0),
    "cursors_CRUP": direction(0, -1),
    "cursor_CRDOWN": direction(0, 1),
    "cursor_CRLEFTUP": direction(-1, -1),
    "cursor_CRRIGHTUP": direction(1, -1),
    "cursor_CRLEFTDOWN": direction(-1, 1),
    "cursors_CRRIGHTDOWN": direction(1, 1),
}


def tiles(rows, columns, w, h, top, width=13, height=10):
    out = ""
    for r in range(rows):
        for c in range(columns):
            x = 4 + c * (width - 3) + (r % 2) * 3
            y = top + r * (height - 2)
            out += photo(x, y, width, height, BLUE if (r + c) % 2 == 0 else "#7fb5ea")
    return out


# The task chooser's five choices: the three large ones at 48 pixels, the two small ones at 24,
# each with its double size for screens from 125 % on.
def strip(x, y, w, h):
    # A wide panorama: sky, a ridge of hills and a lake, in a frame.
    return (f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="1.5" fill="{BLUE}" stroke="{INK}" stroke-width="1.5"/>'
            f'<path d="M{x + 1} {y + h * 0.7:.1f}l{w * 0.15:.1f} -{h * 0.35:.1f}l{w * 0.12:.1f} {h * 0.2:.1f}'
            f'l{w * 0.18:.1f} -{h * 0.3:.1f}l{w * 0.2:.1f} {h * 0.32:.1f}l{w * 0.15:.1f} -{h * 0.18:.1f}'
            f'l{w * 0.2 - 2:.1f} {h * 0.31:.1f}v{h * 0.29 - 1:.1f}h-{w - 2}z" fill="{GREEN}"/>'
            f'<rect x="{x + 1}" y="{y + h * 0.78:.1f}" width="{w - 2}" height="{h * 0.22 - 1:.1f}" fill="#7fb5ea"/>')


def folder(x, y, w, h):
    return (f'<path d="M{x} {y + 3}h{w * 0.4:.1f}l3 3h{w * 0.6 - 3:.1f}v{h - 6}h-{w}z" fill="{AMBER}" stroke="{INK}" '
            f'stroke-width="1.5" stroke-linejoin="round"/>'
            f'<path d="M{x} {y + h - 3}l{w * 0.12:.1f} -{h * 0.5:.1f}h{w}l-{w * 0.12:.1f} {h * 0.5:.1f}z" '
            f'fill="#f5c542" stroke="{INK}" stroke-width="1.5" stroke-linejoin="round"/>')


WIZARD = {
    # name: (drawing on a 48 x 48 grid, pixel size of the 1x picture)
    "multirow_small": ("".join(photo(3 + c * 10 + (r % 2) * 4, 6 + r * 11, 16, 13, BLUE if (r + c) % 2 == 0 else "#7fb5ea")
                               for r in range(3) for c in range(3)), 48),
    "import_pano_small": (strip(2, 20, 44, 20) + arrow("M24 2v14M18 10l6 6l6-6", GREEN, 3.5), 48),
    "importproject_small": (folder(3, 12, 40, 32) + page(22, 3, 20, 26, 6) +
                            f'<rect x="25" y="12" width="14" height="9" fill="{BLUE}"/>'
                            f'<path d="M25 21l5-5l3 3l2-2l4 4z" fill="{GREEN}"/>', 48),
    "singlerow_mini": ("".join(photo(2 + i * 11, 15, 14, 14, BLUE if i % 2 == 0 else "#7fb5ea") for i in range(4)), 24),
    "dokument_mini": ("".join(page(4 + i * 12, 6 + (i % 2) * 4, 16, 34, 6) for i in range(3)), 24),
}

# The header band of the task chooser and the tool dialogs: a deep blue running lighter to the
# right, with a faint horizon across it, under white text.
BANNER = svg('<defs><linearGradient id="band" x1="0" y1="0" x2="1" y2="0.3">'
             '<stop offset="0" stop-color="#1f3550"/><stop offset="0.6" stop-color="#35577c"/>'
             '<stop offset="1" stop-color="#5c7fa3"/></linearGradient></defs>'
             '<rect width="398" height="72" fill="url(#band)"/>'
             '<path d="M0 60l40-9l35 5l50-14l45 10l40-7l55 12l45-9l40 6l48-8v26H0z" fill="#ffffff" opacity="0.07"/>'
             '<path d="M0 66l60-5l70 3l80-6l60 4l70-3l58 4v9H0z" fill="#ffffff" opacity="0.06"/>', 398, 72)

# The splash window's logo: a pale sheet with a panorama bent around a sphere in the middle, clear
# at the top and the bottom, where the window writes its texts over it. The landscape inside the
# sphere is drawn as shapes that end at the sphere's edge rather than clipped to it: the toolkit's
# SVG renderer ignores clip paths.
BALL = (200.0, 135.0, 88.0)


def _quad(p0, c, p1, steps):
    return [((1 - t) ** 2 * p0[0] + 2 * t * (1 - t) * c[0] + t * t * p1[0],
             (1 - t) ** 2 * p0[1] + 2 * t * (1 - t) * c[1] + t * t * p1[1])
            for t in (i / steps for i in range(steps + 1))]


def _inside(p):
    cx, cy, r = BALL
    return (p[0] - cx) ** 2 + (p[1] - cy) ** 2 <= r * r


def _crossing(a, b):
    """The point where the segment from a to b crosses the sphere's edge (a and b on either side)."""
    lo, hi = 0.0, 1.0
    a_in = _inside(a)
    for _ in range(60):
        mid = (lo + hi) / 2
        p = (a[0] + (b[0] - a[0]) * mid, a[1] + (b[1] - a[1]) * mid)
        if _inside(p) == a_in:
            lo = mid
        else:
            hi = mid
    return (a[0] + (b[0] - a[0]) * lo, a[1] + (b[1] - a[1]) * lo)


def _clip_line(points):
    """The part of a line that enters the sphere once and leaves it once (ends may lie inside)."""
    out = []
    for a, b in zip(points, points[1:]):
        if _inside(a) and not out:
            out.append(a)
        if _inside(a) != _inside(b):
            out.append(_crossing(a, b))
        if _inside(b):
            out.append(b)
    return out


def _num(v):
    return f"{v:.2f}".rstrip("0").rstrip(".")


def ground(top, fill, extra=""):
    """The part of the sphere below the line `top` (left to right): the line inside the sphere,
    then the sphere's edge back round its bottom."""
    import math
    cx, cy, r = BALL
    line = _clip_line(top)
    start, end = line[0], line[-1]
    a_end = math.atan2(end[1] - cy, end[0] - cx)
    a_start = math.atan2(start[1] - cy, start[0] - cx)
    span = (a_start - a_end) % (2 * math.pi)
    d = "M" + " L".join(f"{_num(x)} {_num(y)}" for x, y in line)
    d += f" A{_num(r)} {_num(r)} 0 {1 if span > math.pi else 0} 1 {_num(start[0])} {_num(start[1])}Z"
    return f'<path d="{d}" fill="{fill}"{extra}/>'


def _steps(x, y, moves):
    points = [(x, y)]
    for dx, dy in moves:
        x, y = x + dx, y + dy
        points.append((x, y))
    return points


def _arc_line():
    line = _clip_line(_quad((112, 100), (200, 60), (288, 100), 40))
    return "M" + " L".join(f"{_num(x)} {_num(y)}" for x, y in line)


SPLASH = svg('<defs><linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">'
             '<stop offset="0" stop-color="#eef3f8"/><stop offset="1" stop-color="#d9e3ed"/></linearGradient>'
             '<radialGradient id="globe" cx="0.38" cy="0.32" r="0.75"><stop offset="0" stop-color="#8cc4f2"/>'
             '<stop offset="1" stop-color="#1f5f9e"/></radialGradient></defs>'
             '<rect width="400" height="420" fill="url(#sky)"/>'
             '<rect x="0" y="0" width="400" height="4" fill="#2a82da"/>'
             '<circle cx="200" cy="135" r="88" fill="url(#globe)"/>'
             + ground(_steps(100, 150, [(30, -26), (22, 14), (30, -34), (28, 26), (24, -16), (34, 30), (32, -20)]),
                      "#3c9d3c")
             + ground(_steps(100, 168, [(40, -8), (45, 6), (50, -9), (45, 7), (20, -3)]), "#2f7d33")
             + ground(_quad((100, 186), (200, 206), (300, 186), 24), "#7fb5ea", ' opacity="0.9"')
             + f'<path d="{_arc_line()}" fill="none" stroke="#ffffff" stroke-width="2" opacity="0.5"/>'
             '<path d="M112 135h176M200 47v176" stroke="#ffffff" stroke-width="1" opacity="0.25"/>'
             '<ellipse cx="200" cy="135" rx="44" ry="88" fill="none" stroke="#ffffff" stroke-width="1" opacity="0.25"/>'
             '<circle cx="200" cy="135" r="88" fill="none" stroke="#33475b" stroke-width="3"/>'
             '<path d="M60 200q140 40 280 0" fill="none" stroke="#e0a020" stroke-width="5" stroke-linecap="round"/>'
             '<path d="M318 196l26 2l-16 20z" fill="#e0a020"/>'
             '<rect x="0" y="416" width="400" height="4" fill="#2a82da"/>', 400, 420)

TASKS = {
    "multirow": svg(tiles(3, 5, 64, 32, 2), 64, 32),
    "singlerow": svg(tiles(1, 5, 64, 32, 9, 14, 14), 64, 32),
    "dokument": svg("".join(page(6 + i * 12, 2 + (i % 2) * 2, 16, 26, 5) for i in range(4)), 64, 32),
}

PROGRAM = svg(f'<rect x="1" y="5" width="30" height="22" rx="4" fill="{BLUE}" stroke="{INK}" stroke-width="1.5"/>'
              f'<path d="M2 24l8-9l6 6l5-4l10 8v1H2z" fill="{GREEN}"/>'
              f'<path d="M6 11q10-6 20 0" fill="none" stroke="{PAPER}" stroke-width="2" stroke-linecap="round"/>')


def main():
    os.makedirs(OUT, exist_ok=True)
    manifest = []

    def write(name, text, alias, w, h):
        with open(os.path.join(OUT, name + ".svg"), "w") as f:
            f.write(text)
        manifest.append(f"{name}.svg {alias} {w} {h}")

    for name, body in sorted(ICONS.items()):
        text = svg(body)
        write(name, text, f"icons/icons/QuilloIcons/png/{name}.png", 32, 32)
        manifest.append(f"{name}.svg icons/icons/QuilloIcons/png2x/{name}.png 64 64")
    for name, text in sorted(CURSORS.items()):
        write(name, text, f"cursors/BMPS/{name}.png", 32, 32)
    for name, text in sorted(TASKS.items()):
        write(name, text, f"taskTypes/BMPS/png/{name}32.png", 64, 32)
        manifest.append(f"{name}.svg taskTypes/BMPS/png/{name}32@2x.png 128 64")
    for stem, (body, w, h) in sorted(HOTSPOT_PICTURES.items()):
        text = svg(body, w, h)
        if stem == "arrow1":
            write("hs_" + stem, text, "hotspots/BMPS/hotspots/arrow1.png", w, h)
        else:
            write("hs_" + stem, text, f"hotspots/BMPS/hotspots/1x/{stem}.png", w, h)
            manifest.append(f"hs_{stem}.svg hotspots/BMPS/hotspots/2x/{stem}_2x.png {w * 2} {h * 2}")
    for variant in range(7):
        write(f"flare_typ{variant}", svg(flare(variant)), f"hotspots/BMPS/png/flare_typ{variant}.png", 32, 32)
    for name, (body, w, h) in sorted(ANIMATION_PREVIEWS.items()):
        file = ANIMATION_FILES[name]
        write(file, svg(body, w, h), f"anims/BMPS/animations/{name}-preview.png", w, h)
        manifest.append(f"{file}.svg anims/BMPS/animations/{LARGE_ANIMATIONS[name]}-preview.png {w * 2} {h * 2}")
    for name, (body, size) in sorted(WIZARD.items()):
        write("wizard_" + name, svg(body, 48, 48), f"projectWizard/inkscape/{name}.png", size, size)
        manifest.append(f"wizard_{name}.svg projectWizard/inkscape/{name}@2x.png {size * 2} {size * 2}")
    write("banner", BANNER, "background/BMPS/png/VERLAUF6.png", 398, 72)
    manifest.append("banner.svg background/BMPS/png/VERLAUF6@2x.png 796 144")
    write("splash", SPLASH, "QuillmereQT/Splash/splash.png", 400, 420)
    manifest.append("splash.svg QuillmereQT/Splash/splash2x.png 800 840")
    write("ProgramIcon", PROGRAM, "QuillmereQT/ProgramIcons/ProgramIconStd1616.png", 16, 16)
    manifest.append("ProgramIcon.svg QuillmereQT/ProgramIcons/ProgramIconStd3232.png 32 32")
    # The about window's logo, and its double size for screens from 125 % on.
    manifest.append("ProgramIcon.svg QuillmereQT/About/logo.png 109 109")
    manifest.append("ProgramIcon.svg QuillmereQT/About/logo2x.png 218 218")
    with open(os.path.join(OUT, "manifest.txt"), "w") as f:
        f.write("# svg file, resource path, width, height (written by tools/make_ui_icons.py)\n")
        f.write("\n".join(manifest) + "\n")


if __name__ == "__main__":
    main()
