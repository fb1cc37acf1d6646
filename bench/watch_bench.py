#!/usr/bin/python3
"""Watching benchmark: what watchers cost a console session. The relay's throughput through the
service, one way (sent by the controller) and echoed, with no watcher and with N auditors
watching the same session live (10 by default), in alternating runs; and the round trip of a
short message, a pace the watchers keep up with.

One private test LAN of network namespaces, made for this run and removed after it: the
browser in "pc" (192.0.2.2), the watchers in "au" (192.0.2.51), the service in "svc"
(192.0.2.1) with records and accounts on, and console_bench.py's echo server in "c10"
(192.0.2.10), which plays the controller's login and then returns every byte it gets. The
browser is bench/relay_pump.cpp (a native client: the figures are the relay's, not the
client's); it holds after the login until the watchers have joined and read the record so far.
The watchers read everything they are sent, in one thread of this script. Needs root; build
the release preset first (or name the binary in VELMO_BINARY). Usage, from the repository's
folder:
    PYTHONPATH=tools /usr/bin/python3 bench/watch_bench.py [--watchers N] [--megabytes N]
        [--repeats N]
A benchmark reports figures; it never fails a build.
"""

import argparse
import base64
import os
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from console_bench import (BLOCK, CLIENT_ADDR, CLIENT_HOST, CONSOLE, ECHO_ADDR,  # noqa: E402
                           ECHO_HOST, PLAIN_PORT, pump_binary, wait_port)
from velmo_testlan.lan import PYTHON, SERVICE_ADDR, SERVICE_PORT, TestLan  # noqa: E402
from velmo_testlan.service import (TEST_PASSWORD, service_binary,  # noqa: E402
                                   start_listening_service)
from velmo_testlan.wsclient import WsClient  # noqa: E402

WATCHER_HOST, WATCHER_ADDR = "au", "192.0.2.51"
OPERATOR, AUDITOR = ("oper", "0per8tor"), ("aud", "aud1tor")
GOAL_RATIO = 1.10


def basic(user, password):
    return "Authorization: Basic " + base64.b64encode(f"{user}:{password}".encode()).decode() + \
        "\r\n"


def add_user(users, name, password, roles):
    subprocess.run([str(service_binary()), "--add-user", name, "--roles", roles],
                   input=password + "\n", text=True, check=True, capture_output=True,
                   env={**os.environ, "VELMO_USERS_FILE": str(users)}, timeout=60)


class Watchers:
    """count watchers of the record, each a WebSocket whose bytes a `dd` of its own reads to the
    end (into /dev/null, counting them). The watchers sit on other machines in a site: here their
    reading runs at the lowest priority, so that it takes from the browser, the controller and
    the service only what they leave."""

    def __init__(self, lan, record, count):
        self.clients = [WsClient.connect(lan, WATCHER_HOST, f"/records/watch/{record}",
                                         SERVICE_ADDR, extra_headers=basic(*AUDITOR))
                        for _ in range(count)]
        self.sinks = []
        self.received = 0

    def start(self):
        for client in self.clients:
            self.received += len(client.pending)
            client.sock.setblocking(True)
            self.sinks.append(subprocess.Popen(["nice", "-n", "19", "dd", "of=/dev/null", "bs=1M",
                                                "iflag=fullblock"],
                                               stdin=client.sock.fileno(),
                                               stderr=subprocess.PIPE, text=True))

    def close(self):
        for sink in self.sinks:
            _, report = sink.communicate(timeout=60)
            self.received += int(report.strip().splitlines()[-1].split()[0])
        for client in self.clients:
            client.close()


def one_run(lan, pump, records, test, count, watchers):
    """Through a new session with watchers watching it: for "down" and "echo", the seconds to
    move count 1 KiB blocks; for "rtt", the median of count round trips of 64 bytes in µs. With
    the bytes the watchers received in all."""
    before = set(records.iterdir())
    with lan.socket(CLIENT_HOST, socket.SOCK_STREAM) as sock:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.connect((SERVICE_ADDR, SERVICE_PORT))
        fd = sock.fileno()
        process = subprocess.Popen([str(pump), str(fd), "ws", CONSOLE, test, str(count)],
                                   pass_fds=[fd], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   text=True, env={**os.environ, "RELAY_PUMP_HOLD": "1",
                                                   "RELAY_PUMP_TEXT_ONLY": "1",
                                                   "RELAY_PUMP_HEADERS": basic(*OPERATOR)})
    if process.stdout.readline().strip() != "ready":
        raise RuntimeError("the pump did not reach the console")
    record = None
    deadline = time.monotonic() + 10
    while record is None and time.monotonic() < deadline:
        new = sorted(set(records.iterdir()) - before)
        record = new[-1].name if new else None
        time.sleep(0.02)
    group = Watchers(lan, record, watchers) if watchers else None
    if group:
        group.start()
        time.sleep(0.2)     # the record so far (the header) has reached them
    process.stdin.write("\n")
    process.stdin.flush()
    figures = [float(line) for line in process.stdout.read().split()]
    process.wait(timeout=60)
    seconds = statistics.median(figures) if test == "rtt" else figures[0]
    if group:
        group.close()
    return seconds, (group.received if group else 0)


