#!/usr/bin/python3
"""Watching in chromium, end to end: in a test LAN with accounts and records, watch_page.mjs
opens an operator's console page and, as an auditor, the running session from the records
page; the watcher sees the operator's line within a second, the console page says who watches,
the watcher's keys reach no simulator, and the end reaches both. Screenshots land in
VELMO_ARTIFACTS_DIR. Needs root, /usr/bin/chromium, Node.js and `npm ci`; run from tests/e2e:
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v browser.test_watch_browser
"""

import unittest

from browser.harness import WWW, prepare, run_steps
from test_records_page import AUDITOR, OPERATOR, AuditedLan
from test_session_records import CLIENT_HOST, K1
from velmo_testlan.lan import SERVICE_ADDR, SERVICE_PORT
from velmo_testlan.service import needs_lan


@needs_lan
class WatchingInChromium(AuditedLan):
    @classmethod
    def service_options(cls):
        return dict(env=cls.service_env(), root=WWW)

    def test_watch_a_running_console(self):
        prepare(self, WWW / "audit" / "watch.js", WWW / "K1" / "console.js")
        base = f"http://{SERVICE_ADDR}:{SERVICE_PORT}"
        case = {
            "console": f"{base}/K1/?ip={K1}",
            "records": f"{base}/records/",
            "operator": list(OPERATOR),
            "auditor": list(AUDITOR),
            "k1Record": str(self.controller.record_path),
        }
        run_steps(self, self.lan, "watch_page.mjs", case, self.service, host=CLIENT_HOST)
        self.assertNotIn(b"reload", self.controller.recorded())
        self.assertIn(b"show clock\r", self.controller.recorded())


if __name__ == "__main__":
    unittest.main()
