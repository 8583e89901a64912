#!/usr/bin/env python3
"""Draws the link's wiring pictures as SVG files into DIRECTORY:

  db25-connector.svg   the parallel port's pins: those the link uses, the free ones
  ptt-keying.svg       a data pin keying a rig's PTT: transistor, optocoupler
  carrier-input.svg    a rig's squelch (COR/COS) output into BUSY or SELECT
  audio-path.svg       each receiver into the other rig's microphone input
  heartbeat-relay.svg  the retriggerable monostable that drops both keys

  draw_wiring.py DIRECTORY

The committed pictures in wiring/ are this program's output; after a
change here, `cmake --build build --target regenerate_wiring` writes them
again (a test fails while they differ).
"""

import os
import sys

from schematic import CARRIER, FREE, INK, KEY, MUTED, Picture

OHM = "\u03a9"
MICRO = "\u00b5"


# The parallel port's 25 pins: (pin, signal, register bit, what the link does
# with it, colour). The text of morvane(1)'s WIRING section names the same.
PINS = [
    (1, "STROBE", "control bit 0", "not used", MUTED),
    (2, "D0", "data bit 0", "rig A's PTT: high keys rig A", KEY),
    (3, "D1", "data bit 1", "rig B's PTT: high keys rig B", KEY),
    (4, "D2", "data bit 2", "free: heartbeat, ID, courtesy", FREE),
    (5, "D3", "data bit 3", "free: heartbeat, ID, courtesy", FREE),
    (6, "D4", "data bit 4", "free: heartbeat, ID, courtesy", FREE),
    (7, "D5", "data bit 5", "free: heartbeat, ID, courtesy", FREE),
    (8, "D6", "data bit 6", "free: heartbeat, ID, courtesy", FREE),
    (9, "D7", "data bit 7", "free: heartbeat, ID, courtesy", FREE),
    (10, "ACK", "status bit 6", "free: hold input", FREE),
    (11, "BUSY", "status bit 7", "rig A's carrier (COR), active low", CARRIER),
    (12, "PAPER OUT", "status bit 5", "free: hold input", FREE),
    (13, "SELECT", "status bit 4", "rig B's carrier (COR), active high", CARRIER),
    (14, "AUTOFD", "control bit 1", "not used", MUTED),
    (15, "ERROR", "status bit 3", "free: hold input", FREE),
    (16, "INIT", "control bit 2", "not used", MUTED),
    (17, "SELECT IN", "control bit 3", "not used", MUTED),
] + [(pin, "GND", "", "ground", INK) for pin in range(18, 26)]


def connector():
    p = Picture(960, 740, "The PC's parallel port (DB-25): the pins the link uses and the free ones")
    p.text(480, 30, "The PC's parallel port: DB-25 socket, seen from the back of the PC", size=17,
           anchor="middle", bold=True)
    p.text(480, 50, "(a cable's DB-25 plug seen from its solder side looks the same)", size=12,
           anchor="middle", colour=MUTED)
    # The shell, wider at the top, as the socket is.
    p.path("M150,80 L810,80 L780,210 L180,210 Z", fill="#e8e8e8", width=2)
    spacing = 46
    right = 756

    def place(pin):
        if pin <= 13:
            return right - (pin - 1) * spacing, 118
        return right - spacing / 2 - (pin - 14) * spacing, 172

    for pin, signal, _, _, colour in PINS:
        x, y = place(pin)
        filled = {MUTED: "#ffffff", INK: "#505050"}.get(colour, colour)
        p.circle(x, y, 15, fill=filled, colour=colour if colour != MUTED else "#999999", width=2)
        p.text(x, y + 5, str(pin), size=13, anchor="middle",
               colour="#ffffff" if filled != "#ffffff" else INK, bold=True)
    p.text(830, 122, "pin 1", size=11)
    p.text(130, 122, "pin 13", size=11, anchor="end")
    p.text(130, 176, "pin 25", size=11, anchor="end")
    p.text(830, 176, "pin 14", size=11)

    # The table: every pin with its signal and use.
    top = 250
    columns = (60, 150, 290, 420)
    for x, head in zip(columns, ("pin", "signal", "register", "what the link does with it")):
        p.text(x, top, head, size=12, bold=True)
    p.line((50, top + 6), (910, top + 6), width=1)
    rows = [(pin, signal, bit, use, colour) for pin, signal, bit, use, colour in PINS if pin < 18]
    rows.append(("18-25", "GND", "", "ground: the common ground of the port's side of every stage", INK))
    order = [2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 15, 12, 10, 1, 14, 16, 17, "18-25"]
    by_pin = {row[0]: row for row in rows}
    for i, key in enumerate(order):
        pin, signal, bit, use, colour = by_pin[key]
        y = top + 26 + i * 22
        words = f"pins {pin}" if isinstance(pin, str) else f"pin {pin}"
        p.text(columns[0], y, words, size=12, colour=colour if colour != MUTED else INK, bold=colour in (KEY, CARRIER))
        p.text(columns[1], y, signal, size=12)
        p.text(columns[2], y, bit, size=12)
        p.text(columns[3], y, use, size=12, colour=colour if colour != INK else INK)
    notes = [
        "BUSY (pin 11) is inverted by the port: status bit 7 reads 1 while pin 11 is low.",
        "An open input floats high: an unconnected SELECT (pin 13) reads as rig B receiving.",
        "A free data pin carries one of --heartbeat-bit, --id-bit or the courtesy trigger; a free status pin the hold input.",
    ]
    p.lines_of_text(60, top + 26 + len(order) * 22 + 14, notes, size=11, colour=MUTED, gap=16)
    return p


