#!/usr/bin/python3
"""Discovery benchmark: the time a list-page view takes beyond the 2 seconds of silence that
end every survey, with 3 and with 50 simulated controllers, and many views at once.

The service and the controllers run in a private test LAN of network namespaces made for this
run and removed after it; nothing runs in the host's own network. Needs root; build the
release preset first (or name the binary in VELMO_BINARY). Usage, from the repository's folder
(tools/ holds the test LAN package):
    PYTHONPATH=tools /usr/bin/python3 bench/discovery_bench.py [--views N] [--at-once N]
A benchmark reports figures; it never fails a build.
"""

import argparse
import socket
import statistics
import sys

from velmo_testlan.lan import LAN_BROADCAST, SERVICE_HOST, TestLan
from velmo_testlan.service import (exchange, requests_at_once, rows_by_address, service_binary,
                                   split_page, start_listening_service)

SILENCE = 2.0
GOAL_BEYOND_MS = 5.0
GOAL_AT_ONCE_S = 2.1


def row_count(response):
    """Rows on the page, or None when the response is no whole list page."""
    try:
        return len(rows_by_address(split_page(response.body.decode())[1]))
    except (ValueError, UnicodeDecodeError):
        return None


def add_controllers(lan, first, count):
    lan.start_controllers([(i, dict(serial=f"K1{i:06d}", no_telnet=True))
                           for i in range(first, first + count)])


def sequential_views(lan, views, controllers):
    """Seconds beyond the silence of each view; views that lacked a row are counted."""
    beyond, short = [], 0
    for n in range(views + 1):    # the first is a warm-up
        with lan.socket(SERVICE_HOST, socket.SOCK_STREAM) as sock:
            response = exchange(sock, "GET", "/")
        if n == 0:
            continue
        beyond.append(response.elapsed - SILENCE)
        short += row_count(response) != controllers
    return beyond, short


def reply_spread(lan, controllers, rounds=5):
    """Median seconds from a serial query to the last controller's reply, asked from the
    service host without the service: the part of a view's time that is the simulators'."""
    lasts = []
    for _ in range(rounds):
        replies = lan.udp_query(SERVICE_HOST, LAN_BROADCAST, b"MCU_getserial", quiet=0.5)
        if len(replies) == controllers:
            lasts.append(max(r.elapsed for r in replies))
    return statistics.median(lasts) if lasts else float("nan")


def views_at_once(lan, count, controllers):
    """(complete views, seconds from the common start to the last page, longest single
    view from its own request)."""
    began, results = requests_at_once(lan, count, "GET", "/")
    done = [(response, end) for response, end in results
            if response and response.status == 200 and row_count(response) == controllers]
    if not done:
        return 0, float("nan"), float("nan")
    return (len(done), max(end for _, end in done) - began,
            max(response.elapsed for response, _ in done))


def verdict(met):
    return "met" if met else "MISSED"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--views", type=int, default=10, help="views per controller count")
    parser.add_argument("--at-once", type=int, default=200, help="views started together")
    args = parser.parse_args()

    print(f"service: {service_binary()}")
    results = []
    with TestLan() as lan:
        service = start_listening_service(lan, root=lan.workdir)
        # Without controllers the views take the service's time alone; with them, also
        # the simulators' time to answer every query.
        at_once = [(0, views_at_once(lan, args.at_once, 0))]
        add_controllers(lan, 0, 3)
        seq3 = sequential_views(lan, args.views, 3) + (reply_spread(lan, 3),)
        at_once.append((3, views_at_once(lan, args.at_once, 3)))
        add_controllers(lan, 3, 47)
        seq50 = sequential_views(lan, args.views, 50) + (reply_spread(lan, 50),)
        still_running = service.running
        log_lines = service.lines[2:]

    for controllers, (beyond, short, spread) in ((3, seq3), (50, seq50)):
        median_ms = statistics.median(beyond) * 1000
        results.append((f"{controllers} controllers, {len(beyond)} views: median beyond 2 s",
                        f"{median_ms:.1f} ms (min {min(beyond) * 1000:.1f}, "
                        f"max {max(beyond) * 1000:.1f})",
                        f"< {GOAL_BEYOND_MS:.0f} ms",
                        verdict(median_ms < GOAL_BEYOND_MS and not short)))
        results.append(("  of which the simulators' last reply", f"{spread * 1000:.1f} ms",
                        "", ""))
        if short:
            results.append(("  views missing a row", str(short), "0", "MISSED"))
    for controllers, (complete, slowest, longest_own) in at_once:
        name = f"{args.at_once} views at once, {controllers} controllers"
        results.append((f"{name}: complete", f"{complete}/{args.at_once}", "all",
                        verdict(complete == args.at_once)))
        results.append((f"{name}: slowest page", f"{slowest:.3f} s", f"< {GOAL_AT_ONCE_S} s",
                        verdict(complete == args.at_once and slowest < GOAL_AT_ONCE_S)))
        results.append(("  longest view from its own request", f"{longest_own:.3f} s", "",
                        ""))
    if not still_running:
        results.append(("service still running at the end", "no", "yes", "MISSED"))

    width = max(len(r[0]) for r in results)
    fig = max(len(r[1]) for r in results)
    print(f"\n{'measure':<{width}}  {'figure':<{fig}}  {'goal':<9}  verdict")
    for name, figure, goal, mark in results:
        print(f"{name:<{width}}  {figure:<{fig}}  {goal:<9}  {mark}".rstrip())
    if log_lines:
        print(f"\nservice log beyond its start lines ({len(log_lines)}):", *log_lines[:10],
              sep="\n  ")
    return 0


if __name__ == "__main__":
    sys.exit(main())
