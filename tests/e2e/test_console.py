#!/usr/bin/python3
"""The WebSocket console end to end: a browser's WebSocket to the service in a private test
LAN, the service's telnet connection to simulated controllers, the unattended login, console
text both ways, the answer timeout, and every way a session ends or is refused.

Each class shares one LAN and one service among its cases; a case ends its sessions and waits
for the service's log to settle before the next one reads it. Needs root; run from this folder
(VELMO_BINARY names the built service, the release build by default):
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v test_console
"""

import re
import select
import socket
import time
import unittest

from velmo_testlan import transcript
from velmo_testlan.lan import SERVICE_HOST
from velmo_testlan.service import TEST_PASSWORD, ServiceLanCase, needs_lan
from velmo_testlan.wsclient import (CLOSE_NORMAL, CLOSE_PROTOCOL_ERROR, OP_BINARY, OP_CLOSE,
                                    OP_PING, OP_PONG, OP_TEXT, WsClient)

TELNET_PORT = 23
STAMP = re.compile(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


def login_bytes(password):
    """Everything the service sends a default simulator up to relaying."""
    return transcript.load(password).service_bytes()


def message(line):
    """A log line without its time stamp."""
    return STAMP.sub("", line, count=1)


class ScriptedController:
    """A controller's telnet side played by the test itself in a host of the LAN, for what the
    simulator cannot show: the moment its connection is closed."""

    LOGIN = transcript.load(TEST_PASSWORD)

    def __init__(self, lan, name, addr):
        lan.add_host(name, addr)
        self.addr = addr
        self.listener = lan.socket(name, socket.SOCK_STREAM)
        self.listener.bind((addr, TELNET_PORT))
        self.listener.listen(1)
        self.conn = None

    def close(self):
        for sock in (self.conn, self.listener):
            if sock:
                sock.close()

    def receive(self, count):
        data = b""
        while len(data) < count:
            chunk = self.conn.recv(count - len(data))
            if not chunk:
                break
            data += chunk
        return data

    def play_login(self, test):
        """Takes the service's connection and answers it up to relaying; every answer must be
        the expected one."""
        self.listener.settimeout(10.0)
        self.conn, _ = self.listener.accept()
        self.conn.settimeout(10.0)
        opening = self.LOGIN.service("opening")
        test.assertEqual(self.receive(len(opening)), opening)
        for send, expected in self.LOGIN.turns():
            self.conn.sendall(send)
            test.assertEqual(self.receive(len(expected)), expected, f"answer to {send!r}")

    def closed_already(self):
        """True if the service's close has reached this side by now, without waiting."""
        readable, _, _ = select.select([self.conn], [], [], 0)
        return bool(readable) and self.conn.recv(1, socket.MSG_PEEK) == b""


class ConsoleCase(ServiceLanCase):
    """Helpers over the class's LAN (cls.lan) and service (cls.service)."""

    def setUp(self):
        self.settle()
        self.start = len(self.service.lines)

    def settle(self, quiet=0.3, limit=10.0):
        """Waits until the service has logged nothing for quiet seconds: the readers of a
        session that has ended log their last lines just after it."""
        deadline = time.monotonic() + limit
        count = len(self.service.lines)
        while time.monotonic() < deadline:
            time.sleep(quiet)
            now = len(self.service.lines)
            if now == count:
                return
            count = now

    def messages(self, start=None):
        """The service's log messages since this case began (or since start)."""
        return [message(line) for line in self.service.lines[self.start if start is None
                                                             else start:]]

    def wait_message(self, text, timeout=10.0, start=None):
        """Waits for the exact message text; returns the moment it was seen."""
        self.service.wait_for_line(r"^\S+ \S+ " + re.escape(text) + r"\Z", timeout,
                                   self.start if start is None else start)
        return time.monotonic()

    def assert_messages_begin(self, expected, start=None):
        self.assertEqual(self.messages(start)[:len(expected)], expected)

    def browser(self, query):
        ws = WsClient.connect(self.lan, SERVICE_HOST, "/K1/" + query)
        self.addCleanup(ws.close)
        return ws

    def logged_in(self, query, first_frame=b"\r\nSwitch#", timeout=10.0):
        """A browser whose session has logged in; first_frame is the console text the
        simulator shows unasked right after the login (nothing for a silent one)."""
        start = len(self.service.lines)
        ws = self.browser(query)
        self.wait_message("MCU Login ok", timeout, start)
        if first_frame:
            self.assertEqual(ws.recv_data(len(first_frame)), [first_frame])
        return ws

    def assert_answered(self, ws, command, opcode=OP_TEXT, line_end=b"\r"):
        """The command reaches an answering simulator, whose answer comes back as one text
        frame."""
        ws.send(command + line_end, opcode)
        answer = b"\r\n" + command + b": done\r\nSwitch#"
        self.assertEqual(ws.recv_data(len(answer)), [answer])

    def end_by_browser(self, ws, addr):
        """The browser closes: its close frame is answered with status 1000, and the session
        logs the end of its read and the disconnect."""
        start = len(self.service.lines)
        ws.send(b"\x03\xe8", OP_CLOSE)
        self.assertEqual(ws.read_to_end(), CLOSE_NORMAL)
        self.wait_message(f"websocket and telnet disconnected {addr}", start=start)
        self.assert_messages_begin(["EOF", f"websocket and telnet disconnected {addr}"], start)


@needs_lan
class ConsoleSessionTest(ConsoleCase):
    """One LAN, one service with the CLI password; controllers:
    192.0.2.10 answers each console line, closes on "exit", lists MAC on its port 5;
    192.0.2.11 stays silent after the login; 192.0.2.20 has no telnet listener;
    192.0.2.30 is played by the test itself."""

    ANSWERING, SILENT = "192.0.2.10", "192.0.2.11"
    NO_LISTENER, SCRIPTED = "192.0.2.20", "192.0.2.30"
    MAC = "00:1a:2b:3c:4d:5e"

    @classmethod
    def set_up_lan(cls):
        cls.answering, cls.silent = cls.lan.start_controllers([
            (cls.ANSWERING, dict(serial="K1000010", mac_entry=[cls.MAC], close_on_exit=True)),
            (cls.SILENT, dict(serial="K1000011", console="silent")),
        ])
        cls.controllers = [cls.answering, cls.silent]
        cls.lan.add_host("c20", cls.NO_LISTENER)

    @classmethod
    def service_options(cls):
        return dict(password=TEST_PASSWORD)

    def recorded_now(self):
        return [len(c.recorded()) for c in self.controllers]

    def assert_refused(self, query, lines):
        """The session logs "websocket connected" and then exactly lines; the browser gets
        nothing but the close frame with status 1000; no controller hears of it."""
        recorded = self.recorded_now()
        connections = [c.log().count("telnet connection from") for c in self.controllers]
        ws = self.browser(query)
        self.assertEqual(ws.read_to_end(), CLOSE_NORMAL)
        self.wait_message(lines[-1])
        self.settle()
        self.assertEqual(self.messages(), ["websocket connected"] + lines)
        self.assertEqual(self.recorded_now(), recorded)
        self.assertEqual([c.log().count("telnet connection from") for c in self.controllers],
                         connections)

    def test_address_parameters(self):
        cases = [  # query, address reached
            (f"?ip={self.ANSWERING}&cam5={self.MAC}", self.ANSWERING),
            (f"?IP={self.ANSWERING}", self.ANSWERING),
            (f"?Ip={self.SILENT}", self.SILENT),
            (f"?ip=&Ip={self.SILENT}&ip={self.ANSWERING}", self.SILENT),
        ]
        for query, addr in cases:
            with self.subTest(query):
                self.settle()
                start = len(self.service.lines)
                queries = [len(c.udp_queries()) for c in self.controllers]
                ws = self.logged_in(query, b"\r\nSwitch#" if addr == self.ANSWERING else None)
                self.assert_messages_begin(["websocket connected", f"Queried IP is: {addr}",
                                            "Telnet logged in", "MCU Login ok"], start)
                self.assertEqual([len(c.udp_queries()) for c in self.controllers], queries,
                                 "a MAC lookup was made")
                self.end_by_browser(ws, addr)

    def test_without_an_address_nothing_is_connected(self):
        must = "You must provide ip= or cam5= in the URL query."
        for query in ["", f"?iP={self.ANSWERING}", "?ip=&cam5="]:
            with self.subTest(query):
                self.settle()
                self.start = len(self.service.lines)
                self.assert_refused(query, [must])

    def test_mac_lookup(self):
        with self.subTest("found"):
            ws = self.logged_in("?cam5=00-1A-2B-3C-4D-5E", timeout=15.0)
            self.assert_messages_begin([
                "websocket connected",
                f"Discovery: Mac 00-1A-2B-3C-4D-5E is attached to ip {self.ANSWERING}",
                f"Queried IP is: {self.ANSWERING}", "Telnet logged in", "MCU Login ok"])
            self.end_by_browser(ws, self.ANSWERING)
        with self.subTest("not found"):
            self.settle()
            self.start = len(self.service.lines)
            self.assert_refused("?cam5=00:1a:2b:3c:4d:99",
                                ["MAC not in port 5 CAM table", "Discovery: Device not found"])

    def test_relays_both_ways(self):
        since = len(self.answering.recorded())
        ws = self.logged_in(f"?ip={self.ANSWERING}")
        self.assertEqual(self.answering.recorded()[since:],
                         login_bytes(TEST_PASSWORD.encode()))
        self.assert_answered(ws, b"show version")
        self.assert_answered(ws, "ünïcödé €".encode())
        # Binary messages are taken too, and nothing is added or translated.
        self.assert_answered(ws, b"show clock", OP_BINARY, b"\r\n")
        self.assertEqual(self.answering.recorded()[since:],
                         login_bytes(TEST_PASSWORD.encode()) + b"show version\r"
                         + "ünïcödé €\r".encode() + b"show clock\r\n")
        self.end_by_browser(ws, self.ANSWERING)
        for line in self.service.lines:
            self.assertNotIn(TEST_PASSWORD, line)

    def test_silent_controller_times_out_five_seconds_after_the_first_input(self):
        """The first input is a 3000-byte message, which reaches the controller whole and in
        order; a second input 3 s later does not extend the timeout."""
        since = len(self.silent.recorded())
        ws = self.logged_in(f"?ip={self.SILENT}", first_frame=None)
        long_message = bytes(48 + i % 10 for i in range(2999)) + b"\r"
        ws.send(long_message)
        sent = time.monotonic()
        self.assertTrue(ws.quiet_for(3.0))
        ws.send(b"second\r")
        self.assertEqual(ws.read_to_end(timeout=10.0), CLOSE_NORMAL)
        elapsed = time.monotonic() - sent
        self.assertGreaterEqual(elapsed, 4.9)
        self.assertLess(elapsed, 6.5)
        self.wait_message(f"telnet timeout {self.SILENT}")
        self.assertNotIn(f"websocket and telnet disconnected {self.SILENT}", self.messages())
        self.assertEqual(self.silent.recorded()[since:],
                         login_bytes(TEST_PASSWORD.encode()) + long_message + b"second\r")

    def test_quiet_sessions_stay_open(self):
        """Side by side for 6.5 s: a session that only had console text unasked (the prompt
        after the login) and a ping, and one whose input was answered. Neither times out or
        receives anything unasked; both still work afterwards."""
        idle = self.logged_in(f"?ip={self.ANSWERING}")
        answered = self.logged_in(f"?ip={self.ANSWERING}")
        self.assert_answered(answered, b"show")
        since = len(self.answering.recorded())
        self.assertTrue(idle.quiet_for(3.0))
        idle.send(b"still there?", OP_PING)
        self.assertEqual(idle.recv_frame(), (OP_PONG, b"still there?"))
        self.assertTrue(idle.quiet_for(3.5))
        self.assertTrue(answered.quiet_for(0.0))
        self.assertEqual(self.answering.recorded()[since:], b"", "the ping reached telnet")
        self.assertNotIn(f"telnet timeout {self.ANSWERING}", self.messages())
        for ws in (idle, answered):
            self.assert_answered(ws, b"again")
            self.end_by_browser(ws, self.ANSWERING)

    def test_browser_close_closes_telnet_first(self):
        controller = ScriptedController(self.lan, "c30", self.SCRIPTED)
        self.addCleanup(controller.close)
        ws = self.browser(f"?ip={self.SCRIPTED}")
        controller.play_login(self)
        self.wait_message("MCU Login ok")
        ws.send(b"\x03\xe8", OP_CLOSE)
        self.assertEqual(ws.recv_frame(), (OP_CLOSE, b"\x03\xe8"))
        self.assertTrue(controller.closed_already(),
                        "the close frame came while the telnet connection was open")
        self.assertEqual(ws.read_to_end(), b"")
        self.wait_message(f"websocket and telnet disconnected {self.SCRIPTED}")
        self.assert_messages_begin(["websocket connected", f"Queried IP is: {self.SCRIPTED}",
                                    "Telnet logged in", "MCU Login ok", "EOF",
                                    f"websocket and telnet disconnected {self.SCRIPTED}"])

    def test_other_ends(self):
        cases = [  # what happens, what the browser gets, the line before the disconnect
            ("the controller closes", lambda ws: ws.send(b"exit\r"), CLOSE_NORMAL, "EOF"),
            ("an unmasked frame", lambda ws: ws.send(b"x\r", masked=False),
             CLOSE_PROTOCOL_ERROR, "EOF"),
        ]
        for name, act, closing, line in cases:
            with self.subTest(name):
                self.settle()
                start = len(self.service.lines)
                ws = self.logged_in(f"?ip={self.ANSWERING}")
                act(ws)
                self.assertEqual(ws.read_to_end(), closing)
                self.wait_message(f"websocket and telnet disconnected {self.ANSWERING}",
                                  start=start)
                self.assertEqual(self.messages(start)[4:6],
                                 [line, f"websocket and telnet disconnected {self.ANSWERING}"])

    def test_telnet_connect_refused(self):
        self.assert_refused(f"?ip={self.NO_LISTENER}", [
            f"Queried IP is: {self.NO_LISTENER}",
            f"telnet connection failed: dial tcp {self.NO_LISTENER}:23: connect: "
            "connection refused"])


@needs_lan
class DistantAndPasswordlessTest(ConsoleCase):
    """A LAN with a routed distant network and a service without the CLI password."""

    NEAR, DISTANT = "192.0.2.10", "198.51.100.10"
    lan_options = dict(distant=True)

    @classmethod
    def set_up_lan(cls):
        cls.near, cls.distant = cls.lan.start_controllers([
            (cls.NEAR, dict(password="")), (cls.DISTANT, dict())])

    @classmethod
    def service_options(cls):
        return dict(password=None)

    def test_distant_address_is_refused_unconnected(self):
        ws = self.browser(f"?ip={self.DISTANT}")
        self.assertEqual(ws.read_to_end(), CLOSE_NORMAL)
        self.wait_message(f"Queried IP is: {self.DISTANT}")
        self.settle()
        messages = self.messages()
        self.assertEqual(messages[:2], ["websocket connected", f"Queried IP is: {self.DISTANT}"])
        self.assertEqual(len(messages), 3, messages)
        self.assertTrue(messages[2].startswith("telnet connection failed: "), messages[2])
        self.assertIn(f"{self.DISTANT} is not on a local network", messages[2])
        self.assertEqual(self.distant.recorded(), b"")
        self.assertNotIn("telnet connection from", self.distant.log())
        # It is reachable: the refusal is the service's own.
        with self.lan.socket(SERVICE_HOST, socket.SOCK_STREAM) as probe:
            probe.settimeout(5.0)
            probe.connect((self.DISTANT, TELNET_PORT))

    def test_without_password_the_prompt_gets_a_bare_cr(self):
        start_lines = [message(line) for line in self.service.lines[:3]]
        self.assertEqual(len(start_lines), 3, start_lines)
        self.assertIn("VELMO_CLI_PASSWORD is not set", start_lines[2])
        ws = self.logged_in(f"?ip={self.NEAR}")
        self.assertEqual(self.near.recorded(), login_bytes(b""))
        self.assert_answered(ws, b"show")
        self.end_by_browser(ws, self.NEAR)


if __name__ == "__main__":
    unittest.main()
