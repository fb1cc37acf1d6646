#!/usr/bin/python3
"""The controller simulator and the test LAN, tried without the service.

A scan from the service's namespace must find the simulated controllers as the service will,
their misbehaviours must show on the wire, the telnet side must carry the login dialogue the
way the service drives it and record what it received, and the LAN must leave nothing behind.
Needs root (network namespaces); run from this folder:
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v test_simulator
"""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import textwrap
import time
import unittest
from pathlib import Path

import controller_sim
from velmo_testlan import transcript
from velmo_testlan.lan import IP, LAN_BROADCAST, PYTHON, SERVICE_ADDR, SERVICE_HOST, TestLan

SERIAL_QUERY = b"MCU_getserial"
MAC_QUERY = b"QELSshow mac address int gig 1/0/5\n"
LF = b"\n"

BANNER = b"Login the CLI by Korvalen"
MARKER = b"VELMO_K1"
PASSWORD = "ABC!1234"

# The golden login: what the service writes on a telnet connection, in its order, and what a
# simulator with its default options shows.
LOGIN = transcript.load(PASSWORD)
OPENING = LOGIN.step("opening").service
OPTION_ANSWERS = [(request[1:], answer)  # (bytes after FF, answer)
                  for request, answer in LOGIN.option_answers()]
USER_PROMPT, USER_NAME = LOGIN.step("user").controller[-1], LOGIN.step("user").service[-1]
ENABLE = LOGIN.service("enable")
SETUP_BLOCK = LOGIN.service("setup")
CHECK = LOGIN.service("check")
LOGIN_PREFIX = USER_NAME + LOGIN.service("password") + ENABLE + SETUP_BLOCK
SHOWN = LOGIN.controller_bytes()
SHOWN_WITHOUT_OPTIONS = SHOWN.removeprefix(b"".join(r for r, _ in LOGIN.option_answers()))

needs_lan = unittest.skipUnless(os.geteuid() == 0 and os.path.exists(IP),
                                "needs root and iproute2 for network namespaces")


def netns_names(prefix=None):
    """The namespaces of one test process, this one by default: other test programs running at
    the same time make their own."""
    prefix = prefix or TestLan.own_prefix()
    out = subprocess.run([IP, "netns", "list"], capture_output=True, text=True).stdout
    names = {line.split()[0] for line in out.splitlines() if line.strip()}
    return {name for name in names if name.startswith(prefix)}