def ptt_keying():
    p = Picture(960, 520, "A data pin keys a rig's PTT: an NPN transistor, or an optocoupler")
    p.text(480, 30, "Keying a rig's PTT from the port", size=17, anchor="middle", bold=True)
    p.text(480, 50, "rig A from pin 2 (D0); rig B the same from pin 3 (D1)", size=12, anchor="middle",
           colour=MUTED)

    # An NPN transistor: shares the PC's ground with the rig.
    p.text(40, 90, "a: an NPN transistor (PC and rig share a ground)", size=13, bold=True)
    p.terminal(90, 200, "pin 2 (D0)", side="above", colour=KEY)
    p.resistor((90, 200), (170, 200), "R1", f"4.7 k{OHM}")
    p.dot(170, 200)
    collector, emitter = p.npn(170, 200, "Q1", "2N2222A or BC547")
    p.resistor((170, 200), (170, 330), "R2", f"10 k{OHM}", side="left")
    p.wire(collector, (collector[0], 130), (390, 130))
    p.wire(emitter, (emitter[0], 330))
    p.dot(emitter[0], 330)
    p.dot(170, 330)
    p.wire((90, 330), (390, 330))
    p.terminal(90, 330, "pins 18-25 (ground)", side="below")
    p.rect(380, 105, 70, 250, dashed=True, colour=MUTED, width=1)
    p.text(415, 100, "rig A", size=12, anchor="middle", bold=True)
    p.terminal(390, 130, "PTT", side="right", colour=KEY)
    p.terminal(390, 330, "ground", side="right")
    p.lines_of_text(40, 385, [
        "R1 limits the base current to about 1 mA;",
        "R2 holds Q1 off while the port floats (PC off, cable",
        "unplugged). Q1 pulls the rig's PTT line to ground",
        "while pin 2 is high: the rig transmits.",
    ], size=11, gap=15)

    # An optocoupler: no common ground between PC and rig.
    x0 = 500
    p.text(x0, 90, "b: an optocoupler (PC and rig kept apart)", size=13, bold=True)
    p.terminal(x0 + 50, 200, "pin 2 (D0)", side="above", colour=KEY)
    anode, cathode, collector, emitter = p.optocoupler(x0 + 160, 185, "U1: 4N25 or PC817",
                                                       ("1", "2", "C", "E"))
    p.resistor((x0 + 50, 200), anode, "R1", f"470 {OHM}")
    p.wire(cathode, (x0 + 120, 260), (x0 + 120, 330), (x0 + 50, 330))
    p.terminal(x0 + 50, 330, "pins 18-25 (ground)", side="below")
    p.wire(collector, (x0 + 300, collector[1]), (x0 + 300, 130), (x0 + 350, 130))
    p.wire(emitter, (x0 + 300, emitter[1]), (x0 + 300, 330), (x0 + 350, 330))
    p.rect(x0 + 340, 105, 70, 250, dashed=True, colour=MUTED, width=1)
    p.text(x0 + 375, 100, "rig A", size=12, anchor="middle", bold=True)
    p.terminal(x0 + 350, 130, "PTT", side="right", colour=KEY)
    p.terminal(x0 + 350, 330, "ground", side="right")
    p.lines_of_text(x0, 385, [
        "R1 gives the LED 5 to 8 mA from a high data pin.",
        "The output transistor (C: 4N25 pin 5, PC817 pin 4;",
        "E: 4N25 pin 4, PC817 pin 3) pulls the PTT line to",
        "the rig's ground. No wire joins the two grounds:",
        "no hum loop, no RF into the PC.",
    ], size=11, gap=15)
    p.text(480, 500, "With a heartbeat relay, its contact goes in series with the PTT line (heartbeat-relay.svg).",
           size=12, anchor="middle", colour=MUTED)
    return p


