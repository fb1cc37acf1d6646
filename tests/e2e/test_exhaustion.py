#!/usr/bin/python3
"""Resource exhaustion: the service out of file descriptors, and a browser that stops reading
while its controller floods the console.

- With the open-files limit lowered (prlimit on the running service) so that accepting fails,
  the service logs the temporary failure, retries without spinning a core, and serves again,
  the waiting connection included, once the limit is back.
- A session whose telnet connection cannot be opened for lack of descriptors ends cleanly
  with a close frame.
- A browser that stops reading holds the controller back: the service's memory does not grow
  while the controller floods, and the session still ends when the browser or the controller
  closes.

Afterwards the service's descriptors and memory are back at their baseline. Everything runs in
a TestLan; the tests' controller for the flood is a listener in a controller host's namespace.

Needs root; run from this folder (VELMO_BINARY names the built service, the release build by
default):
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v test_exhaustion
"""

import os
import socket
import struct
import subprocess
import threading
import time
import unittest

from velmo_testlan.lan import SERVICE_ADDR, SERVICE_PORT, TestLan
from velmo_testlan.service import ServiceLanCase, http, needs_lan
from velmo_testlan.wsclient import OP_CLOSE, OP_TEXT, WsClient

PRLIMIT = "/usr/bin/prlimit"
BROWSER_HOST, BROWSER_ADDR = "pc", "192.0.2.2"
FLOOD_HOST, FLOOD_ADDR = "flood", "192.0.2.40"
CONTROLLER = TestLan.controller_addr(0)
TELNET_PORT = 23
NORMAL_CLOSE = b"\x03\xe8"
STATIC_PATH = "/embed/frontPage.css"     # served from memory: needs no descriptor of its own

ACCEPT_ERROR = r"http: Accept error: accept tcp .*: too many open files; retrying in \d+ms"
CONNECT_FAILED = "telnet connection failed: "
DISCONNECTED = "websocket and telnet disconnected "
LOGGED_IN = "MCU Login ok"

CPU_LIMIT_S = 0.3            # CPU time the service may use in SPIN_WINDOW_S while it cannot accept
SPIN_WINDOW_S = 3.0
RSS_GROWTH_LIMIT_KIB = 4 * 1024
SETTLE_S = 10.0


def process_state(pid):
    """(open descriptors as number: what it refers to, RSS in KiB)."""
    fds = {}
    for name in os.listdir(f"/proc/{pid}/fd"):
        try:
            fds[int(name)] = os.readlink(f"/proc/{pid}/fd/{name}")
        except FileNotFoundError:
            pass
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return fds, rss


def settled_state(pid):
    """process_state once the process's descriptors have stopped changing."""
    deadline = time.monotonic() + SETTLE_S
    state = process_state(pid)
    while time.monotonic() < deadline:
        time.sleep(0.3)
        now = process_state(pid)
        if now[0] == state[0]:
            return now
        state = now
    return state


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def lowest_free(fds):
    n = 0
    while n in fds:
        n += 1
    return n


def set_nofile(pid, limit):
    """Sets the soft open-files limit, which is what fails an accept; the hard limit stays, as
    raising it again would need a capability a container may lack."""
    subprocess.run([PRLIMIT, "--pid", str(pid), f"--nofile={limit}:"], check=True)


def get_nofile(pid):
    out = subprocess.run([PRLIMIT, "--pid", str(pid), "--nofile", "--raw", "--noheadings",
                          "--output=SOFT,HARD"], check=True, capture_output=True, text=True)
    soft, hard = out.stdout.split()
    return int(soft), int(hard)