def pid_gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def eventually(probe, timeout=5.0):
    """probe() once it is truthy, or its last value after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.02)


def port5_macs(table):
    """The MAC addresses the service takes from a port-5 table: lines split at LF, entry
    lines with Gi1/0/5 at offsets 27..33, the text before the first space."""
    return [line.split(b" ")[0] for line in table.split(LF)
            if len(line) >= 34 and line[27:34] == b"Gi1/0/5"]


def read_until(sock, done, timeout=5.0):
    """Reads until done(everything read) holds; fails on timeout or end of stream."""
    sock.settimeout(timeout)
    got = b""
    while not done(got):
        data = sock.recv(4096)
        if not data:
            raise AssertionError(f"connection closed; read so far: {got!r}")
        got += data
    return got


def read_to_end(sock, timeout=5.0):
    sock.settimeout(timeout)
    got = b""
    while True:
        data = sock.recv(4096)
        if not data:
            return got
        got += data


class ServiceLikeTelnet:
    """A telnet client that behaves as the service does: the opening announcement, answers
    to the four option requests, and the unattended login dialogue, one write per answer,
    prompts recognised by the last byte of each read."""

    def __init__(self, lan, addr, port, password=PASSWORD):
        self.sock = lan.socket(SERVICE_HOST, socket.SOCK_STREAM)
        self.sock.settimeout(5)
        self.sock.connect((addr, port))
        self.password = password.encode()
        self.sent = self.received = b""
        self.logged_in = self.mcu_ok = False
        for command in OPENING:
            self.write(command)

    def write(self, data):
        self.sock.sendall(data)
        self.sent += data

    def filter(self, data):
        chunk, i = bytearray(), 0
        while i < len(data):
            if data[i] != 0xFF:
                chunk.append(data[i])
                i += 1
                continue
            for pattern, answer in OPTION_ANSWERS:
                if data[i + 1:i + 1 + len(pattern)] == pattern:
                    self.write(answer)
                    break
            if i + 1 >= len(data):
                break
            command = data[i + 1]
            if command >= 0xFB:
                i += 3
            elif command == 0xFA:
                end = data.find(b"\xff\xf0", i + 1)
                i = end + 2 if end >= 0 else i + 2
            else:
                i += 2
        return bytes(chunk)

    def step(self, chunk):
        if BANNER in chunk:
            self.write(b"\r")
        elif self.logged_in:
            if MARKER in chunk:
                if chunk.endswith(b"#"):
                    self.write(b"\r")
                self.mcu_ok = True
            elif chunk.endswith(b"#"):
                self.write(CHECK)
        elif chunk.endswith(b"#"):
            self.write(SETUP_BLOCK)
            self.logged_in = True
        elif chunk.endswith(b">"):
            self.write(ENABLE)
        elif b"Password:" in chunk:
            self.write(self.password + b"\r")
        elif b"User:" in chunk:
            self.write(USER_NAME)
        elif b"*" * 10 in chunk:
            self.write(b"\r")

    def login(self):
        while not self.mcu_ok:
            data = self.sock.recv(1024)
            if not data:
                raise AssertionError(f"closed during the login; sent {self.sent!r}")
            self.received += data
            chunk = self.filter(data)
            if chunk:
                self.step(chunk)
        return self

    def close(self):
        self.sock.close()


def negotiation_answers(requests=True):
    return b"".join(a for _, a in OPTION_ANSWERS) if requests else b""


class TelnetInputParsingTest(unittest.TestCase):
    """The simulator's reading of telnet input, fed in pieces as TCP may deliver it."""

    def test_decoder_keeps_sequences_across_reads(self):
        cases = [
            ("whole", [b"\xff\xfb\x18ab"], b"ab", ["WILL 24"]),
            ("cut after IAC", [b"a\xff", b"\xfd\x01b"], b"ab", ["DO 1"]),
            ("cut inside SB", [b"\xff\xfa\x1f\x7f", b"\x7f\xff\xf0c"], b"c", ["SB 1f 7f 7f"]),
            ("escaped IAC in SB", [b"\xff\xfa\x18\xff\xff\xff\xf0"], b"", ["SB 18 ff"]),
            ("IAC IAC is data", [b"\xff\xffx"], b"\xffx", []),
            ("two-byte command", [b"\xff\xf1z"], b"z", ["command 0xF1"]),
        ]
        for name, pieces, data, commands in cases:
            with self.subTest(name):
                decoder = controller_sim.TelnetDecoder()
                got_data, got_commands = b"", []
                for piece in pieces:
                    d, c = decoder.feed(piece)
                    got_data += d
                    got_commands += c
                self.assertEqual(got_data, data)
                self.assertEqual(got_commands, commands)

    def test_line_ends(self):
        cases = [
            ("CR", [b"a\rb\r"], [b"a", b"b"]),
            ("CR LF and CR NUL", [b"a\r\nb\r\0c\r"], [b"a", b"b", b"c"]),
            ("LF alone", [b"a\nb\n"], [b"a", b"b"]),
            ("CR then LF in the next read", [b"a\r", b"\nb\r"], [b"a", b"b"]),
            ("empty lines", [b"\r\r"], [b"", b""]),
            ("open line waits", [b"ab", b"c\r"], [b"abc"]),
        ]
        for name, pieces, lines in cases:
            with self.subTest(name):
                splitter = controller_sim.LineSplitter()
                got = []
                for piece in pieces:
                    got += splitter.feed(piece)
                self.assertEqual(got, lines)


@needs_lan
class ScanTest(unittest.TestCase):
    """Three controllers answer a broadcast scan from the service's namespace."""

    MACS = ["00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:60"]

    @classmethod
    def setUpClass(cls):
        cls.lan = TestLan().open()
        cls.addClassCleanup(cls.lan.close)
        cls.controllers = cls.lan.start_controllers([
            (0, dict(serial="K1000010", mac_entry=cls.MACS)),
            (1, dict(serial="M2000011")),
            (2, dict(serial="P1000012")),
        ])

    def test_serial_survey_finds_all_three(self):
        replies = self.lan.udp_query(SERVICE_HOST, LAN_BROADCAST, SERIAL_QUERY)
        self.assertEqual(sorted((r.sender, r.data) for r in replies), [
            ("192.0.2.10", b"K1000010\n"),
            ("192.0.2.11", b"M2000011\n"),
            ("192.0.2.12", b"P1000012\n"),
        ])
        for controller in self.controllers:
            self.assertIn((SERVICE_ADDR, SERIAL_QUERY), controller.udp_queries())

    def test_mac_table_query_answered_by_k1_only(self):
        replies = self.lan.udp_query(SERVICE_HOST, LAN_BROADCAST, MAC_QUERY)
        self.assertEqual([r.sender for r in replies], ["192.0.2.10"])
        table = replies[0].data
        self.assertEqual(port5_macs(table), [m.encode() for m in self.MACS])
        self.assertGreater(len(table.split(LF)), len(self.MACS) + 2, "headings expected")
        self.assertNotIn(b"\r", table)

    def test_other_queries_get_no_answer(self):
        for query in (b"MCU_getserial\n", b"mcu_getserial", b"QELSshow mac address", b""):
            with self.subTest(query=query):
                self.assertEqual(self.lan.udp_query(SERVICE_HOST, LAN_BROADCAST, query,
                                                    quiet=0.3), [])


