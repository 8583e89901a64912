#!/usr/bin/env python3
"""morvane-dashboard as a real process, given its listening socket as
systemd gives it, against journal files and a status file of the test's:
journal files are written by systemd-journal-remote from the journal's
export format, so every field is as the journal keeps it.

dashboard_test.py PROGRAM ASSET_DIR"""
import http.client
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM, ASSETS = sys.argv[1], sys.argv[2]
JOURNAL_REMOTE = "/lib/systemd/systemd-journal-remote"
UNIT = "morvane.service"


def export_entry(usec, fields):
    """One entry of the journal's export format; a value that is not plain
    text goes in its binary form."""
    out = b"__REALTIME_TIMESTAMP=%d\n" % usec
    for name, value in fields.items():
        value = value.encode() if isinstance(value, str) else value
        if b"\n" in value or any(c < 0x20 for c in value):
            out += name.encode() + b"\n" + struct.pack("<Q", len(value)) + value + b"\n"
        else:
            out += name.encode() + b"=" + value + b"\n"
    return out + b"\n"


def event(usec, name, message, rig=None, priority=6, **more):
    fields = {"_SYSTEMD_UNIT": UNIT, "SYSLOG_IDENTIFIER": "morvane", "PRIORITY": str(priority),
              "MESSAGE": message, "MORVANE_EVENT": name}
    if rig:
        fields["MORVANE_RIG"] = rig
    fields.update({"MORVANE_" + k: v for k, v in more.items()})
    return usec, fields


def now_usec():
    return time.time_ns() // 1000


