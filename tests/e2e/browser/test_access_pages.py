#!/usr/bin/python3
"""Who may open a console, in a real browser, end to end.

A test LAN holds two K1 simulators, the service (serving the built console pages,
VELMO_WWW_DIR) and a client host where access_pages.mjs drives Debian's chromium through
playwright-core, as the console page test does:
  - DNS rebinding: the K1 page loaded from a name that resolves to the service (rebind.test)
    opens its WebSocket on that name and gets no console; by the service's address and by the
    machine's own name the same page works;
  - accounts (VELMO_USERS_FILE): without credentials the pages answer 401; with chromium's
    credentials, or credentials in the URL, the K1 page logs in and the fleet page works;
  - TLS (VELMO_TLS_CERT/KEY from a test CA that chromium's NSS database trusts): https and wss
    with no certificate error, alone and with accounts.
Screenshots land in VELMO_ARTIFACTS_DIR. Needs root, /usr/bin/chromium, certutil
(libnss3-tools), Node.js and `npm ci`; run from tests/e2e:
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v browser.test_access_pages
"""

import re
import socket
import subprocess
import time
import unittest

from browser.harness import ARTIFACTS, WWW, prepare, run_steps
from test_access import add_user
from velmo_testlan.lan import IP, SERVICE_ADDR, TestLan
from velmo_testlan.service import needs_lan, start_listening_service
from velmo_testlan.testca import make_test_ca

CERTUTIL = "/usr/bin/certutil"
CLIENT_HOST, CLIENT_ADDR = "cl", "192.0.2.50"
K1 = [(0, "K1000010"), (1, "K1000011")]
USERS = [("alice", "wonder land"), ("bob", "b0b:!@")]


def trust_ca(home, ca):
    """An NSS database in home, where chromium looks for the user's certificates, that trusts
    ca for issuing server certificates."""
    db = home / ".pki" / "nssdb"
    db.mkdir(parents=True, exist_ok=True)
    for args in (["-N", "--empty-password"], ["-A", "-t", "C,,", "-n", "velmo-test-ca", "-i", ca]):
        subprocess.run([CERTUTIL, "-d", f"sql:{db}", *map(str, args)], check=True,
                       capture_output=True)


def wait_addresses_settled(lan, host, timeout=10.0):
    """Returns once host has no tentative address left. A new host's IPv6 link-local address
    becomes usable about two seconds after its link comes up; chromium takes that for a change
    of network and aborts what it is loading (ERR_NETWORK_CHANGED)."""
    deadline = time.monotonic() + timeout
    while lan.run(host, [IP, "-6", "addr", "show", "tentative"], check=True,
                  capture_output=True, text=True).stdout.strip():
        if time.monotonic() > deadline:
            raise TimeoutError(f"{host} still has tentative addresses after {timeout} s")
        time.sleep(0.1)


@needs_lan
class AccessPagesTest(unittest.TestCase):

    def setUp(self):
        prepare(self, CERTUTIL, WWW / "K1" / "index.html", WWW / "K1" / "fleet.html")
        self.lan = TestLan().open()
        self.addCleanup(self.lan.close)
        self.lan.add_host(CLIENT_HOST, CLIENT_ADDR)
        self.sims = self.lan.start_controllers([(i, dict(serial=serial)) for i, serial in K1])
        self.name = socket.gethostname()

    def with_accounts(self):
        """A users file with USERS; the service's setting for it."""
        users = self.lan.workdir / "users"
        for name, password in USERS:
            done = add_user(users, name, password)
            self.assertEqual(done.returncode, 0, done.stderr)
        return {"VELMO_USERS_FILE": str(users)}

    def with_tls(self):
        """A test CA that chromium trusts and a certificate for the service's address and the
        machine's name; the service's settings for it."""
        ca = make_test_ca(self.lan.workdir / "ca", (SERVICE_ADDR, self.name))
        trust_ca(self.lan.workdir, ca.ca)
        return {"VELMO_TLS_CERT": str(ca.cert), "VELMO_TLS_KEY": str(ca.key)}

    def run_browser(self, mode, env, users=()):
        """Starts the service with env, runs access_pages.mjs in mode from the client host and
        returns the service's log."""
        service = start_listening_service(self.lan, root=WWW, env=env)
        wait_addresses_settled(self.lan, CLIENT_HOST)
        case = {"mode": mode, "service": SERVICE_ADDR, "name": self.name,
                "k1": [{"addr": sim.addr, "record": str(sim.record_path)} for sim in self.sims],
                "users": list(users) or None}
        _, log = run_steps(self, self.lan, "access_pages.mjs", case, service, CLIENT_HOST)
        return log

    def assert_sessions(self, log, count, users=()):
        """count console sessions were opened, each logged in to a K1 simulator, and the
        sessions of users came from the client host."""
        self.assertEqual(len(re.findall(r"websocket connected$", log, re.M)), count, log)
        self.assertEqual(len(re.findall(r"MCU Login ok$", log, re.M)), count, log)
        for user in users:
            self.assertRegex(log, re.compile(
                rf"console session of {user} from {re.escape(CLIENT_ADDR)}$", re.M))

    def test_a_rebinding_page_gets_no_console(self):
        log = self.run_browser("rebinding", {})
        target, other = self.sims
        # Only the pages by address and by name reached a controller.
        self.assertEqual(target.recorded(), b"")
        self.assertNotIn(f"Queried IP is: {target.addr}", log)
        self.assert_sessions(log, 2)

    def test_accounts(self):
        log = self.run_browser("accounts", self.with_accounts(), USERS)
        self.assert_sessions(log, 3, ["alice", "bob"])

    def test_tls(self):
        log = self.run_browser("tls", self.with_tls())
        self.assert_sessions(log, 2)

    def test_tls_with_accounts(self):
        log = self.run_browser("tls", {**self.with_tls(), **self.with_accounts()}, USERS[:1])
        self.assert_sessions(log, 3, ["alice"])
        self.assertTrue((ARTIFACTS / "access-https-accounts.png").is_file())


if __name__ == "__main__":
    unittest.main()
