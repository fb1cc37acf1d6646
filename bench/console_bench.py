#!/usr/bin/python3
"""Console relay benchmark: what VelmoWebSrv adds between a browser and a controller's
console, next to websockify (a WebSocket-to-TCP bridge) and socat (a raw TCP relay, the floor
any bridge pays).

One private test LAN of network namespaces, made for this run and removed after it: the
client in "pc" (192.0.2.2); the service, websockify and socat in "svc" (192.0.2.1); in
"c10" (192.0.2.10) an echo server - this script again, with --echo-server - that returns every
byte it gets. On port 23 it first plays the controller's login dialogue, so that the service
logs in as it does with a real controller; on port 24 it echoes from the start, for the other
paths. Both ports greet with "READY" once echoing, and the client starts measuring after it.

Measured, on the same echo, plain and over TLS:
  - round trip of a 64-byte message (median, p99): direct, via socat, via websockify, via the
    service; over TLS via socat relaying TLS to TCP (OPENSSL-LISTEN) and via the service with
    TLS (a second instance, in "svt", 192.0.2.3, with a certificate made for this run); the
    paths take turns in rounds, so that load from elsewhere falls on all alike;
  - throughput: 16 MiB sent as 1 KiB messages while the echo comes back, and 16 MiB sent by the
    echo one way, total time;
  - memory per idle session: the service's RSS growth over 1,000 open sessions, and the CPU
    the service spends while they sit idle.
Every round trip and throughput run is made by a small C++ client (relay_pump.cpp) on a new
connection of its own that does TLS, the WebSocket upgrade and framing itself, so that the
figures show the relays' cost rather than the client's. Needs root and Debian's websockify and
socat (scripts/install-deps.sh bench); build the release preset first (or name the binary in
VELMO_BINARY). Usage, from the repository's folder (tools/ holds the test LAN package):
    PYTHONPATH=tools /usr/bin/python3 bench/console_bench.py [--samples N] [--megabytes N]
        [--sessions N] [--scrape-every SECONDS]
With --scrape-every the service runs with VELMO_METRICS=on and is scraped at that interval
while the round trips and throughput are measured, as a site's Prometheus would.
A benchmark reports figures; it never fails a build.
"""

import argparse
import concurrent.futures
import os
import resource
import selectors
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

from velmo_testlan import transcript
from velmo_testlan.lan import PYTHON, SERVICE_ADDR, SERVICE_PORT, TestLan
from velmo_testlan.service import (PASSWORD_VAR, ROOT_VAR, TEST_PASSWORD, service_binary,
                                   start_listening_service)
from velmo_testlan.testca import make_test_ca
from velmo_testlan.wsclient import OP_PING, OP_PONG, WsClient, encode_frame

CLIENT_HOST, CLIENT_ADDR = "pc", "192.0.2.2"
# The idle sessions come from several browsers: the service takes at most 256 connections, console
# sessions included, from one address.
IDLE_HOSTS = [(CLIENT_HOST, CLIENT_ADDR), ("pc4", "192.0.2.4"), ("pc5", "192.0.2.5"),
              ("pc6", "192.0.2.6")]
PER_ADDRESS = 250
ECHO_HOST, ECHO_ADDR = "c10", "192.0.2.10"
TLS_HOST, TLS_ADDR = "svt", "192.0.2.3"       # the service with TLS
LOGIN_PORT, PLAIN_PORT = 23, 24
SOCAT_PORT, WEBSOCKIFY_PORT, SOCAT_TLS_PORT = 7100, 7101, 7102
CONSOLE = f"/K1/?ip={ECHO_ADDR}"
# name: (address, port, what the client speaks, WebSocket target)
PATHS = {
    "direct": (ECHO_ADDR, PLAIN_PORT, "raw", "-"),
    "socat": (SERVICE_ADDR, SOCAT_PORT, "raw", "-"),
    "websockify": (SERVICE_ADDR, WEBSOCKIFY_PORT, "ws", "/"),
    "VelmoWebSrv": (SERVICE_ADDR, SERVICE_PORT, "ws", CONSOLE),
    "socat TLS": (SERVICE_ADDR, SOCAT_TLS_PORT, "tls", "-"),
    "VelmoWebSrv TLS": (TLS_ADDR, SERVICE_PORT, "wss", CONSOLE),
}
READY = b"READY\r\n"