@needs_lan
class AnswerVariantsTest(unittest.TestCase):
    """One controller per variant, each asked directly (unicast) in one exchange."""

    SERIAL = b"K1000099"
    TABLE_FILE = b"free text\nff:ff:ff:ff:ff:ff       Gi1/0/5 x\n"
    # name, simulator options, query, expected datagrams
    CASES = [
        ("plain", {}, SERIAL_QUERY, [SERIAL + LF]),
        ("answer twice", dict(answer_twice=True), SERIAL_QUERY, [SERIAL + LF] * 2),
        ("late", dict(delay_ms=300), SERIAL_QUERY, [SERIAL + LF]),
        ("oversize 1025", dict(oversize=1025), SERIAL_QUERY,
         [SERIAL + LF + b"." * (1025 - len(SERIAL) - 1)]),
        ("empty before", dict(empty="before"), SERIAL_QUERY, [b"", SERIAL + LF]),
        ("empty instead", dict(empty="instead"), SERIAL_QUERY, [b""]),
        ("silent", dict(silent_udp=True), SERIAL_QUERY, []),
        ("serial end NUL", dict(serial_end=0), SERIAL_QUERY, [SERIAL + b"\0"]),
        ("M2 answering the MAC query", dict(serial="M2000001", mac_answer="always",
                                            mac_entry=["00:1a:2b:3c:4d:5e"]),
         MAC_QUERY, [controller_sim.render_mac_table(["00:1a:2b:3c:4d:5e"])]),
        ("K1 never answering it", dict(mac_answer="never"), MAC_QUERY, []),
        ("table from a file", dict(mac_table=TABLE_FILE), MAC_QUERY, [TABLE_FILE]),
    ]

    @classmethod
    def setUpClass(cls):
        cls.lan = TestLan().open()
        cls.addClassCleanup(cls.lan.close)
        specs = [(i, dict(dict(serial=cls.SERIAL.decode()), **options))
                 for i, (_, options, _, _) in enumerate(cls.CASES)]
        cls.controllers = cls.lan.start_controllers(specs)

    def exchange(self, query):
        cases = [(c, ctl) for c, ctl in zip(self.CASES, self.controllers) if c[2] == query]
        replies = self.lan.udp_query(SERVICE_HOST, [ctl.addr for _, ctl in cases], query,
                                     quiet=1.0)
        return cases, replies

    def test_variants(self):
        for query in (SERIAL_QUERY, MAC_QUERY):
            cases, replies = self.exchange(query)
            for (name, _, _, expected), controller in cases:
                with self.subTest(name):
                    got = [r for r in replies if r.sender == controller.addr]
                    self.assertEqual([r.data for r in got], expected)
                    self.assertEqual(controller.udp_queries(), [(SERVICE_ADDR, query)])
                    if name == "late":
                        self.assertGreaterEqual(got[0].elapsed, 0.3)

    def test_crlf_table_keeps_port_offsets(self):
        controller = self.lan.start_controller(
            "192.0.2.200", serial="K1000200", crlf=True,
            mac_entry=["00:1a:2b:3c:4d:5e", "00:1A:2B:3C:4D:5F", "001a.2b3c.4d61"])
        [reply] = self.lan.udp_query(SERVICE_HOST, controller.addr, MAC_QUERY)
        lines = reply.data.split(LF)
        self.assertEqual(lines[-1], b"")
        self.assertTrue(all(line.endswith(b"\r") for line in lines[:-1]), lines)
        self.assertEqual(port5_macs(reply.data),
                         [b"00:1a:2b:3c:4d:5e", b"00:1A:2B:3C:4D:5F", b"001a.2b3c.4d61"])


