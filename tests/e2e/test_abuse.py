#!/usr/bin/python3
"""Hostile clients and hosts: the service keeps serving, within bounded memory, descriptors and
time, whatever a peer sends or withholds.

- Oversized heads: a header field of 65,534 bytes is answered 431, a 200,000-byte target 414.
- Endless heads on a thousand connections: each is answered 431 and closed, and the service's
  peak memory stays small.
- Slow peers: connections that send nothing or half a head are closed 30 s after they
  connected; a persistent connection idle after its response is closed after 60 s; a response
  that a client never reads ends its connection 60 s after the last write progress.
- Many suffix ranges: answered with no more than the file itself.
- A chatty host on the LAN that keeps sending to a survey's port: the list page still ends.
- Console addresses with control bytes or of great length are logged written out and cut.
- Broken WebSocket framing on a console session gets a close with status 1002.

Throughout every test a normal page keeps being answered from another host, the service never
exits, and afterwards its descriptors are back at their baseline and its memory near it.
Everything runs in a TestLan.

Needs root; run from this folder (VELMO_BINARY names the built service, the release build by
default):
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v test_abuse
"""

import contextlib
import re
import resource
import selectors
import socket
import struct
import threading
import time
import unittest

from test_exhaustion import RSS_GROWTH_LIMIT_KIB, SETTLE_S, process_state, settled_state
from velmo_testlan.lan import QUERY_PORT, SERVICE_ADDR, SERVICE_PORT, TestLan
from velmo_testlan.service import (ServiceLanCase, http, needs_lan, rows_by_address, split_page,
                                   wait_listening)
from velmo_testlan.wsclient import (CLOSE_NORMAL, CLOSE_PROTOCOL_ERROR, OP_CLOSE, OP_TEXT, WsClient,
                                    encode_frame)

ATTACK_HOST, ATTACK_ADDR = "pc", "192.0.2.2"
PROBE_HOST, PROBE_ADDR = "probe", "192.0.2.3"
# More attack hosts for crowds: the service takes at most 256 connections from one address.
CROWD_HOSTS = [(ATTACK_HOST, ATTACK_ADDR), ("pc4", "192.0.2.4"), ("pc5", "192.0.2.5"),
               ("pc6", "192.0.2.6")]
PER_ADDRESS = 250
STATIC_PATH = "/embed/frontPage.css"
PROBE_INTERVAL_S = 0.5
PROBE_TIMEOUT_S = 10.0

HEAD_LIMIT = 8 * 1024
LONG_FIELD = 65534
STATUS_431 = b"HTTP/1.1 431 Request Header Fields Too Large\r\n"
STATUS_414 = b"HTTP/1.1 414 URI Too Long\r\n"
OP_CONTINUATION = 0x0


def memory_kib(pid):
    """(VmRSS, VmHWM) of the process in KiB."""
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f)
    return tuple(int(fields[name].split()[0]) for name in ("VmRSS", "VmHWM"))


def raise_own_nofile(needed):
    """Lets this process hold needed descriptors (the soft limit up to the hard one)."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < needed:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(needed, hard), hard))


def service_fd_of(pid, client_port):
    """The service's descriptor for the TCP connection from client_port, or None. The
    connection table read is the one of the service's own namespace."""
    inode = None
    for table in ("tcp", "tcp6"):       # the service's dual-stack socket lists IPv4 in tcp6
        with open(f"/proc/{pid}/net/{table}") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1].endswith(f":{SERVICE_PORT:04X}") and \
                        fields[2].endswith(f":{client_port:04X}"):
                    inode = fields[9]
    if inode is None:
        return None
    fds, _ = process_state(pid)
    return next((fd for fd, target in fds.items() if target == f"socket:[{inode}]"), None)


