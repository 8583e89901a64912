#!/usr/bin/env python3
"""The booted link PC's dashboard as a user sees it, from the host: the
guest's probe connects here (through QEMU's user network, 10.0.2.2) and
names a state ("look keyed", "look held", or "look operator-hold TEXT"
with the hold's reason the page must show); headless Chromium opens the
guest's page, forwarded to this host's PAGE_PORT, keeps a screenshot and
the DOM as artefacts in DIR, and the DOM is checked for that state. The
answer goes back to the guest ("ok" or "FAILED ...") and onto standard
output as @@dashboard lines for run.sh.

dashboard_look.py LOOK_PORT PAGE_PORT DIR"""
import html
import re
import socket
import subprocess
import sys

look_port, page_port, artefacts = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
URL = f"http://127.0.0.1:{page_port}/"
CHROMIUM = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--no-first-run",
            "--window-size=1280,1500"]

# What the page must show in each state the probe sets up: QEMU's parallel
# port reads both carriers on, so rig A alone is keyed.
EXPECTED = {
    "keyed": {"state": "running", "rig-a-carrier": "receiving", "rig-b-carrier": "receiving",
              "rig-a-key": "keyed", "rig-b-key": "released", "hold": "not held"},
    "held": {"state": "held", "rig-a-carrier": "receiving", "rig-a-key": "released", "hold": "held",
             # The service keeps the hold, so the signal's hold is named.
             "hold-reason": "hold: transmitters held by SIGUSR1"},
    "operator-hold": {"state": "held", "rig-a-key": "released", "hold": "held"},
    "failing": {"state": "failing"},
}
# A text of the journal that holds markup, shown as text: in the DOM as
# Chromium serialises a text node, escaped, and no element made of it.
MARKUP = {"failing": "<b>9</b>"}


def shown(dom, element):
    """The text of the element with that id, as the browser parsed it."""
    match = re.search(r'id="%s"[^>]*>(.*?)</' % re.escape(element), dom, re.S)
    return html.unescape(match.group(1)) if match else None


def look(name, reason):
    subprocess.run(CHROMIUM + [f"--screenshot={artefacts}/dashboard-{name}.png", URL], capture_output=True,
                   timeout=120)
    dom = subprocess.run(CHROMIUM + ["--dump-dom", URL], capture_output=True, text=True, timeout=120).stdout
    with open(f"{artefacts}/dashboard-{name}.html", "w") as f:
        f.write(dom)
    wrong = []
    for element, want in EXPECTED.get(name, {}).items():
        if element == "state":
            match = re.search(r'class="state (\w+)" id="state">(.*?)</p>', dom)
            got = match.group(1) if match else None
        else:
            got = shown(dom, element)
        if got is None or not got.startswith(want):
            wrong.append(f"{element} '{got}', not '{want}'")
    if name not in EXPECTED:
        wrong.append("no such state")
    if reason and shown(dom, "hold-reason") != reason:
        wrong.append(f"hold-reason '{shown(dom, 'hold-reason')}', not '{reason}'")
    markup = reason or MARKUP.get(name)
    if markup and (markup in dom or html.escape(markup, quote=False) not in dom):
        wrong.append(f"'{markup}' not shown as text")
    state = re.search(r'id="state">(.*?)</p>', dom)
    words = html.unescape(state.group(1)) if state else "no state on the page"
    return f"FAILED dashboard {name}: " + "; ".join(wrong) if wrong else f"ok dashboard {name}: {words}"


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", look_port))
    listener.listen(1)
    failed = 0
    while True:
        connection, _ = listener.accept()
        with connection, connection.makefile("rw") as stream:
            line = stream.readline().strip()
            if line == "done":
                break
            name, _, reason = line.removeprefix("look ").partition(" ")
            answer = look(name, reason)
            failed += answer.startswith("FAILED")
            print("@@dashboard " + answer, flush=True)
            stream.write(answer + "\n")
            stream.flush()
    print(f"@@dashboard done failed={failed}", flush=True)


if __name__ == "__main__":
    main()
