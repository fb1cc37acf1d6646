#!/usr/bin/python3
"""The lookup of a controller by MAC address, end to end.

The lookup driver runs inside the service's namespace of a test LAN and asks simulated
controllers; its rounds share one process, so later rounds see the MAC cache that earlier
ones filled. Needs root (network namespaces) and the built driver, named by
VELMO_MAC_LOOKUP_DRIVER (CTest sets it); run from this folder:
    PYTHONPATH=../../tools VELMO_MAC_LOOKUP_DRIVER=.../mac_lookup_driver \\
        /usr/bin/python3 -m unittest -v test_mac_lookup
"""

import collections
import os
import re
import unittest

from velmo_testlan.lan import IP, SERVICE_ADDR, SERVICE_HOST, SETPRIV, TestLan

DRIVER = os.environ.get("VELMO_MAC_LOOKUP_DRIVER")

SERIAL_QUERY = b"MCU_getserial"
MAC_QUERY = b"QELSshow mac address int gig 1/0/5\n"
NOT_IN_TABLE = "MAC not in port 5 CAM table"
LOG_PREFIX = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")

DISCOVERY_TIMEOUT_MS = 2000
DELAY_MS = 400  # the one late controller; every survey lasts until 2 s after its answer
SURVEY_FLOOR_MS = DISCOVERY_TIMEOUT_MS + DELAY_MS
MISS_FLOOR_MS = SURVEY_FLOOR_MS + DISCOVERY_TIMEOUT_MS  # survey, then a silent table scan
SLACK_MS = 1000  # what a loaded machine may add to a bound

needs_lan = unittest.skipUnless(os.geteuid() == 0 and os.path.exists(IP),
                                "needs root and iproute2 for network namespaces")
needs_driver = unittest.skipUnless(DRIVER, "VELMO_MAC_LOOKUP_DRIVER names no driver")

Result = collections.namedtuple("Result", "address ms")


class DriverRun:
    """One run of the driver: results by (round, MAC text), the "done" time, the log lines."""

    LINE = re.compile(r"^result (\d+) (\S+) (\S+) (\d+)$")

    def __init__(self, lan, rounds, timeout=60):
        argv = [SETPRIV, "--pdeathsig", "KILL", "--", DRIVER]
        for number, macs in enumerate(rounds):
            argv += (["+"] if number else []) + list(macs)
        proc = lan.run(SERVICE_HOST, argv, capture_output=True, text=True, timeout=timeout)
        self.text = f"argv {argv[4:]}\nstdout:\n{proc.stdout}stderr:\n{proc.stderr}"
        if proc.returncode != 0:
            raise AssertionError(f"driver ended with {proc.returncode}\n{self.text}")
        self.results = {}
        self.done_ms = None
        for line in proc.stdout.splitlines():
            match = self.LINE.match(line)
            if match:
                address = None if match[3] == "-" else match[3]
                self.results[int(match[1]), match[2]] = Result(address, int(match[4]))
            elif line.startswith("done "):
                self.done_ms = int(line.split()[1])
        self.stderr_lines = proc.stderr.splitlines()
        asked = sum(len(macs) for macs in rounds)
        if len(self.results) != asked or self.done_ms is None:
            raise AssertionError(f"expected {asked} results and done\n{self.text}")

    def result(self, number, mac):
        return self.results[number, mac]

    def log_messages(self):
        """The log lines without their date and time prefix, which every line must have."""
        for line in self.stderr_lines:
            if not LOG_PREFIX.match(line):
                raise AssertionError(f"log line without its date and time: {line!r}")
        return [LOG_PREFIX.sub("", line) for line in self.stderr_lines]


def queries_from_service(controller, payload):
    return sum(1 for sender, query in controller.udp_queries()
               if sender == SERVICE_ADDR and query == payload)


def answers_sent(controller):
    return controller.log().count("udp answer to ")


