#!/usr/bin/python3
"""The service's life in console mode: its two start lines, the end by SIGINT or SIGTERM, the
end when its port is taken, and its static files over HTTP.

Every run of the service happens in the service host of a private test LAN. Needs root;
run from this folder (VELMO_BINARY names the built service, the release build by default):
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v test_lifecycle
"""

import datetime
import re
import signal
import socket
import time
import unittest

from velmo_testlan.lan import SERVICE_ADDR, SERVICE_HOST, SERVICE_PORT, TestLan
from velmo_testlan.service import (DEFAULT_ROOT, EMBED_DIR, VERSION, http, needs_lan,
                                   start_listening_service, start_service)

STAMPED = re.compile(r"(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) (.*)\Z")
CONTROLLER_HOST = "c10"
CONTROLLER_ADDR = "192.0.2.10"


def start_lines(root):
    return [f"VelmoWebSrv {VERSION}", f"Starting server at port {SERVICE_PORT} on {root}"]


@needs_lan
class LifecycleTest(unittest.TestCase):
    """One LAN; each case starts the service afresh in its service host."""

    INDEX = b"<!doctype html>\n<title>K1 console</title>\n"
    NOTES = b"notes of the installation\n"

    @classmethod
    def setUpClass(cls):
        cls.lan = TestLan().open()
        cls.addClassCleanup(cls.lan.close)
        cls.lan.add_host(CONTROLLER_HOST, CONTROLLER_ADDR)
        cls.root = cls.lan.workdir / "install"
        (cls.root / "K1").mkdir(parents=True)
        (cls.root / "K1" / "index.html").write_bytes(cls.INDEX)
        (cls.root / "notes.txt").write_bytes(cls.NOTES)

    def split_stamp(self, line):
        """(local time of the line, message); fails unless the line has the logger's form."""
        match = STAMPED.match(line)
        self.assertIsNotNone(match, f"not a logger line: {line!r}")
        return datetime.datetime(*map(int, match.groups()[:6])), match[7]

    def assert_start_lines(self, lines, root, local_from=None, local_to=None):
        """The first two lines are the start lines, stamped with a local time within
        [local_from, local_to] when those are given."""
        self.assertGreaterEqual(len(lines), 2, lines)
        stamped = [self.split_stamp(line) for line in lines[:2]]
        self.assertEqual([message for _, message in stamped], start_lines(root))
        if local_from is not None:
            for when, _ in stamped:
                self.assertTrue(local_from <= when <= local_to,
                                f"{when} not within {local_from} .. {local_to}")

    def test_start_lines_then_quiet_end_by_signal(self):
        east = datetime.timedelta(hours=5, minutes=30)
        cases = [
            # name, root given, extra environment, local time from UTC (None: this
            # process's zone), stop signal
            ("default root, SIGINT", False, {}, None, signal.SIGINT),
            ("given root, SIGTERM", True, {}, None, signal.SIGTERM),
            ("zone east of UTC", True, {"TZ": "VLM-05:30"}, east, signal.SIGINT),
        ]
        for name, given_root, env, offset, signum in cases:
            with self.subTest(name):
                started = time.time()
                service = start_listening_service(
                    self.lan, root=self.root if given_root else None, env=env)
                self.addCleanup(service.stop)
                before = service.lines
                self.assertTrue(service.running, "the service ended by itself")
                service.proc.send_signal(signum)
                code = service.reap(timeout=5.0)
                ended = time.time()

                self.assertEqual(code, 0)
                self.assertEqual(service.lines, before, "output after the signal")
                self.assertEqual(len(before), 2, before)
                self.assertEqual(service.log(), "".join(line + "\n" for line in before),
                                 "output besides the start lines")
                if offset is None:
                    window = [datetime.datetime.fromtimestamp(t) for t in (started, ended)]
                else:
                    window = [datetime.datetime.fromtimestamp(t, datetime.timezone.utc)
                              .replace(tzinfo=None) + offset for t in (started, ended)]
                window = [window[0].replace(microsecond=0), window[1]]
                self.assert_start_lines(before, str(self.root) if given_root else DEFAULT_ROOT,
                                        *window)

    def test_start_lines_come_first_without_cli_password(self):
        # A line about the missing password may follow them; only the start lines are fixed.
        service = start_listening_service(self.lan, password=None)
        self.addCleanup(service.stop)
        self.assert_start_lines(service.lines, DEFAULT_ROOT)
        self.assertEqual(service.stop(), 0)
        self.assert_start_lines(service.lines, DEFAULT_ROOT)

    def test_port_taken_ends_with_bind_error(self):
        with self.lan.socket(SERVICE_HOST, socket.SOCK_STREAM) as holder:
            holder.bind(("0.0.0.0", SERVICE_PORT))
            holder.listen()
            service = start_service(self.lan)
            code = service.reap(timeout=10.0)   # killed, and so not 1, if it keeps running
        lines = service.lines
        self.assertEqual(code, 1, lines)
        self.assertEqual(len(lines), 3, lines)
        self.assert_start_lines(lines, DEFAULT_ROOT)
        _, error = self.split_stamp(lines[2])
        self.assertIn("address already in use", error.lower())

    def test_serves_embedded_and_root_files(self):
        css = (EMBED_DIR / "frontPage.css").read_bytes()
        self.assertEqual(len(css), 1107)
        service = start_listening_service(self.lan, root=self.root)
        self.addCleanup(service.stop)
        cases = [
            # path, host asking, address asked, body, content type begins with
            ("/embed/frontPage.css", SERVICE_HOST, "127.0.0.1", css, "text/css"),
            ("/embed/frontPage.css", CONTROLLER_HOST, SERVICE_ADDR, css, "text/css"),
            (f"/K1/?ip={CONTROLLER_ADDR}", SERVICE_HOST, "127.0.0.1", self.INDEX, "text/html"),
            ("/notes.txt", CONTROLLER_HOST, SERVICE_ADDR, self.NOTES, "text/plain"),
        ]
        for path, host, addr, body, content_type in cases:
            with self.subTest(path=path, host=host):
                response = http(self.lan, "GET", path, host=host, addr=addr)
                self.assertEqual(response.status, 200)
                self.assertEqual(response.body, body)
                self.assertEqual(response.headers.get("content-length"), str(len(body)))
                self.assertTrue(response.headers.get("content-type", "").startswith(
                    content_type), response.headers)
        with self.subTest("missing file"):
            response = http(self.lan, "GET", "/K1/missing.js")
            self.assertEqual(response.status, 404)
            self.assertEqual(response.body.rstrip(b"\n"), b"404 page not found")
        self.assertTrue(service.running)


if __name__ == "__main__":
    unittest.main()
