#!/usr/bin/python3
"""The records page in chromium, end to end: an operator's console session recorded in a test
LAN with accounts, then records_page.mjs, as an auditor, finds it in the list, filters, and
replays it with asciinema-player (the console text shown) and its search. Screenshots land in
VELMO_ARTIFACTS_DIR. Needs root, /usr/bin/chromium, Node.js and `npm ci`; run from tests/e2e:
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v browser.test_records_browser
"""

import unittest

from browser.harness import WWW, prepare, run_steps
from test_access import basic
from test_records_page import AUDITOR, OPERATOR, AuditedLan
from test_session_records import CLIENT_HOST, K1
from velmo_testlan.lan import SERVICE_ADDR
from velmo_testlan.service import needs_lan


@needs_lan
class RecordsPageInChromium(AuditedLan):
    @classmethod
    def service_options(cls):
        return dict(env=cls.service_env(), root=WWW)

    def test_list_filter_and_replay(self):
        prepare(self, WWW / "audit" / "records.js",
                WWW / "audit" / "vendor" / "asciinema-player.min.js")
        before = set(self.records.iterdir())
        self.session([b"show version"], basic(*OPERATOR))
        [record] = self.new_records(before)
        case = {
            "url": f"http://{SERVICE_ADDR}:11101/records/",
            "user": list(AUDITOR),
            "record": record.name,
            "controller": K1,
            "shown": "show version: done",
        }
        run_steps(self, self.lan, "records_page.mjs", case, self.service, host=CLIENT_HOST)


if __name__ == "__main__":
    unittest.main()
