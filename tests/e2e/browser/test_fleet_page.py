#!/usr/bin/python3
"""The fleet page (many K1 consoles at once) in a real browser, end to end.

A test LAN holds K1 simulators among controllers of other types, and the service, which serves
the built console pages (VELMO_WWW_DIR). fleet_page.mjs drives Debian's chromium through
playwright-core inside the service's namespace, as console_page.mjs does for the K1 page:
  - the list of K1 controllers only (none ticked on a first visit, what was open on the next),
    read from /controllers.json and never from the list page's markup, a failed read said,
    three consoles in address order, one line typed once reaching all three controllers (their
    simulators record what they receive), a console left out of the common line, each
    console's own tools and name, a controller that closes while the other two go on, Ctrl+C
    to all that no controller answers and Reconnect ended, the leave-page prompt, titles that
    open a new tab, Close that asks, the scrollback search, the keyboard and its shortcuts,
    axe-core's findings, the grid at 1366x768 and on a phone;
  - sixteen consoles at once on a full-HD screen (all on it, each 60 x 12 or more) and the time
    from one line typed once to its answer in all sixteen, printed as a figure (the bound
    checked here is a generous one).
Screenshots land in VELMO_ARTIFACTS_DIR. Needs root, /usr/bin/chromium, Node.js and `npm ci`;
run from tests/e2e:
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v browser.test_fleet_page
"""

import re
import unittest

from browser.harness import ARTIFACTS, WWW, prepare, run_steps
from velmo_testlan.lan import TestLan
from velmo_testlan.service import needs_lan, start_listening_service

SIXTEEN = 16
ANSWER_BOUND_MS = 5000   # generous: the figure itself is printed, the goal is 1 s

# 60 rows after every answer: they push the commands out of sight, into the scrollback.
LONG_ANSWER = "{cmd}: done" + "".join(f"\r\nfiller row {n}" for n in range(1, 61))

# index (0 is 192.0.2.10), serial, simulator options
FLEET = [
    (0, "K1000010", dict(close_on_exit=True)),
    (1, "K1000011", dict(close_on_exit=True, answer_format=LONG_ANSWER)),
    (2, "K1000012", dict(close_on_exit=True)),
    (3, "K1000013", {}),
    (4, "M2000014", dict(no_telnet=True)),
    (5, "P3000015", dict(no_telnet=True)),
    (6, "PX000016", dict(no_telnet=True)),
]


@needs_lan
class FleetPageTest(unittest.TestCase):

    def setUp(self):
        prepare(self, WWW / "K1" / "fleet.html", WWW / "K1" / "vendor" / "addon-search.js")

    def run_browser(self, mode, controllers):
        """Starts the simulators and the service, runs fleet_page.mjs in the given mode and
        returns its output."""
        with TestLan() as lan:
            sims = lan.start_controllers([(i, dict(serial=serial, **options))
                                          for i, serial, options in controllers])
            service = start_listening_service(lan, root=WWW)
            k1 = [{"addr": sim.addr, "serial": serial, "record": str(sim.record_path)}
                  for sim, (_, serial, _) in zip(sims, controllers) if serial.startswith("K1")]
            others = [sim.addr for sim, (_, serial, _) in zip(sims, controllers)
                      if not serial.startswith("K1")]
            case = {"mode": mode, "k1": k1, "others": others}
            output, _ = run_steps(self, lan, "fleet_page.mjs", case, service)
            return output

    def test_fleet_page(self):
        self.run_browser("fleet", FLEET)
        for name in ("fleet-desktop.png", "fleet-search.png", "fleet-phone.png", "fleet-1366.png",
                     "fleet-1366-enlarged.png"):
            self.assertTrue((ARTIFACTS / name).is_file(), name)

    def test_sixteen_consoles_answer_one_line(self):
        controllers = [(i, f"K10001{i:02d}", {}) for i in range(SIXTEEN)]
        output = self.run_browser("sixteen", controllers)
        figures = re.search(r"^figure answered-ms ([\d ]+)$", output, re.M)
        self.assertIsNotNone(figures, output)
        times = [int(t) for t in figures[1].split()]
        self.assertLess(max(times), ANSWER_BOUND_MS, times)


if __name__ == "__main__":
    unittest.main()