def read_until_closed(sock, timeout):
    """(what arrived, True if the peer ended the connection) within timeout seconds; a reset
    counts as an end."""
    deadline = time.monotonic() + timeout
    data = b""
    while (left := deadline - time.monotonic()) > 0:
        sock.settimeout(left)
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            return data, True
        if not chunk:
            return data, True
        data += chunk
    return data, False


def reset_on_close(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


class PageProbe:
    """A browser on its own host that asks for a normal page every PROBE_INTERVAL_S while an
    attack runs, keeping what went wrong."""

    def __init__(self, lan):
        self.lan = lan
        self.answered = 0
        self.failures = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            self.ask()
            if self.stop.wait(PROBE_INTERVAL_S):
                return

    def ask(self):
        try:
            response = http(self.lan, "GET", STATIC_PATH, host=PROBE_HOST, addr=SERVICE_ADDR,
                            timeout=PROBE_TIMEOUT_S)
        except OSError as err:
            self.failures.append(f"{time.strftime('%X')} {err!r}")
            return
        if response.status == 200:
            self.answered += 1
        else:
            self.failures.append(f"{time.strftime('%X')} status {response.status}")

    def finish(self):
        """Stops the probe after one more request, once the attack is over."""
        self.stop.set()
        self.thread.join(PROBE_TIMEOUT_S + 5)
        self.ask()


class MemorySampler:
    """The service's largest resident size while it runs, sampled every 50 ms and taken
    together with the kernel's high-water mark."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            with contextlib.suppress(OSError):
                self.peak = max(self.peak, *memory_kib(self.pid))
            if self.stop.wait(0.05):
                return

    def finish(self):
        self.stop.set()
        self.thread.join(5)
        return self.peak


class Crowd:
    """Many connections from the attack hosts (PER_ADDRESS from each in turn, under the service's
    cap per address) driven by one selector: each sends its payload
    as fast as the service takes it and reads whatever comes until the service ends the
    connection. Payloads are shared bytes objects, so a thousand 1 MB payloads cost 1 MB."""

    KEEP = 4096     # bytes of each answer kept for the assertions

    class Peer:
        __slots__ = ("sock", "payload", "sent", "answer", "opened", "ended")

    def __init__(self, lan, payloads):
        raise_own_nofile(len(payloads) + 256)
        self.peers = []
        self.selector = selectors.DefaultSelector()
        try:
            for i, payload in enumerate(payloads):
                self._connect(lan, CROWD_HOSTS[i // PER_ADDRESS][0], payload)
        except BaseException:
            self.close()
            raise

    def _connect(self, lan, host, payload):
        peer = Crowd.Peer()
        peer.sock = lan.socket(host, socket.SOCK_STREAM)
        peer.payload, peer.sent, peer.answer, peer.ended = payload, 0, b"", None
        self.peers.append(peer)
        peer.sock.settimeout(10.0)
        peer.sock.connect((SERVICE_ADDR, SERVICE_PORT))
        peer.opened = time.monotonic()
        peer.sock.setblocking(False)
        self.selector.register(peer.sock, self._events(peer), peer)

    @staticmethod
    def _events(peer):
        writing = peer.sent < len(peer.payload)
        return selectors.EVENT_READ | (selectors.EVENT_WRITE if writing else 0)

    def _end(self, peer):
        peer.ended = time.monotonic()
        self.selector.unregister(peer.sock)
        peer.sock.close()

    def _read(self, peer):
        try:
            chunk = peer.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            chunk = b""
        if not chunk:
            self._end(peer)
        elif len(peer.answer) < self.KEEP:
            peer.answer += chunk[:self.KEEP - len(peer.answer)]

    def _write(self, peer):
        try:
            peer.sent += peer.sock.send(peer.payload[peer.sent:peer.sent + 65536])
        except BlockingIOError:
            return
        except OSError:
            self._read(peer)        # the service has gone: take what it answered first
            if peer.ended is None:
                self._end(peer)
            return
        if peer.sent == len(peer.payload):
            self.selector.modify(peer.sock, self._events(peer), peer)

    def run(self, timeout):
        """Drives the connections until the service has ended all of them or timeout."""
        deadline = time.monotonic() + timeout
        while self.open() and time.monotonic() < deadline:
            for key, events in self.selector.select(0.5):
                peer = key.data
                if events & selectors.EVENT_READ:
                    self._read(peer)
                if peer.ended is None and events & selectors.EVENT_WRITE:
                    self._write(peer)
        return self.peers

    def open(self):
        return [p for p in self.peers if p.ended is None]

    def close(self):
        for peer in self.open():
            reset_on_close(peer.sock)
            with contextlib.suppress(KeyError):     # a peer whose connect failed
                self.selector.unregister(peer.sock)
            peer.sock.close()
            peer.ended = time.monotonic()
        self.selector.close()


class AbuseTest(ServiceLanCase):
    """A LAN with the service, an attack host and a probe host, shared by a class's tests.
    ROOT_FILES ({name: content}) are put in the service's root folder."""

    ROOT_FILES = {}
    RSS_MARGIN_KIB = RSS_GROWTH_LIMIT_KIB

    @classmethod
    def set_up_lan(cls):
        cls.lan.add_hosts([*CROWD_HOSTS, (PROBE_HOST, PROBE_ADDR)])
        cls.root = cls.lan.workdir / "www"
        cls.root.mkdir()
        for name, content in cls.ROOT_FILES.items():
            (cls.root / name).write_bytes(content)
        cls.start_lan_peers()

    @classmethod
    def start_lan_peers(cls):
        """Controllers and other hosts a class needs besides the service."""

    @classmethod
    def service_options(cls):
        return dict(root=cls.root)

    @classmethod
    def start_service(cls):
        super().start_service()
        cls.pid = cls.service.pid
        # A page and a file, so first-use allocations are made before any baseline.
        for path in [STATIC_PATH, *("/" + name for name in cls.ROOT_FILES)]:
            http(cls.lan, "GET", path, host=PROBE_HOST, addr=SERVICE_ADDR)

    def ensure_service(self):
        """Starts the service again if it has exited, keeping how it ended in self.exits, so
        that one fatal request does not hide the outcome of the others."""
        with contextlib.suppress(RuntimeError):     # raised once the process has ended
            wait_listening(self.lan, self.service, timeout=5.0)
            return
        self.exits.append(f"status {self.service.returncode}: {self.service.lines[-3:]}")
        self.start_service()

    def setUp(self):
        self.exits = []
        self.ensure_service()
        self.exits = []     # an exit before this test is the failure of an earlier one
        self.baseline = settled_state(self.pid)
        self.first_line = len(self.service.lines)
        self.probe = PageProbe(self.lan)
        self.addCleanup(self.check_service_afterwards)

    def check_service_afterwards(self):
        """Runs after the test's own cleanups, which have closed its connections."""
        self.probe.finish()
        self.ensure_service()
        self.assertEqual(self.exits, [], "the service exited")
        self.assertEqual(self.probe.failures, [], "normal page requests failed meanwhile")
        self.assertGreater(self.probe.answered, 0)
        deadline = time.monotonic() + SETTLE_S
        while True:
            fds, rss = process_state(self.pid)
            settled = fds == self.baseline[0] and rss - self.baseline[1] < self.RSS_MARGIN_KIB
            if settled or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(fds, self.baseline[0], "open descriptors differ from the baseline")
        self.assertLess(rss - self.baseline[1], self.RSS_MARGIN_KIB,
                        f"memory not back: {self.baseline[1]} KiB before, {rss} KiB now")

    def attack_socket(self, rcvbuf=None):
        sock = self.lan.socket(ATTACK_HOST, socket.SOCK_STREAM)
        self.addCleanup(sock.close)
        if rcvbuf:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        sock.settimeout(10.0)
        sock.connect((SERVICE_ADDR, SERVICE_PORT))
        return sock

    def send_raw(self, request, timeout=10.0):
        """Sends request bytes on a new connection, as far as the service takes them, and
        returns (the answer, True if the service ended the connection)."""
        sock = self.attack_socket()
        with contextlib.suppress(OSError):   # the service may stop reading and close first
            sock.sendall(request)
        return read_until_closed(sock, timeout)


def head(target, *fields, method="GET"):
    """A request head with a Host field and the given "Name: value" fields."""
    lines = [f"{method} {target} HTTP/1.1", f"Host: {SERVICE_ADDR}:{SERVICE_PORT}", *fields]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


UPGRADE_FIELDS = ("Upgrade: websocket", "Connection: Upgrade",
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13",
                  f"Origin: http://{SERVICE_ADDR}:{SERVICE_PORT}")


def suffix_ranges(count):
    """A Range value of count one-byte suffix ranges."""
    return "bytes=" + ",".join(["-1"] * count)


def ranges_that_fit(target, room=HEAD_LIMIT - 64):
    """The most one-byte suffix ranges whose request head stays within room bytes."""
    fixed = len(head(target, "Range: bytes=", "Connection: close"))
    return (room - fixed + 1) // 3


@needs_lan
class OversizedHeadTest(AbuseTest):
    """One request whose head is far over the 8 KiB limit."""

    ROOT_FILES = {"small.txt": b"small file\n"}

    def test_long_header_field_gets_431(self):
        long_range = suffix_ranges((LONG_FIELD - len("bytes=") + 1) // 3)
        cases = [
            ("long name", head(STATIC_PATH, "N" * LONG_FIELD + ": v")),
            ("long value", head(STATIC_PATH, "X-Long: " + "v" * LONG_FIELD)),
            ("long Cookie on an upgrade",
             head("/K1/?ip=192.0.2.10", *UPGRADE_FIELDS, "Cookie: c=" + "c" * (LONG_FIELD - 2))),
            ("long Range", head("/small.txt", "Range: " + long_range)),
        ]
        self.assertEqual(len(long_range), LONG_FIELD)
        for name, request in cases:
            with self.subTest(name):
                self.ensure_service()
                answer, ended = self.send_raw(request)
                self.assertTrue(answer.startswith(STATUS_431), answer[:200])
                self.assertTrue(ended, "the connection stays open after the 431")

    def test_long_target_gets_414(self):
        answer, ended = self.send_raw(head("/" + "t" * 199999))
        self.assertTrue(answer.startswith(STATUS_414), answer[:200])
        self.assertTrue(ended, "the connection stays open after the 414")


@needs_lan
class EndlessHeadTest(AbuseTest):
    """A thousand connections whose heads never end."""

    CONNECTIONS = 1000
    FLOOD_BYTES = 1 << 20
    PEAK_GROWTH_LIMIT_KIB = 64 * 1024
    # Freed connection buffers are not all handed back to the system at once.
    RSS_MARGIN_KIB = 8 * 1024

    def test_endless_heads_are_answered_431_in_little_memory(self):
        line = b"X-Filler: " + b"f" * 52 + b"\r\n"
        start = head(STATIC_PATH)[:-2]          # the head without its closing empty line
        flood = start + line * ((self.FLOOD_BYTES - len(start)) // len(line))
        idle = memory_kib(self.pid)[0]
        sampler = MemorySampler(self.pid)
        began = time.monotonic()
        crowd = Crowd(self.lan, [flood] * self.CONNECTIONS)
        self.addCleanup(crowd.close)
        peers = crowd.run(60.0)
        took = time.monotonic() - began
        peak = sampler.finish()
        sent = sum(p.sent for p in peers)
        print(f"\n  {len(peers)} endless heads: peak RSS {peak - idle} KiB above idle, "
              f"{sent >> 20} MiB sent, {took:.1f} s")
        self.assertEqual(len(crowd.open()), 0, "connections the service never ended")
        unanswered = [p.answer[:80] for p in peers if not p.answer.startswith(STATUS_431)]
        self.assertEqual(unanswered, [], "connections not answered 431")
        self.assertLess(peak - idle, self.PEAK_GROWTH_LIMIT_KIB,
                        f"peak RSS {peak - idle} KiB above idle")


@needs_lan
class SlowPeerTest(AbuseTest):
    """Peers that send too little, or read nothing, are dropped after the time limits."""

    BIG_FILE = bytes(range(256)) * (48 * 1024)      # 12 MiB: more than the socket buffers hold
    ROOT_FILES = {"big.bin": BIG_FILE}
    SILENT, HALF_HEADS = 300, 20

    def test_silent_and_half_head_connections_are_closed_after_30s(self):
        half = head(STATIC_PATH)[:30]
        crowd = Crowd(self.lan, [b""] * self.SILENT + [half] * self.HALF_HEADS)
        self.addCleanup(crowd.close)
        peers = crowd.run(40.0)
        lived = sorted(round(p.ended - p.opened, 1) for p in peers if p.ended is not None)
        print(f"\n  {len(lived)} of {len(peers)} closed by the service, after "
              f"{lived[:1]}..{lived[-1:]} s")
        self.assertEqual(len(crowd.open()), 0, "connections still open after 40 s")
        self.assertGreaterEqual(lived[0], 29.0, "closed before 30 s")
        self.assertLessEqual(lived[-1], 35.0, "closed late")

    def test_idle_and_unread_connections_end_after_60s(self):
        # A persistent connection, idle after one response.
        idle = self.attack_socket()
        idle.sendall(head(STATIC_PATH))
        response_at = time.monotonic()
        answer, ended = read_until_closed(idle, 2.0)
        self.assertTrue(answer.startswith(b"HTTP/1.1 200 ") and not ended, answer[:200])

        # A client that asks for a large file and never reads.
        unread = self.attack_socket(rcvbuf=4096)
        unread.sendall(head("/big.bin"))
        asked_at = time.monotonic()
        time.sleep(3.0)
        unread_fd = service_fd_of(self.pid, unread.getsockname()[1])
        self.assertIsNotNone(unread_fd, "the service has no connection for the unread file")

        idle_closed = unread_dropped = None
        while time.monotonic() - asked_at < 75.0 and not (idle_closed and unread_dropped):
            if idle_closed is None and read_until_closed(idle, 0.5)[1]:
                idle_closed = time.monotonic() - response_at
            if unread_dropped is None and service_fd_of(self.pid, unread.getsockname()[1]) \
                    is None:
                unread_dropped = time.monotonic() - asked_at
            time.sleep(0.5)
        print(f"\n  idle connection closed after {idle_closed} s, unread response's "
              f"connection dropped after {unread_dropped} s")
        self.assertIsNotNone(idle_closed, "the idle connection is still open after 75 s")
        self.assertGreaterEqual(idle_closed, 58.0)
        self.assertLessEqual(idle_closed, 66.0)
        self.assertIsNotNone(unread_dropped, "the unread response's connection is still held")
        self.assertGreaterEqual(unread_dropped, 58.0)
        self.assertLessEqual(unread_dropped, 72.0)
        received, _ = read_until_closed(unread, 10.0)
        self.assertLess(len(received), len(self.BIG_FILE), "the whole file was written")


@needs_lan
class SuffixRangesTest(AbuseTest):
    """Range requests of thousands of one-byte suffixes of a 64 KiB file."""

    FILE = bytes(range(256)) * 256
    ROOT_FILES = {"range.bin": FILE}
    UNREAD_CLIENTS = 200

    def range_request(self, count):
        return head("/range.bin", "Range: " + suffix_ranges(count), "Connection: close")

    def test_answer_is_at_most_the_file(self):
        fitting = ranges_that_fit("/range.bin")
        request = self.range_request(fitting)
        self.assertLessEqual(len(request), HEAD_LIMIT)
        with self.lan.socket(ATTACK_HOST, socket.SOCK_STREAM) as sock:
            sock.settimeout(10.0)
            sock.connect((SERVICE_ADDR, SERVICE_PORT))
            sock.sendall(request)
            answer, _ = read_until_closed(sock, 10.0)
        print(f"\n  {fitting} suffix ranges: {len(answer)} bytes answered")
        self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer[:200])
        self.assertEqual(answer.split(b"\r\n\r\n", 1)[1], self.FILE)

        answer, ended = self.send_raw(self.range_request(21800))
        print(f"  21800 suffix ranges: {len(answer)} bytes answered")
        self.assertTrue(answer.startswith(STATUS_431), answer[:200])
        self.assertTrue(ended)

    def test_clients_that_never_read_leave_memory_small(self):
        request = self.range_request(ranges_that_fit("/range.bin"))
        raise_own_nofile(self.UNREAD_CLIENTS + 256)
        before = memory_kib(self.pid)[0]
        clients = []
        for _ in range(self.UNREAD_CLIENTS):
            sock = self.attack_socket(rcvbuf=4096)
            reset_on_close(sock)
            sock.sendall(request)
            clients.append(sock)
        time.sleep(3.0)
        grown = memory_kib(self.pid)[0] - before
        print(f"\n  {self.UNREAD_CLIENTS} unread suffix-range answers: RSS grew {grown} KiB")
        # At most about one copy of the file for each client.
        self.assertLess(grown, self.UNREAD_CLIENTS * len(self.FILE) * 3 // 2 // 1024)


class ChattyHost:
    """A host that answers the serial survey like a controller and then sends one more
    datagram to the survey's port every interval seconds, for up to chatter seconds."""

    def __init__(self, lan, name, addr, serial, interval=1.5, chatter=30.0):
        lan.add_host(name, addr)
        self.sock = lan.socket(name)
        self.sock.bind(("0.0.0.0", QUERY_PORT))
        self.reply = serial.encode() + b"\n"
        self.interval, self.chatter = interval, chatter
        self.sent = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        surveys = []        # [sender, when it asked, when the next datagram is due]
        self.sock.settimeout(0.1)
        while not self.stop.is_set():
            with contextlib.suppress(socket.timeout):
                query, sender = self.sock.recvfrom(65535)
                if query == b"MCU_getserial":
                    now = time.monotonic()
                    surveys.append([sender, now, now])
            now = time.monotonic()
            surveys = [s for s in surveys if now - s[1] < self.chatter]
            for survey in surveys:
                if now >= survey[2]:
                    with contextlib.suppress(OSError):
                        self.sock.sendto(self.reply, survey[0])
                        self.sent += 1
                    survey[2] = now + self.interval

    def close(self):
        self.stop.set()
        self.thread.join(5)
        self.sock.close()


@needs_lan
class ChattySurveyTest(AbuseTest):
    """A host that keeps sending to the survey's port after its answer."""

    CHATTY_HOST, CHATTY_ADDR, CHATTY_SERIAL = "chatty", "192.0.2.20", "M2000020"

    @classmethod
    def start_lan_peers(cls):
        cls.chatty = ChattyHost(cls.lan, cls.CHATTY_HOST, cls.CHATTY_ADDR, cls.CHATTY_SERIAL)
        cls.addClassCleanup(cls.chatty.close)

    def test_page_view_ends_within_10s(self):
        response = http(self.lan, "GET", "/", host=ATTACK_HOST, addr=SERVICE_ADDR, timeout=40.0)
        print(f"\n  page view took {response.elapsed:.1f} s")
        self.assertEqual(response.status, 200)
        _, rows, _ = split_page(response.body.decode())
        self.assertIn(self.CHATTY_SERIAL, rows_by_address(rows)[self.CHATTY_ADDR])
        # The survey ends 10 s after its queries left; the view adds only its own milliseconds.
        self.assertLess(response.elapsed, 10.5)


@needs_lan
class LogTextTest(AbuseTest):
    """Console addresses that would corrupt the log."""

    LONG_VALUE = "0123456789" * 600

    def open_console(self, query):
        """A console session for the query; the address leads nowhere, so it ends at once."""
        with WsClient.connect(self.lan, ATTACK_HOST, f"/K1/?{query}", SERVICE_ADDR) as ws:
            self.assertEqual(ws.recv_frame(15.0)[0], OP_CLOSE)
            ws.sock.sendall(CLOSE_NORMAL)       # the browser's half of the closing handshake
            ws.read_to_end(15.0)
        return self.service.wait_for_line(r"websocket and telnet disconnected|"
                                          r"telnet connection failed", start=self.first_line)

    def logged(self):
        return self.service.log_path.read_bytes()

    def test_control_bytes_are_written_out(self):
        cases = [
            ("line feed", "ip=%0aFORGED%20LINE", r"\x0AFORGED LINE"),
            ("escape and bell", "ip=%1b[31mRED%07", r"\x1B[31mRED\x07"),
        ]
        for name, query, shown in cases:
            with self.subTest(name):
                self.open_console(query)
                self.service.wait_for_line(re.escape(shown), start=self.first_line)
        lines = self.logged().split(b"\n")
        self.assertEqual([line for line in lines if line.startswith(b"FORGED")], [])
        raw = [line for line in lines if re.search(rb"[\x00-\x1f\x7f]", line)]
        self.assertEqual(raw, [], "raw control bytes in the log")

    def test_long_value_is_cut_at_256_bytes(self):
        self.open_console("ip=" + self.LONG_VALUE)
        text = self.logged().decode(errors="replace")
        self.assertTrue(self.LONG_VALUE[:256] + "..." in text, "no value cut at 256 bytes")
        self.assertFalse(self.LONG_VALUE[:257] in text, "a value logged beyond 256 bytes")


def fragment(opcode, payload):
    """A masked frame that leaves its message open (FIN clear)."""
    frame = encode_frame(opcode, payload)
    return bytes([frame[0] & 0x7F]) + frame[1:]


@needs_lan
class WebSocketFramingTest(AbuseTest):
    """Framing errors from the browser on a relayed console session."""

    CONTROLLER = TestLan.controller_addr(0)

    @classmethod
    def start_lan_peers(cls):
        cls.lan.start_controllers([(cls.CONTROLLER, dict(serial="K1000010", console="echo",
                                                         option_pause_ms=10))])

    def test_protocol_errors_get_close_1002(self):
        cases = [
            ("continuation with no message open", [encode_frame(OP_CONTINUATION, b"x")]),
            ("text frame inside a fragmented message",
             [fragment(OP_TEXT, b"ab"), encode_frame(OP_TEXT, b"cd")]),
            ("close with a one-byte payload", [encode_frame(OP_CLOSE, b"\x03")]),
            ("close with status 1005", [encode_frame(OP_CLOSE, b"\x03\xed")]),
        ]
        for name, frames in cases:
            with self.subTest(name), \
                    WsClient.connect(self.lan, ATTACK_HOST, f"/K1/?ip={self.CONTROLLER}",
                                     SERVICE_ADDR, timeout=15.0) as ws:
                self.assertEqual(ws.recv_frame(15.0)[0], OP_TEXT)    # relaying has begun
                ws.sock.sendall(b"".join(frames))
                opcode = payload = None
                with contextlib.suppress(EOFError):
                    while opcode != OP_CLOSE:
                        opcode, payload = ws.recv_frame(10.0)
                self.assertEqual((opcode, payload), (OP_CLOSE, CLOSE_PROTOCOL_ERROR[2:]))
                self.assertEqual(ws.read_to_end(10.0), b"")


if __name__ == "__main__":
    unittest.main()
