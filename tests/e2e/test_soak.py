#!/usr/bin/python3
"""Soak test of the WebSocket console: 500 sessions, ended in every way a session can end,
many of them at once, must leave the service as they found it - the same open descriptors and
threads, no memory growth beyond noise - and still serving the list page.

Needs root; run from this folder (VELMO_BINARY names the built service, the release build by
default):
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v test_soak
"""

import concurrent.futures
import os
import random
import threading
import time
import unittest

from velmo_testlan.lan import SERVICE_ADDR, TestLan
from velmo_testlan.service import ServiceLanCase, http, needs_lan, rows_by_address, split_page
from velmo_testlan.wsclient import OP_CLOSE, WsClient

NORMAL_CLOSE = b"\x03\xe8"         # status 1000, no reason
PROTOCOL_ERROR_CLOSE = b"\x03\xea"  # status 1002

# ----- the soak

BROWSER_HOST, BROWSER_ADDR = "pc", "192.0.2.2"
ANSWERING = [TestLan.controller_addr(0), TestLan.controller_addr(1)]
SILENT = TestLan.controller_addr(2)
NO_LISTENER_HOST, NO_LISTENER = "dark", "192.0.2.30"

PROMPT = b"Switch#"
ANSWER_TIMEOUT = 5.0
BATCH = 50
RSS_GROWTH_LIMIT_KIB = 8 * 1024     # after warm-up; glibc keeps freed pages, so some noise
SETTLE = 10.0                        # seconds for the service to finish closing sessions

CONNECTED = "websocket connected"
NO_QUERY = "You must provide ip= or cam5= in the URL query."
CONNECT_FAILED = "telnet connection failed: "
DISCONNECTED = "websocket and telnet disconnected "
TIMED_OUT = "telnet timeout "
LOGGED_IN = "MCU Login ok"


def browser(lan, path):
    """A WebSocket to the service from the browser's host."""
    return WsClient.connect(lan, BROWSER_HOST, path, SERVICE_ADDR, timeout=15.0)


def relayed_session(lan, addr):
    """A session that has reached the relay: the first console text (the prompt after the
    login) has come through."""
    ws = browser(lan, f"/K1/?ip={addr}")
    try:
        ws.recv_until(PROMPT)
    except BaseException:
        ws.close()
        raise
    return ws


def assert_close(ws, payload=NORMAL_CLOSE, before=b""):
    got, received = ws.expect_close()
    if (got, received) != (payload, before):
        raise AssertionError(f"close {got!r} after {received!r}, wanted {payload!r} "
                             f"after {before!r}")


def browser_closes(lan, addr):
    with relayed_session(lan, addr) as ws:
        ws.send(b"show soak\r")
        ws.recv_until(b"show soak: done\r\n" + PROMPT)
        ws.send(NORMAL_CLOSE, OP_CLOSE)
        assert_close(ws)


def controller_closes(lan, addr):
    with relayed_session(lan, addr) as ws:
        ws.send(b"exit\r")
        assert_close(ws)


def no_query(lan, _addr):
    with browser(lan, "/K1/") as ws:
        assert_close(ws)


def connect_refused(lan, _addr):
    with browser(lan, f"/K1/?ip={NO_LISTENER}") as ws:
        assert_close(ws)


def unmasked_frame(lan, addr):
    with relayed_session(lan, addr) as ws:
        ws.send(b"show unmasked\r", masked=False)
        assert_close(ws, PROTOCOL_ERROR_CLOSE)


def browser_resets(lan, addr):
    # The reset races the controller's answer: the session may be handing console text over
    # when its WebSocket breaks.
    ws = relayed_session(lan, addr)
    ws.send(b"show reset\r")
    ws.reset()


def answer_times_out(lan, gate):
    """Connects to the silent controller, waits for gate, sends one line and expects the
    session to end 5 seconds later."""
    with browser(lan, f"/K1/?ip={SILENT}") as ws:
        if not gate.wait(30):
            raise TimeoutError("gate not opened")
        sent = time.monotonic()
        ws.send(b"show silent\r")
        assert_close(ws)
        elapsed = time.monotonic() - sent
        if not ANSWER_TIMEOUT - 0.1 <= elapsed <= ANSWER_TIMEOUT + 3.0:
            raise AssertionError(f"ended {elapsed:.2f} s after the input")


# name, session function, sessions in the main run, log line each one ends with
KINDS = [
    ("browser closes after relay", browser_closes, 110, DISCONNECTED),
    ("controller closes on exit", controller_closes, 80, DISCONNECTED),
    ("no query", no_query, 50, NO_QUERY),
    ("connect refused", connect_refused, 50, CONNECT_FAILED),
    ("unmasked frame", unmasked_frame, 80, DISCONNECTED),
    ("browser resets", browser_resets, 80, DISCONNECTED),
]
TIMEOUT_SESSIONS = 50
WARM_UP, WARM_UP_TIMEOUTS = 7, 8        # of each kind; 50 in all


def process_state(pid):
    """(open descriptors, RSS in KiB, threads) of a process."""
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    status = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            status[key] = value.split()
    return fds, int(status["VmRSS"][0]), int(status["Threads"][0])