def run(args):
    pump = pump_binary()
    count = args.megabytes * 1024 * 1024 // BLOCK
    results = {}
    with TestLan() as lan:
        lan.add_hosts([(CLIENT_HOST, CLIENT_ADDR), (WATCHER_HOST, WATCHER_ADDR),
                       (ECHO_HOST, ECHO_ADDR)])
        records = lan.workdir / "records"
        records.mkdir(mode=0o700)
        users = lan.workdir / "users"
        add_user(users, *OPERATOR, "operator")
        add_user(users, *AUDITOR, "auditor")
        bench = Path(__file__).resolve().parent / "console_bench.py"
        echo = lan.start_process(ECHO_HOST, [PYTHON, bench, "--echo-server", "--password",
                                             TEST_PASSWORD])
        service = start_listening_service(lan, root=lan.workdir, password=TEST_PASSWORD, env={
            "VELMO_SESSION_LOG_DIR": str(records), "VELMO_SESSION_LOG_MAX_MB": "1024",
            "VELMO_USERS_FILE": str(users)})
        wait_port(lan, ECHO_ADDR, PLAIN_PORT, echo)
        for test in ("down", "echo", "rtt"):
            count = args.round_trips if test == "rtt" else count
            one_run(lan, pump, records, test, count, 0)      # warm-up
            for watchers in (0, args.watchers):
                results[(test, watchers)] = []
            for _ in range(args.repeats):
                for watchers in (0, args.watchers):
                    results[(test, watchers)].append(
                        one_run(lan, pump, records, test, count, watchers))
        results["running"] = service.running
    return results


def report(args, results):
    print(f"\n{args.megabytes} MiB through one console session, median of {args.repeats} runs "
          f"each, with no watcher and with {args.watchers} watching")
    print(f"  {'test':<26} {'watchers':>8} {'seconds':>8} {'MiB/s':>8}  runs (s)")
    met = True
    for test, title in (("down", "one way (controller sends)"), ("echo", "echoed")):
        medians = {}
        for watchers in (0, args.watchers):
            runs = results[(test, watchers)]
            seconds = statistics.median(t for t, _ in runs)
            medians[watchers] = seconds
            listed = ", ".join(f"{t:.3f}" for t, _ in runs)
            print(f"  {title:<26} {watchers:>8} {seconds:>8.3f} "
                  f"{args.megabytes / seconds:>8.1f}  {listed}")
        received = statistics.median(r for _, r in results[(test, args.watchers)])
        ratio = medians[args.watchers] / medians[0]
        met = met and ratio < GOAL_RATIO
        print(f"  {'':<26} time with watchers / without: {ratio:.3f} (goal < {GOAL_RATIO}); "
              f"each watcher received {received / args.watchers / (1 << 20):.1f} MiB")
    trips = {w: statistics.median(t for t, _ in results[("rtt", w)])
             for w in (0, args.watchers)}
    received = statistics.median(r for _, r in results[("rtt", args.watchers)])
    print(f"\n{args.round_trips} round trips of 64 bytes (the median's median of {args.repeats} "
          f"runs), where the watchers keep up: {trips[0]:.1f} µs with no watcher, "
          f"{trips[args.watchers]:.1f} µs with {args.watchers} "
          f"({trips[args.watchers] / trips[0]:.3f}x); each watcher received "
          f"{received / args.watchers / 1024:.0f} KiB")
    print(f"\nservice still running: {results['running']}; goal "
          f"{'met' if met else 'NOT met'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--watchers", type=int, default=10)
    parser.add_argument("--megabytes", type=int, default=16, help="MiB per run")
    parser.add_argument("--repeats", type=int, default=5, help="runs per configuration")
    parser.add_argument("--round-trips", type=int, default=2000, help="round trips per run")
    args = parser.parse_args()
    report(args, run(args))


if __name__ == "__main__":
    main()
