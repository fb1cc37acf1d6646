#!/usr/bin/python3
"""The K1 page and the fleet page in Debian's Firefox ESR, headless, end to end.

A test LAN holds four K1 simulators and the service, which serves the built console pages
(VELMO_WWW_DIR). firefox_pages.mjs drives /usr/bin/firefox-esr over WebDriver BiDi with
puppeteer-core inside the service's namespace: the K1 page logged in, the fleet page with four
consoles logged in, each as screenshots at 1920x1080, 1366x768 and 390x844 (firefox-*.png in
VELMO_ARTIFACTS_DIR), and no script error. Needs root, firefox-esr, Node.js and `npm ci`; run
from tests/e2e:
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v browser.test_firefox_pages
"""

import unittest

from browser.harness import ARTIFACTS, REPO, WWW, prepare, run_steps
from velmo_testlan.lan import TestLan
from velmo_testlan.service import needs_lan, start_listening_service

FIREFOX = "/usr/bin/firefox-esr"
PUPPETEER = REPO / "node_modules" / "puppeteer-core"
K1 = [(i, f"K10000{10 + i}") for i in range(4)]


@needs_lan
class FirefoxPagesTest(unittest.TestCase):

    def test_pages_in_firefox(self):
        prepare(self, FIREFOX, PUPPETEER, WWW / "K1" / "fleet.html")
        with TestLan() as lan:
            sims = lan.start_controllers([(i, dict(serial=serial)) for i, serial in K1])
            service = start_listening_service(lan, root=WWW)
            case = {"k1": [{"addr": sim.addr, "serial": serial} for sim, (_, serial) in zip(sims, K1)]}
            run_steps(self, lan, "firefox_pages.mjs", case, service)
        for page in ("console", "fleet"):
            for size in ("1920", "1366", "phone"):
                name = f"firefox-{page}-{size}.png"
                self.assertTrue((ARTIFACTS / name).is_file(), name)


if __name__ == "__main__":
    unittest.main()
