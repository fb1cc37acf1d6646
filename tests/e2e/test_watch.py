#!/usr/bin/python3
"""Watching a running console end to end in a private test LAN, with accounts and records on:
an auditor watching a session is sent its record so far and then each line as it is recorded,
within a second; nothing the watcher sends reaches the controller; the technician's page is told
who watches; a watcher that stops reading is cut off while the session goes on and gets all its
console text; an operator may not watch. Needs root; run from this folder:
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v test_watch
"""

import json
import socket
import time

from test_access import basic
from test_exhaustion import process_state
from test_records_page import AUDITOR, OPERATOR, AuditedLan
from test_session_records import CLIENT_ADDR, K1
from velmo_testlan.lan import SERVICE_ADDR
from velmo_testlan.service import needs_lan
from velmo_testlan.wsclient import OP_BINARY, OP_CLOSE, OP_TEXT, WsClient

WATCHER_HOST, WATCHER_ADDR = "au", "192.0.2.51"
# A command whose answer is far more than a watcher may let wait (RecordFeed's 1 MiB backlog,
# plus what the sockets hold).
DUMP = b"dump"
DUMP_BYTES = 32 << 20
# One that a watcher may let wait, but that its connection cannot take at once.
PART = b"part"
PART_BYTES = 768 << 10
# The service may hold this much more memory while a watcher that does not read is cut off.
RSS_GROWTH_LIMIT_KIB = 32 * 1024