@needs_lan
class ConsoleSoakTest(ServiceLanCase):
    serve_workdir = True

    @classmethod
    def set_up_lan(cls):
        cls.lan.add_hosts([(BROWSER_HOST, BROWSER_ADDR), (NO_LISTENER_HOST, NO_LISTENER)])
        answering = dict(console="answer", close_on_exit=True, option_pause_ms=10)
        cls.lan.start_controllers(
            [(addr, dict(answering, serial=f"K1{i:06d}")) for i, addr in enumerate(ANSWERING)]
            + [(SILENT, dict(serial="K1000099", console="silent", option_pause_ms=10))])

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pool = concurrent.futures.ThreadPoolExecutor(BATCH + TIMEOUT_SESSIONS)
        cls.addClassCleanup(cls.pool.shutdown)

    def count(self, text, start):
        return sum(text in line for line in self.service.lines[start:])

    def wait_count(self, text, wanted, start, timeout=SETTLE):
        deadline = time.monotonic() + timeout
        while (got := self.count(text, start)) < wanted and time.monotonic() < deadline:
            time.sleep(0.05)
        return got

    @staticmethod
    def failures(futures):
        """Waits for the (kind name, future) sessions; their failures as texts."""
        failed = []
        for name, future in futures:
            try:
                future.result(timeout=60)
            except Exception as err:  # noqa: BLE001 - every failure is reported
                failed.append(f"{name}: {err!r}")
        return failed

    def run_batch(self, jobs):
        """Runs the (kind name, function, argument) jobs at once; the failures as texts."""
        return self.failures([(name, self.pool.submit(func, self.lan, arg))
                              for name, func, arg in jobs])

    def mixed_jobs(self, counts, seed):
        jobs = []
        for (name, func, _, _), count in zip(KINDS, counts):
            jobs += [(name, func, ANSWERING[i % len(ANSWERING)]) for i in range(count)]
        random.Random(seed).shuffle(jobs)
        return jobs

    def assert_list_page(self):
        response = http(self.lan, "GET", "/")
        self.assertEqual(response.status, 200)
        rows = rows_by_address(split_page(response.body.decode())[1])
        self.assertEqual(sorted(rows), sorted(ANSWERING + [SILENT]))

    def assert_ends(self, start, counts, timeouts):
        """The log from line start on shows every session begin and end as its kind should:
        counts sessions of each of KINDS and timeouts silent ones."""
        ends = {DISCONNECTED: 0, NO_QUERY: 0, CONNECT_FAILED: 0, TIMED_OUT + SILENT: timeouts}
        for (_, _, _, line), count in zip(KINDS, counts):
            ends[line] += count
        ends[CONNECTED] = sum(counts) + timeouts
        for text, wanted in ends.items():
            with self.subTest(log_line=text):
                self.assertEqual(self.wait_count(text, wanted, start), wanted)

    def test_sessions_leave_no_trace(self):
        pid = self.service.pid
        started = time.monotonic()

        # Warm-up: every kind, 50 sessions at once, and a page view; then the baseline, once
        # the warm-up sessions have ended and the descriptor count holds still.
        opened = threading.Event()
        opened.set()
        warm = self.mixed_jobs([WARM_UP] * len(KINDS), seed=1) + \
            [("answer timeout", answer_times_out, opened)] * WARM_UP_TIMEOUTS
        self.assertEqual(self.run_batch(warm), [])
        self.assert_list_page()
        self.assert_ends(0, [WARM_UP] * len(KINDS), WARM_UP_TIMEOUTS)
        deadline = time.monotonic() + SETTLE
        previous = None
        while (fds := process_state(pid)[0]) != previous and time.monotonic() < deadline:
            previous = fds
            time.sleep(0.3)
        base_fds, base_rss, base_threads = process_state(pid)
        mark = len(self.service.lines)

        # The timeouts first, all at once: once every one of them has logged in, they send
        # their line and wait out their 5 seconds while the other sessions run in batches.
        gate = threading.Event()
        silent = [("answer timeout", self.pool.submit(answer_times_out, self.lan, gate))
                  for _ in range(TIMEOUT_SESSIONS)]
        try:
            logged_in = self.wait_count(LOGGED_IN, TIMEOUT_SESSIONS, mark, timeout=30)
            self.assertEqual(logged_in, TIMEOUT_SESSIONS, "silent sessions not logged in")
        finally:
            gate.set()
        jobs = self.mixed_jobs([count for _, _, count, _ in KINDS], seed=2)
        failures = []
        for first in range(0, len(jobs), BATCH):
            failures += self.run_batch(jobs[first:first + BATCH])
        failures += self.failures(silent)
        self.assertEqual(failures, [], f"{len(failures)} sessions failed")
        self.assertEqual(len(jobs) + len(silent), 500)

        self.assert_ends(mark, [count for _, _, count, _ in KINDS], TIMEOUT_SESSIONS)

        # The descriptors go back to the baseline once the last sessions have closed.
        deadline = time.monotonic() + SETTLE
        while (state := process_state(pid))[0] != base_fds and time.monotonic() < deadline:
            time.sleep(0.1)
        fds, rss, threads = state
        self.assertEqual(fds, base_fds, "open descriptors left behind")
        self.assertLess(rss - base_rss, RSS_GROWTH_LIMIT_KIB,
                        f"RSS grew from {base_rss} KiB to {rss} KiB")
        self.assertEqual(threads, base_threads)
        self.assert_list_page()
        self.assertTrue(self.service.running)
        print(f"\n500 sessions in {time.monotonic() - started:.1f} s; descriptors {base_fds} -> "
              f"{fds}, RSS {base_rss} -> {rss} KiB, threads {base_threads} -> {threads}")


if __name__ == "__main__":
    unittest.main()
