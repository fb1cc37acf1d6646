#!/usr/bin/python3
"""Password guessing against the service's user accounts: how many guesses an attacker gets
checked per minute, and how long a legitimate login takes meanwhile.

One private test LAN of network namespaces per case, made for it and removed after it: the
service in "svc" (192.0.2.1) with a users file of alice, bob and carol; attackers in "a1".."a24"
(192.0.2.101-124); a legitimate client in "lg" (192.0.2.60). Debian's hydra (http-get module,
wrong passwords only, so it never stops early) guesses for a bounded time, in four cases:
  - one: alice's password from one address, 64 tasks;
  - eight: the same from 8 addresses at once;
  - reset: from one address while bob, who has an account, logs in from the same address
    between the guesses (the trick that used to forget the address's failures);
  - spread: from 24 addresses at once, 8 tasks each, one password for ever new names, so that
    no user's count grows: only the limit on all failures together holds it.
A guess counts when the service checked it: its "login failed" lines, whatever hydra reports
(hydra takes an answer that is not 401 as a failed guess too, and moves on), from the first
checked guess on. Halfway through each case carol and then alice log in from "lg" with their
right passwords, credentials the service has not seen before, and the time to their answer is
shown.

Needs root and Debian's hydra (scripts/install-deps.sh bench); build the release preset first
(or name the binary in VELMO_BINARY). Usage, from the repository's folder:
    PYTHONPATH=tools /usr/bin/python3 bench/login_guessing.py [--seconds N] [CASE...]
A benchmark reports figures; it never fails a build.
"""

import argparse
import base64
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from velmo_testlan.http_head import read_response_head
from velmo_testlan.lan import SERVICE_ADDR, SERVICE_PORT, TestLan
from velmo_testlan.service import service_binary, start_listening_service

USERS = {"alice": "wonder land", "bob": "b0b!", "carol": "c4rol"}
ATTACKERS = [(f"a{i}", f"192.0.2.{100 + i}") for i in range(1, 25)]
LEGIT_HOST, LEGIT_ADDR = "lg", "192.0.2.60"
TASKS = 64
SPREAD_TASKS = 8           # per address when 24 guess at once (the machine has its limits too)
WRONG_PASSWORDS = 200_000
PATH = "/embed/frontPage.js"

GOAL_ONE_ADDRESS = 10      # guesses a minute from one address
GOAL_TOTAL = 60            # guesses a minute from all addresses together
GOAL_LEGIT_S = 5.0         # a legitimate login while the attack runs


def basic(user, password):
    token = base64.b64encode(f"{user}:{password}".encode()).decode()
    return f"Authorization: Basic {token}\r\n"


def login(lan, host, user, password, timeout=90):
    """(status code, seconds) of one GET with user's credentials on a new connection from host."""
    with lan.socket(host, socket.SOCK_STREAM) as sock:
        sock.settimeout(timeout)
        start = time.monotonic()
        sock.connect((SERVICE_ADDR, SERVICE_PORT))
        sock.sendall(f"GET {PATH} HTTP/1.1\r\nHost: {SERVICE_ADDR}:{SERVICE_PORT}\r\n"
                     f"{basic(user, password)}Connection: close\r\n\r\n".encode())
        _, status, _, _ = read_response_head(sock, "before the head")
        return int(status.split()[1]), time.monotonic() - start


