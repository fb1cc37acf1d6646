#!/usr/bin/python3
"""TLS on the service's port (VELMO_TLS_CERT, VELMO_TLS_KEY): curl, trusting only a test CA,
gets files over https, plain http to the same port gets nothing, and settings that cannot be
used end the start with one line and status 1. With an ECDSA and with an RSA certificate, TLS 1.2
offers only ECDHE key exchange with AEAD ciphers (openssl s_client offering one suite at a time);
answers over TLS carry Strict-Transport-Security, answers over plain HTTP do not.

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

    def s_client(self, *args):
        """openssl s_client to the service on loopback, sending nothing: (handshake done, output)."""
        done = self.lan.run(SERVICE_HOST, ["openssl", "s_client", "-brief", "-connect",
                                           f"127.0.0.1:{SERVICE_PORT}", *args],
                            input=b"", capture_output=True, timeout=20)
        output = (done.stdout + done.stderr).decode(errors="replace")
        return "Ciphersuite:" in output, output

    def test_tls12_offers_only_ecdhe_with_aead_ciphers(self):
        rsa_cert, rsa_key = self.lan.workdir / "rsa.pem", self.lan.workdir / "rsa.key"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=localhost", "-keyout", rsa_key, "-out", rsa_cert],
                       check=True, capture_output=True)
        certificates = (("ECDSA", self.ca.cert, self.ca.key), ("RSA", rsa_cert, rsa_key))
        for kind, cert, key in certificates:
            service = start_listening_service(self.lan, env={CERT_VAR: str(cert),
                                                             KEY_VAR: str(key)})
            self.addCleanup(service.stop)
            # The client offers one suite, at the lowest security level: a refusal is the server's.
            cases = [
                (f"ECDHE-{kind}-AES128-GCM-SHA256", True),
                (f"ECDHE-{kind}-AES256-GCM-SHA384", True),
                (f"ECDHE-{kind}-CHACHA20-POLY1305", True),
                (f"ECDHE-{kind}-AES128-SHA", False),      # CBC
                (f"ECDHE-{kind}-AES256-SHA384", False),   # CBC
                ("AES128-GCM-SHA256", False),             # static RSA, no forward secrecy
                ("AES256-SHA", False),                    # static RSA and CBC
                ("DHE-RSA-AES128-GCM-SHA256", False),     # finite-field DH
            ]
            for suite, accepted in cases:
                with self.subTest(kind, suite=suite):
                    done, output = self.s_client("-tls1_2", "-cipher", f"{suite}:@SECLEVEL=0")
                    self.assertEqual(done, accepted, output)
                    if accepted:
                        self.assertIn(f"Ciphersuite: {suite}", output)
            with self.subTest(kind, protocol="TLS 1.3"):
                done, output = self.s_client("-tls1_3")
                self.assertTrue(done, output)
                self.assertIn("Protocol version: TLSv1.3", output)
            service.stop()

    def test_hsts_under_tls_only(self):
        for env, scheme in ((self.tls_env, "https"), ({}, "http")):
            with self.subTest(scheme):
                service = start_listening_service(self.lan, env=env)
                self.addCleanup(service.stop)
                done = self.lan.run(SERVICE_HOST, [
                    "curl", "-sS", "--max-time", "10", "--cacert", str(self.ca.ca), "-D", "-",
                    "-o", "/dev/null", f"{scheme}://127.0.0.1:{SERVICE_PORT}/embed/frontPage.css"],
                    capture_output=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                head = done.stdout.decode().lower()
                self.assertIn("x-frame-options: deny\r\n", head)
                self.assertEqual("strict-transport-security: max-age=31536000\r\n" in head,
                                 scheme == "https", head)
                service.stop()


if __name__ == "__main__":
    unittest.main()
