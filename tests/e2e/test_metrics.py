#!/usr/bin/python3
"""The metrics scrape end to end in a private test LAN: with VELMO_METRICS=on, GET /metrics is
the Prometheus text format, and every counter moves by exactly what the test did between two
scrapes (a list page view, files, console sessions that end in each way, refused telnet
connections, over-long heads, a refused login behind the account gate, a failed TLS handshake). Every scrape is checked
by Debian's promtool. A scrape itself asks no controller anything: the simulators log every UDP
datagram and telnet byte they receive. Without the setting /metrics is a file like any other;
an unknown value ends the start. Needs root; run from this folder:
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v test_metrics
"""

import base64
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from test_access import add_user, basic
from test_console import ConsoleCase
from velmo_testlan.http_head import read_response_head
from velmo_testlan.lan import SERVICE_HOST, SERVICE_PORT, TestLan
from velmo_testlan.service import (http, needs_lan, start_listening_service,
                                   start_service)
from velmo_testlan.testca import make_test_ca
from velmo_testlan.wsclient import WsClient

PROMTOOL = shutil.which("promtool")
CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8"
SAMPLE = re.compile(r"^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{.*\})? (\S+)$")
K1, M2, SILENT, NO_LISTENER = "192.0.2.10", "192.0.2.11", "192.0.2.12", "192.0.2.20"

# What one scrape adds by itself: its connection and its own answer (counted after its body was
# made, so the next scrape shows it).
SCRAPE_ITSELF = {
    "velmo_http_connections_accepted_total": 1,
    'velmo_http_requests_total{route="metrics",code="2xx"}': 1,
}


def parse(text):
    """{'name{labels}': value} of every sample; HELP and TYPE lines must come before each
    family's samples."""
    samples, typed = {}, set()
    for line in text.splitlines():
        if line.startswith("# TYPE "):
            typed.add(line.split()[2])
            continue
        if line.startswith("#"):
            continue
        match = SAMPLE.match(line)
        if not match:
            raise AssertionError(f"not a sample line: {line!r}")
        family = re.sub(r"_(bucket|sum|count)$", "", match[1])
        if match[1] not in typed and family not in typed:
            raise AssertionError(f"sample before its TYPE line: {line!r}")
        samples[match[1] + (match[2] or "")] = float(match[3])
    return samples


def moved(before, after):
    """What changed between two scrapes, without the second scrape's own share, the process
    figures and the histogram's finite buckets and sum (their split depends on timing)."""
    changes = {}
    for key in before.keys() | after.keys():
        if key.startswith("process_") or key.startswith("velmo_survey_duration_seconds_sum"):
            continue
        if "_bucket{" in key and 'le="+Inf"' not in key:
            continue
        change = after.get(key, 0) - before.get(key, 0) - SCRAPE_ITSELF.get(key, 0)
        if change:
            changes[key] = change
    return changes


class MetricsCase(ConsoleCase):
    """Scrapes from the service host, each checked by promtool."""
    credentials = ""

    def connect(self):
        """A connection to the service from its own host."""
        sock = self.lan.socket(SERVICE_HOST, socket.SOCK_STREAM)
        sock.settimeout(10)
        sock.connect(("127.0.0.1", SERVICE_PORT))
        return sock

    def scrape_response(self, method="GET", credentials=None):
        with self.connect() as sock:
            sock.sendall(f"{method} /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         f"{self.credentials if credentials is None else credentials}"
                         f"Connection: close\r\n\r\n".encode())
            _, status, headers, body = read_response_head(sock, "before the head")
            while chunk := sock.recv(65536):
                body += chunk
        return status, headers, body

    def scrape(self):
        status, headers, body = self.scrape_response()
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertEqual(headers["content-type"], CONTENT_TYPE)
        self.assertEqual(int(headers["content-length"]), len(body))
        self.assertIsNotNone(PROMTOOL, "promtool (Debian package prometheus) is needed")
        checked = subprocess.run([PROMTOOL, "check", "metrics"], input=body,
                                 capture_output=True, timeout=30)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertEqual((checked.stdout + checked.stderr).strip(), b"")
        return parse(body.decode())

    def settled_scrape(self):
        """A scrape once the sessions' last lines are logged and their connections are gone."""
        self.settle()
        deadline = time.monotonic() + 10
        while True:
            samples = self.scrape()
            if samples["velmo_console_sessions_open"] == 0 and \
                    samples["velmo_http_connections_open"] == 1 or time.monotonic() > deadline:
                return samples
            time.sleep(0.1)

    def assert_moved(self, action, expected):
        before = self.settled_scrape()
        result = action()
        after = self.settled_scrape()
        self.assertEqual(moved(before, after), expected)
        return before, after, result