# The MAC texts, each on a table of its own purpose.
M1 = "00:1a:2b:3c:4d:5e"
M2 = "00:1a:2b:3c:4d:60"
UPPER = "00:1A:2B:3C:4D:5F"      # a table shows it in upper case
M3 = "00:1a:2b:3c:4d:61"
TWICE = "00:1a:2b:3c:4d:62"      # on two K1 controllers, the later one answers late
NON_K1 = "00:1a:2b:3c:4d:70"     # only in the table of an M2 controller
OUTSIDE = "00:1a:2b:3c:4d:71"    # only in the table of a host the survey does not see
CRLF1 = "00:1a:2b:3c:4d:80"      # a generated table with CR LF line ends
CRLF2 = "00:1a:2b:3c:4d:81"
CR_JOINED1 = "00:1a:2b:3c:4d:90"  # two entry lines joined by a CR alone: one line
CR_JOINED2 = "00:1a:2b:3c:4d:91"
NOWHERE = "00:1a:2b:3c:4d:99"


def entry_line(mac):
    return mac.encode().ljust(17) + b"  DYNAMIC Gi1/0/5   1"


CR_JOINED_TABLE = (b"Mac Address        Type    Ports     Vlan\r\n"
                   + entry_line(CR_JOINED1) + b"\r" + entry_line(CR_JOINED2) + b"\r\n")

# address, simulator options
CONTROLLERS = {
    "192.0.2.10": dict(serial="K1000010", mac_entry=[M1, M2, UPPER]),
    "192.0.2.11": dict(serial="K1000011", mac_entry=[M3, TWICE]),
    "192.0.2.12": dict(serial="K1000012", mac_entry=[TWICE], delay_ms=DELAY_MS),
    "192.0.2.13": dict(serial="M2000013", mac_entry=[NON_K1], mac_answer="always"),
    "192.0.2.14": dict(serial="K1000014", mac_entry=[OUTSIDE], silent_serial=True),
    "192.0.2.15": dict(serial="K1000015", mac_entry=[CRLF1, CRLF2], crlf=True),
    "192.0.2.16": dict(serial="K1000016", mac_table=CR_JOINED_TABLE),
}

# How long a lookup may take: (lowest ms, highest ms).
FOUND = (SURVEY_FLOOR_MS, SURVEY_FLOOR_MS + SLACK_MS)  # at the matching line after the survey
HIT = (0, SLACK_MS)                                      # one serial query, no survey
LATE_HIT = (DELAY_MS, DELAY_MS + SLACK_MS)               # waits for the late controller
EMPTY = (MISS_FLOOR_MS, MISS_FLOOR_MS + DELAY_MS + SLACK_MS)

# The main run: misses at once, then hits on what they cached, then misses that find nothing.
# round, MAC text, address or None, time bounds, what it shows
MAIN_RUN = [
    (1, "00-1A-2B-3C-4D-5E", "192.0.2.10", FOUND, "dashes and upper case normalised"),
    (1, TWICE, "192.0.2.11", FOUND, "on two K1 controllers: the first answers"),
    (1, CRLF1, "192.0.2.15", FOUND, "CR LF table: the CR leaves the MAC alone"),
    (1, NOWHERE, None, EMPTY, "in no table"),
    (2, "00.1A.2B.3C.4D.5E", "192.0.2.10", HIT, "dots normalised, cached in round 1"),
    (2, M2, "192.0.2.10", HIT, "not sought in round 1, cached all the same"),
    (2, M3, "192.0.2.11", HIT, "cached from another controller's table"),
    (2, TWICE, "192.0.2.12", LATE_HIT, "the later of two controllers is cached"),
    (2, CRLF2, "192.0.2.15", HIT, "cached from a CR LF table"),
    (2, CR_JOINED1, "192.0.2.16", HIT, "a line that a CR alone does not end"),
    (3, UPPER, None, EMPTY, "a table in upper case never matches, nor is it cached so"),
    (3, NON_K1, None, EMPTY, "an M2 controller's table is ignored and not cached"),
    (3, OUTSIDE, None, EMPTY, "an unsurveyed sender's table is ignored and not cached"),
    (3, CR_JOINED2, None, EMPTY, "after a CR alone: no line of its own"),
]
ROUNDS = [[mac for number, mac, *_ in MAIN_RUN if number == r] for r in (1, 2, 3)]
MISS_LOOKUPS = len(ROUNDS[0]) + len(ROUNDS[2])
ALL_LOOKUPS = len(MAIN_RUN)