def dump_text():
    """The dump's lines; the simulator's prompt after them makes DUMP_BYTES."""
    line = b"0123456789abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789\r\n"
    return (line * (DUMP_BYTES // len(line) + 1))[:DUMP_BYTES - len(b"\r\nSwitch#")]


class WatchedLan(AuditedLan):
    @classmethod
    def controller_options(cls):
        dump, part = cls.lan.workdir / "dump.txt", cls.lan.workdir / "part.txt"
        dump.write_bytes(dump_text())
        part.write_bytes(dump_text()[:PART_BYTES])
        return dict(raw_answer=[f"{DUMP.decode()}={dump}", f"{PART.decode()}={part}"])

    @classmethod
    def set_up_lan(cls):
        cls.lan.add_host(WATCHER_HOST, WATCHER_ADDR)
        super().set_up_lan()

    @staticmethod
    def notice(*watchers):
        """The binary message that tells the technician's page who watches."""
        return json.dumps({"watchers": list(watchers)}, separators=(",", ":")).encode()

    def read_text(self, browser, count):
        """Reads count bytes of console text from the technician's page's socket; returns the
        notices that came meanwhile."""
        got, notices = 0, []
        while got < count:
            opcode, payload = browser.recv_frame(timeout=60.0)
            if opcode == OP_BINARY:
                notices.append(payload)
            else:
                got += len(payload)
        self.assertEqual(got, count)
        return notices

    def read_notices(self, browser, count):
        notices = []
        for _ in range(count):
            opcode, payload = browser.recv_frame()
            self.assertEqual(opcode, OP_BINARY)
            notices.append(payload)
        return notices

    def running_record(self):
        return self.console_record.name

    def watcher(self, record, user=AUDITOR):
        ws = WsClient.connect(self.lan, WATCHER_HOST, f"/records/watch/{record}",
                              addr=SERVICE_ADDR, extra_headers=basic(*user))
        self.addCleanup(ws.close)
        return ws


class LineReader:
    """The record lines a watcher is sent, parsed: the header as "title TITLE", each event as
    its kind, a blank and its text."""

    def __init__(self, ws):
        self.ws = ws
        self.partial = b""

    def next_lines(self, count, timeout=10.0):
        lines = []
        while len(lines) < count:
            opcode, payload = self.ws.recv_frame(timeout)
            if opcode == OP_CLOSE:
                raise EOFError(f"closed after {lines!r}")
            assert opcode == OP_TEXT, (opcode, payload)
            *whole, self.partial = (self.partial + payload).split(b"\n")
            for line in whole:
                item = json.loads(line)
                lines.append(f"title {item['title']}" if isinstance(item, dict)
                             else f"{item[1]} {item[2]}")
        return lines


@needs_lan
class Watching(WatchedLan):
    def test_an_auditor_sees_each_line_within_a_second_and_cannot_type(self):
        browser = self.operator_console()
        self.assert_answered(browser, b"show clock")
        watcher = self.watcher(self.running_record())
        lines = LineReader(watcher)
        self.assertEqual(lines.next_lines(4), [
            f"title {K1} from {CLIENT_ADDR} by {OPERATOR[0]}", "o \r\nSwitch#", "i show clock\r",
            "o \r\nshow clock: done\r\nSwitch#"])
        self.assertEqual(browser.recv_frame(), (OP_BINARY, self.notice(AUDITOR[0])))

        watcher.send(b"reload\r")
        sent = time.monotonic()
        self.assert_answered(browser, b"show version")
        self.assertEqual(lines.next_lines(2), ["i show version\r",
                                               "o \r\nshow version: done\r\nSwitch#"])
        took = time.monotonic() - sent
        print(f"\n  the watcher saw the operator's line and its answer after {took * 1000:.0f} ms")
        self.assertLess(took, 1.0)
        self.wait_message(f"{AUDITOR[0]} watches the console of {OPERATOR[0]} at {K1} from {WATCHER_ADDR}")

        watcher.close()
        self.assertEqual(browser.recv_frame(), (OP_BINARY, self.notice()))
        browser.send(b"\x03\xe8", OP_CLOSE)
        browser.read_to_end()
        self.wait_message(f"websocket and telnet disconnected {K1}")
        recorded = self.controller.recorded()
        self.assertIn(b"show version\r", recorded)
        self.assertNotIn(b"reload", recorded)

    def test_the_end_is_told_to_the_watcher(self):
        browser = self.operator_console()
        watcher = self.watcher(self.running_record())
        lines = LineReader(watcher)
        self.assertEqual(len(lines.next_lines(2)), 2)
        browser.send(b"\x03\xe8", OP_CLOSE)
        self.assertEqual(lines.next_lines(1), ["m websocket and telnet disconnected"])
        self.assertEqual(watcher.recv_frame()[0], OP_CLOSE)

    def test_an_operator_may_not_watch(self):
        self.operator_console()
        start = len(self.service.lines)
        with self.assertRaises(ConnectionError) as refused:
            self.watcher(self.running_record(), OPERATOR)
        self.assertIn("403", str(refused.exception))
        self.wait_message(f"forbidden: {OPERATOR[0]} from {WATCHER_ADDR}: /records/watch/"
                          f"{self.running_record()}", start=start)

    def test_a_watcher_that_stops_reading_is_cut_off_and_the_session_goes_on(self):
        pid = self.service.pid
        rss_before = process_state(pid)[1]
        browser = self.operator_console()
        sleeper = self.watcher(self.running_record())
        sleeper.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        start = len(self.service.lines)
        began = time.monotonic()
        browser.send(DUMP + b"\r")
        notices = self.read_text(browser, DUMP_BYTES)
        took = time.monotonic() - began
        rss_after = process_state(pid)[1]
        print(f"\n  {DUMP_BYTES >> 20} MiB to the operator in {took:.2f} s with a watcher that does "
              f"not read; RSS +{rss_after - rss_before} KiB after it")
        self.wait_message(f"{AUDITOR[0]} from {WATCHER_ADDR} was cut off from the console of {OPERATOR[0]} at "
                          f"{K1}: more than 1024 KiB waited for them", start=start)
        self.assertLess(rss_after - rss_before, RSS_GROWTH_LIMIT_KIB)
        # The session goes on, and the technician's page learns the watcher is gone.
        notices += self.read_notices(browser, 2 - len(notices))
        self.assertEqual(notices, [self.notice(AUDITOR[0]), self.notice()])
        self.assert_answered(browser, b"show clock")

    def test_a_watcher_behind_in_a_write_still_gets_all_and_the_end(self):
        browser = self.operator_console()
        watcher = self.watcher(self.running_record())
        watcher.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        lines = LineReader(watcher)
        self.assertEqual(len(lines.next_lines(2)), 2)
        browser.send(PART + b"\r")
        got = 0
        while got < PART_BYTES + len(b"\r\nSwitch#"):
            opcode, payload = browser.recv_frame()
            got += len(payload) if opcode == OP_TEXT else 0
        # The session ends while the watcher's connection still holds back most of it.
        browser.send(b"\x03\xe8", OP_CLOSE)
        self.wait_message(f"websocket and telnet disconnected {K1}")
        received = []
        while not received or not received[-1].startswith("m "):
            received += lines.next_lines(1, timeout=20.0)
        shown = "".join(line[2:] for line in received if line.startswith("o "))
        self.assertEqual(len(shown.encode()), PART_BYTES + len(b"\r\nSwitch#"))
        self.assertEqual(received[-1], "m websocket and telnet disconnected")
        self.assertEqual(watcher.recv_frame()[0], OP_CLOSE)

    def test_a_watcher_that_stops_reading_a_quiet_session_is_cut_off_after_60s(self):
        # Each write to it (64 KiB at most) has 60 s to go out; the first that does not, ends it.
        browser = self.operator_console()
        sleeper = self.watcher(self.running_record())
        sleeper.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        start = len(self.service.lines)
        # Less than the backlog, but more than the watcher's connection holds: a write waits.
        browser.send(PART + b"\r")
        began = time.monotonic()
        notices = self.read_text(browser, PART_BYTES + len(b"\r\nSwitch#"))
        self.wait_message(f"{AUDITOR[0]} from {WATCHER_ADDR} was cut off from the console of "
                          f"{OPERATOR[0]} at {K1}: what was sent to them did not go out in 60 s",
                          timeout=150.0, start=start)
        took = time.monotonic() - began
        print(f"\n  the watcher that stopped reading was cut off after {took:.1f} s")
        self.assertGreaterEqual(took, 59.0)
        # The session goes on, and its page learns the watcher is gone.
        notices += self.read_notices(browser, 2 - len(notices))
        self.assertEqual(notices, [self.notice(AUDITOR[0]), self.notice()])
        self.assert_answered(browser, b"show clock")