def make_users_file(folder):
    users = folder / "users"
    for name, password in USERS.items():
        done = subprocess.run([str(service_binary()), "--add-user", name], input=password + "\n",
                              env={**os.environ, "VELMO_USERS_FILE": str(users)},
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise RuntimeError(done.stderr)
    return users


def hydra_argv(folder, spread):
    """hydra against alice's password, or with `spread` one wrong password for many names; run
    in `folder` (where it keeps its restore file)."""
    guesses = (["-L", folder / "names", "-p", "guess", "-t", SPREAD_TASKS] if spread else
               ["-l", "alice", "-P", folder / "wrong", "-t", TASKS])
    return ["/usr/bin/env", "-C", folder, "hydra", "-I", *guesses, "-s", SERVICE_PORT,
            "-o", folder / "found", SERVICE_ADDR, "http-get", PATH]


def failed_logins(lines, addr):
    return sum(line.startswith("login failed for user ", 20) and line.endswith(f" from {addr}")
               for line in lines)


def run_case(folder, users, attackers, seconds, reset_trick=False, spread=False):
    """Guesses from the first `attackers` hosts for `seconds`, counted from the first checked
    guess (64 hydra tasks take a while to start on a busy machine): (guesses checked a minute in
    all, the most from one address, carol's login time, alice's login time)."""
    with TestLan() as lan:
        lan.add_hosts([*ATTACKERS[:attackers], (LEGIT_HOST, LEGIT_ADDR)])
        service = start_listening_service(lan, env={"VELMO_USERS_FILE": str(users)})
        for name, _ in ATTACKERS[:attackers]:
            lan.start_process(name, hydra_argv(folder, spread))
        service.wait_for_line("login failed for user", timeout=120)
        first = len(service.lines) - 1
        start = time.monotonic()
        stop = threading.Event()

        def reset_loop():
            while not stop.is_set():
                login(lan, ATTACKERS[0][0], "bob", USERS["bob"])
                time.sleep(0.2)

        resetter = threading.Thread(target=reset_loop, daemon=True)
        if reset_trick:
            resetter.start()
        time.sleep(seconds / 2)
        legit = {}
        for user in ("carol", "alice"):
            status, took = login(lan, LEGIT_HOST, user, USERS[user])
            legit[user] = took if status == 200 else float("nan")
        time.sleep(max(0.0, start + seconds - time.monotonic()))
        lines = service.lines[first:]
        elapsed = time.monotonic() - start
        stop.set()
        if reset_trick:
            resetter.join(10)
        # The LAN's close stops hydra and the service.
    per_address = [failed_logins(lines, addr) * 60 / elapsed for _, addr in ATTACKERS[:attackers]]
    return sum(per_address), max(per_address), legit["carol"], legit["alice"]


def verdict(ok):
    return "met" if ok else "MISSED"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=60.0, help="length of each attack")
    parser.add_argument("cases", nargs="*", metavar="CASE",
                        help="one, eight, reset, spread: the cases to run (all when none is named)")
    args = parser.parse_args()
    if not shutil.which("hydra"):
        print("no hydra: apt-get install hydra (scripts/install-deps.sh bench)", file=sys.stderr)
        return 2
    print(f"service: {service_binary()}")
    rows = []
    with tempfile.TemporaryDirectory() as name:
        folder = Path(name)
        users = make_users_file(folder)
        (folder / "wrong").write_text("".join(f"guess{i:06d}\n" for i in range(WRONG_PASSWORDS)))
        (folder / "names").write_text("".join(f"user{i:05d}\n" for i in range(WRONG_PASSWORDS)))
        cases = {"one": ("1 address", dict(attackers=1)),
                 "eight": ("8 addresses", dict(attackers=8)),
                 "reset": ("1 address, bob logs in between", dict(attackers=1, reset_trick=True)),
                 "spread": ("24 addresses, many names", dict(attackers=24, spread=True))}
        for case in args.cases or list(cases):
            if case not in cases:
                parser.error(f"no case {case}")
            label, options = cases[case]
            total, most, carol, alice = run_case(folder, users, seconds=args.seconds, **options)
            rows.append((f"{label}: guesses/min in all", f"{total:.1f}", f"<= {GOAL_TOTAL}",
                         verdict(total <= GOAL_TOTAL)))
            rows.append(("  most from one address", f"{most:.1f}", f"<= {GOAL_ONE_ADDRESS}",
                         verdict(most <= GOAL_ONE_ADDRESS)))
            for user, took in (("carol", carol), ("alice", alice)):
                rows.append((f"  {user}'s login from another address", f"{took:.2f} s",
                             f"<= {GOAL_LEGIT_S:.0f} s", verdict(took <= GOAL_LEGIT_S)))
            print(*rows[-4:], sep="\n", flush=True)
    width = max(len(r[0]) for r in rows)
    fig = max(len(r[1]) for r in rows)
    print(f"\n{'measure':<{width}}  {'figure':<{fig}}  {'goal':<7}  verdict")
    for measure, value, goal, mark in rows:
        print(f"{measure:<{width}}  {value:<{fig}}  {goal:<7}  {mark}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