@needs_lan
class MetricsOn(MetricsCase):
    """One LAN, one service with VELMO_METRICS=on and session records; controllers:
    192.0.2.10 a K1 that answers, 192.0.2.11 an M2, 192.0.2.12 a K1 silent after the login,
    192.0.2.20 no telnet listener."""

    @classmethod
    def setUpClass(cls):
        cls.records = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.records.cleanup)
        os.chmod(cls.records.name, 0o700)
        cls.lan = TestLan().open()
        cls.addClassCleanup(cls.lan.close)
        cls.controllers = cls.lan.start_controllers([
            (K1, dict(serial="K1000010")),
            (M2, dict(serial="M2000011")),
            (SILENT, dict(serial="K1000012", console="silent")),
        ])
        cls.lan.add_host("c20", NO_LISTENER)
        cls.service = start_listening_service(cls.lan, env={
            "VELMO_METRICS": "on", "VELMO_SESSION_LOG_DIR": cls.records.name})

    def heard(self):
        """What the simulators have received so far: UDP datagrams and telnet bytes."""
        return [(len(c.udp_queries()), len(c.recorded())) for c in self.controllers]

    def test_a_scrape_is_the_text_format_and_asks_no_controller(self):
        heard = self.heard()
        first = self.scrape()
        for _ in range(3):
            self.scrape()
        time.sleep(2.5)  # a survey would wait this long for late answers
        self.assertEqual(self.heard(), heard)
        version = re.search(r"VelmoWebSrv v?(\S+?)(-\w+)?$", self.service.lines[0])[1]
        self.assertIn(version, next(k for k in first if k.startswith("velmo_build_info")))
        self.assertGreater(first["process_resident_memory_bytes"], 1 << 20)
        self.assertGreater(first["process_open_fds"], 3)
        self.assertLess(abs(first["process_start_time_seconds"] - time.time()), 600)
        # HEAD gets the head alone; other methods are not a scrape.
        status, headers, body = self.scrape_response("HEAD")
        self.assertEqual((status, headers["content-type"], body),
                         ("HTTP/1.1 200 OK", CONTENT_TYPE, b""))
        status, headers, _ = self.scrape_response("POST")
        self.assertEqual((status, headers["allow"]), ("HTTP/1.1 405 Method Not Allowed",
                                                      "GET, HEAD"))

    def test_a_page_view_and_files(self):
        def view():
            self.assertEqual(http(self.lan, "GET", "/").status, 200)
            self.assertEqual(http(self.lan, "GET", "/embed/frontPage.css").status, 200)
            self.assertEqual(http(self.lan, "GET", "/no/such/file").status, 404)
        before, after, _ = self.assert_moved(view, {
            "velmo_http_connections_accepted_total": 3,
            'velmo_http_requests_total{route="list",code="2xx"}': 1,
            'velmo_http_requests_total{route="embedded",code="2xx"}': 1,
            'velmo_http_requests_total{route="static",code="4xx"}': 1,
            "velmo_survey_views_total": 1,
            "velmo_survey_duration_seconds_count": 1,
            'velmo_survey_duration_seconds_bucket{le="+Inf"}': 1,
            'velmo_survey_controllers_found_total{type="K1"}': 2,
            'velmo_survey_controllers_found_total{type="M2"}': 1,
        })
        took = after["velmo_survey_duration_seconds_sum"] - \
            before["velmo_survey_duration_seconds_sum"]
        self.assertGreaterEqual(took, 2.0)  # 2 s of quiet after the last answer
        self.assertLess(took, 10.0)

    def test_a_console_session_and_its_record(self):
        command = b"show version\r"
        received = []

        def session():
            ws = self.logged_in(f"?ip={K1}")
            during = self.scrape()
            self.assertEqual(during["velmo_console_sessions_open"], 1)
            self.assertEqual(during["velmo_http_connections_open"], 2)  # the session, the scrape
            ws.send(command)
            answer = b"\r\nshow version: done\r\nSwitch#"
            received.append(ws.recv_data(len(answer)))
            self.end_by_browser(ws, K1)
            return list(Path(self.records.name).iterdir())

        before = self.settled_scrape()
        files = session()
        after = self.settled_scrape()
        changes = moved(before, after)
        # Console text: the login dialogue, the prompt and the answer, as the controller sent
        # them; the browser got the prompt and the answer of them.
        to_browser = changes.pop('velmo_console_bytes_relayed_total{direction="to_browser"}')
        self.assertGreater(to_browser, len(b"\r\nSwitch#") + len(b"".join(received[0])))
        self.assertEqual(len(files), 1)
        self.assertEqual(changes, {
            "velmo_http_connections_accepted_total": 2,  # the session and the scrape during it
            'velmo_http_requests_total{route="console",code="1xx"}': 1,
            'velmo_http_requests_total{route="metrics",code="2xx"}': 1,
            "velmo_console_sessions_started_total": 1,
            'velmo_console_sessions_ended_total{reason="disconnected"}': 1,
            'velmo_console_bytes_relayed_total{direction="to_controller"}': len(command),
            "velmo_records_written_total": 1,
            "velmo_record_bytes_written_total": files[0].stat().st_size,
        })
        files[0].unlink()

    def test_a_session_that_times_out(self):
        before = self.settled_scrape()
        ws = self.logged_in(f"?ip={SILENT}", first_frame=b"")
        ws.send(b"q")
        self.wait_message(f"telnet timeout {SILENT}", timeout=15)
        ws.close()
        after = self.settled_scrape()
        record = next(Path(self.records.name).iterdir())
        changes = moved(before, after)
        # A silent controller sends its side of the login dialogue and nothing more.
        self.assertGreater(
            changes.pop('velmo_console_bytes_relayed_total{direction="to_browser"}'), 0)
        self.assertEqual(changes, {
            "velmo_http_connections_accepted_total": 1,
            'velmo_http_requests_total{route="console",code="1xx"}': 1,
            "velmo_console_sessions_started_total": 1,
            'velmo_console_sessions_ended_total{reason="timeout"}': 1,
            "velmo_console_answer_timeouts_total": 1,
            'velmo_console_bytes_relayed_total{direction="to_controller"}': 1,
            "velmo_records_written_total": 1,
            "velmo_record_bytes_written_total": record.stat().st_size,
        })
        record.unlink()

    def test_telnet_connections_refused_and_failed(self):
        def sessions():
            for target in ["192.0.2.1", NO_LISTENER]:  # the service's own address; no listener
                start = len(self.service.lines)
                ws = WsClient.connect(self.lan, SERVICE_HOST, f"/K1/?ip={target}")
                ws.read_to_end()
                ws.close()
                self.wait_message(f"Queried IP is: {target}", start=start)
        self.assert_moved(sessions, {
            "velmo_http_connections_accepted_total": 2,
            'velmo_http_requests_total{route="console",code="1xx"}': 2,
            "velmo_console_sessions_started_total": 2,
            'velmo_console_sessions_ended_total{reason="not_connected"}': 2,
            "velmo_console_telnet_refused_total": 1,
            'velmo_console_telnet_failed_total{cause="refused"}': 1,
        })

    def test_over_long_heads_are_refused_at_the_edge(self):
        def heads():
            for head, status in [(b"GET / HTTP/1.1\r\nX: " + b"a" * 9000 + b"\r\n\r\n", 431),
                                 (b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\n\r\n", 414)]:
                with self.lan.socket(SERVICE_HOST, socket.SOCK_STREAM) as sock:
                    sock.settimeout(10)
                    sock.connect(("127.0.0.1", SERVICE_PORT))
                    sock.sendall(head)
                    _, line, _, _ = read_response_head(sock, "before the head")
                    self.assertTrue(line.startswith(f"HTTP/1.1 {status} "), line)
        self.assert_moved(heads, {
            "velmo_http_connections_accepted_total": 2,
            'velmo_http_refusals_total{kind="header_fields_too_large"}': 1,
            'velmo_http_refusals_total{kind="uri_too_long"}': 1,
        })


@needs_lan
class MetricsBehindAccounts(MetricsCase):
    """With user accounts the scrape needs credentials like every other path; an account that
    may not open consoles may scrape."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.folder.cleanup)
        users = Path(cls.folder.name) / "users"
        done = add_user(users, "prom", "scrape me", "auditor")
        if done.returncode != 0:
            raise RuntimeError(done.stderr)
        cls.credentials = basic("prom", "scrape me")
        cls.lan = TestLan().open()
        cls.addClassCleanup(cls.lan.close)
        cls.service = start_listening_service(cls.lan, env={
            "VELMO_METRICS": "on", "VELMO_USERS_FILE": str(users)})

    def test_the_scrape_is_behind_the_gate(self):
        status, headers, _ = self.scrape_response(credentials="")
        self.assertEqual(status, "HTTP/1.1 401 Unauthorized")
        self.assertIn("www-authenticate", headers)

    def test_a_refused_login(self):
        self.scrape()  # the scrape's own credentials are checked once, then remembered

        def refused():
            with self.lan.socket(SERVICE_HOST, socket.SOCK_STREAM) as sock:
                sock.settimeout(30)
                sock.connect(("127.0.0.1", SERVICE_PORT))
                token = base64.b64encode(b"prom:wrong").decode()
                sock.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic {token}"
                             f"\r\nConnection: close\r\n\r\n".encode())
                _, line, _, _ = read_response_head(sock, "before the head")
                self.assertEqual(line, "HTTP/1.1 401 Unauthorized")
        self.assert_moved(refused, {
            "velmo_http_connections_accepted_total": 1,
            'velmo_http_requests_total{route="none",code="4xx"}': 1,
            'velmo_logins_total{outcome="refused"}': 1,
        })


@needs_lan
class MetricsOverTls(MetricsCase):
    """With TLS the scrape is https like every other path; a client that does not finish the
    handshake is counted."""

    @classmethod
    def setUpClass(cls):
        cls.lan = TestLan().open()
        cls.addClassCleanup(cls.lan.close)
        cls.ca = make_test_ca(cls.lan.workdir / "ca", ("127.0.0.1",))
        cls.service = start_listening_service(cls.lan, env={
            "VELMO_METRICS": "on", "VELMO_TLS_CERT": str(cls.ca.cert),
            "VELMO_TLS_KEY": str(cls.ca.key)})

    def connect(self):
        context = ssl.create_default_context(cafile=str(self.ca.ca))
        return context.wrap_socket(super().connect(), server_hostname="127.0.0.1")

    def test_a_failed_handshake(self):
        def plain_http():
            with MetricsCase.connect(self) as sock:
                sock.sendall(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                try:
                    self.assertEqual(sock.recv(100), b"")  # closed without a word
                except ConnectionResetError:
                    pass
        self.assert_moved(plain_http, {
            "velmo_http_connections_accepted_total": 1,
            "velmo_tls_handshakes_failed_total": 1,
        })


@needs_lan
class MetricsSetting(unittest.TestCase):
    """Without the setting /metrics is a static path as before; an unknown value ends the
    start with one line."""

    @classmethod
    def setUpClass(cls):
        cls.lan = TestLan().open()
        cls.addClassCleanup(cls.lan.close)

    def test_unknown_value_ends_the_start(self):
        service = start_service(self.lan, env={"VELMO_METRICS": "yes"})
        self.assertEqual(service.reap(10), 1)
        self.assertIn("VELMO_METRICS: yes: neither on nor off", service.lines[-1])

    def test_without_it_metrics_is_a_file_path(self):
        for value in [None, "off", ""]:
            with self.subTest(value=value):
                env = {} if value is None else {"VELMO_METRICS": value}
                service = start_listening_service(self.lan, env=env)
                try:
                    self.assertEqual(http(self.lan, "GET", "/metrics").status, 404)
                finally:
                    service.stop()


if __name__ == "__main__":
    unittest.main()