@needs_lan
class TelnetTest(unittest.TestCase):
    """The telnet side, driven the way the service drives it, and by hand."""

    SIMS = {
        "default": dict(),
        "notices": dict(banner=True, asterisks=True),
        "late marker": dict(marker_after=3),
        "own port and options": dict(telnet_port=2323, option=["FF FD 18", "FF FB 03"]),
        "no options": dict(no_options=True),
        "echo": dict(console="echo", close_on_exit=True),
        "silent": dict(console="silent", close_after=2.0),
        "by hand": dict(option_pause_ms=0, marker_after=2),
    }

    @classmethod
    def setUpClass(cls):
        cls.lan = TestLan().open()
        cls.addClassCleanup(cls.lan.close)
        specs = [(i, dict(dict(password=PASSWORD), **options))
                 for i, options in enumerate(cls.SIMS.values())]
        cls.sims = dict(zip(cls.SIMS, cls.lan.start_controllers(specs)))

    def login(self, name):
        """Logs in to sim name; returns it, the client and where this connection's bytes
        begin in the sim's record."""
        sim = self.sims[name]
        since = len(sim.recorded())
        client = ServiceLikeTelnet(self.lan, sim.addr, sim.telnet_port).login()
        self.addCleanup(client.close)
        return sim, client, since

    def assert_recorded(self, sim, expected, since=0):
        eventually(lambda: sim.recorded()[since:] == expected)
        self.assertEqual(sim.recorded()[since:], expected)

    def test_service_like_logins(self):
        opening = b"".join(OPENING)
        own_options = bytes.fromhex("FFFD18 FFFB03")
        cases = [  # sim, what the controller must have received, in order, and what it showed
            ("default", LOGIN.service_bytes(), SHOWN),
            ("notices", opening + negotiation_answers() + b"\r\r" + LOGIN_PREFIX + CHECK
             + b"\r", None),
            ("late marker", opening + negotiation_answers() + LOGIN_PREFIX + CHECK * 3
             + b"\r", None),
            ("own port and options", opening + LOGIN_PREFIX + CHECK + b"\r",
             own_options + SHOWN_WITHOUT_OPTIONS),
            ("no options", opening + LOGIN_PREFIX + CHECK + b"\r", SHOWN_WITHOUT_OPTIONS),
        ]
        for name, expected, shown in cases:
            with self.subTest(name):
                sim, client, since = self.login(name)
                self.assertEqual(client.sent, expected)
                self.assert_recorded(sim, expected, since)
                if shown is not None:
                    self.assertEqual(client.received, shown)

    def test_opening_requests(self):
        cases = [
            ("default", LOGIN.controller("user")),
            ("own port and options", bytes.fromhex("FFFD18 FFFB03") + USER_PROMPT),
            ("no options", USER_PROMPT),
        ]
        self.assertEqual(self.sims["own port and options"].telnet_port, 2323)
        for name, expected in cases:
            with self.subTest(name):
                sim = self.sims[name]
                with self.lan.socket(SERVICE_HOST, socket.SOCK_STREAM) as sock:
                    sock.connect((sim.addr, sim.telnet_port))
                    self.assertEqual(read_until(sock, lambda got: got.endswith(b"User:")),
                                     expected)

    def test_console_answers_each_command(self):
        _, client, _ = self.login("default")
        # The CR that answered the marker's prompt gets a fresh prompt.
        self.assertEqual(read_until(client.sock, lambda got: got.endswith(b"#")),
                         b"\r\nSwitch#")
        client.write(b"show version\r")
        self.assertEqual(read_until(client.sock, lambda got: got.endswith(b"#")),
                         b"\r\nshow version: done\r\nSwitch#")

    def test_echo_console_closes_on_exit(self):
        _, client, _ = self.login("echo")
        client.write("ünï\r".encode())
        self.assertEqual(read_until(client.sock, lambda got: got.endswith("ünï\r".encode())),
                         "\rünï\r".encode())
        client.write(b"exit\r")
        self.assertEqual(read_to_end(client.sock), b"exit\r")

    def test_silent_console_until_closed(self):
        _, client, _ = self.login("silent")
        client.write(b"show version\r")
        self.assertEqual(read_to_end(client.sock), b"")

    def test_sigterm_ends_simulator_with_open_connection(self):
        sim = self.lan.start_controller("192.0.2.99")
        with self.lan.socket(SERVICE_HOST, socket.SOCK_STREAM) as sock:
            sock.connect((sim.addr, sim.telnet_port))
            read_until(sock, lambda got: got.endswith(b"User:"))
            self.assertEqual(sim.stop(), 0)
            self.assertEqual(read_to_end(sock), b"")
        self.assertTrue(sim.log().rstrip().endswith("stopped"))

    def test_dialogue_by_hand(self):
        """Wrong answers are asked again; the marker needs the setup block first, and only
        checks after it count towards --marker-after."""
        sim = self.sims["by hand"]
        setup_lines = SETUP_BLOCK.splitlines(keepends=True)
        steps = [  # what to send, what the answer ends with, texts it must hold or not
            (None, b"User:", [], []),
            (b"Admin\r", b"User:", [b"Unknown user"], []),
            (USER_NAME, b"Password:", [], []),
            (b"WRONG\r", b"Password:", [b"Wrong password"], []),
            (LOGIN.service("password"), b"Switch>", [], []),
            (ENABLE, b"Switch#", [], []),
            (CHECK, b"Switch#", [b"not found"], [MARKER]),
            (b"".join(setup_lines[:2]), b"(config)#", [], []),
            (b"".join(setup_lines[2:]), b"Switch#", [], []),
            (CHECK, b"Switch#", [b"VLAN0255"], [MARKER]),
            (CHECK, b"Switch#", [MARKER], []),
            (b"\r", b"Switch#", [], [MARKER]),
        ]
        with self.lan.socket(SERVICE_HOST, socket.SOCK_STREAM) as sock:
            sock.connect((sim.addr, sim.telnet_port))
            sent = b""
            for send, ending, present, absent in steps:
                with self.subTest(send=send):
                    if send:
                        sock.sendall(send)
                        sent += send
                    answer = read_until(sock, lambda got, e=ending: got.endswith(e))
                    for text in present:
                        self.assertIn(text, answer)
                    for text in absent:
                        self.assertNotIn(text, answer)
        self.assert_recorded(sim, sent)


