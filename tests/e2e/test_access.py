#!/usr/bin/python3
"""Who may open a console, end to end in a private test LAN: the WebSocket handshake's Host
(a page whose name was pointed at the service must not get a console), the controllers a
session may reach (never the service's host, never the asking client), and the client
allow-list. Needs root; run from this folder:
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v test_access
"""

import base64
import os
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from test_console import ConsoleCase
from velmo_testlan.lan import SERVICE_ADDR, SERVICE_HOST, SERVICE_PORT, TestLan
from velmo_testlan.http_head import read_response_head
from velmo_testlan.service import (http, needs_lan, service_binary, start_listening_service,
                                   start_service)
from velmo_testlan.wsclient import CLOSE_NORMAL, HandshakeRefused, WsClient

K1 = "192.0.2.10"
CLIENT_HOST, CLIENT_ADDR = "cl", "192.0.2.50"
OTHER_HOST, OTHER_ADDR = "cx", "192.0.2.51"


class LanCase(ConsoleCase):
    env = {}

    @classmethod
    def setUpClass(cls):
        cls.lan = TestLan().open()
        try:
            cls.lan.add_hosts([(CLIENT_HOST, CLIENT_ADDR), (OTHER_HOST, OTHER_ADDR)])
            cls.lan.start_controller(K1)
            cls.service = start_listening_service(cls.lan, env=cls.env)
        except BaseException:
            cls.lan.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.lan.close()


@needs_lan
class HandshakeHost(LanCase):
    env = {"VELMO_ALLOWED_HOSTS": "panel.site.example, ops"}

    def test_foreign_names_and_schemes_are_refused(self):
        # A name that a page's own server resolved to the service (DNS rebinding): Host and
        # Origin agree, and still no console.
        cases = [("rebind.test:11101", None),
                 ("panel.site.example.rebind.test:11101", None),
                 ("192.0.2.1.nip.io:11101", None),
                 (f"{SERVICE_ADDR}:11101", f"chrome-extension://{SERVICE_ADDR}:11101")]
        for authority, origin in cases:
            with self.subTest(authority=authority, origin=origin):
                with self.assertRaises(HandshakeRefused) as refused:
                    WsClient.connect(self.lan, CLIENT_HOST, f"/K1/?ip={K1}", addr=SERVICE_ADDR,
                                     authority=authority, origin=origin)
                self.assertEqual(refused.exception.head,
                                 b"HTTP/1.1 403 Forbidden\r\n"
                                 b"Content-Security-Policy: frame-ancestors 'none'\r\n"
                                 b"X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY")
        self.settle()
        self.assertEqual(self.messages(), [])

    def test_addresses_and_the_machines_names_open_consoles(self):
        for authority in [f"{SERVICE_ADDR}:11101", f"{socket.gethostname().upper()}:11101",
                          "localhost:11101", "panel.site.example:11101", "OPS:11101"]:
            with self.subTest(authority=authority):
                start = len(self.service.lines)
                ws = WsClient.connect(self.lan, CLIENT_HOST, f"/K1/?ip={K1}",
                                      addr=SERVICE_ADDR, authority=authority)
                self.addCleanup(ws.close)
                self.wait_message("MCU Login ok", start=start)
                ws.sock.sendall(CLOSE_NORMAL)
                self.wait_message(f"websocket and telnet disconnected {K1}", start=start)