def carrier_input():
    p = Picture(1000, 560, "A rig's squelch (COR/COS) output into BUSY or SELECT through an optocoupler")
    p.text(500, 30, "A rig's carrier (COR/COS, the squelch output) into the port", size=17, anchor="middle",
           bold=True)
    p.text(500, 50, "rig A to pin 11 (BUSY), rig B to pin 13 (SELECT); both through a 4N25 or PC817",
           size=12, anchor="middle", colour=MUTED)

    def port_side(x, y_collector, y_emitter, collector, emitter):
        p.wire(collector, (x, y_collector))
        p.wire(emitter, (x - 30, emitter[1]), (x - 30, y_emitter), (x, y_emitter))
        p.terminal(x, y_collector, "pin 11 / pin 13", side="right", colour=CARRIER)
        p.terminal(x, y_emitter, "pins 18-25", side="right")

    # An active-high squelch output: high while the rig receives.
    p.text(40, 90, "a: an active-high COR (high while receiving)", size=13, bold=True)
    p.rect(30, 120, 90, 180, dashed=True, colour=MUTED, width=1)
    p.text(75, 140, "rig", size=12, anchor="middle", bold=True)
    p.terminal(110, 175, "COR", side="left", colour=CARRIER)
    p.terminal(110, 270, "ground", side="left")
    anode, cathode, collector, emitter = p.optocoupler(240, 160, "U1: 4N25 or PC817", ("1", "2", "C", "E"))
    p.resistor((110, 175), anode, "R1", f"1 k{OHM} / 2.2 k{OHM}")
    p.wire(cathode, (200, 235), (200, 270), (110, 270))
    port_side(380, 175, 270, collector, emitter)

    # An active-low (open collector) output: pulls to ground while receiving.
    x0 = 520
    p.text(x0, 90, "b: an active-low COR (to ground while receiving)", size=13, bold=True)
    p.rect(x0 - 30, 120, 110, 180, dashed=True, colour=MUTED, width=1)
    p.text(x0 + 25, 140, "rig", size=12, anchor="middle", bold=True)
    p.terminal(x0 + 70, 175, "+8 to 13.8 V", side="left")
    p.terminal(x0 + 70, 270, "COR", side="left", colour=CARRIER)
    anode, cathode, collector, emitter = p.optocoupler(x0 + 200, 160, "U1: 4N25 or PC817", ("1", "2", "C", "E"))
    p.resistor((x0 + 70, 175), anode, "R1", f"2.2 k{OHM}")
    p.wire(cathode, (x0 + 160, 235), (x0 + 160, 270), (x0 + 70, 270))
    port_side(x0 + 340, 175, 270, collector, emitter)

    p.lines_of_text(40, 370, [
        "R1: 1 k" + OHM + " for a COR that gives 5 V, 2.2 k" + OHM + " for one that gives 12 V or for the rig's supply (5 to 6 mA).",
        "Either way the LED is lit while the rig receives, and the output transistor pulls the port's pin low:",
        "  rig A on pin 11 (BUSY): right as it is, no option;",
        "  rig B on pin 13 (SELECT): give --invert-carrier B.",
        "An unplugged cable, or a rig switched off, leaves the pin high (the port's own pull-up): not receiving,",
        "so nothing is keyed. Where a port's input does not float high, add 10 k" + OHM + " from the pin to a 5 V supply.",
        "Check with the rig switched off: its green lamp must stay dark.",
        "",
        "Take the rig's COR/COS from the squelch that decides what the link repeats: Morvane decodes no",
        "CTCSS. A rig set to tone squelch (CTCSS or DCS) gives a COR that opens on the right tone only.",
    ], size=12, gap=17)
    return p


