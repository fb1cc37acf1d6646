#!/usr/bin/python3
"""The list page and the K1 console page in a real browser, end to end.

A test LAN holds simulated controllers (a K1 whose console answers, an M2, a PX, a K1 whose
console stays silent) and the service, which serves the built console page (VELMO_WWW_DIR, the
build tree's www folder). console_page.mjs then drives Debian's chromium through playwright-core
inside the service's namespace, like a technician: the list (and its reload 5 s after it has
loaded), a click on the K1 row, the login,
commands, the leave-page prompt, the controller's close, the answer timeout (and a raw key that
got none, named in the state), a refused connection, a long answer, axe-core's findings.
Screenshots land in VELMO_ARTIFACTS_DIR. Needs root, /usr/bin/chromium, Node.js and `npm ci` in
the repository; run from tests/e2e:
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v browser.test_console_page
"""

import re
import unittest

from browser.harness import ARTIFACTS, WWW, prepare, run_steps
from velmo_testlan.lan import TestLan
from velmo_testlan.service import needs_lan, start_listening_service

# index (0 is 192.0.2.10), serial, the type cell's text on the list page, simulator options
CONTROLLERS = [
    (0, "K1000010", "K1", dict(console="answer", close_on_exit=True)),
    (1, "M2000011", "M2", dict(no_telnet=True)),
    (2, "PX000012", "Px", dict(no_telnet=True)),
    (3, "K1000013", "K1", dict(console="silent")),
    (4, "K1000014", "K1", dict(answer_format="\r\n".join(f"row {n}" for n in range(1, 6001)))),
]


def addr(index):
    return TestLan.controller_addr(index)


@needs_lan
class ConsolePageTest(unittest.TestCase):

    def test_list_and_console_in_chromium(self):
        prepare(self, WWW / "K1" / "index.html", WWW / "K1" / "vendor" / "xterm.js")
        with TestLan() as lan:
            sims = lan.start_controllers([(i, dict(serial=serial, **options))
                                          for i, serial, _, options in CONTROLLERS])
            service = start_listening_service(lan, root=WWW)
            case = {
                "rows": [{"addr": addr(i), "code": serial[:2], "label": label}
                         for i, serial, label, _ in CONTROLLERS],
                "k1": addr(0),
                "k1Record": str(sims[0].record_path),
                "silent": addr(3),
                "silentRecord": str(sims[3].record_path),
                "refused": addr(1),
                "long": addr(4),
            }
            _, log = run_steps(self, lan, "console_page.mjs", case, service)

            # The service's own account of the sessions matches what the page reported.
            self.assertRegex(log, rf"Queried IP is: {re.escape(addr(0))}\n")
            self.assertRegex(log, rf"telnet timeout {re.escape(addr(3))}\n")
            self.assertRegex(log, r"telnet connection failed: ")
        for name in ("list-page.png", "console-page.png", "console-closed.png",
                     "console-phone.png"):
            self.assertTrue((ARTIFACTS / name).is_file(), name)


if __name__ == "__main__":
    unittest.main()
