#!/usr/bin/python3
"""Watching and the records in chromium, end to end: in a test LAN with accounts, TLS and
records on, watch_page.mjs opens an operator's console page and, as an auditor, the running
session from the records page; the watcher sees the operator's line within a second, the
console page says who watches, the watcher's keys reach no simulator, and the end reaches both;
then the auditor replays the record and downloads it, and Debian's `asciinema cat` of the
download prints exactly the console text the operator's page was sent. Screenshots land in
VELMO_ARTIFACTS_DIR. Needs root, /usr/bin/chromium, certutil, Node.js and `npm ci`; run from
tests/e2e:
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v browser.test_watch_browser
"""

import unittest

from browser.harness import WWW, prepare, run_steps
from browser.test_access_pages import CERTUTIL, trust_ca
from test_records_page import AUDITOR, OPERATOR, AuditedLan
from test_session_records import CLIENT_HOST, K1, asciinema_cat
from velmo_testlan.lan import SERVICE_ADDR, SERVICE_PORT
from velmo_testlan.service import needs_lan
from velmo_testlan.testca import make_test_ca


@needs_lan
class WatchingInChromium(AuditedLan):
    @classmethod
    def service_options(cls):
        # A test CA that chromium trusts (the driver's HOME is the LAN's folder).
        ca = make_test_ca(cls.lan.workdir / "ca", (SERVICE_ADDR,))
        trust_ca(cls.lan.workdir, ca.ca)
        return dict(env={**cls.service_env(), "VELMO_TLS_CERT": str(ca.cert),
                         "VELMO_TLS_KEY": str(ca.key)}, root=WWW)

    def test_watch_replay_and_download(self):
        prepare(self, CERTUTIL, WWW / "audit" / "watch.js", WWW / "K1" / "console.js")
        base = f"https://{SERVICE_ADDR}:{SERVICE_PORT}"
        download, shown = self.lan.workdir / "download.cast", self.lan.workdir / "shown.txt"
        case = {
            "console": f"{base}/K1/?ip={K1}",
            "records": f"{base}/records/",
            "operator": list(OPERATOR),
            "auditor": list(AUDITOR),
            "k1Record": str(self.controller.record_path),
            "download": str(download),
            "shown": str(shown),
        }
        run_steps(self, self.lan, "watch_page.mjs", case, self.service, host=CLIENT_HOST)
        self.assertNotIn(b"reload", self.controller.recorded())
        self.assertIn(b"show clock\r", self.controller.recorded())
        self.assertEqual(download.read_bytes(), self.console_file().read_bytes())
        self.assertEqual(asciinema_cat(download), (0, shown.read_bytes()))
        self.assertIn(b"show clock: done", shown.read_bytes())

    def console_file(self):
        [record] = list(self.records.iterdir())
        return record


if __name__ == "__main__":
    unittest.main()
