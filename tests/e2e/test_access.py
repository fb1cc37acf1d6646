#!/usr/bin/python3
"""Who may open a console, end to end in a private test LAN: the WebSocket handshake's Host
(a page whose name was pointed at the service must not get a console; a second Host or Origin
gets 400), the controllers a session may reach (never the service's host, never the asking
client), the client allow-list, user accounts, and the settings that end the start (a users
file others may read among them). Needs root; run from this folder:
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v test_access
"""

import base64
import concurrent.futures
import itertools
import os
import socket
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from test_console import ConsoleCase
from velmo_testlan.lan import SERVICE_ADDR, SERVICE_HOST, SERVICE_PORT, TestLan
from velmo_testlan.http_head import read_response_head
from velmo_testlan.service import http, needs_lan, service_binary, start_service
from velmo_testlan.wsclient import CLOSE_NORMAL, HandshakeRefused, WsClient

K1 = "192.0.2.10"
CLIENT_HOST, CLIENT_ADDR = "cl", "192.0.2.50"
OTHER_HOST, OTHER_ADDR = "cx", "192.0.2.51"


class LanCase(ConsoleCase):
    env = {}

    @classmethod
    def set_up_lan(cls):
        cls.lan.add_hosts([(CLIENT_HOST, CLIENT_ADDR), (OTHER_HOST, OTHER_ADDR)])
        cls.lan.start_controller(K1)

    @classmethod
    def service_options(cls):
        return dict(env=cls.env)

    def assert_logs_in(self, target, via=SERVICE_ADDR):
        """A console asked for target from the client host logs in."""
        start = len(self.service.lines)
        ws = WsClient.connect(self.lan, CLIENT_HOST, f"/K1/?ip={target}", addr=via)
        self.addCleanup(ws.close)
        self.wait_message("MCU Login ok", start=start)

    def assert_dial_refused(self, query, addr, reason, via=SERVICE_ADDR):
        """A console asked for by query from the client host is refused before it logs in: the
        log names addr and reason, and the browser gets close 1000 and nothing else."""
        start = len(self.service.lines)
        ws = WsClient.connect(self.lan, CLIENT_HOST, f"/K1/?{query}", addr=via)
        self.addCleanup(ws.close)
        self.assertEqual(ws.expect_close(), (b"\x03\xe8", b""))
        self.wait_message(f"telnet connection failed: dial tcp {addr}:23: {addr} {reason}",
                          start=start)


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

    def test_a_second_host_or_origin_gets_400(self):
        # Which of two a proxy or the browser meant is unknown: neither is judged.
        for extra in ["Host: rebind.test:11101\r\n", "Origin: http://rebind.test:11101\r\n"]:
            with self.subTest(extra=extra):
                with self.assertRaises(HandshakeRefused) as refused:
                    WsClient.connect(self.lan, CLIENT_HOST, f"/K1/?ip={K1}", addr=SERVICE_ADDR,
                                     extra_headers=extra)
                self.assertEqual(refused.exception.status, "HTTP/1.1 400 Bad Request")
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
        self.assert_logs_in(K1)


# IPv6 on the test LAN's link, for clients that come to the service over IPv6.
SERVICE_ADDR6, CLIENT_ADDR6 = "fd00:db8:1::1", "fd00:db8:1::50"
CLIENT_SECOND_ADDR = "192.0.2.52"
CLIENT_MAC_SEEN = "02:00:00:00:00:50"  # what the client's own query agent claims to see