MESSAGE = 64
BLOCK = 1024
GOAL_LATENCY_RATIO = 1.0
GOAL_THROUGHPUT_RATIO = 1.0
GOAL_TLS_THROUGHPUT_RATIO = 0.9
GOAL_KIB_PER_SESSION = 16.0
IDLE_S = 5.0


def raise_nofile():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


# ----- the echo server (runs in the controller's namespace, started with --echo-server)

def login_steps(password):
    """(what the controller shows, the answer it waits for) up to the console, as the golden
    login transcript has them: option requests and user name, password, enable, the setup
    block, the check that shows the marker, the CR after it."""
    return transcript.load(password).turns()


def echo_connection(sock, steps):
    try:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        seen = b""
        for shown, awaited in steps:
            sock.sendall(shown)
            while awaited not in seen:
                chunk = sock.recv(4096)
                if not chunk:
                    return
                seen += chunk
            seen = seen.split(awaited, 1)[1]
        sock.sendall(READY)
        while data := sock.recv(65536):
            if data.startswith(b"FLOOD "):     # the one-way run: blocks to send, then echo on
                block = bytes(range(48, 112)) * (BLOCK // 64)
                blocks = int(data.split()[1])
                burst = block * 64
                for _ in range(blocks // 64):
                    sock.sendall(burst)
                sock.sendall(block * (blocks % 64))
                continue
            sock.sendall(data)
    except OSError:
        pass
    finally:
        sock.close()


def serve_echo(password):
    raise_nofile()
    threading.stack_size(256 * 1024)
    selector = selectors.DefaultSelector()
    for port, steps in ((LOGIN_PORT, login_steps(password)), (PLAIN_PORT, [])):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((ECHO_ADDR, port))
        listener.listen(4096)
        selector.register(listener, selectors.EVENT_READ, steps)
    print("echo ready", flush=True)
    while True:
        for key, _ in selector.select():
            with_steps = key.data
            try:
                sock, _ = key.fileobj.accept()
            except OSError:
                continue
            threading.Thread(target=echo_connection, args=(sock, with_steps),
                             daemon=True).start()


# ----- clients

class WsPath:
    """An idle console session's browser: a WebSocket client of the service, past READY."""

    def __init__(self, lan, port, path, host=CLIENT_HOST):
        self.ws = WsClient.connect(lan, host, path, SERVICE_ADDR, port, timeout=60)
        self.sock = self.ws.sock
        if self.ws.recv_until(READY) != READY:
            raise ConnectionError("unexpected text before READY")

    def close(self):
        self.ws.close()


def pump_binary():
    """bench/relay_pump.cpp built into build/bench/ (again when the source is newer)."""
    source = Path(__file__).resolve().parent / "relay_pump.cpp"
    binary = Path(__file__).resolve().parents[1] / "build" / "bench" / "relay_pump"
    if not binary.exists() or binary.stat().st_mtime < source.stat().st_mtime:
        binary.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run([os.environ.get("CXX", "c++"), "-std=c++20", "-O2", "-Wall", "-Wextra",
                        "-Werror", "-o", str(binary), str(source), "-lssl", "-lcrypto"],
                       check=True)
    return binary


def native(lan, pump, path, test, count):
    """Runs relay_pump on a new connection of path: test "rtt" gives the round trips in µs,
    "echo" and "down" the seconds to move count 1 KiB blocks (see relay_pump.cpp)."""
    addr, port, kind, target = PATHS[path]
    with lan.socket(CLIENT_HOST, socket.SOCK_STREAM) as sock:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.settimeout(10)
        sock.connect((addr, port))
        sock.settimeout(None)       # the client uses the socket as it is
        fd = sock.fileno()
        done = subprocess.run([str(pump), str(fd), kind, target, test, str(count)],
                              pass_fds=[fd], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError(f"{path}: {test} failed: {done.stderr.strip()}")
    figures = [float(line) for line in done.stdout.split()]
    return figures if test == "rtt" else figures[0]


def service_memory(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def service_cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_sessions(lan, pid, sessions):
    """(sessions open and answering a ping, RSS before in KiB, RSS with them open, CPU seconds
    the service used while they sat idle for IDLE_S seconds)."""
    before = service_memory(pid)
    clients = []

    def open_one(i):
        return WsPath(lan, SERVICE_PORT, CONSOLE, IDLE_HOSTS[i // PER_ADDRESS % len(IDLE_HOSTS)][0])

    with concurrent.futures.ThreadPoolExecutor(32) as pool:
        futures = [pool.submit(open_one, i) for i in range(sessions)]
        for future in futures:
            try:
                clients.append(future.result(timeout=120))
            except Exception as err:  # noqa: BLE001 - counted as not held
                print(f"  session not opened: {err!r}")
    try:
        time.sleep(1.0)
        during = service_memory(pid)
        cpu_before = service_cpu_seconds(pid)
        time.sleep(IDLE_S)
        idle_cpu = service_cpu_seconds(pid) - cpu_before
        held = 0
        for client in clients:       # every session must still answer a ping
            try:
                client.sock.sendall(encode_frame(OP_PING, b"held"))
                if client.ws.recv_frame() == (OP_PONG, b"held"):
                    held += 1
            except (OSError, EOFError, ConnectionError):
                pass
    finally:
        for client in clients:
            client.close()
    return held, before, during, idle_cpu


def children_of(pids):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) in pids:
                        found.append(int(entry))
            except (OSError, ValueError, IndexError):
                continue
    return found


def wait_bridges_idle(bridges, timeout=5.0):
    """Waits until the per-connection processes that socat and websockify fork have ended, so
    that stopping the bridges leaves none behind."""
    deadline = time.monotonic() + timeout
    while children_of({b.pid for b in bridges}) and time.monotonic() < deadline:
        time.sleep(0.05)


def wait_port(lan, addr, port, process, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        with lan.socket(CLIENT_HOST, socket.SOCK_STREAM) as probe:
            probe.settimeout(1.0)
            if probe.connect_ex((addr, port)) == 0:
                return
        if not process.running or time.monotonic() > deadline:
            raise RuntimeError(f"{addr}:{port} not listening:\n{process.log()}")
        time.sleep(0.05)


class Scraping:
    """curl GET /metrics from the client host every `every` seconds until closed, in a process
    of its own as a site's Prometheus would be (a thread of this client would share its
    interpreter lock with the round trips being timed); counts the scrapes."""

    def __init__(self, lan, every):
        self.process = lan.start_process(CLIENT_HOST, [
            "/bin/sh", "-c", f"while sleep {every}; do curl -sf -o /dev/null "
            f"http://{SERVICE_ADDR}:{SERVICE_PORT}/metrics && echo scraped; done"])

    def close(self):
        self.process.stop()
        return self.process.log().count("scraped")


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def verdict(met):
    return "met" if met else "MISSED"


def run(args):
    results = {}
    pump = pump_binary()
    with TestLan() as lan:
        lan.add_hosts([*IDLE_HOSTS, (ECHO_HOST, ECHO_ADDR), (TLS_HOST, TLS_ADDR)])
        ca = make_test_ca(lan.workdir / "ca", (SERVICE_ADDR, TLS_ADDR))
        echo = lan.start_process(ECHO_HOST, [PYTHON, Path(__file__).resolve(), "--echo-server",
                                             "--password", TEST_PASSWORD])
        service = start_listening_service(
            lan, root=lan.workdir, password=TEST_PASSWORD,
            env={"VELMO_METRICS": "on"} if args.scrape_every else None)
        with_tls = lan.start_service(service_binary(), {
            ROOT_VAR: str(lan.workdir), PASSWORD_VAR: TEST_PASSWORD,
            "VELMO_TLS_CERT": str(ca.cert), "VELMO_TLS_KEY": str(ca.key)}, host=TLS_HOST)
        socat = lan.start_process("svc", [
            shutil.which("socat"), f"TCP-LISTEN:{SOCAT_PORT},bind={SERVICE_ADDR},fork,reuseaddr,"
            "nodelay", f"TCP:{ECHO_ADDR}:{PLAIN_PORT},nodelay"])
        socat_tls = lan.start_process("svc", [
            shutil.which("socat"), f"OPENSSL-LISTEN:{SOCAT_TLS_PORT},bind={SERVICE_ADDR},fork,"
            f"reuseaddr,nodelay,cert={ca.cert},key={ca.key},verify=0",
            f"TCP:{ECHO_ADDR}:{PLAIN_PORT},nodelay"])
        websockify = lan.start_process("svc", [
            shutil.which("websockify"), f"{SERVICE_ADDR}:{WEBSOCKIFY_PORT}",
            f"{ECHO_ADDR}:{PLAIN_PORT}"])
        wait_port(lan, ECHO_ADDR, PLAIN_PORT, echo)
        wait_port(lan, SERVICE_ADDR, SOCAT_PORT, socat)
        wait_port(lan, SERVICE_ADDR, SOCAT_TLS_PORT, socat_tls)
        wait_port(lan, SERVICE_ADDR, WEBSOCKIFY_PORT, websockify)
        wait_port(lan, TLS_ADDR, SERVICE_PORT, with_tls)
        scraping = Scraping(lan, args.scrape_every) if args.scrape_every else None
        try:
            latencies = {name: [] for name in PATHS}
            rounds = max(1, args.samples // args.round)
            for number in range(rounds + 1):        # round 0 warms up
                for name in PATHS:
                    samples = native(lan, pump, name, "rtt", args.round)
                    if number > 0:
                        latencies[name] += samples
            times = {name: [] for name in PATHS}
            one_way = {name: [] for name in PATHS}
            count = args.megabytes * 1024 * 1024 // BLOCK
            for _ in range(args.repeats):
                for name in PATHS:
                    times[name].append(native(lan, pump, name, "echo", count))
                    one_way[name].append(native(lan, pump, name, "down", count))
        finally:
            if scraping:
                results["scrapes"] = scraping.close()
            wait_bridges_idle([socat, socat_tls, websockify])
        held, before, during, idle_cpu = idle_sessions(lan, service.pid, args.sessions)
        results.update(latencies=latencies, times=times, one_way=one_way, held=held,
                       before=before, during=during, idle_cpu=idle_cpu,
                       running=service.running and with_tls.running)
    return results


def report(args, r):
    lat = r["latencies"]
    median = {n: statistics.median(v) for n, v in lat.items()}
    p99 = {n: percentile(v, 0.99) for n, v in lat.items()}

    samples = len(lat["direct"])
    if "scrapes" in r:
        print(f"\n/metrics scraped {r['scrapes']} times while round trips and throughput ran")
    print(f"\nround trip of a {MESSAGE}-byte message, {samples} samples per path (µs), "
          "native client")
    print(f"  {'path':<16} {'median':>8} {'p99':>8}")
    for name in lat:
        print(f"  {name:<16} {median[name]:>8.1f} {p99[name]:>8.1f}")
    mib_s = {}
    for key, title in (("times", f"as {BLOCK}-byte messages, echoed back"),
                       ("one_way", "sent by the echo, one way")):
        print(f"\n{args.megabytes} MiB {title} (median of {args.repeats} runs)")
        print(f"  {'path':<16} {'seconds':>8} {'MiB/s':>8}   runs")
        mib_s[key] = {}
        for name, runs in r[key].items():
            seconds = statistics.median(runs)
            mib_s[key][name] = args.megabytes / seconds
            listed = ", ".join(f"{t:.3f}" for t in runs)
            print(f"  {name:<16} {seconds:>8.3f} {args.megabytes / seconds:>8.1f}   {listed}")

    per_session = (r["during"] - r["before"]) / args.sessions
    print(f"\n{args.sessions} idle sessions: {r['held']} open and answering a ping; service "
          f"RSS {r['before']} KiB before, {r['during']} KiB with them open; "
          f"{r['idle_cpu']:.2f} s of CPU while they sat idle for {IDLE_S:.0f} s")

    def extra(name, stat, anchor):
        """What name adds to the direct round trip, over what the anchor adds."""
        floor = stat[anchor] - stat["direct"]
        return (stat[name] - stat["direct"]) / floor if floor > 0 else float("inf")

    def ratio(name, anchor, key="times"):
        return mib_s[key][name] / mib_s[key][anchor]

    ours, wsf, tls, socat_tls = "VelmoWebSrv", "websockify", "VelmoWebSrv TLS", "socat TLS"
    rows = [
        ("(ours - direct) / (socat - direct), median round trip",
         f"{extra(ours, median, 'socat'):.2f}", f"<= {GOAL_LATENCY_RATIO}",
         verdict(extra(ours, median, "socat") <= GOAL_LATENCY_RATIO)),
        ("  the same at p99", f"{extra(ours, p99, 'socat'):.2f}", "", ""),
        ("  websockify's, for comparison", f"{extra(wsf, median, 'socat'):.2f}", "", ""),
        ("our throughput / socat's", f"{ratio(ours, 'socat'):.2f}",
         f">= {GOAL_THROUGHPUT_RATIO}", verdict(ratio(ours, "socat") >= GOAL_THROUGHPUT_RATIO)),
        ("  websockify's / socat's, for comparison", f"{ratio(wsf, 'socat'):.2f}", "", ""),
        ("  ours / socat's one way", f"{ratio(ours, 'socat', 'one_way'):.2f}", "", ""),
        ("TLS: (ours - direct) / (socat TLS - direct), median round trip",
         f"{extra(tls, median, socat_tls):.2f}", "", ""),
        ("  the same at p99", f"{extra(tls, p99, socat_tls):.2f}", "", ""),
        ("TLS: our throughput / socat TLS's", f"{ratio(tls, socat_tls):.2f}",
         f">= {GOAL_TLS_THROUGHPUT_RATIO}",
         verdict(ratio(tls, socat_tls) >= GOAL_TLS_THROUGHPUT_RATIO)),
        ("  ours / socat TLS's one way", f"{ratio(tls, socat_tls, 'one_way'):.2f}", "", ""),
        ("KiB per idle session", f"{per_session:.1f}", f"<= {GOAL_KIB_PER_SESSION:.0f}",
         verdict(per_session <= GOAL_KIB_PER_SESSION)),
        (f"{args.sessions} sessions held", "yes" if r["held"] == args.sessions else
         f"no ({r['held']})", "yes", verdict(r["held"] == args.sessions)),
    ]
    if not r["running"]:
        rows.append(("services still running at the end", "no", "yes", "MISSED"))
    width = max(len(row[0]) for row in rows)
    print(f"\n{'measure':<{width}}  {'figure':>8}  {'goal':<7}  verdict")
    for name, figure, goal, mark in rows:
        print(f"{name:<{width}}  {figure:>8}  {goal:<7}  {mark}".rstrip())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--samples", type=int, default=2000, help="round trips per path")
    parser.add_argument("--round", type=int, default=200,
                        help="round trips a path makes before the next takes its turn")
    parser.add_argument("--megabytes", type=int, default=16, help="MiB per throughput run")
    parser.add_argument("--repeats", type=int, default=3, help="throughput runs per path")
    parser.add_argument("--sessions", type=int, default=1000, help="idle sessions held")
    parser.add_argument("--scrape-every", type=float, default=0,
                        help="scrape /metrics at this interval in seconds (0: no metrics)")
    parser.add_argument("--time-limit", type=int, default=600,
                        help="seconds after which the run gives up")
    parser.add_argument("--echo-server", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--password", default=TEST_PASSWORD, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.echo_server:
        serve_echo(args.password)
        return 0
    if os.geteuid() != 0:
        print("needs root (network namespaces)", file=sys.stderr)
        return 2
    for tool in ("socat", "websockify"):
        if shutil.which(tool) is None:
            print(f"{tool} missing: bash scripts/install-deps.sh bench", file=sys.stderr)
            return 2

    def give_up(_signum, _frame):
        raise TimeoutError(f"no result after {args.time_limit} s")

    signal.signal(signal.SIGALRM, give_up)
    signal.alarm(args.time_limit)
    hard = raise_nofile()
    print(f"service: {service_binary()}; open file limit {hard}; "
          f"load average {os.getloadavg()[0]:.2f}")
    began = time.monotonic()
    results = run(args)
    signal.alarm(0)
    report(args, results)
    print(f"\nrun took {time.monotonic() - began:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
