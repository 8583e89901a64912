"""Schematic symbols drawn as plain SVG: wires, resistors, capacitors,
diodes, transistors, optocouplers, relays, chips, blocks and labels.

Every shape is text a reviewer can read in a diff: coordinates are whole or
half units, written in a fixed order, and the pictures use no fonts but
DejaVu Sans (any sans-serif where it is missing). Each named thing (a pin,
a part number, a value) is a <text> element of its own, so that a test can
read what a picture names.
"""

import math
from xml.sax.saxutils import escape

FONT = "DejaVu Sans, sans-serif"
INK = "#000000"
KEY = "#b00000"       # transmit keys (data pins)
CARRIER = "#006400"   # carrier lines (status pins)
FREE = "#0040a0"      # free pins the link's extras use
MUTED = "#707070"


def num(value):
    """A coordinate as short, fixed text: 12, 12.5, -3.25."""
    text = f"{value:.2f}".rstrip("0").rstrip(".")
    return "0" if text == "-0" else text


class Picture:
    """One SVG picture: a white page of `width` x `height` with a title."""

    def __init__(self, width, height, title):
        self.width, self.height, self.title = width, height, title
        self.items = []

    # Plain shapes

    def line(self, *points, colour=INK, width=1.5, dashed=False):
        path = " ".join(f"{num(x)},{num(y)}" for x, y in points)
        dash = ' stroke-dasharray="5,4"' if dashed else ""
        self.items.append(f'<polyline points="{path}" fill="none" stroke="{colour}" '
                          f'stroke-width="{num(width)}"{dash}/>')

    def wire(self, *points, colour=INK, dashed=False):
        """A wire through `points`, each turn at a right angle."""
        self.line(*points, colour=colour, dashed=dashed)

    def rect(self, x, y, w, h, fill="none", colour=INK, width=1.5, dashed=False, rounded=0):
        dash = ' stroke-dasharray="5,4"' if dashed else ""
        corner = f' rx="{num(rounded)}"' if rounded else ""
        self.items.append(f'<rect x="{num(x)}" y="{num(y)}" width="{num(w)}" height="{num(h)}"{corner} '
                          f'fill="{fill}" stroke="{colour}" stroke-width="{num(width)}"{dash}/>')

    def circle(self, x, y, r, fill="none", colour=INK, width=1.5):
        self.items.append(f'<circle cx="{num(x)}" cy="{num(y)}" r="{num(r)}" fill="{fill}" '
                          f'stroke="{colour}" stroke-width="{num(width)}"/>')

    def path(self, d, fill="none", colour=INK, width=1.5):
        self.items.append(f'<path d="{d}" fill="{fill}" stroke="{colour}" stroke-width="{num(width)}"/>')

    def text(self, x, y, words, size=12, anchor="start", colour=INK, bold=False, italic=False):
        style = (' font-weight="bold"' if bold else "") + (' font-style="italic"' if italic else "")
        self.items.append(f'<text x="{num(x)}" y="{num(y)}" font-size="{num(size)}" text-anchor="{anchor}" '
                          f'fill="{colour}"{style}>{escape(words)}</text>')

    def lines_of_text(self, x, y, lines, size=12, anchor="start", colour=INK, gap=None):
        """Several lines, one <text> each, the first at baseline `y`."""
        step = gap or size * 1.3
        for i, words in enumerate(lines):
            self.text(x, y + i * step, words, size=size, anchor=anchor, colour=colour)

    def dot(self, x, y, colour=INK):
        """A junction of wires."""
        self.circle(x, y, 3, fill=colour, colour=colour, width=1)

    def terminal(self, x, y, label, side="left", colour=INK, size=12):
        """An open terminal, labelled on `side` ("left", "right", "above", "below")."""
        self.circle(x, y, 4, fill="#ffffff", colour=colour)
        if side == "left":
            self.text(x - 8, y + 4, label, size=size, anchor="end", colour=colour)
        elif side == "right":
            self.text(x + 8, y + 4, label, size=size, colour=colour)
        elif side == "above":
            self.text(x, y - 9, label, size=size, anchor="middle", colour=colour)
        else:
            self.text(x, y + 19, label, size=size, anchor="middle", colour=colour)

    def ground(self, x, y, label=None):
        """Ground below (x, y)."""
        self.line((x, y), (x, y + 8))
        self.line((x - 10, y + 8), (x + 10, y + 8))
        self.line((x - 6, y + 12), (x + 6, y + 12))
        self.line((x - 2, y + 16), (x + 2, y + 16))
        if label:
            self.text(x + 14, y + 16, label, size=11)

    # Two-terminal parts between two points on one axis: the leads run to
    # the body in the middle; the label stands beside the body.

    def _two_terminal(self, a, b, body_length, body, label, value, label_side):
        (x1, y1), (x2, y2) = a, b
        length = math.hypot(x2 - x1, y2 - y1)
        angle = math.degrees(math.atan2(y2 - y1, x2 - x1))
        mx, my = (x1 + x2) / 2, (y1 + y2) / 2
        half = body_length / 2
        self.line(a, (mx - (x2 - x1) / length * half, my - (y2 - y1) / length * half))
        self.line((mx + (x2 - x1) / length * half, my + (y2 - y1) / length * half), b)
        self.items.append(f'<g transform="translate({num(mx)},{num(my)}) rotate({num(angle)})">')
        body()
        self.items.append("</g>")
        vertical = abs(x2 - x1) < abs(y2 - y1)
        words = [w for w in (label, value) if w]
        if not words:
            return
        if vertical:
            sign = 1 if label_side != "left" else -1
            anchor = "start" if sign > 0 else "end"
            self.lines_of_text(mx + sign * 14, my - 3 - (len(words) - 1) * 7, words, size=11, anchor=anchor)
        else:
            above = label_side != "below"
            base = my - 12 - (len(words) - 1) * 14 if above else my + 22
            self.lines_of_text(mx, base, words, size=11, anchor="middle")

    def resistor(self, a, b, label, value=None, side="right"):
        def body():
            self.rect(-15, -5, 30, 10, fill="#ffffff")
        self._two_terminal(a, b, 30, body, label, value, side)

    def potentiometer(self, a, b, wiper, label, value=None, side="right"):
        """A resistor whose wiper comes out at `wiper`, level with its middle."""
        self.resistor(a, b, label, value, side)
        mx, my = (a[0] + b[0]) / 2, (a[1] + b[1]) / 2
        wx, wy = wiper
        self.line((wx, wy), (mx, my))
        d = 1 if wx < mx else -1
        tip = mx - d * 6
        self.path(f"M{num(tip)},{num(my)} l{num(-d * 7)},-4 l0,8 z", fill=INK, width=1)

    def capacitor(self, a, b, label, value=None, side="right", polarised=False):
        def body():
            self.line((-3, -9), (-3, 9), width=2)
            self.line((3, -9), (3, 9), width=2)
            if polarised:
                self.text(-9, -6, "+", size=10, anchor="middle")
        self._two_terminal(a, b, 6, body, label, value, side)

    def diode(self, a, b, label, value=None, side="right", light=False):
        """A diode from anode `a` to cathode `b`; `light` draws an LED."""
        def body():
            self.path("M-7,-7 L7,0 L-7,7 Z", fill="#ffffff")
            self.line((7, -7), (7, 7), width=2)
            if light:
                for dx in (-2, 4):
                    self.line((dx, -9), (dx + 6, -16), width=1)
                    self.path(f"M{dx + 6},-16 l-4,1 l2,2 z", fill=INK, width=1)
        self._two_terminal(a, b, 14, body, label, value, side)

    def switch(self, a, b, label, value=None, side="right"):
        """A normally open contact between `a` and `b`."""
        def body():
            self.circle(-10, 0, 2)
            self.circle(10, 0, 2)
            self.line((-8, -1), (9, -9))
        self._two_terminal(a, b, 24, body, label, value, side)

    # Parts with more terminals

    def npn(self, x, y, label, value=None):
        """An NPN transistor whose base lead ends at (x, y). Returns the
        collector's and the emitter's lead ends, above and below."""
        cx = x + 30
        self.circle(cx, y, 16)
        self.line((x, y), (cx - 6, y))
        self.line((cx - 6, y - 10), (cx - 6, y + 10), width=2.5)
        self.line((cx - 6, y - 5), (cx + 6, y - 14), (cx + 6, y - 28))
        self.line((cx - 6, y + 5), (cx + 6, y + 14), (cx + 6, y + 28))
        self.path(f"M{num(cx + 6)},{num(y + 14)} l-7,-1.5 l3,-5 z", fill=INK, width=1)
        self.lines_of_text(cx + 20, y - 2, [w for w in (label, value) if w], size=11)
        return (cx + 6, y - 28), (cx + 6, y + 28)

    def optocoupler(self, x, y, label, pins):
        """An optocoupler's box at (x, y), 80 x 90: LED left, phototransistor
        right. `pins` names its anode, cathode, collector and emitter pins.
        Returns those four terminals."""
        self.rect(x, y, 80, 90, dashed=True, colour=MUTED, width=1)
        self.text(x + 40, y - 6, label, size=11, anchor="middle")
        anode, cathode = (x, y + 15), (x, y + 75)
        collector, emitter = (x + 80, y + 15), (x + 80, y + 75)
        lx = x + 22
        self.line(anode, (lx, y + 15), (lx, y + 36))
        self.line((lx, y + 54), (lx, y + 75), cathode)
        self.path(f"M{num(lx - 8)},{num(y + 38)} L{num(lx + 8)},{num(y + 38)} L{num(lx)},{num(y + 52)} Z",
                  fill="#ffffff")
        self.line((lx - 8, y + 52), (lx + 8, y + 52), width=2)
        for dy in (38, 48):
            self.line((lx + 12, y + dy), (lx + 26, y + dy + 2), width=1)
            self.path(f"M{num(lx + 26)},{num(y + dy + 2)} l-5,-3 l0,5 z", fill=INK, width=1)
        tx = x + 58
        self.line((tx - 6, y + 34), (tx - 6, y + 56), width=2.5)
        self.line((tx - 6, y + 40), (tx + 6, y + 30), (tx + 6, y + 15), collector)
        self.line((tx - 6, y + 50), (tx + 6, y + 60), (tx + 6, y + 75), emitter)
        self.path(f"M{num(tx + 6)},{num(y + 60)} l-7,-1 l3,-5 z", fill=INK, width=1)
        for (px, py), name in zip((anode, cathode, collector, emitter), pins):
            self.text(px + (5 if px == x else -5), py - 4, name, size=9,
                      anchor="start" if px == x else "end", colour=MUTED)
        return anode, cathode, collector, emitter

    def coil(self, x, y, label, value=None):
        """A relay coil standing between (x, y) and (x, y + 50)."""
        self.line((x, y), (x, y + 10))
        self.rect(x - 12, y + 10, 24, 30, fill="#ffffff")
        self.line((x - 12, y + 40), (x + 12, y + 10))
        self.line((x, y + 40), (x, y + 50))
        self.lines_of_text(x + 18, y + 22, [w for w in (label, value) if w], size=11)

    def chip(self, x, y, w, h, name, left=(), right=(), top=(), bottom=()):
        """A chip's box; each side lists (pin number, pin name). Returns the
        lead end of every pin by its number: 20 units out from the box."""
        self.rect(x, y, w, h, fill="#ffffff")
        self.text(x + w / 2, y + h / 2 + 5, name, size=13, anchor="middle", bold=True)
        ends = {}

        def side(pins, place):
            for i, (number, pin_name) in enumerate(pins):
                if place in ("left", "right"):
                    py = y + h * (i + 1) / (len(pins) + 1)
                    edge = x if place == "left" else x + w
                    out = edge - 20 if place == "left" else edge + 20
                    self.line((edge, py), (out, py))
                    inside = edge + 4 if place == "left" else edge - 4
                    self.text(inside, py + 4, pin_name, size=10, anchor="start" if place == "left" else "end")
                    self.text((edge + out) / 2, py - 3, str(number), size=9, anchor="middle", colour=MUTED)
                    ends[number] = (out, py)
                else:
                    px = x + w * (i + 1) / (len(pins) + 1)
                    edge = y if place == "top" else y + h
                    out = edge - 20 if place == "top" else edge + 20
                    self.line((px, edge), (px, out))
                    self.text(px, edge + 14 if place == "top" else edge - 6, pin_name, size=10, anchor="middle")
                    self.text(px + 3, (edge + out) / 2 + 3, str(number), size=9, colour=MUTED)
                    ends[number] = (px, out)

        side(left, "left")
        side(right, "right")
        side(top, "top")
        side(bottom, "bottom")
        return ends

    def block(self, x, y, w, h, lines, fill="#f4f4f4", colour=INK, dashed=False, size=12):
        """A rectangle with its lines of text centred at its top."""
        self.rect(x, y, w, h, fill=fill, colour=colour, dashed=dashed, rounded=6)
        self.lines_of_text(x + w / 2, y + 18, lines, size=size, anchor="middle")

    def transformer(self, x, y, label, value=None):
        """A transformer whose windings' ends are (x, y), (x, y + 40) and
        (x + 40, y), (x + 40, y + 40)."""
        for cx, sweep in ((x + 12, 1), (x + 28, 0)):
            d = f"M{num(x if sweep else x + 40)},{num(y)} L{num(cx)},{num(y)}"
            for i in range(4):
                d += f" A5,5 0 0 {sweep} {num(cx)},{num(y + 10 * (i + 1))}"
            d += f" L{num(x if sweep else x + 40)},{num(y + 40)}"
            self.path(d)
        self.line((x + 18, y - 2), (x + 18, y + 42), width=1)
        self.line((x + 22, y - 2), (x + 22, y + 42), width=1)
        self.lines_of_text(x + 20, y + 58, [w for w in (label, value) if w], size=11, anchor="middle")

    def svg(self):
        head = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{self.width}" height="{self.height}" '
                f'viewBox="0 0 {self.width} {self.height}" font-family="{FONT}">')
        body = "\n".join(self.items)
        return (f'<?xml version="1.0" encoding="UTF-8"?>\n{head}\n<title>{escape(self.title)}</title>\n'
                f'<rect x="0" y="0" width="{self.width}" height="{self.height}" fill="#ffffff"/>\n'
                f'{body}\n</svg>\n')