@needs_lan
class LanTest(unittest.TestCase):
    """The LAN itself: the distant network, the service handle, many controllers."""

    def test_distant_network_is_routed_but_not_broadcast_to(self):
        with TestLan(distant=True) as lan:
            near, far = lan.start_controllers([(0, dict(serial="K1NEAR")),
                                               ("198.51.100.10", dict(serial="K1FAR"))])
            replies = lan.udp_query(SERVICE_HOST, LAN_BROADCAST, SERIAL_QUERY, quiet=0.3)
            self.assertEqual([(r.sender, r.data) for r in replies],
                             [("192.0.2.10", b"K1NEAR\n")])
            self.assertEqual(far.udp_queries(), [])
            replies = lan.udp_query(SERVICE_HOST, far.addr, SERIAL_QUERY, quiet=0.3)
            self.assertEqual([(r.sender, r.data) for r in replies],
                             [("198.51.100.10", b"K1FAR\n")])

    def test_hosts_only_on_the_test_networks(self):
        with TestLan() as lan:
            before = netns_names()
            cases = [
                ("private range", [("x", "10.0.0.1")]),
                ("distant network without a router", [("d", "198.51.100.3")]),
                ("address twice in one call", [("y", "192.0.2.50"), ("z", "192.0.2.50")]),
                ("name taken", [(SERVICE_HOST, "192.0.2.77")]),
                ("address taken", [("s2", SERVICE_ADDR)]),
            ]
            for name, pairs in cases:
                with self.subTest(name):
                    with self.assertRaises(ValueError):
                        lan.add_hosts(pairs)
            self.assertEqual(netns_names(), before)
            self.assertEqual(sorted(lan.hosts), [SERVICE_HOST])

    def test_service_handle(self):
        script = textwrap.dedent("""
            import os, socket, sys, time
            s = socket.socket()
            s.bind(("0.0.0.0", 11101))
            s.listen()
            print("greeting", os.environ["VELMO_TEST_GREETING"], file=sys.stderr, flush=True)
            print("listening", file=sys.stderr, flush=True)
            for _ in range(2):
                c, peer = s.accept()
                c.sendall(peer[0].encode())
                c.close()
            print("served", file=sys.stderr, flush=True)
            time.sleep(60)
        """)
        with TestLan() as lan:
            controller = lan.start_controller(0, no_telnet=True)
            service = lan.start_service(PYTHON, env={"VELMO_TEST_GREETING": "hello"},
                                        args=["-c", script])
            service.wait_for_line("^listening$")
            self.assertIn("greeting hello", service.lines)
            for host, addr, peer in ((SERVICE_HOST, "127.0.0.1", "127.0.0.1"),
                                     (controller.host.name, SERVICE_ADDR, controller.addr)):
                with self.subTest(host=host):
                    with lan.socket(host, socket.SOCK_STREAM) as sock:
                        sock.connect((addr, 11101))
                        self.assertEqual(read_to_end(sock), peer.encode())
            service.wait_for_line("^served$")
            self.assertEqual(service.stop(), -signal.SIGINT)
            self.assertTrue(pid_gone(service.pid))
            self.assertIn("served", Path(service.log_path).read_text())

    def test_fifty_controllers(self):
        with TestLan() as lan:
            lan.start_controllers([(i, dict(serial=f"K1{i:06d}", no_telnet=True))
                                   for i in range(50)])
            replies = lan.udp_query(SERVICE_HOST, LAN_BROADCAST, SERIAL_QUERY)
            self.assertEqual(sorted((r.sender, r.data) for r in replies),
                             sorted((f"192.0.2.{10 + i}", f"K1{i:06d}\n".encode())
                                    for i in range(50)))


