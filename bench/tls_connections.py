#!/usr/bin/python3
"""What held TLS connections cost the service, and whether it still answers while they are held.

The service runs with TLS (a throwaway P-256 certificate) inside a private network namespace made
for this run, and is reached on that namespace's loopback only. The bench then holds, in turn:

- silent connections: TCP connected, not a byte sent (a client that never starts its handshake);
- idle TLS sessions: handshake done, one file fetched, the connection kept open.

For each it reports the service's resident memory (VmRSS) before and while they are held,
divided by their number, and the time fresh clients take for a page's files (a new TLS
connection, handshake and one GET each) meanwhile. The held connections come from many
loopback addresses (127.0.1.x, at most 200 per address), so the per-address cap does not refuse
them. Linux only. Needs root. Usage (build the release preset first):
    /usr/bin/python3 bench/tls_connections.py [COUNT] [BINARY]
COUNT defaults to 1000, BINARY to build/release/bin/VelmoWebSrv. A benchmark reports figures; it
never fails a build.
"""

import ctypes
import os
import resource
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PORT = 11101
PER_ADDRESS = 200
PAGE_FILES = ("/embed/frontPage.css", "/embed/frontPage.js")
VIEWS = 20
CLONE_NEWNET = 0x40000000


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def make_cert(folder):
    cert, key = folder / "cert.pem", folder / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    return cert, key


def enter_namespace(name):
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    with open(f"/var/run/netns/{name}") as f:
        if libc.setns(f.fileno(), CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns")


def source_address(i):
    n = i // PER_ADDRESS
    return f"127.0.{1 + n // 250}.{1 + n % 250}"


def tls_client_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def fetch(context, path, sock=None):
    """One GET over TLS, on a new connection unless `sock` is given; returns the socket."""
    if sock is None:
        raw = socket.create_connection(("127.0.0.1", PORT), timeout=10)
        sock = context.wrap_socket(raw)
    sock.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the head")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    length = next(int(line.split(b":")[1]) for line in head.split(b"\r\n")
                  if line.lower().startswith(b"content-length:"))
    while len(body) < length:
        body += sock.recv(65536)
    return sock


def page_view_times(context):
    """Seconds per page file fetched on a fresh TLS connection, VIEWS times round the files."""
    times = []
    for i in range(VIEWS):
        start = time.monotonic()
        fetch(context, PAGE_FILES[i % len(PAGE_FILES)]).close()
        times.append(time.monotonic() - start)
    return times


def connect_from(i):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind((source_address(i), 0))
    sock.connect(("127.0.0.1", PORT))
    return sock


def settle():
    # The service hands freed memory back a second after connections end.
    time.sleep(2.5)


def measure(label, pid, count, open_all, context):
    settle()
    before = rss_kib(pid)
    start = time.monotonic()
    held = open_all(count)
    opened = time.monotonic() - start
    time.sleep(1)
    during = rss_kib(pid)
    times = page_view_times(context)
    alive = sum(1 for s in held if s.fileno() >= 0)
    print(f"{label}: {count} held (opened in {opened:.1f} s, {alive} open); "
          f"RSS {before} -> {during} KiB: {(during - before) / count:.1f} KiB each "
          f"(goal: at most 24); page files while held: median "
          f"{statistics.median(times) * 1000:.1f} ms, max {max(times) * 1000:.1f} ms "
          f"(goal: under 1 s)")
    for s in held:
        s.close()


def silent(count):
    return [connect_from(i) for i in range(count)]


def idle_sessions(context):
    def open_all(count):
        held = []
        for i in range(count):
            sock = context.wrap_socket(connect_from(i))
            held.append(fetch(context, PAGE_FILES[0], sock))
        return held
    return open_all


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    binary = Path(sys.argv[2] if len(sys.argv) > 2 else "build/release/bin/VelmoWebSrv").resolve()
    if not binary.exists():
        sys.exit("build the release preset first")
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    ns = f"vtlsbench{os.getpid()}"
    service = None
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        try:
            subprocess.run(["ip", "netns", "add", ns], check=True)
            subprocess.run(["ip", "-n", ns, "link", "set", "lo", "up"], check=True)
            cert, key = make_cert(work)
            (work / "root").mkdir()
            env = dict(os.environ, VELMO_ROOT_DIR=str(work / "root"), VELMO_TLS_CERT=str(cert),
                       VELMO_TLS_KEY=str(key))
            log = open(work / "service.log", "w")
            service = subprocess.Popen(["ip", "netns", "exec", ns, str(binary)], env=env,
                                       stdout=log, stderr=log)
            enter_namespace(ns)
            context = tls_client_context()
            for _ in range(100):
                try:
                    fetch(context, PAGE_FILES[0]).close()
                    break
                except OSError:
                    time.sleep(0.05)
            # Warm up: the loops, OpenSSL's and the allocator's first uses.
            page_view_times(context)
            print(f"service {binary}, baseline RSS {rss_kib(service.pid)} KiB")
            measure("silent TLS connections", service.pid, count, silent, context)
            measure("idle TLS sessions", service.pid, count, idle_sessions(context), context)
            start = time.monotonic()
            fetch(context, "/").close()
            print(f"the list page (a 2 s survey on an empty LAN): "
                  f"{(time.monotonic() - start) * 1000:.0f} ms")
        finally:
            if service is not None:
                service.terminate()
                service.wait()
            subprocess.run(["ip", "netns", "del", ns], check=False)


if __name__ == "__main__":
    main()
