#!/usr/bin/env python3
"""Writes the manual page Quillmere.1 from the program's own usage text (Quillmere --help), so the
page and -h never name different options.

    manpage.py <usage text file> <version> <date YYYY-MM-DD> <Quillmere.1>
"""
import re
import sys


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def main():
    usage_path, version, date, out_path = sys.argv[1:5]
    with open(usage_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    # Everything up to "options:" is the heading and the synopsis, which the page has of its own.
    lines = lines[lines.index("options:") + 1:]

    page = [
        '.TH QUILLMERE 1 "%s" "Quillmere %s" "User Commands"' % (date, version),
        ".SH NAME",
        "Quillmere \\- stitch overlapping photographs into panoramas and web tours",
        ".SH SYNOPSIS",
        ".B Quillmere",
        "[\\fIoption\\fR] ... [\\fIfile(s)\\fR] ...",
        ".SH DESCRIPTION",
        "Quillmere imports overlapping photographs (JPEG, TIFF, PNG or camera RAW, single shots or",
        "exposure brackets), aligns them, and renders, blends and saves the panorama. Started with",
        "a project file or pictures it opens its window on them; with \\fB\\-x\\fR it does what the",
        "options ask without a window and ends.",
        ".SH OPTIONS",
    ]
    exit_text = []
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if not line.strip():
            continue
        if line.startswith("exit codes:"):
            exit_text = [line[len("exit codes:"):].strip()]
            while i < len(lines) and lines[i].strip():
                exit_text.append(lines[i].strip())
                i += 1
            continue
        heading = re.match(r"^([a-z]+) \((.*)\):$", line)
        if heading:
            page += [".SS " + heading.group(1).capitalize(), roff(heading.group(2)[0].upper() + heading.group(2)[1:]) + "."]
            continue
        if line.startswith("  example: "):
            page += [".PP", "Example:", ".PP", ".RS 4", ".EX", roff(line[len("  example: "):]), ".EE", ".RE"]
            continue
        if line.startswith("-"):
            option = re.match(r"^(-\S+)((?: (?:<[^>]*>\S*|json))?)(?:\s+(.*))?$", line.strip())
            name, rest = option.group(1), option.group(2).strip()
            words = [option.group(3)] if option.group(3) else []
            while i < len(lines) and lines[i].startswith(" ") and not lines[i].startswith("  example: ") \
                    and re.match(r"^\s{6,}", lines[i]):
                words.append(lines[i].strip())
                i += 1
            page += [".TP", "\\fB%s\\fR%s" % (roff(name), (" \\fI" + roff(rest) + "\\fR") if rest else "")]
            page.append(roff(" ".join(words)))
            continue
        # Prose: a paragraph, up to the next blank, option or example line.
        words = [line.strip()]
        while i < len(lines) and lines[i].strip() and not lines[i].startswith("-") \
                and not lines[i].startswith("  example: ") and not re.match(r"^[a-z]+ \(.*\):$", lines[i]):
            words.append(lines[i].strip())
            i += 1
        page += [".PP", roff(" ".join(words))]

    page += [".SH EXIT STATUS", roff(" ".join(exit_text))]
    page += [
        ".SH FILES",
        ".TP",
        ".I ~/.config/Corvane/Quillmere3/Quillmere.INI",
        "The settings of the window, which a run with \\fB\\-x\\fR reads and never writes.",
        ".TP",
        ".I ~/.local/share/lensfun/quillmere\\-calibrations.xml",
        "The lenses \\fB\\-\\-lens\\-profile\\-into\\-lensfun\\fR measured.",
        ".SH SEE ALSO",
        "The manual \\fIQuillmere Handbuch.pdf\\fR in \\fIshare/quillmere\\fR of the installation",
        "(the window's help menu opens it).",
    ]
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