@needs_lan
class ClientsOtherAddresses(LanCase):
    """The asking client's machine under any of its addresses gets no console: the client
    comes over IPv6 and asks for its IPv4 address, asks for its second IPv4 address, or has
    its own query agent answer a MAC lookup. A listener on the client's port 23 hears
    nothing, so the CLI password never reaches it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for host, commands in [
                (SERVICE_HOST, [f"addr add {SERVICE_ADDR6}/64 dev eth0 nodad"]),
                (CLIENT_HOST, [f"addr add {CLIENT_ADDR6}/64 dev eth0 nodad",
                               f"addr add {CLIENT_SECOND_ADDR}/24 dev eth0"])]:
            for command in commands:
                subprocess.run(["ip", "-n", cls.lan.namespace_of(host), *command.split()],
                               check=True)
        # The client's own query agent: it answers a survey as a K1 and a MAC lookup with the
        # MAC asked for, from the client's IPv4 address.
        cls.lan._start_simulator(cls.lan.hosts[CLIENT_HOST],
                                 dict(serial="K1000050", mac_entry=[CLIENT_MAC_SEEN],
                                      no_telnet=True))

    def refused_on_client(self, query, via, refused_addr):
        listener = self.lan.socket(CLIENT_HOST, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("0.0.0.0", 23))
        listener.listen(4)
        self.assert_dial_refused(query, refused_addr, "is the requesting client's address", via)
        # The service connected and found out who answered; it wrote nothing before closing.
        listener.settimeout(5)
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            return
        with conn:
            conn.settimeout(5)
            received = b""
            while chunk := conn.recv(4096):
                received += chunk
        self.assertEqual(received, b"")

    def test_over_ipv6_asking_for_its_ipv4_address(self):
        self.refused_on_client(f"ip={CLIENT_ADDR}", SERVICE_ADDR6, CLIENT_ADDR)

    def test_asking_for_its_second_address(self):
        self.refused_on_client(f"ip={CLIENT_SECOND_ADDR}", SERVICE_ADDR, CLIENT_SECOND_ADDR)

    def test_its_own_agent_answering_a_mac_lookup(self):
        self.refused_on_client(f"cam5={CLIENT_MAC_SEEN}", SERVICE_ADDR6, CLIENT_ADDR)

    def test_a_controller_is_still_reached_over_ipv6(self):
        self.assert_logs_in(K1, via=SERVICE_ADDR6)


@needs_lan
class AllowedControllers(LanCase):
    """VELMO_ALLOWED_CONTROLLERS: telnet only to the listed controllers, asked for by address
    or by MAC; any other controller hears nothing."""
    env = {"VELMO_ALLOWED_CONTROLLERS": f"{K1}/32, 198.51.100.0/24"}
    OTHER_K1, OTHER_MAC = "192.0.2.11", "00:1a:2b:3c:4d:11"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.other = cls.lan.start_controller(cls.OTHER_K1, serial="K1000011",
                                             mac_entry=[cls.OTHER_MAC])

    def test_a_listed_controller_is_reached(self):
        self.assert_logs_in(K1)

    def test_others_are_refused(self):
        for query in [f"ip={self.OTHER_K1}", f"cam5={self.OTHER_MAC}"]:
            with self.subTest(query=query):
                self.assert_dial_refused(query, self.OTHER_K1, "is not an allowed controller")
        self.settle()
        self.assertNotIn("telnet connection from", self.other.log())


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


def add_user(users_file, name, password, roles=None):
    """VelmoWebSrv --add-user (with --roles when given) with the password on standard input, as
    a script would run it."""
    argv = [str(service_binary()), "--add-user", name] + (["--roles", roles] if roles else [])
    return subprocess.run(argv, input=password + "\n",
                          env={**os.environ, "VELMO_USERS_FILE": str(users_file)},
                          capture_output=True, text=True, timeout=60)


def basic(user, password):
    token = base64.b64encode(f"{user}:{password}".encode()).decode()
    return f"Authorization: Basic {token}\r\n"


class AccountsCase(LanCase):
    """The service with a users file of `accounts` (name, password)."""
    accounts = [("alice", "wonder land"), ("bob", "b0b!")]

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.users = Path(cls.folder.name) / "users"
        cls.addClassCleanup(cls.folder.cleanup)
        cls.env = {"VELMO_USERS_FILE": str(cls.users)}
        for name, password in cls.accounts:
            done = add_user(cls.users, name, password)
            if done.returncode != 0:
                raise RuntimeError(done.stderr)
        super().setUpClass()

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


@needs_lan
class UserAccounts(AccountsCase):
    def test_the_file_is_the_owners_only(self):
        self.assertEqual(self.users.stat().st_mode & 0o777, 0o600)
        self.assertEqual([line.split(":")[0] for line in self.users.read_text().splitlines()],
                         ["alice", "bob"])

    def test_every_request_needs_a_listed_user(self):
        for path in ["/", "/controllers.json", "/embed/frontPage.js", "/K1/", "/no/such/file"]:
            with self.subTest(path=path):
                status, headers, _ = self.get(path)
                self.assertEqual(status, "HTTP/1.1 401 Unauthorized")
                self.assertEqual(headers["www-authenticate"],
                                 'Basic realm="VelmoWebSrv", charset="UTF-8"')
                # The connection stays open for the retry with credentials: the body's length
                # must be told.
                self.assertGreater(int(headers["content-length"]), 0)
                self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
                # Like every answer: no framing by other sites, no type sniffing.
                self.assertEqual(headers["x-frame-options"], "DENY")
                self.assertEqual(headers["content-security-policy"], "frame-ancestors 'none'")
                self.assertEqual(headers["x-content-type-options"], "nosniff")
        status, _, _ = self.get("/embed/frontPage.js", basic("alice", "wonder land"))
        self.assertEqual(status, "HTTP/1.1 200 OK")
        status, headers, _ = self.get("/controllers.json", basic("alice", "wonder land"))
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertEqual(headers["content-type"], "application/json")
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
        # The right password still gets in, and forgets the failures at alice; the one at the
        # other name still counts: the next failure waits 2 s, not 8 s.
        status, _, _ = self.get("/embed/frontPage.js", basic("alice", "wonder land"), host="slow")
        self.assertEqual(status, "HTTP/1.1 200 OK")
        status, _, seconds = self.get("/embed/frontPage.js", basic("alice", "x"), host="slow")
        self.assertGreaterEqual(seconds, 2)
        self.assertLess(seconds, 3.5)


@needs_lan
class LoginGuessing(AccountsCase):
    """Guessing passwords stays slow: one check at a time per address, failures counted per
    address and per user, and a slow lane once failures come in fast. Each case guesses from
    hosts of its own at a user of its own, so that no other case's failures count."""
    accounts = [("alice", "wonder land"), ("bob", "b0b!"), ("carol", "c4rol"),
                ("dave", "d4ve"), ("erin", "3rin"), ("frank", "fr4nk")]

    def exchange_on(self, sock, credentials):
        """(status line, headers, body, seconds) of one GET on an open connection."""
        start = time.monotonic()
        sock.sendall(f"GET /embed/frontPage.js HTTP/1.1\r\nHost: {SERVICE_ADDR}\r\n"
                     f"{credentials}\r\n".encode())
        _, status, headers, body = read_response_head(sock, "before the head")
        while len(body) < int(headers["content-length"]):
            body += sock.recv(65536)
        return status, headers, body, time.monotonic() - start

    def connections(self, host, count):
        """count connections to the service from host, open."""
        socks = []
        for _ in range(count):
            sock = self.lan.socket(host, socket.SOCK_STREAM)
            self.addCleanup(sock.close)
            sock.settimeout(30)
            sock.connect((SERVICE_ADDR, SERVICE_PORT))
            socks.append(sock)
        return socks

    def test_attempts_from_an_address_whose_attempt_is_checked_get_429_at_once(self):
        self.lan.add_host("g1", "192.0.2.71")
        # Bob's credentials, verified once, are never held back.
        self.assertEqual(self.get("/", basic("bob", "b0b!"), host="g1")[0], "HTTP/1.1 200 OK")
        socks = self.connections("g1", 6)
        start = len(self.service.lines)

        def attempt(sock):
            """The answer to a guess; after a 429, those to bob and to another guess on the
            same connection, while the first guess is still checked or its delay runs."""
            first = self.exchange_on(sock, basic("carol", "guess"))
            if not first[0].endswith("429 Too Many Requests"):
                return first, None
            return first, [self.exchange_on(sock, basic(*credentials))[0]
                           for credentials in [("bob", "b0b!"), ("carol", "guess 2")]]

        with concurrent.futures.ThreadPoolExecutor(len(socks)) as pool:
            answers = list(pool.map(attempt, socks))
        self.assertEqual(sorted(status for (status, *_), _ in answers),
                         ["HTTP/1.1 401 Unauthorized"] + ["HTTP/1.1 429 Too Many Requests"] * 5)
        for (status, headers, body, seconds), then in answers:
            if then is None:
                continue
            self.assertEqual(body, b"429 Too Many Requests\n")
            self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
            self.assertIn(headers["retry-after"], ["1", "2"])
            self.assertLess(seconds, 0.5)
            # The connection stays open: bob's remembered credentials get in on it.
            self.assertEqual(then, ["HTTP/1.1 200 OK", "HTTP/1.1 429 Too Many Requests"])
        self.settle()
        failed = [line for line in self.service.lines[start:] if "login failed" in line]
        self.assertEqual(len(failed), 1, failed)

    def test_the_same_new_credentials_in_parallel_all_get_in(self):
        # A browser's first requests with credentials the service has not verified yet: they
        # wait for the one being checked, none is refused.
        self.lan.add_host("g3", "192.0.2.73")
        socks = self.connections("g3", 6)
        with concurrent.futures.ThreadPoolExecutor(len(socks)) as pool:
            answers = list(pool.map(lambda s: self.exchange_on(s, basic("frank", "fr4nk")),
                                    socks))
        self.assertEqual([status for status, *_ in answers], ["HTTP/1.1 200 OK"] * 6)

    def test_logging_in_as_oneself_between_guesses_keeps_the_failures_at_another_user(self):
        self.lan.add_host("g2", "192.0.2.72")
        waits = []
        for _ in range(3):
            status, _, seconds = self.get("/", basic("dave", "guess"), host="g2")
            self.assertEqual(status, "HTTP/1.1 401 Unauthorized")
            waits.append(seconds)
            # Bob logs in from the same address: a success for bob only.
            status, _, _ = self.get("/", basic("bob", "b0b!"), host="g2")
            self.assertEqual(status, "HTTP/1.1 200 OK")
        # 1 s, 2 s, 4 s: the failures at dave keep counting.
        for wait, floor in zip(waits, [1, 2, 4]):
            self.assertGreaterEqual(wait, floor)
            self.assertLess(wait, floor + 1.5)

    def test_a_login_from_another_address_gets_in_within_5_s_while_many_guess(self):
        attackers = [(f"h{i}", f"192.0.2.{100 + i}") for i in range(16)]
        self.lan.add_hosts(attackers + [("lg", "192.0.2.80")])
        start = len(self.service.lines)
        stop = threading.Event()

        def guess(host):
            for i in itertools.count():
                if stop.is_set():
                    return
                # Unknown names, so that only the address's count slows it.
                status, headers, _ = self.get("/", basic(f"{host}-{i}", "guess"), host=host)
                if status.endswith("429 Too Many Requests"):
                    stop.wait(0.2)

        with concurrent.futures.ThreadPoolExecutor(len(attackers)) as pool:
            guessing = [pool.submit(guess, host) for host, _ in attackers]
            try:
                # More than 30 failures in the last minute: the slow lane is in use.
                deadline = time.monotonic() + 60
                while sum("login failed" in line for line in self.service.lines[start:]) <= 31:
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.2)
                status, _, seconds = self.get("/", basic("erin", "3rin"), host="lg")
            finally:
                stop.set()
            for done in guessing:
                done.result()
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertLess(seconds, 5)


