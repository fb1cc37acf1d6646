#!/usr/bin/python3
"""The demo's running part: a private test LAN with simulated controllers of several types and
the service inside it, reachable from this machine's loopback only, until Ctrl+C or SIGTERM.

scripts/demo.sh installs and builds what it needs and then runs this file as root, with the test
LAN package on the path:
    PYTHONPATH=tools /usr/bin/python3 scripts/demo.py [PORT]

The way in: a socat relay listens on 127.0.0.1:PORT in the machine's own namespace and passes
each connection to a UNIX socket; a second socat inside the service's namespace passes it on to
127.0.0.1:11101 there. The service's broadcasts stay inside the test LAN.
"""

import contextlib
import ctypes
import os
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

from velmo_testlan.lan import SERVICE_HOST, SERVICE_PORT, SETPRIV, TestLan
from velmo_testlan.service import TEST_PASSWORD, start_listening_service

WWW = Path(__file__).resolve().parents[1] / "build" / "release" / "www"
SOCAT = "/usr/bin/socat"
K1_MAC = "00:1a:2b:3c:4d:5e"
CONTROLLERS = [   # index (0 is 192.0.2.10), simulator options
    (0, dict(serial="K1000010", console="answer", close_on_exit=True, mac_entry=[K1_MAC])),
    (1, dict(serial="M2000011", no_telnet=True)),
    (2, dict(serial="P3000012", no_telnet=True)),
    (3, dict(serial="PX000013", no_telnet=True)),
]
PR_SET_CHILD_SUBREAPER = 36


def free_port(first, tries=20):
    for port in range(first, first + tries):
        with socket.socket() as probe:
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                probe.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise SystemExit(f"no free port on 127.0.0.1 from {first} to {first + tries - 1}")


def wait_accepting(port, relay, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        with socket.socket() as probe, contextlib.suppress(OSError):
            probe.connect(("127.0.0.1", port))
            return
        if relay.poll() is not None or time.monotonic() > deadline:
            raise SystemExit(f"the relay on 127.0.0.1:{port} did not start")
        time.sleep(0.05)


def end_orphans():
    """Ends the relay's connection handlers that outlived it: as this process reaps orphans,
    they are its children now."""
    me = str(os.getpid())
    for entry in os.listdir("/proc"):
        with contextlib.suppress(OSError, ValueError, IndexError):
            with open(f"/proc/{entry}/stat") as f:
                if entry.isdigit() and f.read().rsplit(")", 1)[1].split()[1] == me:
                    os.kill(int(entry), signal.SIGKILL)
                    os.waitpid(int(entry), 0)


def main():
    # Ctrl+C ends the demo even when it was started with SIGINT ignored (in the background).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    port = free_port(int(sys.argv[1]) if len(sys.argv) > 1 else SERVICE_PORT)
    ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    outer = None
    try:
        with TestLan() as lan:
            lan.start_controllers(CONTROLLERS)
            service = start_listening_service(lan, root=WWW, password=TEST_PASSWORD)
            relay_socket = lan.workdir / "service.sock"
            lan.start_process(SERVICE_HOST, [SOCAT, f"UNIX-LISTEN:{relay_socket},fork,mode=600",
                                             f"TCP4:127.0.0.1:{SERVICE_PORT}"])
            while not relay_socket.exists():
                time.sleep(0.05)
            outer = subprocess.Popen(
                [SETPRIV, "--pdeathsig", "KILL", "--", SOCAT,
                 f"TCP4-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork",
                 f"UNIX-CONNECT:{relay_socket}"], stdin=subprocess.DEVNULL)
            wait_accepting(port, outer)

            base = f"http://127.0.0.1:{port}"
            print(f"""
The demo is up. Open in a browser on this machine:
    {base}/                              the controller list (a survey takes 2 s)
    {base}/K1/?ip=192.0.2.10             the K1's console ("exit" makes it close)
    {base}/K1/?cam5={K1_MAC}    the same console, found by its port-5 MAC
Controllers: 192.0.2.10 K1, 192.0.2.11 M2, 192.0.2.12 P3, 192.0.2.13 PX (simulated).
The service's log follows. Ctrl+C stops the demo and removes what it made.
""", flush=True)
            shown = 0
            while service.running:
                lines = service.lines
                for line in lines[shown:]:
                    print(f"  service: {line}", flush=True)
                shown = len(lines)
                time.sleep(0.2)
            print(f"The service ended with status {service.returncode}.", flush=True)
    except KeyboardInterrupt:
        pass
    finally:
        if outer is not None and outer.poll() is None:
            outer.terminate()
            with contextlib.suppress(subprocess.TimeoutExpired):
                outer.wait(3)
            if outer.poll() is None:
                outer.kill()
                outer.wait()
        end_orphans()
    print("Demo stopped; its namespaces, relays and files are gone.")


if __name__ == "__main__":
    main()