def audio_path():
    p = Picture(1000, 660, "The audio path: each receiver's audio into the other rig's microphone input")
    p.text(500, 30, "The audio path: each receiver into the other rig's microphone input", size=17,
           anchor="middle", bold=True)
    p.text(500, 50, "the PC carries no audio; the IDer and a courtesy tone module join both microphone lines",
           size=12, anchor="middle", colour=MUTED)

    # The rigs, left and right.
    p.block(20, 80, 150, 470, ["rig A"], fill="#fafafa")
    p.block(830, 80, 150, 470, ["rig B"], fill="#fafafa")
    p.terminal(170, 120, "RX audio out", side="left")
    p.text(160, 140, "0.3 to 1 V rms", size=10, anchor="end", colour=MUTED)
    p.terminal(170, 470, "mic in", side="left")
    p.text(160, 490, "5 to 50 mV", size=10, anchor="end", colour=MUTED)
    p.terminal(830, 150, "mic in", side="right")
    p.text(840, 170, "5 to 50 mV", size=10, colour=MUTED)
    p.terminal(830, 440, "RX audio out", side="right")
    p.text(840, 460, "0.3 to 1 V rms", size=10, colour=MUTED)

    # Rig A's receiver to rig B's microphone, left to right.
    p.wire((170, 120), (230, 120))
    p.transformer(230, 120, "T1", f"600:600 {OHM}")
    p.wire((230, 160), (210, 160), (210, 170))
    p.ground(210, 170)
    p.wire((270, 120), (330, 120))
    p.potentiometer((330, 120), (330, 200), (365, 160), "VR1", f"10 k{OHM}", side="left")
    p.wire((270, 160), (270, 210), (330, 210), (330, 200))
    p.ground(300, 210)
    p.resistor((365, 160), (480, 160), "R1", f"47 k{OHM}")
    p.wire((480, 160), (540, 160))
    p.dot(540, 160)
    p.wire((540, 160), (600, 160))
    p.dot(600, 160)
    p.resistor((600, 160), (600, 240), "R2", f"1 k{OHM}")
    p.ground(600, 240)
    p.capacitor((600, 160), (720, 160), "C1", f"1 {MICRO}F")
    p.wire((720, 160), (800, 160), (800, 150), (830, 150))

    # Rig B's receiver to rig A's microphone, right to left.
    p.wire((830, 440), (770, 440))
    p.transformer(730, 440, "T2", f"600:600 {OHM}")
    p.wire((770, 480), (790, 480), (790, 490))
    p.ground(790, 490)
    p.wire((730, 440), (670, 440))
    p.potentiometer((670, 440), (670, 520), (635, 480), "VR2", f"10 k{OHM}")
    p.wire((730, 480), (730, 530), (670, 530), (670, 520))
    p.ground(700, 530)
    p.resistor((635, 480), (520, 480), "R3", f"47 k{OHM}", side="below")
    p.wire((520, 480), (460, 480))
    p.dot(460, 480)
    p.wire((460, 480), (400, 480))
    p.dot(400, 480)
    p.resistor((400, 480), (400, 560), "R4", f"1 k{OHM}", side="left")
    p.ground(400, 560)
    p.capacitor((400, 480), (280, 480), "C2", f"1 {MICRO}F", side="below")
    p.wire((280, 480), (200, 480), (200, 470), (170, 470))

    # The IDer and the courtesy tone module, mixed into both lines.
    p.block(200, 270, 150, 70, ["IDer (CW or voice)", "trigger: pin 5 (D3)", "--id-bit 3"], size=11)
    p.block(650, 270, 150, 70, ["courtesy tone module", "trigger: pin 6 (D4)", "its own option"], size=11)
    p.resistor((350, 305), (440, 305), "R5", f"10 k{OHM}", side="below")
    p.resistor((650, 305), (560, 305), "R6", f"10 k{OHM}", side="below")
    p.wire((440, 305), (560, 305))
    p.dot(500, 305)
    p.wire((500, 305), (540, 305))
    p.resistor((540, 305), (540, 160), "R7", f"47 k{OHM}", side="left")
    p.resistor((460, 305), (460, 480), "R8", f"47 k{OHM}", side="left")
    p.dot(460, 305)
    p.dot(540, 305)

    p.lines_of_text(500, 590, [
        "T1, T2 keep each receiver's ground off the other rig's microphone line (no hum loop). VR1, VR2: set each level for",
        "the deviation of a voice at the microphone; the IDer and the courtesy module are set at their own level controls.",
        "R1+R2, R3+R4: line level down to microphone level. C1, C2 keep the microphone's DC bias off.",
        "A rig's data jack (AF out at a fixed level, DATA IN at line level) needs no volume setting: take it where there is one.",
    ], size=11, anchor="middle", gap=15)
    return p


