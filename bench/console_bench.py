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

Measured, on the same echo:
  - round trip of a 64-byte message (median, p99): direct, via socat, via websockify, via the
    service; the paths take turns in rounds, so that load from elsewhere falls on all alike;
  - throughput: 16 MiB sent as 1 KiB messages while the echo comes back, total time, by a
    small C++ client (relay_pump.cpp) on the same connections;
  - memory per idle session: the service's RSS growth over 1,000 open sessions, and the CPU
    the service spends while they sit idle.
The round-trip client is Python and its own cost is in every round trip, the WebSocket paths
paying also for framing. Needs root and Debian's websockify and socat (scripts/install-deps.sh bench); build
the release preset first (or name the binary in VELMO_BINARY). Usage, from the repository's
folder (tools/ holds the test LAN package):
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
from velmo_testlan.service import TEST_PASSWORD, service_binary, start_listening_service
from velmo_testlan.wsclient import OP_BINARY, OP_PING, OP_PONG, WsClient, encode_frame

CLIENT_HOST, CLIENT_ADDR = "pc", "192.0.2.2"
# The idle sessions come from several browsers: the service takes at most 256 connections, console
# sessions included, from one address.
IDLE_HOSTS = [(CLIENT_HOST, CLIENT_ADDR), ("pc4", "192.0.2.4"), ("pc5", "192.0.2.5"),
              ("pc6", "192.0.2.6")]
PER_ADDRESS = 250
ECHO_HOST, ECHO_ADDR = "c10", "192.0.2.10"
LOGIN_PORT, PLAIN_PORT = 23, 24
SOCAT_PORT, WEBSOCKIFY_PORT = 7100, 7101
READY = b"READY\r\n"

MESSAGE = 64
BLOCK = 1024
GOAL_LATENCY_RATIO = 1.2
GOAL_THROUGHPUT_RATIO = 0.7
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

class RawPath:
    """A plain TCP client: what it sends is what the echo gets."""

    def __init__(self, lan, addr, port):
        self.sock = lan.socket(CLIENT_HOST, socket.SOCK_STREAM)
        self.sock.settimeout(60)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.connect((addr, port))
        self.pending = b""
        self.recv_exact(len(READY))

    mode = "raw"

    def wire(self, payload):
        return payload

    def unread(self):
        return self.pending

    def recv_exact(self, count):
        data = self.pending
        while len(data) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("echo path closed")
            data += chunk
        self.pending = data[count:]
        return data[:count]

    def close(self):
        self.sock.close()


class WsPath:
    """A WebSocket client whose messages a bridge relays to the echo. They go as binary
    messages, which websockify requires; the service takes text and binary alike."""

    def __init__(self, lan, port, path, host=CLIENT_HOST):
        self.ws = WsClient.connect(lan, host, path, SERVICE_ADDR, port, timeout=60)
        self.sock = self.ws.sock
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.ws.recv_until(READY) != READY:
            raise ConnectionError("unexpected text before READY")

    mode = "ws"

    def wire(self, payload):
        return encode_frame(OP_BINARY, payload)

    def unread(self):
        return bytes(self.ws.pending)

    def recv_exact(self, count):
        return self.ws.recv_bytes(count)

    def close(self):
        self.ws.close()


def latency_round(path, wires, payload, out):
    for wire in wires:
        began = time.perf_counter_ns()
        path.sock.sendall(wire)
        echoed = path.recv_exact(len(payload))
        out.append((time.perf_counter_ns() - began) / 1000)
        if echoed != payload:
            raise AssertionError(f"echo differs: {echoed!r}")


def pump_binary():
    """bench/relay_pump.cpp built into build/bench/ (again when the source is newer)."""
    source = Path(__file__).resolve().parent / "relay_pump.cpp"
    binary = Path(__file__).resolve().parents[1] / "build" / "bench" / "relay_pump"
    if not binary.exists() or binary.stat().st_mtime < source.stat().st_mtime:
        binary.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run([os.environ.get("CXX", "c++"), "-std=c++20", "-O2", "-pthread", "-Wall",
                        "-Wextra", "-Werror", "-o", str(binary), str(source)], check=True)
    return binary