@needs_lan
class TeardownTest(unittest.TestCase):
    """Nothing of a LAN outlives it: no namespace, no process."""

    def assert_gone(self, lan, pids):
        self.assertFalse(set(lan.namespaces) & netns_names())
        for pid in pids:
            self.assertTrue(eventually(lambda p=pid: pid_gone(p)), f"process {pid} lives on")

    def test_close_and_exception_leave_nothing(self):
        for fail in (False, True):
            with self.subTest(fail=fail):
                before = netns_names()
                try:
                    with TestLan(distant=True) as lan:
                        sims = lan.start_controllers([(0, {}), ("198.51.100.7", {})])
                        service = lan.start_service("/bin/sleep", args=["60"])
                        self.assertEqual(len(netns_names() - before), 5)
                        if fail:
                            raise RuntimeError("test failure inside the LAN")
                except RuntimeError:
                    self.assertTrue(fail)
                self.assertEqual(netns_names(), before)
                self.assert_gone(lan, [s.pid for s in sims] + [service.pid])

    def test_sweep_removes_what_this_process_left(self):
        lan = TestLan().open()
        sim = lan.start_controller(0)
        swept = TestLan.sweep()
        self.assertTrue(set(lan.namespaces) <= set(swept), swept)
        self.assertTrue(all(name.startswith(f"vlt{os.getpid()}-") for name in swept))
        self.assert_gone(lan, [sim.pid])
        lan.close()

    def test_runner_ended_by_signal(self):
        runner = textwrap.dedent("""
            import sys, time
            from velmo_testlan.lan import TestLan
            with TestLan() as lan:
                pids = [lan.start_controller(0).pid]
                if sys.argv[1:] == ["stubborn"]:  # a service that ignores SIGINT
                    service = lan.start_service(
                        "/bin/sh", args=["-c", "trap '' INT; echo ready >&2; exec sleep 60"])
                    service.wait_for_line("ready")
                    pids.append(service.pid)
                print(*pids, flush=True)
                time.sleep(60)
        """)
        cases = [  # signals sent, a pause between them, runner options
            ([signal.SIGINT], []),
            ([signal.SIGTERM], []),
            ([signal.SIGKILL], []),
            ([signal.SIGINT, signal.SIGINT], ["stubborn"]),  # the second one while closing
        ]
        for signals, options in cases:
            with self.subTest(signals=[s.name for s in signals]):
                proc = subprocess.Popen([PYTHON, "-c", runner, *options],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
                prefix = f"vlt{proc.pid}-"
                try:
                    pids = [int(pid) for pid in proc.stdout.readline().split()]
                    for signum in signals:
                        proc.send_signal(signum)
                        time.sleep(0.5)
                    self.assertNotEqual(proc.wait(10), 0)
                    for pid in pids:
                        self.assertTrue(eventually(lambda p=pid: pid_gone(p)), pid)
                    left = netns_names(prefix)
                    if signals != [signal.SIGKILL]:
                        self.assertEqual(left, set())
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    proc.stdout.close()
                    # A runner killed outright cannot clean up: remove what it made.
                    for name in netns_names(prefix):
                        subprocess.run([IP, "netns", "del", name])
                    for folder in Path(tempfile.gettempdir()).glob(prefix + "*"):
                        shutil.rmtree(folder, ignore_errors=True)

if __name__ == "__main__":
    unittest.main()