def heartbeat_relay():
    p = Picture(1000, 620, "The heartbeat relay: a retriggerable monostable that drops both keys when the cycles stop")
    p.text(500, 30, "The heartbeat relay: both keys drop when the heartbeat stops", size=17, anchor="middle",
           bold=True)
    p.text(500, 50, "--heartbeat-bit 2: pin 4 (D2) changes every 100 ms while Morvane cycles", size=12,
           anchor="middle", colour=MUTED)

    # The supply rail and ground rail.
    p.wire((120, 90), (700, 90))
    p.terminal(120, 90, "+5 V (a supply of its own)", side="above")
    p.wire((80, 420), (700, 420))
    p.terminal(80, 420, "pins 18-25 (ground)", side="below")

    # The monostable, triggered by the rising edges at 1B.
    ends = p.chip(300, 160, 170, 190, "74HC123",
                  left=[(3, "1CLR"), (2, "1B"), (1, "1A")],
                  right=[(15, "1Rext/Cext"), (14, "1Cext"), (13, "1Q")],
                  top=[(16, "VCC")], bottom=[(8, "GND")])
    p.terminal(40, ends[2][1], "pin 4 (D2)", side="above", colour=FREE)
    p.resistor((40, ends[2][1]), ends[2], "R1", f"1 k{OHM}", side="below")
    p.wire(ends[3], (250, ends[3][1]), (250, 90))
    p.dot(250, 90)
    p.wire(ends[1], (250, ends[1][1]), (250, 420))
    p.dot(250, 420)
    p.wire(ends[16], (ends[16][0], 90))
    p.dot(ends[16][0], 90)
    p.wire(ends[8], (ends[8][0], 420))
    p.dot(ends[8][0], 420)
    # Its timing: Rext from pin 15 to the supply, Cext between pins 15 and 14.
    r15, c14 = ends[15], ends[14]
    p.wire(r15, (540, r15[1]))
    p.dot(540, r15[1])
    p.resistor((540, r15[1]), (540, 90), "R2", f"100 k{OHM}", side="left")
    p.dot(540, 90)
    p.wire((540, r15[1]), (570, r15[1]))
    p.capacitor((570, r15[1]), (570, c14[1]), "C1", f"10 {MICRO}F, + at 1Rext/Cext")
    p.wire(c14, (570, c14[1]))

    # The relay driver.
    q = ends[13]
    p.resistor(q, (600, q[1]), "R3", f"4.7 k{OHM}", side="below")
    collector, emitter = p.npn(600, q[1], "Q1", "2N2222A")
    p.wire(emitter, (emitter[0], 420))
    p.dot(emitter[0], 420)
    cx = collector[0]
    p.coil(cx, 150, "K1", "5 V relay, 2 x NO")
    p.wire((cx, 150), (cx, 90), (700, 90))
    p.wire((cx, 200), collector)
    p.diode((cx - 30, 200), (cx - 30, 150), "D1", "1N4148", side="left")
    p.wire((cx, 200), (cx - 30, 200))
    p.wire((cx, 150), (cx - 30, 150))
    p.dot(cx, 150)
    p.dot(cx, 200)

    # The relay's two contacts, each in series with one rig's PTT line.
    for i, (rig, pin) in enumerate((("A", "pin 2"), ("B", "pin 3"))):
        y = 480 + i * 50
        p.terminal(720, y, f"rig {rig}'s keying stage (port {pin})", side="left", colour=KEY)
        p.switch((720, y), (860, y), f"K1{'ab'[i]}")
        p.terminal(860, y, f"rig {rig}'s PTT", side="right", colour=KEY)
    p.wire((cx + 12, 175), (790, 175), (790, 520), dashed=True, colour=MUTED)

    p.lines_of_text(40, 470, [
        "Each rising edge at 1B of the",
        "74HC123 (every 200 ms) starts its",
        "time again: Q stays high, K1 closed.",
        "0.45 x R2 x C1 = 0.45 s after the",
        "last edge Q falls: K1 opens, both",
        "PTT lines drop, whatever the port",
        "holds (a hang, a frozen driver, a",
        "crash, the PC switched off).",
    ], size=11, gap=15)
    p.text(500, 610, "At power-up Q is low: no rig is keyed until the heartbeat runs. A ready-made watchdog relay "
           "that drops when its input stops changing does the same.", size=11, anchor="middle", colour=MUTED)
    return p


PICTURES = {
    "db25-connector.svg": connector,
    "ptt-keying.svg": ptt_keying,
    "carrier-input.svg": carrier_input,
    "audio-path.svg": audio_path,
    "heartbeat-relay.svg": heartbeat_relay,
}


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: draw_wiring.py DIRECTORY\n")
        return 2
    for name, draw in PICTURES.items():
        with open(os.path.join(argv[1], name), "w", encoding="utf-8") as f:
            f.write(draw().svg())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
