#!/usr/bin/env python3
"""The wiring pictures as a reader gets them:
  - each committed picture is what draw_wiring.py draws (no hand edits);
  - each renders (rsvg-convert) to a PNG, kept in OUT_DIR;
  - each names every pin that README's paragraph around it names, and the
    connector every pin of morvane(1)'s WIRING table.

  check_wiring.py SOURCE_DIR OUT_DIR RSVG_CONVERT
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# "pin 2", "pins 18-25", "pins 2 and 3", "pins 15, 12 and 10".
NUMBERS = r"\d+(?:-\d+)?(?:(?:,\s*|\s+and\s+|\s+or\s+)\d+(?:-\d+)?)*"
PIN = re.compile(r"\bpins?\s+(" + NUMBERS + r")")


def numbers(listed):
    """The numbers of "2", "18-25", "15, 12 and 10"."""
    named = set()
    for first, last in re.findall(r"(\d+)(?:-(\d+))?", listed):
        named.update(range(int(first), int(last or first) + 1))
    return named


def pins_named(text):
    """Every pin that `text` names: "pin 2", "pins 18-25", "pins 2 and 3"."""
    named = set()
    for listed in PIN.findall(text):
        named |= numbers(listed)
    return named


def picture_text(path):
    """The words of every <text> element of an SVG picture."""
    root = ET.parse(path).getroot()
    return "\n".join("".join(t.itertext()) for t in root.iter("{http://www.w3.org/2000/svg}text"))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def readme_paragraphs(readme):
    """Each picture README shows, with the words around it: its own
    paragraph (its alternative text) and the next one (its caption)."""
    paragraphs = re.split(r"\n\s*\n", readme) + [""]
    shown = {}
    for paragraph, caption in zip(paragraphs, paragraphs[1:]):
        for name in re.findall(r"\]\(wiring/([a-z0-9-]+\.svg)\)", paragraph):
            shown[name] = paragraph + "\n" + caption
    return shown


def wiring_table_pins(page):
    """The pins of the table in morvane(1)'s WIRING section."""
    section = page.split("\n# WIRING", 1)[1].split("\n# ", 1)[0]
    table = section.split("[[", 1)[1].split("\n\n", 1)[0]
    named = set()
    for listed in re.findall(r"^\|\s+(" + NUMBERS + r")\s*$", table, re.M):
        named |= numbers(listed)
    return named


def main(argv):
    source, out, rsvg = argv[1:4]
    wiring = os.path.join(source, "wiring")
    sys.dont_write_bytecode = True
    sys.path.insert(0, wiring)
    import draw_wiring

    failures = []
    with tempfile.TemporaryDirectory() as drawn:
        draw_wiring.main(["draw_wiring.py", drawn])
        for name in draw_wiring.PICTURES:
            with open(os.path.join(drawn, name), encoding="utf-8") as f:
                fresh = f.read()
            committed_path = os.path.join(wiring, name)
            committed = open(committed_path, encoding="utf-8").read() if os.path.exists(committed_path) else None
            if committed != fresh:
                failures.append(f"wiring/{name} is not what draw_wiring.py draws: "
                                "cmake --build build --target regenerate_wiring")
    committed = sorted(n for n in os.listdir(wiring) if n.endswith(".svg"))
    if committed != sorted(draw_wiring.PICTURES):
        failures.append(f"wiring/ holds {committed}, draw_wiring.py draws {sorted(draw_wiring.PICTURES)}")

    os.makedirs(out, exist_ok=True)
    for name in sorted(draw_wiring.PICTURES):
        svg = os.path.join(wiring, name)
        png = os.path.join(out, name[:-4] + ".png")
        rendered = subprocess.run([rsvg, "-o", png, svg], capture_output=True, text=True)
        size = png_size(png) if rendered.returncode == 0 else None
        if rendered.stderr or not size or min(size) < 100:
            failures.append(f"{name} does not render: {rendered.stderr.strip() or size}")
        else:
            print(f"{name}: rendered {size[0]} x {size[1]} as {png}")

    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        shown = readme_paragraphs(f.read())
    with open(os.path.join(source, "man", "morvane.1.scd"), encoding="utf-8") as f:
        page = f.read()
    wanted = {name: pins_named(paragraph) for name, paragraph in shown.items()}
    wanted.setdefault("db25-connector.svg", set()).update(wiring_table_pins(page))
    for name in sorted(draw_wiring.PICTURES):
        if name not in shown:
            failures.append(f"README shows no wiring/{name}")
        if f"wiring/{name}" not in page:
            failures.append(f"morvane(1) does not name wiring/{name}")
    for name, pins in sorted(wanted.items()):
        if name not in draw_wiring.PICTURES:
            failures.append(f"README shows wiring/{name}, which draw_wiring.py does not draw")
            continue
        missing = pins - pins_named(picture_text(os.path.join(wiring, name)))
        if missing:
            failures.append(f"{name} does not name pin(s) {sorted(missing)}, which its text names")
        else:
            print(f"{name}: names pins {sorted(pins)}, as its text does")

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
