#!/usr/bin/python3
"""Metrics scrape benchmark: what one GET /metrics costs the service with no console session
open and with 1,000 open, next to the goal of 5 ms for one scrape.

One private test LAN, made for this run and removed after it: the service (VELMO_METRICS=on) in
"svc", the browsers in "pc", "pc4", "pc5", "pc6" (at most 256 connections from one address),
and console_bench.py's echo server in "c10" playing the controller's login on port 23, so every
session is logged in and relaying. Measured, per count of sessions:
  - the time from sending a scrape to its last byte, on one keep-alive connection (median and
    p99), which includes the Python client's own time;
  - the service's CPU time per scrape (user + system over all the scrapes, from /proc);
  - the size of a scrape's body.
Needs root; build the release preset first (or name the binary in VELMO_BINARY). Usage, from
the repository's folder (tools/ holds the test LAN package):
    PYTHONPATH=tools /usr/bin/python3 bench/metrics_scrape.py [--sessions N] [--scrapes N]
A benchmark reports figures; it never fails a build.
"""

import argparse
import concurrent.futures
import os
import re
import socket
import statistics
import sys
import time
from pathlib import Path

from console_bench import (ECHO_ADDR, ECHO_HOST, IDLE_HOSTS, LOGIN_PORT, PER_ADDRESS, WsPath,
                           percentile, raise_nofile, service_cpu_seconds, wait_port)
from velmo_testlan.http_head import read_response_head
from velmo_testlan.lan import PYTHON, SERVICE_ADDR, SERVICE_PORT, TestLan
from velmo_testlan.service import TEST_PASSWORD, service_binary, start_listening_service

GOAL_MS = 5.0
SCRAPER_HOST = IDLE_HOSTS[0][0]


class Scraper:
    """GET /metrics again and again on one keep-alive connection."""

    def __init__(self, lan):
        self.sock = lan.socket(SCRAPER_HOST, socket.SOCK_STREAM)
        self.sock.settimeout(30)
        self.sock.connect((SERVICE_ADDR, SERVICE_PORT))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.request = f"GET /metrics HTTP/1.1\r\nHost: {SERVICE_ADDR}\r\n\r\n".encode()

    def scrape(self):
        self.sock.sendall(self.request)
        _, status, headers, body = read_response_head(self.sock, "before the head")
        if not status.startswith("HTTP/1.1 200 "):
            raise RuntimeError(status)
        length = int(headers["content-length"])
        while len(body) < length:
            body += self.sock.recv(65536)
        return body

    def close(self):
        self.sock.close()


def open_sessions(lan, count):
    path = f"/K1/?ip={ECHO_ADDR}"

    def open_one(i):
        return WsPath(lan, SERVICE_PORT, path, IDLE_HOSTS[i // PER_ADDRESS % len(IDLE_HOSTS)][0])

    with concurrent.futures.ThreadPoolExecutor(32) as pool:
        return list(pool.map(open_one, range(count)))


def measure(lan, pid, scrapes):
    scraper = Scraper(lan)
    try:
        for _ in range(20):  # warm-up
            body = scraper.scrape()
        times = []
        cpu_before = service_cpu_seconds(pid)
        for _ in range(scrapes):
            began = time.perf_counter_ns()
            body = scraper.scrape()
            times.append((time.perf_counter_ns() - began) / 1e6)
        cpu = service_cpu_seconds(pid) - cpu_before
    finally:
        scraper.close()
    open_now = re.search(rb"^velmo_console_sessions_open (\d+)$", body, re.M)
    return dict(median=statistics.median(times), p99=percentile(times, 0.99),
                cpu_ms=cpu * 1000 / scrapes, size=len(body), open=int(open_now[1]))


def run(args):
    results = {}
    with TestLan() as lan:
        lan.add_hosts([*IDLE_HOSTS, (ECHO_HOST, ECHO_ADDR)])
        echo = lan.start_process(ECHO_HOST, [
            PYTHON, Path(__file__).resolve().parent / "console_bench.py", "--echo-server",
            "--password", TEST_PASSWORD])
        service = start_listening_service(lan, root=lan.workdir, password=TEST_PASSWORD,
                                          env={"VELMO_METRICS": "on"})
        wait_port(lan, ECHO_ADDR, LOGIN_PORT, echo)
        results[0] = measure(lan, service.pid, args.scrapes)
        sessions = open_sessions(lan, args.sessions)
        try:
            time.sleep(1.0)
            results[args.sessions] = measure(lan, service.pid, args.scrapes)
        finally:
            for session in sessions:
                session.close()
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sessions", type=int, default=1000, help="console sessions held")
    parser.add_argument("--scrapes", type=int, default=1000, help="scrapes timed per case")
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("needs root (network namespaces)", file=sys.stderr)
        return 2
    hard = raise_nofile()
    print(f"service: {service_binary()}; open file limit {hard}; "
          f"load average {os.getloadavg()[0]:.2f}")
    results = run(args)
    print(f"\n{args.scrapes} scrapes per case on one keep-alive connection")
    print(f"  {'sessions open':>13} {'median ms':>10} {'p99 ms':>8} {'CPU ms':>8} {'bytes':>7}")
    for count, r in results.items():
        print(f"  {r['open']:>13} {r['median']:>10.3f} {r['p99']:>8.3f} {r['cpu_ms']:>8.3f} "
              f"{r['size']:>7}")
    # The service's own time is its CPU per scrape; the client's times add the Python client and,
    # at p99, whatever else the machine runs.
    worst = results[args.sessions]
    met = worst["cpu_ms"] < GOAL_MS and worst["median"] < GOAL_MS
    print(f"\none scrape with {worst['open']} sessions open: {worst['cpu_ms']:.3f} ms of the "
          f"service's CPU, {worst['median']:.3f} ms median round trip; goal < {GOAL_MS} ms, "
          f"{'met' if met else 'MISSED'}")
    print(f"load average at the end {os.getloadavg()[0]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