@needs_lan
class ControllerAdmission(LanCase):
    def refused(self, target, listener_host, line):
        """A session asked for target from the client host ends with line and close 1000,
        and nothing reaches the listener on target's port 23."""
        listener = self.lan.socket(listener_host, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((target, 23))
        listener.listen(4)
        ws = WsClient.connect(self.lan, CLIENT_HOST, f"/K1/?ip={target}", addr=SERVICE_ADDR)
        self.addCleanup(ws.close)
        payload, received = ws.expect_close()
        self.assertEqual((payload, received), (b"\x03\xe8", b""))
        self.settle()
        self.assertEqual(self.messages(), ["websocket connected", f"Queried IP is: {target}",
                                           f"telnet connection failed: {line}"])
        listener.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            listener.accept()

    def test_the_services_own_address_is_refused(self):
        self.refused(SERVICE_ADDR, SERVICE_HOST,
                     f"dial tcp {SERVICE_ADDR}:23: {SERVICE_ADDR} is this host's own address")

    def test_the_asking_clients_address_is_refused(self):
        self.refused(CLIENT_ADDR, CLIENT_HOST,
                     f"dial tcp {CLIENT_ADDR}:23: {CLIENT_ADDR} is the requesting client's "
                     "address")

    def test_another_controller_is_reached(self):
        start = len(self.service.lines)
        ws = WsClient.connect(self.lan, CLIENT_HOST, f"/K1/?ip={K1}", addr=SERVICE_ADDR)
        self.addCleanup(ws.close)
        self.wait_message("MCU Login ok", start=start)


@needs_lan
class ClientAllowList(LanCase):
    env = {"VELMO_ALLOWED_CLIENTS": f"{CLIENT_ADDR}/32, 127.0.0.0/8"}

    def test_listed_clients_are_served(self):
        for host, addr in [(CLIENT_HOST, SERVICE_ADDR), (SERVICE_HOST, "127.0.0.1")]:
            with self.subTest(host=host):
                self.assertEqual(http(self.lan, "GET", "/embed/frontPage.js", host=host,
                                      addr=addr).status, 200)

    def test_others_are_closed_unread_and_logged_once_a_minute(self):
        for _ in range(3):
            with self.lan.socket(OTHER_HOST, socket.SOCK_STREAM) as sock:
                sock.settimeout(5)
                sock.connect((SERVICE_ADDR, SERVICE_PORT))
                try:
                    self.assertEqual(sock.recv(1), b"")
                except ConnectionResetError:
                    pass
        self.settle()
        self.assertEqual(self.messages(),
                         [f"refused connection from {OTHER_ADDR}: not an allowed client"])


def add_user(users_file, name, password):
    """VelmoWebSrv --add-user with the password on standard input, as a script would run it."""
    return subprocess.run([str(service_binary()), "--add-user", name], input=password + "\n",
                          env={**os.environ, "VELMO_USERS_FILE": str(users_file)},
                          capture_output=True, text=True, timeout=60)


def basic(user, password):
    token = base64.b64encode(f"{user}:{password}".encode()).decode()
    return f"Authorization: Basic {token}\r\n"


@needs_lan
class UserAccounts(LanCase):
    folder = tempfile.TemporaryDirectory()
    users = Path(folder.name) / "users"
    env = {"VELMO_USERS_FILE": str(users)}

    @classmethod
    def setUpClass(cls):
        for name, password in [("alice", "wonder land"), ("bob", "b0b!")]:
            done = add_user(cls.users, name, password)
            if done.returncode != 0:
                raise RuntimeError(done.stderr)
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.folder.cleanup()

    def get(self, path, credentials="", addr=SERVICE_ADDR, host=CLIENT_HOST):
        """(status line, headers, seconds) of one GET from the client host."""
        with self.lan.socket(host, socket.SOCK_STREAM) as sock:
            sock.settimeout(90)
            sock.connect((addr, SERVICE_PORT))
            start = time.monotonic()
            sock.sendall(f"GET {path} HTTP/1.1\r\nHost: {addr}:{SERVICE_PORT}\r\n"
                         f"{credentials}Connection: close\r\n\r\n".encode())
            _, status, headers, _ = read_response_head(sock, "before the head")
            return status, headers, time.monotonic() - start

    def test_the_file_is_the_owners_only(self):
        self.assertEqual(self.users.stat().st_mode & 0o777, 0o600)
        self.assertEqual([line.split(":")[0] for line in self.users.read_text().splitlines()],
                         ["alice", "bob"])

    def test_every_request_needs_a_listed_user(self):
        for path in ["/", "/embed/frontPage.js", "/K1/", "/no/such/file"]:
            with self.subTest(path=path):
                status, headers, _ = self.get(path)
                self.assertEqual(status, "HTTP/1.1 401 Unauthorized")
                self.assertEqual(headers["www-authenticate"],
                                 'Basic realm="VelmoWebSrv", charset="UTF-8"')
                # The connection stays open for the retry with credentials: the body's length
                # must be told.
                self.assertEqual(headers["content-length"], str(len(b"401 Unauthorized\n")))
                # Like every answer: no framing by other sites, no type sniffing.
                self.assertEqual(headers["x-frame-options"], "DENY")
                self.assertEqual(headers["content-security-policy"], "frame-ancestors 'none'")
                self.assertEqual(headers["x-content-type-options"], "nosniff")
        status, _, _ = self.get("/embed/frontPage.js", basic("alice", "wonder land"))
        self.assertEqual(status, "HTTP/1.1 200 OK")
        with self.assertRaises(HandshakeRefused) as refused:
            WsClient.connect(self.lan, CLIENT_HOST, f"/K1/?ip={K1}", addr=SERVICE_ADDR)
        self.assertEqual(refused.exception.status, "HTTP/1.1 401 Unauthorized")
        self.settle()
        self.assertEqual(self.messages(), [])

    def test_each_request_on_a_connection_is_judged_by_its_own_credentials(self):
        # A connection that proved one credential gains nothing for another one.
        with self.lan.socket(CLIENT_HOST, socket.SOCK_STREAM) as sock:
            sock.settimeout(30)
            sock.connect((SERVICE_ADDR, SERVICE_PORT))
            pending = b""
            for credentials, status in [(basic("alice", "wonder land"), "200 OK"),
                                        (basic("alice", "wonder land"), "200 OK"),
                                        (basic("alice", "wonder lane"), "401 Unauthorized"),
                                        ("", "401 Unauthorized"),
                                        (basic("bob", "b0b!"), "200 OK")]:
                sock.sendall(f"GET /embed/frontPage.js HTTP/1.1\r\nHost: {SERVICE_ADDR}\r\n"
                             f"{credentials}\r\n".encode())
                _, line, headers, pending = read_response_head(sock, "before the head")
                self.assertEqual(line, f"HTTP/1.1 {status}", credentials)
                length = int(headers["content-length"])
                while len(pending) < length:
                    pending += sock.recv(65536)
                pending = pending[length:]
        self.settle()
        self.assertEqual(self.messages(), [f"login failed for user alice from {CLIENT_ADDR}"])

    def test_a_console_session_names_its_user(self):
        ws = WsClient.connect(self.lan, CLIENT_HOST, f"/K1/?ip={K1}", addr=SERVICE_ADDR,
                              extra_headers=basic("bob", "b0b!"))
        self.addCleanup(ws.close)
        self.wait_message("MCU Login ok")
        self.assert_messages_begin([f"console session of bob from {CLIENT_ADDR}",
                                    "websocket connected", f"Queried IP is: {K1}"])

    def test_failed_logins_are_logged_and_slowed(self):
        # From a host of its own, so no other case's failures count.
        self.lan.add_host("slow", "192.0.2.60")
        long_name = "m" * 300
        waits = []
        for user, password in [("alice", "wrong"), (long_name, "x"), ("mallory\x01", "x"),
                               ("alice", "Wonder land")]:
            status, _, seconds = self.get("/embed/frontPage.js", basic(user, password),
                                          host="slow")
            self.assertEqual(status, "HTTP/1.1 401 Unauthorized")
            waits.append(seconds)
        self.settle()
        # Credentials that do not parse (a control character) are no login: no line, no wait.
        self.assertEqual(self.messages(), ["login failed for user alice from 192.0.2.60",
                                           f"login failed for user {'m' * 256}... from "
                                           "192.0.2.60",
                                           "login failed for user alice from 192.0.2.60"])
        # 1 s, 2 s, 4 s: each failure in a row doubles the wait.
        for wait, floor in zip(waits, [1, 2, 0, 4]):
            self.assertGreaterEqual(wait, floor)
            self.assertLess(wait, floor + 1.5)
        # The right password still gets in, and resets the count.
        status, _, _ = self.get("/embed/frontPage.js", basic("alice", "wonder land"), host="slow")
        self.assertEqual(status, "HTTP/1.1 200 OK")
        status, _, seconds = self.get("/embed/frontPage.js", basic("alice", "x"), host="slow")
        self.assertLess(seconds, 2.5)


@needs_lan
class AccessSettingsThatCannotBeUsed(unittest.TestCase):
    def test_the_start_ends_with_one_line_and_status_1(self):
        with TestLan() as lan:
            cases = [({"VELMO_ALLOWED_CLIENTS": "10.0.0.0/33"}, 'VELMO_ALLOWED_CLIENTS: '
                      '"10.0.0.0/33" is neither an IP address nor a network in CIDR form'),
                     ({"VELMO_ALLOWED_CLIENTS": " , "}, "VELMO_ALLOWED_CLIENTS names no address"),
                     ({"VELMO_USERS_FILE": "/nonexistent/users"},
                      "users file /nonexistent/users: no such file")]
            for env, line in cases:
                with self.subTest(env=env):
                    service = start_service(lan, env=env)
                    self.assertEqual(service.reap(10), 1)
                    self.assertEqual(service.lines[-1].split(" ", 2)[2], line)


if __name__ == "__main__":
    unittest.main()
