#!/usr/bin/python3
"""MAC lookup benchmark: the time a lookup spends on its own, beyond waiting for the network.

The controller that holds the sought MAC answers every query DELAY_MS late. A cache hit is
timed from its call to its answer, less that delay; a cache miss that finds its MAC, less its
floor: the delayed serial reply, the 2 seconds of silence after it and the delayed table
reply. What is left is the lookup's own time plus the simulator's reaction time (for which the
median reply time beyond the delay, seen from a socket in the service's namespace, is shown).

The lookup driver and three simulated controllers run in a private test LAN of network
namespaces made for this run and removed after it; nothing runs in the host's own network.
Lookups are timed here by the arrival of the driver's result lines: each hit is one round of
a long driver run, and each miss follows a too-short MAC text (answered after 2 seconds
without a query) in a fresh driver process, so each line's gap to the one before it is one
lookup. Needs root; build the release preset first (or name the driver in
VELMO_MAC_LOOKUP_DRIVER). Usage, from the repository's folder (tools/ holds the test LAN package):
    PYTHONPATH=tools /usr/bin/python3 bench/mac_lookup_bench.py [--hits N] [--misses N]
A benchmark reports figures; it never fails a build.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

from velmo_testlan.lan import LAN_BROADCAST, SERVICE_HOST, SETPRIV, TestLan

ROOT = Path(__file__).resolve().parents[1]

SILENCE_S = 2.0
DELAY_MS = 20
GOAL_OWN_MS = 2.0
SERIAL_QUERY = b"MCU_getserial"
MAC_QUERY = b"QELSshow mac address int gig 1/0/5\n"

TARGET = "00:1a:2b:3c:4d:5e"
TARGET_AT = "192.0.2.11"
SHORT_TEXT = "00:1a:2b:3c:4d"
CONTROLLERS = [  # (address, MAC entries): a few tables, the target on one of them
    ("192.0.2.10", ["00:1a:2b:3c:4d:01", "00:1a:2b:3c:4d:02"]),
    (TARGET_AT, ["00:1a:2b:3c:4d:03", TARGET]),
    ("192.0.2.12", ["00:1a:2b:3c:4d:04"]),
]


def driver_path():
    return Path(os.environ.get("VELMO_MAC_LOOKUP_DRIVER",
                               ROOT / "build" / "release" / "bin" / "mac_lookup_driver"))


def timed_results(lan, driver, rounds):
    """Runs the driver in the service's namespace with one lookup per round; returns
    (arrival time, address or None) of each result line, in order."""
    argv = [SETPRIV, "--pdeathsig", "KILL", "--", str(driver)]
    for number, mac in enumerate(rounds):
        argv += ["+", mac] if number else [mac]
    with lan.inside(SERVICE_HOST):
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                stdin=subprocess.DEVNULL)
    arrivals = []
    try:
        for line in proc.stdout:
            now = time.monotonic()
            fields = line.decode().split()
            if fields[0] == "result":
                arrivals.append((now, None if fields[3] == "-" else fields[3]))
        proc.wait(30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdout.close()
    if len(arrivals) != len(rounds):
        raise RuntimeError(f"driver gave {len(arrivals)} results for {len(rounds)} lookups")
    return arrivals


def gaps(arrivals, first):
    """Seconds between each result line from index first on and the line before it."""
    return [arrivals[i][0] - arrivals[i - 1][0] for i in range(first, len(arrivals))]


def reply_time(lan, query, sender, rounds=20):
    """Median seconds until sender's reply to query, broadcast from the service's namespace."""
    times = []
    for _ in range(rounds):
        replies = lan.udp_query(SERVICE_HOST, LAN_BROADCAST, query, quiet=0.2)
        times += [r.elapsed for r in replies if r.sender == sender]
    return statistics.median(times)


def verdict(met):
    return "met" if met else "MISSED"


def figure(values_ms):
    return (f"{statistics.median(values_ms):.3f} ms (min {min(values_ms):.3f}, "
            f"max {max(values_ms):.3f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--hits", type=int, default=200, help="cache hits timed")
    parser.add_argument("--misses", type=int, default=10, help="cache misses timed")
    args = parser.parse_args()
    driver = driver_path()
    if not driver.is_file():
        print(f"no driver at {driver}: build the release preset first", file=sys.stderr)
        return 2
    print(f"driver: {driver}")

    with TestLan() as lan:
        lan.start_controllers([(addr, dict(serial=f"K1{addr.rsplit('.', 1)[1]:0>6}",
                                           mac_entry=macs, no_telnet=True,
                                           delay_ms=DELAY_MS if addr == TARGET_AT else 0))
                               for addr, macs in CONTROLLERS])
        reaction_ms = [(reply_time(lan, query, TARGET_AT) * 1000 - DELAY_MS)
                       for query in (SERIAL_QUERY, MAC_QUERY)]

        # One miss fills the cache, a few hits warm up, then every round is a timed hit.
        warm = 5
        hits = timed_results(lan, driver, [TARGET] * (1 + warm + args.hits))
        hit_ms = [s * 1000 for s in gaps(hits, 1 + warm)]
        wrong_hits = sum(address != TARGET_AT for _, address in hits)

        miss_ms, wrong_misses = [], 0
        for _ in range(args.misses):
            anchor, miss = timed_results(lan, driver, [SHORT_TEXT, TARGET])
            miss_ms.append((miss[0] - anchor[0]) * 1000)
            wrong_misses += miss[1] != TARGET_AT

    hit_own = [ms - DELAY_MS for ms in hit_ms]
    miss_own = [ms - SILENCE_S * 1000 - 2 * DELAY_MS for ms in miss_ms]
    rows = [
        (f"simulator's reaction beyond its {DELAY_MS} ms delay (median)",
         f"serial {reaction_ms[0]:.3f} ms, table {reaction_ms[1]:.3f} ms", "", ""),
        (f"cache hit, {len(hit_ms)} lookups: call to answer", figure(hit_ms), "", ""),
        (f"  own time: less the {DELAY_MS} ms delay", figure(hit_own),
         f"< {GOAL_OWN_MS:.0f} ms", verdict(statistics.median(hit_own) < GOAL_OWN_MS
                                            and not wrong_hits)),
        (f"cache miss, {len(miss_ms)} lookups: call to answer", figure(miss_ms), "", ""),
        (f"  own time: less 2 s of silence and 2 x {DELAY_MS} ms", figure(miss_own),
         f"< {GOAL_OWN_MS:.0f} ms", verdict(statistics.median(miss_own) < GOAL_OWN_MS
                                            and not wrong_misses)),
    ]
    if wrong_hits or wrong_misses:
        rows.append(("lookups with a wrong answer", f"{wrong_hits + wrong_misses}", "0",
                     "MISSED"))
    width = max(len(r[0]) for r in rows)
    fig = max(len(r[1]) for r in rows)
    print(f"\n{'measure':<{width}}  {'figure':<{fig}}  {'goal':<7}  verdict")
    for name, value, goal, mark in rows:
        print(f"{name:<{width}}  {value:<{fig}}  {goal:<7}  {mark}".rstrip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