class FloodController:
    """A controller's telnet side that logs the service in and then writes console text as
    fast as the connection takes it, counting what the kernel accepted."""

    def __init__(self, lan):
        self.listener = lan.socket(FLOOD_HOST, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((FLOOD_ADDR, TELNET_PORT))
        self.listener.listen(1)
        self.listener.settimeout(15.0)
        self.conn = None
        self.sent = 0
        self.stop = threading.Event()
        self.stalled = threading.Event()    # no byte taken for a second
        self.thread = None

    def accept_and_log_in(self):
        self.conn, _ = self.listener.accept()
        self.conn.settimeout(10.0)
        self.conn.sendall(b"Switch#")
        self._read_until(b"end\r")                   # the setup block
        self.conn.sendall(b"VELMO_K1\r\nSwitch#")
        self._read_until(b"\r")
        self.conn.sendall(b"\r\nSwitch#")            # the first console text

    def _read_until(self, needle):
        data = b""
        while needle not in data:
            chunk = self.conn.recv(4096)
            if not chunk:
                raise ConnectionError(f"service closed the telnet connection: {data!r}")
            data += chunk

    def start_flood(self):
        self.thread = threading.Thread(target=self._flood, daemon=True)
        self.thread.start()

    def _flood(self):
        line = b"0123456789abcdefghijklmnopqrstuvwxyz flooding the console\r\n" * 64
        self.conn.settimeout(1.0)
        while not self.stop.is_set():
            try:
                self.sent += self.conn.send(line)
            except socket.timeout:
                self.stalled.set()
            except OSError:
                return

    def reset(self):
        """Ends the connection with a reset, as a controller that drops the session does."""
        self.stop.set()
        if self.thread:
            self.thread.join(5)
        self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.conn.close()

    def close(self):
        self.stop.set()
        if self.thread:
            self.thread.join(5)
        for sock in (self.conn, self.listener):
            if sock is not None:
                sock.close()


@needs_lan
class ExhaustionTest(ServiceLanCase):
    serve_workdir = True

    @classmethod
    def set_up_lan(cls):
        cls.lan.add_hosts([(BROWSER_HOST, BROWSER_ADDR), (FLOOD_HOST, FLOOD_ADDR)])
        cls.lan.start_controllers([(CONTROLLER, dict(serial="K1000001", console="echo",
                                                     option_pause_ms=10))])

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pid = cls.service.proc.pid
        cls.limits = get_nofile(cls.pid)
        # Warm up: a page and a whole console session, so first-use allocations are done.
        cls.assert_serves()
        with WsClient.connect(cls.lan, BROWSER_HOST, f"/K1/?ip={CONTROLLER}",
                              SERVICE_ADDR, timeout=15.0) as ws:
            ws.recv_frame(15.0)
            ws.send(NORMAL_CLOSE, OP_CLOSE)
            ws.read_to_end(15.0)
        time.sleep(1.0)

    @classmethod
    def assert_serves(cls):
        response = http(cls.lan, "GET", STATIC_PATH, host=BROWSER_HOST, addr=SERVICE_ADDR)
        if response.status != 200:
            raise AssertionError(f"{STATIC_PATH}: {response.status}")

    def setUp(self):
        set_nofile(self.pid, self.limits[0])
        self.baseline = settled_state(self.pid)
        self.first_line = len(self.service.lines)

    def tearDown(self):
        set_nofile(self.pid, self.limits[0])

    def assert_back_at_baseline(self):
        deadline = time.monotonic() + SETTLE_S
        while True:
            fds, rss = process_state(self.pid)
            if fds == self.baseline[0] or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(fds, self.baseline[0], "open descriptors differ from the baseline")
        self.assertLess(rss - self.baseline[1], RSS_GROWTH_LIMIT_KIB, "memory not back")

    def lines_since(self):
        return self.service.lines[self.first_line:]

    def test_accept_fails_without_spinning_and_recovers(self):
        set_nofile(self.pid, lowest_free(self.baseline[0]))
        # Connects (the kernel completes the handshake) but cannot be accepted yet.
        with self.lan.socket(BROWSER_HOST, socket.SOCK_STREAM) as waiting:
            waiting.settimeout(10.0)
            waiting.connect((SERVICE_ADDR, SERVICE_PORT))
            waiting.sendall(f"GET {STATIC_PATH} HTTP/1.1\r\nHost: {SERVICE_ADDR}:{SERVICE_PORT}\r\n"
                            "Connection: close\r\n\r\n".encode())
            self.service.wait_for_line(ACCEPT_ERROR, start=self.first_line)
            time.sleep(1.0)     # past the first short pauses
            before = cpu_seconds(self.pid)
            time.sleep(SPIN_WINDOW_S)
            used = cpu_seconds(self.pid) - before
            self.assertLess(used, CPU_LIMIT_S, "the accept loop spins while it cannot accept")
            retries = [line for line in self.lines_since() if "http: Accept error" in line]
            self.assertGreaterEqual(len(retries), 3)
            self.assertLess(len(retries), 40, "retries without backing off")
            self.assertTrue(self.service.running)

            # Descriptors free again: the waiting connection is served, then new ones.
            set_nofile(self.pid, self.limits[0])
            data = b""
            while chunk := waiting.recv(65536):
                data += chunk
        self.assertTrue(data.startswith(b"HTTP/1.1 200 "), data[:200])
        self.assert_serves()
        self.assert_back_at_baseline()

    def test_session_without_descriptor_for_telnet_ends_cleanly(self):
        # One descriptor left: enough to accept the browser, none for the telnet connection.
        set_nofile(self.pid, lowest_free(self.baseline[0]) + 1)
        with WsClient.connect(self.lan, BROWSER_HOST, f"/K1/?ip={CONTROLLER}",
                              SERVICE_ADDR, timeout=15.0) as ws:
            opcode, payload = ws.recv_frame(15.0)
            self.assertEqual((opcode, payload), (OP_CLOSE, NORMAL_CLOSE))
            self.assertEqual(ws.read_to_end(10.0), b"")
        self.service.wait_for_line(CONNECT_FAILED, start=self.first_line)
        self.assertNotIn(LOGGED_IN, "\n".join(self.lines_since()))

        # With descriptors back, the next session logs in and relays.
        set_nofile(self.pid, self.limits[0])
        with WsClient.connect(self.lan, BROWSER_HOST, f"/K1/?ip={CONTROLLER}",
                              SERVICE_ADDR, timeout=15.0) as ws:
            ws.recv_frame(15.0)
            ws.send(NORMAL_CLOSE, OP_CLOSE)
            ws.read_to_end(15.0)
        self.assertTrue(self.service.running)
        self.assert_back_at_baseline()

    def flooded_session(self):
        """A relayed session whose browser has stopped reading, with its controller flooding
        until the connection takes no more. Returns (browser, controller, RSS before)."""
        controller = FloodController(self.lan)
        self.addCleanup(controller.close)
        ws = WsClient.connect(self.lan, BROWSER_HOST, f"/K1/?ip={FLOOD_ADDR}",
                              SERVICE_ADDR, timeout=15.0)
        self.addCleanup(ws.close)
        # The browser's receive buffer stays small, so the service's writes back up soon.
        ws.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        controller.accept_and_log_in()
        self.service.wait_for_line(LOGGED_IN, start=self.first_line)
        opcode, payload = ws.recv_frame(10.0)
        self.assertEqual(opcode, OP_TEXT)
        rss_before = process_state(self.pid)[1]
        controller.start_flood()
        self.assertTrue(controller.stalled.wait(30.0), "the controller was never held back")
        sent_at_stall = controller.sent
        time.sleep(2.0)
        # Held back: what the controller got rid of is what the sockets' buffers hold, and the
        # service keeps none of it in memory.
        self.assertLess(controller.sent - sent_at_stall, 256 * 1024)
        self.assertLess(controller.sent, 32 * 1024 * 1024)
        self.assertLess(process_state(self.pid)[1] - rss_before, RSS_GROWTH_LIMIT_KIB,
                        f"RSS grew while the controller sent {controller.sent} bytes")
        return ws, controller

    def test_browser_that_stops_reading_holds_the_controller_back_until_it_closes(self):
        ws, controller = self.flooded_session()
        # The browser goes away without reading on (a reset, as its unread data is dropped).
        ws.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        ws.close()
        self.service.wait_for_line(DISCONNECTED, start=self.first_line, timeout=15.0)
        controller.close()
        self.assert_back_at_baseline()

    def test_flooded_session_ends_when_the_controller_drops_it(self):
        ws, controller = self.flooded_session()
        controller.reset()
        # The browser still reads nothing: the service notices the reset on its own.
        self.service.wait_for_line(r"read tcp .*:23: connection reset by peer",
                                   start=self.first_line, timeout=15.0)
        self.service.wait_for_line(DISCONNECTED, start=self.first_line, timeout=15.0)
        ws.close()
        self.assert_back_at_baseline()


if __name__ == "__main__":
    unittest.main()
