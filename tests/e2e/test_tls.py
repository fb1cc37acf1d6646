#!/usr/bin/python3
"""TLS on the service's port (VELMO_TLS_CERT, VELMO_TLS_KEY): curl, trusting only a test CA,
gets files over https, plain http to the same port gets nothing, and settings that cannot be
used end the start with one line and status 1.

Every run of the service happens in the service host of a private test LAN. Needs root;
run from this folder (VELMO_BINARY names the built service, the release build by default):
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v test_tls
"""

import re
import subprocess
import unittest

from velmo_testlan.lan import SERVICE_ADDR, SERVICE_HOST, SERVICE_PORT, TestLan
from velmo_testlan.service import (EMBED_DIR, needs_lan, start_listening_service,
                                   start_service)
from velmo_testlan.testca import make_test_ca

CERT_VAR = "VELMO_TLS_CERT"
KEY_VAR = "VELMO_TLS_KEY"
CLIENT_HOST = "c10"
CLIENT_ADDR = "192.0.2.10"
STAMP = re.compile(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


def message(line):
    """A log line without its time stamp."""
    return STAMP.sub("", line, count=1)


@needs_lan
class TlsTest(unittest.TestCase):
    """One LAN and one test CA; each case starts the service afresh."""

    @classmethod
    def setUpClass(cls):
        cls.lan = TestLan().open()
        cls.addClassCleanup(cls.lan.close)
        cls.lan.add_host(CLIENT_HOST, CLIENT_ADDR)
        cls.ca = make_test_ca(cls.lan.workdir / "ca", ("localhost", "127.0.0.1", SERVICE_ADDR))
        cls.tls_env = {CERT_VAR: str(cls.ca.cert), KEY_VAR: str(cls.ca.key)}

    def curl(self, host, url):
        return self.lan.run(host, ["curl", "-sS", "--max-time", "10", "--cacert",
                                   str(self.ca.ca), url], capture_output=True)

    def test_https_serves_files_and_plain_http_gets_nothing(self):
        css = (EMBED_DIR / "frontPage.css").read_bytes()
        service = start_listening_service(self.lan, env=self.tls_env)
        self.addCleanup(service.stop)
        self.assertEqual(message(service.wait_for_line("TLS is on")),
                         "TLS is on: the port speaks only https and wss")
        self.assertEqual(len(service.lines), 3, service.lines)
        for host, addr in ((SERVICE_HOST, "127.0.0.1"), (CLIENT_HOST, SERVICE_ADDR)):
            with self.subTest("https", host=host):
                done = self.curl(host, f"https://{addr}:{SERVICE_PORT}/embed/frontPage.css")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, css)
        with self.subTest("plain http"):
            done = self.curl(SERVICE_HOST, f"http://127.0.0.1:{SERVICE_PORT}/embed/frontPage.css")
            # 52: the server closed without a reply; 56: the connection broke while receiving.
            self.assertIn(done.returncode, (52, 56), done.stderr)
            self.assertEqual(done.stdout, b"")
        self.assertTrue(service.running)
        self.assertEqual(len(service.lines), 3, service.lines)

    def test_settings_that_cannot_be_used_end_the_start(self):
        missing = self.lan.workdir / "missing.pem"
        cert, key, other_key = str(self.ca.cert), str(self.ca.key), str(self.ca.ca_key)
        cases = [
            ("missing certificate", {CERT_VAR: str(missing), KEY_VAR: key},
             f"TLS: cannot load certificate {missing}: no such file or directory"),
            ("missing key", {CERT_VAR: cert, KEY_VAR: str(missing)},
             f"TLS: cannot load private key {missing}: no such file or directory"),
            ("key of another certificate", {CERT_VAR: cert, KEY_VAR: other_key},
             f"TLS: the private key {other_key} does not match the certificate {cert}"),
            ("certificate alone", {CERT_VAR: cert},
             "TLS: VELMO_TLS_CERT is set without VELMO_TLS_KEY"),
            ("key alone", {KEY_VAR: key}, "TLS: VELMO_TLS_KEY is set without VELMO_TLS_CERT"),
        ]
        for name, env, line in cases:
            with self.subTest(name):
                service = start_service(self.lan, env=env)
                code = service.reap(timeout=10.0)   # killed, and so not 1, if it keeps running
                lines = service.lines
                self.assertEqual(code, 1, lines)
                self.assertEqual(len(lines), 3, lines)
                self.assertEqual(message(lines[2]), line)


if __name__ == "__main__":
    unittest.main()