@needs_lan
@needs_driver
class MacLookupTest(unittest.TestCase):
    """Three driver runs on one LAN: a too-short MAC text alone; the main run of three rounds;
    a single miss, to time the end of its table scan."""

    @classmethod
    def setUpClass(cls):
        cls.lan = TestLan().open()
        cls.addClassCleanup(cls.lan.close)
        cls.sims = dict(zip(CONTROLLERS, cls.lan.start_controllers(
            [(addr, dict(options, no_telnet=True)) for addr, options in CONTROLLERS.items()])))

        cls.short = DriverRun(cls.lan, [[M1[:16]]])
        cls.queries_after_short = {a: s.udp_queries() for a, s in cls.sims.items()}

        cls.main = DriverRun(cls.lan, ROUNDS)
        cls.counts_after_main = {
            addr: (queries_from_service(sim, SERIAL_QUERY), queries_from_service(sim, MAC_QUERY),
                   answers_sent(sim))
            for addr, sim in cls.sims.items()}

        cls.single = DriverRun(cls.lan, [[M3]])

    def check_result(self, run, number, mac, address, bounds):
        got = run.result(number, mac)
        self.assertEqual(got.address, address, run.text)
        self.assertGreaterEqual(got.ms, bounds[0], run.text)
        self.assertLess(got.ms, bounds[1], run.text)

    def test_main_run_answers(self):
        for number, mac, address, bounds, what in MAIN_RUN:
            with self.subTest(what, round=number, mac=mac):
                self.check_result(self.main, number, mac, address, bounds)

    def test_main_run_on_the_wire(self):
        # Every lookup sent one serial query; only the misses of rounds 1 and 3 sent a table
        # query, none of the hits of round 2.
        for addr, (serial_queries, mac_queries, answers) in self.counts_after_main.items():
            with self.subTest(controller=addr):
                self.assertEqual(serial_queries, ALL_LOOKUPS)
                self.assertEqual(mac_queries, MISS_LOOKUPS)
        # The tables that had to be ignored were sent to every table scan.
        _, mac_queries, answers = self.counts_after_main["192.0.2.13"]
        self.assertEqual(answers, ALL_LOOKUPS + mac_queries, "the M2 answers every query")
        _, mac_queries, answers = self.counts_after_main["192.0.2.14"]
        self.assertEqual(answers, mac_queries, "the unsurveyed host answers table queries only")

    def test_each_miss_without_answer_logs_once(self):
        unanswered = sum(1 for _, _, address, *_ in MAIN_RUN if address is None)
        self.assertEqual(self.main.log_messages(), [NOT_IN_TABLE] * unanswered, self.main.text)

    def test_miss_answers_at_the_matching_line_while_its_table_scan_goes_on(self):
        self.check_result(self.single, 1, M3, "192.0.2.11", FOUND)
        # The late controller's table comes DELAY_MS after the others; the scan then waits for
        # 2 s of silence, and the driver's "done" only after it.
        self.assertGreaterEqual(self.single.done_ms,
                                self.single.result(1, M3).ms + DISCOVERY_TIMEOUT_MS,
                                self.single.text)
        self.assertEqual(self.single.stderr_lines, [])

    def test_short_mac_text_waits_and_sends_nothing(self):
        self.check_result(self.short, 1, M1[:16], None,
                          (DISCOVERY_TIMEOUT_MS, DISCOVERY_TIMEOUT_MS + SLACK_MS))
        self.assertEqual(self.queries_after_short, {addr: [] for addr in CONTROLLERS})
        self.assertEqual(self.short.stderr_lines, [])


if __name__ == "__main__":
    unittest.main()