@needs_lan
class AccessSettingsThatCannotBeUsed(unittest.TestCase):
    def test_the_start_ends_with_one_line_and_status_1(self):
        with TestLan() as lan:
            # A users file its group and others may read, like a private key ssh refuses.
            readable = lan.workdir / "users"
            done = add_user(readable, "alice", "wonder land")
            self.assertEqual(done.returncode, 0, done.stderr)
            readable.chmod(0o644)
            cases = [({"VELMO_ALLOWED_CLIENTS": "10.0.0.0/33"}, 'VELMO_ALLOWED_CLIENTS: '
                      '"10.0.0.0/33" is neither an IP address nor a network in CIDR form'),
                     ({"VELMO_ALLOWED_CLIENTS": " , "}, "VELMO_ALLOWED_CLIENTS names no address"),
                     ({"VELMO_ALLOWED_CONTROLLERS": " , "},
                      "VELMO_ALLOWED_CONTROLLERS names no address"),
                     ({"VELMO_ALLOWED_CONTROLLERS": "192.0.2.0/24, fd00::/64"},
                      "VELMO_ALLOWED_CONTROLLERS: fd00::/64 is not an IPv4 address or network"),
                     ({"VELMO_ALLOWED_CONTROLLERS": "192.0.2.300"}, 'VELMO_ALLOWED_CONTROLLERS: '
                      '"192.0.2.300" is neither an IP address nor a network in CIDR form'),
                     ({"VELMO_ALLOWED_CLIENTS": "10.0.0.0/8, fe80::1%eth0"},
                      'VELMO_ALLOWED_CLIENTS: "fe80::1%eth0" names an IPv6 zone (%eth0), which '
                      'the list cannot match; give the address without it'),
                     ({"VELMO_USERS_FILE": "/nonexistent/users"},
                      "users file /nonexistent/users: no such file"),
                     ({"VELMO_USERS_FILE": str(readable)},
                      f"users file {readable}: permissions 0644 are too open: users other than "
                      f"its owner may read or change the password hashes; fix with chmod 600 "
                      f"{readable}")]
            for env, line in cases:
                with self.subTest(env=env):
                    service = start_service(lan, env=env)
                    self.assertEqual(service.reap(10), 1)
                    self.assertEqual(service.lines[-1].split(" ", 2)[2], line)


if __name__ == "__main__":
    unittest.main()
