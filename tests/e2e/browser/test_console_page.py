#!/usr/bin/python3
"""The list page and the K1 console page in a real browser, end to end.

A test LAN holds simulated controllers (a K1 whose console answers, an M2, a PX, a K1 whose
console stays silent) and the service, which serves the built console page (VELMO_WWW_DIR, the
build tree's www folder). console_page.mjs then drives Debian's chromium through playwright-core
inside the service's namespace, like a technician: the list, a click on the K1 row, the login,
commands, the controller's close, the answer timeout, a refused connection, a long answer. Screenshots land in
VELMO_ARTIFACTS_DIR. Needs root, /usr/bin/chromium, Node.js and `npm ci` in the repository;
run from tests/e2e:
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v browser.test_console_page
"""

import ctypes
import json
import os
import re
import subprocess
import unittest
from pathlib import Path

from velmo_testlan.lan import SERVICE_HOST, SETPRIV, TestLan
from velmo_testlan.service import needs_lan, start_listening_service

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[2]
SCRIPT = HERE / "console_page.mjs"
NODE = "/usr/bin/node"
CHROMIUM = "/usr/bin/chromium"
WWW = Path(os.environ.get("VELMO_WWW_DIR") or REPO / "build" / "release" / "www")
ARTIFACTS = Path(os.environ.get("VELMO_ARTIFACTS_DIR") or REPO / "build" / "artifacts" / "browser")
RUN_LIMIT = 240     # seconds for the whole browser run

PR_SET_CHILD_SUBREAPER = 36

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


def reap_orphans():
    """Makes this process the reaper of its descendants' orphans: chromium's helpers, should
    the browser run be killed, become children of this process, and the LAN ends every child
    it finds in its namespaces when it closes."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


@needs_lan
class ConsolePageTest(unittest.TestCase):

    def test_list_and_console_in_chromium(self):
        needed = [NODE, CHROMIUM, REPO / "node_modules" / "playwright-core",
                  WWW / "K1" / "index.html", WWW / "K1" / "vendor" / "xterm.js"]
        missing = [str(p) for p in needed if not Path(p).exists()]
        self.assertEqual(missing, [], "run scripts/install-deps.sh and `npm ci`, then build")
        reap_orphans()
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
                "refused": addr(1),
                "long": addr(4),
            }
            env = dict(os.environ, VELMO_BROWSER_CASE=json.dumps(case),
                       VELMO_ARTIFACTS_DIR=str(ARTIFACTS),
                       HOME=str(lan.workdir), TMPDIR=str(lan.workdir))
            try:
                run = lan.run(SERVICE_HOST, [SETPRIV, "--pdeathsig", "KILL", "--", NODE, SCRIPT],
                              env=env, cwd=HERE, capture_output=True, text=True,
                              timeout=RUN_LIMIT)
                output = run.stdout + run.stderr
            except subprocess.TimeoutExpired as err:
                self.fail(f"the browser run took over {RUN_LIMIT} s:\n{err.stdout}{err.stderr}")
            print(output)
            self.assertEqual(run.returncode, 0, "service:\n" + "\n".join(service.lines))

            # The service's own account of the sessions matches what the page reported.
            log = "\n".join(service.lines)
            self.assertRegex(log, rf"Queried IP is: {re.escape(addr(0))}\n")
            self.assertRegex(log, rf"telnet timeout {re.escape(addr(3))}\n")
            self.assertRegex(log, r"telnet connection failed: ")
        for name in ("list-page.png", "console-page.png", "console-closed.png",
                     "console-phone.png"):
            self.assertTrue((ARTIFACTS / name).is_file(), name)


if __name__ == "__main__":
    unittest.main()