class Dashboard:
    """The program on a socket of its own, as systemd starts it."""

    def __init__(self, directory, status_file, *options, listener=None):
        self.listener = listener
        if not listener:
            self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.listener.bind(("127.0.0.1", 0))
            self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        fd = self.listener.fileno()
        arguments = [PROGRAM, "--assets", ASSETS, "--journal-directory", directory, "--status-file", status_file,
                     *options]
        self.process = subprocess.Popen(
            ["sh", "-c", 'LISTEN_PID=$$ LISTEN_FDS=1 exec "$0" "$@"', *arguments], close_fds=False,
            preexec_fn=lambda: (os.dup2(fd, 3), os.set_inheritable(3, True)))

    def request(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        connection.request(method, path, body=body)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response, data

    def page(self):
        response, data = self.request("GET", "/")
        assert response.status == 200, response.status
        return data.decode("utf-8")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(30)
        if self.listener.fileno() >= 0:
            self.listener.close()


class DashboardTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.journal = os.path.join(self.dir.name, "journal")
        os.mkdir(self.journal)
        self.status = os.path.join(self.dir.name, "morvane.prom")
        self.dashboards = []

    def tearDown(self):
        for d in self.dashboards:
            d.stop()
        self.dir.cleanup()

    def write_journal(self, entries):
        data = b"".join(export_entry(usec, fields) for usec, fields in entries)
        subprocess.run([JOURNAL_REMOTE, "--output=" + os.path.join(self.journal, "remote.journal"), "-"],
                       input=data, check=True, capture_output=True)

    def write_status(self, fresh=True, held=False, keyed_b=False, extra=""):
        now = time.time()
        last = now if fresh else now - 3600
        with open(self.status, "w") as f:
            f.write(f"""# TYPE morvane_carrier gauge
morvane_carrier{{rig="A"}} {int(keyed_b)}
morvane_carrier{{rig="B"}} 0
morvane_keyed{{rig="A"}} 0
morvane_keyed{{rig="B"}} {int(keyed_b)}
morvane_timed_out{{rig="A"}} 0
morvane_timed_out{{rig="B"}} 0
morvane_held {int(held)}
morvane_key_ups_total{{rig="A"}} 12
morvane_key_ups_total{{rig="B"}} 7
morvane_kerchunks_total{{rig="A"}} 3
morvane_kerchunks_total{{rig="B"}} 1
morvane_keyed_seconds_total{{rig="A"}} 30
morvane_keyed_seconds_total{{rig="B"}} 95
morvane_time_outs_total{{rig="A"}} 0
morvane_time_outs_total{{rig="B"}} 2
morvane_last_cycle_timestamp_seconds {last}
morvane_start_time_seconds {now - 7200}
morvane_info{{version="2.3.0",port="378H"}} 1
{extra}""")

    def start(self, *options, listener=None):
        d = Dashboard(self.journal, self.status, *options, listener=listener)
        self.dashboards.append(d)
        return d

    def state(self, page):
        match = re.search(r'<p class="state (\w+)" id="state">(.*?)</p>', page)
        self.assertIsNotNone(match, page)
        return match.group(1), match.group(2)

    def value(self, page, element):
        match = re.search(r'id="%s">(.*?)</' % element, page)
        self.assertIsNotNone(match, element)
        return match.group(1)

    def test_values_escaped(self):
        """Markup, quotes and control characters in what the journal and
        the status file hold come out as text."""
        t = now_usec() - 60 * 1000000
        hostile = b"<script>alert(\"x\")</script> 'q' & \x1b[31m\x07\x7f\xff end"
        self.write_journal([event(t, "start", "start: morvane 2.3.0"),
                            event(t + 1, "hold", b"hold: " + hostile, HOLD_REASON="<b onclick='x'>net</b>"),
                            event(t + 2, "carrier-on", hostile, rig="A")])
        self.write_status(held=True, extra='morvane_info_extra{note="<img src=x>"} 1\n'
                          'morvane_held_info{by="<i>op</i>"} 1\n')
        page = self.start().page()
        self.assertNotIn("<script>", page)
        self.assertNotIn("<b onclick", page)
        self.assertNotIn("<i>op", page)
        for control in "\x1b\x07\x7f\x00":
            self.assertNotIn(control, page)
        shown = "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &#39;q&#39; &amp; \ufffd[31m\ufffd\ufffd\ufffd end"
        self.assertIn("<td>" + shown + "</td>", page)
        reason = self.value(page, "hold-reason")
        self.assertIn("hold: " + shown, reason)
        self.assertIn("HOLD_REASON: &lt;b onclick=&#39;x&#39;&gt;net&lt;/b&gt;", reason)
        self.assertIn("by: &lt;i&gt;op&lt;/i&gt;", reason)
        kind, words = self.state(page)
        self.assertEqual(kind, "held")
        self.assertRegex(words, "^Transmitters held since [0-9: -]+: hold: &lt;script&gt;")

    def test_refused_methods_and_paths(self):
        self.write_journal([event(now_usec(), "start", "start: morvane 2.3.0")])
        self.write_status()
        d = self.start()
        for method in ["POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "PROPFIND", "BREW"]:
            with self.subTest(method=method):
                response, _ = d.request(method, "/", body=b"x=1" if method in ("POST", "PUT") else None)
                self.assertEqual(response.status, 405)
                self.assertEqual(response.getheader("Allow"), "GET, HEAD")
        for path in ["/index.html", "/dashboard.css/", "/../etc/passwd", "/%2e%2e/etc/passwd", "//",
                     "/assets/dashboard.css", "/background.png.bak", "/favicon.ico"]:
            with self.subTest(path=path):
                response, _ = d.request("GET", path)
                self.assertEqual(response.status, 404)
        for path, type_ in [("/", "text/html; charset=utf-8"), ("/?refresh=0", "text/html; charset=utf-8"),
                            ("/dashboard.css", "text/css; charset=utf-8"), ("/background.png", "image/png"),
                            ("/icon.png", "image/png")]:
            with self.subTest(path=path):
                got, body = d.request("GET", path)
                head, nothing = d.request("HEAD", path)
                self.assertEqual((got.status, head.status), (200, 200))
                self.assertEqual(got.getheader("Content-Type"), type_)
                self.assertEqual(nothing, b"")
                if path.endswith(".png") or path.endswith(".css"):
                    with open(os.path.join(ASSETS, path[1:]), "rb") as f:
                        self.assertEqual(body, f.read())
        response, _ = d.request("GET", "/")
        policy = response.getheader("Content-Security-Policy")
        self.assertIn("default-src 'none'", policy)
        self.assertIn("frame-ancestors 'none'", policy)
        self.assertEqual(response.getheader("X-Content-Type-Options"), "nosniff")

    def test_journal_without_entries(self):
        self.write_status()
        page = self.start().page()
        self.assertEqual(self.value(page, "entries"), "No journal entries of the link.")
        self.assertEqual(self.state(page)[0], "running")
        self.assertIn("<tr><th>Key-ups</th><td>0</td><td>0</td><td>12</td><td>7</td></tr>", page)

    def test_morvane_stopped_or_failing(self):
        t = now_usec() - 600 * 1000000
        cases = [
            ("stopped", [event(t, "start", "start: morvane 2.3.0"),
                         event(t + 1000, "end", "end: SIGTERM, data register released: wrote 0x00", priority=5)],
             True, r"Morvane is not running: it ended at [0-9: -]+, end: SIGTERM, data register released: wrote 0x00"),
            ("failing", [event(t, "start", "start: morvane 2.3.0"),
                         event(t + 1000, "no-port", "morvane: no printer port: no /dev/parport0", priority=3)],
             True, r"Morvane is failing: morvane: no printer port: no /dev/parport0 \([0-9: -]+\)"),
            ("failing", [event(t, "start", "start: morvane 2.3.0"),
                         (t + 2000, {"UNIT": UNIT, "_PID": "1", "PRIORITY": "4",
                                     "MESSAGE": "morvane.service: Failed with result 'watchdog'."})],
             True, r"Morvane is failing: morvane.service: Failed with result &#39;watchdog&#39;. \([0-9: -]+\)"),
            ("stopped", [], False, r"Morvane is not running: its status file .* cannot be read."),
            # Just stopped: the status file still fresh.
            ("stopped", [event(t, "start", "start: morvane 2.3.0"),
                         event(now_usec() - 2000000, "end", "end: SIGTERM, data register released: wrote 0x00")],
             "fresh", r"Morvane is not running: it ended at [0-9: -]+, end: SIGTERM, data register released: wrote 0x00"),
            # Killed by the watchdog: the service manager says so before the file grows old.
            ("failing", [event(t, "start", "start: morvane 2.3.0"),
                         (now_usec() - 1000000, {"UNIT": UNIT, "_PID": "1", "PRIORITY": "3",
                                                  "MESSAGE": "morvane.service: Watchdog timeout (limit 3s)!"})],
             "fresh", r"Morvane is failing: morvane.service: Watchdog timeout \(limit 3s\)! \([0-9: -]+\)"),
        ]
        for kind, entries, status_file, words in cases:
            with self.subTest(words=words):
                for name in os.listdir(self.journal):
                    os.unlink(os.path.join(self.journal, name))
                if os.path.exists(self.status):
                    os.unlink(self.status)
                if entries:
                    self.write_journal(entries)
                if status_file:
                    self.write_status(fresh=status_file == "fresh", keyed_b=True)
                d = self.start()
                page = d.page()
                got_kind, got_words = self.state(page)
                self.assertEqual(got_kind, kind)
                self.assertRegex(got_words, "^" + words + "$")
                # The lamps of a file that Morvane no longer writes are not the link's.
                self.assertEqual(self.value(page, "rig-b-key"), "unknown")
                self.assertNotIn('<circle class="tx"', page)
                d.stop()
                self.dashboards.remove(d)

    def test_day_and_figures(self):
        """The keyed rig now, the day's key-ups and kerchunks from the
        journal beside the totals of the status file."""
        t = now_usec() - 120 * 1000000
        self.write_journal([event(t, "start", "start: morvane 2.3.0"),
                            event(t + 1, "carrier-on", "rig A: carrier on", rig="A"),
                            event(t + 2, "keyed", "rig B: transmitter keyed", rig="B"),
                            event(t + 4000000, "carrier-off", "rig A: carrier off", rig="A", CARRIER_MS="4000",
                                  KEY_UP="1", KERCHUNK="0"),
                            event(t + 4000001, "released", "rig B: transmitter released", rig="B"),
                            event(t + 5000000, "carrier-on", "rig A: carrier on", rig="A"),
                            event(t + 5300000, "carrier-off", "rig A: carrier off", rig="A", CARRIER_MS="300",
                                  KEY_UP="0", KERCHUNK="1"),
                            event(t + 6000000, "time-out", "rig B: time-out after 180 s", rig="B", priority=4)])
        self.write_status(keyed_b=True)
        page = self.start().page()
        self.assertEqual(self.value(page, "rig-b-key"), "keyed")
        self.assertEqual(self.value(page, "rig-a-carrier"), "receiving")
        self.assertEqual(self.value(page, "rig-a-key"), "released")
        self.assertIn('<circle class="tx"', page.split('id="rig-b"')[1].split("</svg>")[0])
        self.assertEqual(self.value(page, "port"), "378H")
        self.assertEqual(self.value(page, "uptime"), "2 h 0 min")
        self.assertIn("<tr><th>Key-ups</th><td>1</td><td>0</td><td>12</td><td>7</td></tr>", page)
        self.assertIn("<tr><th>Kerchunks</th><td>1</td><td>0</td><td>3</td><td>1</td></tr>", page)
        self.assertIn("<tr><th>Time-outs</th><td>0</td><td>1</td><td>0</td><td>2</td></tr>", page)
        self.assertIn("<tr><th>Airtime (keyed)</th><td>0 s</td><td>4 s</td>", page)
        timeline = page.split('<svg class="timeline"')[1].split("</svg>")[0]
        self.assertEqual(timeline.count('class="keyed"'), 1)
        self.assertEqual(timeline.count('class="time-out"'), 1)
        self.assertIn('<meta http-equiv="refresh"', page)

    def test_ends_after_quiet_time(self):
        """It ends on its own, and leaves the socket listening for the
        next start, as systemd starts it again."""
        self.write_status()
        d = self.start("--idle-exit", "1")
        d.page()
        self.assertEqual(d.process.wait(30), 0)
        again = self.start(listener=d.listener)
        self.assertIn('id="state"', again.page())


if __name__ == "__main__":
    if not os.access(JOURNAL_REMOTE, os.X_OK):
        print("systemd-journal-remote not found (Debian: systemd-journal-remote)")
        sys.exit(77)
    unittest.main(argv=sys.argv[:1])