def throughput(path, megabytes, pump, one_way=False):
    """Seconds to send megabytes MiB as 1 KiB messages and get all of it back, checked byte
    for byte. The client is relay_pump (C++) on the path's socket, so that its own cost stays
    small next to the relay's. one_way: the echo sends the blocks itself and the client only
    receives, as when a controller prints a long listing."""
    if path.unread():
        raise AssertionError(f"unexpected bytes from the echo: {path.unread()!r}")
    count = megabytes * 1024 * 1024 // BLOCK
    fd = path.sock.fileno()
    path.sock.settimeout(None)      # the pump uses the socket blocking
    argv = [str(pump), str(fd), path.mode, str(count)] + (["down"] if one_way else [])
    done = subprocess.run(argv, pass_fds=[fd],
                          capture_output=True, text=True, timeout=120)
    path.sock.settimeout(60)
    if done.returncode != 0:
        raise AssertionError(f"throughput run failed: {done.stderr.strip()}")
    return float(done.stdout)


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
    path = f"/K1/?ip={ECHO_ADDR}"
    clients = []

    def open_one(i):
        return WsPath(lan, SERVICE_PORT, path, IDLE_HOSTS[i // PER_ADDRESS % len(IDLE_HOSTS)][0])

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
        lan.add_hosts([*IDLE_HOSTS, (ECHO_HOST, ECHO_ADDR)])
        echo = lan.start_process(ECHO_HOST, [PYTHON, Path(__file__).resolve(), "--echo-server",
                                             "--password", TEST_PASSWORD])
        service = start_listening_service(
            lan, root=lan.workdir, password=TEST_PASSWORD,
            env={"VELMO_METRICS": "on"} if args.scrape_every else None)
        socat = lan.start_process("svc", [
            shutil.which("socat"), f"TCP-LISTEN:{SOCAT_PORT},bind={SERVICE_ADDR},fork,reuseaddr,"
            "nodelay", f"TCP:{ECHO_ADDR}:{PLAIN_PORT},nodelay"])
        websockify = lan.start_process("svc", [
            shutil.which("websockify"), f"{SERVICE_ADDR}:{WEBSOCKIFY_PORT}",
            f"{ECHO_ADDR}:{PLAIN_PORT}"])
        wait_port(lan, ECHO_ADDR, PLAIN_PORT, echo)
        wait_port(lan, SERVICE_ADDR, SOCAT_PORT, socat)
        wait_port(lan, SERVICE_ADDR, WEBSOCKIFY_PORT, websockify)

        paths = {
            "direct": RawPath(lan, ECHO_ADDR, PLAIN_PORT),
            "socat": RawPath(lan, SERVICE_ADDR, SOCAT_PORT),
            "websockify": WsPath(lan, WEBSOCKIFY_PORT, "/"),
            "VelmoWebSrv": WsPath(lan, SERVICE_PORT, f"/K1/?ip={ECHO_ADDR}"),
        }
        scraping = Scraping(lan, args.scrape_every) if args.scrape_every else None
        try:
            payload = bytes(range(65, 65 + 26)) * 3
            payload = payload[:MESSAGE]
            latencies = {name: [] for name in paths}
            rounds = max(1, args.samples // args.round)
            for number in range(rounds + 1):        # round 0 warms up
                for name, path in paths.items():
                    wires = [path.wire(payload) for _ in range(args.round)]
                    latency_round(path, wires, payload, [] if number == 0 else latencies[name])
            times = {name: [] for name in paths}
            one_way = {name: [] for name in paths}
            for _ in range(args.repeats):
                for name, path in paths.items():
                    times[name].append(throughput(path, args.megabytes, pump))
                    one_way[name].append(throughput(path, args.megabytes, pump, one_way=True))
        finally:
            if scraping:
                results["scrapes"] = scraping.close()
            for path in paths.values():
                path.close()
            wait_bridges_idle([socat, websockify])
        held, before, during, idle_cpu = idle_sessions(lan, service.pid, args.sessions)
        results.update(latencies=latencies, times=times, one_way=one_way, held=held,
                       before=before,
                       during=during, idle_cpu=idle_cpu, running=service.running)
    return results


def report(args, r):
    lat, times = r["latencies"], r["times"]
    median = {n: statistics.median(v) for n, v in lat.items()}
    p99 = {n: percentile(v, 0.99) for n, v in lat.items()}
    best = {n: statistics.median(v) for n, v in times.items()}
    mib_s = {n: args.megabytes / t for n, t in best.items()}

    samples = len(lat["direct"])
    if "scrapes" in r:
        print(f"\n/metrics scraped {r['scrapes']} times while round trips and throughput ran")
    print(f"\nround trip of a {MESSAGE}-byte message, {samples} samples per path (µs)")
    print(f"  {'path':<12} {'median':>8} {'p99':>8}")
    for name in lat:
        print(f"  {name:<12} {median[name]:>8.1f} {p99[name]:>8.1f}")
    for title, runs_by_path in ((f"as {BLOCK}-byte messages, echoed back", times),
                                (f"sent by the echo, one way", r["one_way"])):
        print(f"\n{args.megabytes} MiB {title} (median of {args.repeats} runs)")
        print(f"  {'path':<12} {'seconds':>8} {'MiB/s':>8}   runs")
        for name, runs in runs_by_path.items():
            seconds = statistics.median(runs)
            listed = ", ".join(f"{t:.3f}" for t in runs)
            print(f"  {name:<12} {seconds:>8.3f} {args.megabytes / seconds:>8.1f}   {listed}")
    one_way_mib_s = {n: args.megabytes / statistics.median(v) for n, v in r["one_way"].items()}

    per_session = (r["during"] - r["before"]) / args.sessions
    print(f"\n{args.sessions} idle sessions: {r['held']} open and answering a ping; service "
          f"RSS {r['before']} KiB before, {r['during']} KiB with them open; "
          f"{r['idle_cpu']:.2f} s of CPU while they sat idle for {IDLE_S:.0f} s")

    def extra(name, stat):
        floor = stat["socat"] - stat["direct"]
        return (stat[name] - stat["direct"]) / floor if floor > 0 else float("inf")

    ours, wsf = "VelmoWebSrv", "websockify"
    lat_ratio = extra(ours, median)
    tput_ratio = mib_s[ours] / mib_s["socat"]
    rows = [
        ("(ours - direct) / (socat - direct), median round trip", f"{lat_ratio:.2f}",
         f"<= {GOAL_LATENCY_RATIO}", verdict(lat_ratio <= GOAL_LATENCY_RATIO)),
        ("  the same at p99", f"{extra(ours, p99):.2f}", "", ""),
        ("  websockify's, for comparison", f"{extra(wsf, median):.2f}", "", ""),
        ("our throughput / socat's", f"{tput_ratio:.2f}", f">= {GOAL_THROUGHPUT_RATIO}",
         verdict(tput_ratio >= GOAL_THROUGHPUT_RATIO)),
        ("  websockify's / socat's, for comparison", f"{mib_s[wsf] / mib_s['socat']:.2f}",
         "", ""),
        ("  ours / socat's one way", f"{one_way_mib_s[ours] / one_way_mib_s['socat']:.2f}", "",
         ""),
        ("KiB per idle session", f"{per_session:.1f}", f"<= {GOAL_KIB_PER_SESSION:.0f}",
         verdict(per_session <= GOAL_KIB_PER_SESSION)),
        (f"{args.sessions} sessions held", "yes" if r["held"] == args.sessions else
         f"no ({r['held']})", "yes", verdict(r["held"] == args.sessions)),
    ]
    if not r["running"]:
        rows.append(("service still running at the end", "no", "yes", "MISSED"))
    width = max(len(row[0]) for row in rows)
    print(f"\n{'measure':<{width}}  {'figure':>8}  {'goal':<7}  verdict")
    for name, figure, goal, mark in rows:
        print(f"{name:<{width}}  {figure:>8}  {goal:<7}  {mark}".rstrip())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--samples", type=int, default=2000, help="round trips per path")
    parser.add_argument("--round", type=int, default=10,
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
