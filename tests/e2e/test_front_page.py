#!/usr/bin/python3
"""The controller list page end to end: the service's survey of simulated controllers on a
private test LAN and the page it builds from the replies, and the same survey as JSON
(/controllers.json).

Each page is compared whole: the head block, one row per answering address in the row
template (rows in any order), the footer, and the response headers. Needs root; run from
this folder (VELMO_BINARY names the built service, the release build by default):
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v test_front_page
"""

import html
import ipaddress
import json
import unittest

from velmo_testlan.lan import TestLan
from velmo_testlan.service import (ESCAPED_TEXT, LABELS, PAGE_FOOTER, PAGE_HEAD, SERIAL_CELL,
                                   ServiceLanCase, expected_row, http, needs_lan,
                                   requests_at_once, rows_by_address, split_page)

PAGE_TYPE = "text/html; charset=utf-8"
JSON_PATH = "/controllers.json"
SILENCE = 2.0           # a survey ends this long after the last reply
LONG_SERIAL = "K1" + "0123456789" * 102 + "X"   # 1023 bytes: with its end byte, 1024


def addr(index):
    return TestLan.controller_addr(index)


class PageAssertions(ServiceLanCase):
    """A LAN with the service listening in it, shared by the tests of a class."""
    serve_workdir = True

    def view(self, method="GET"):
        return http(self.lan, method, "/")

    def assert_page(self, response, serials):
        """The response is the list page with one row for each address of serials
        ({address: serial}) and no other row; returns {address: row text}."""
        self.assertEqual(response.status, 200)
        self.assertEqual(response.headers.get("content-type"), PAGE_TYPE)
        self.assertEqual(response.headers.get("content-length"), str(len(response.body)))
        self.assertEqual(response.extra, b"", "bytes after the page")
        try:
            _, rows, _ = split_page(response.body.decode("utf-8"))
            found = rows_by_address(rows)
        except (ValueError, UnicodeDecodeError) as err:
            self.fail(f"{err}\npage: {response.body!r}")
        self.assertEqual(sorted(found), sorted(serials))
        for address, serial in serials.items():
            with self.subTest(address=address, serial=serial[:24]):
                row = found[address]
                cell = SERIAL_CELL.search(row)
                self.assertIsNotNone(cell, row)
                cell = cell[1]
                self.assertTrue(ESCAPED_TEXT.fullmatch(cell), f"markup left in {cell!r}")
                self.assertEqual(html.unescape(cell), serial)
                self.assertEqual(row, expected_row(address, cell, serial))
        return found

    def start_controllers(self, setups):
        """Controllers that answer for one test only."""
        controllers = self.lan.start_controllers(
            [(where, dict(options, no_telnet=True)) for where, options in setups])
        for controller in controllers:
            self.addCleanup(controller.stop)
        return controllers


@needs_lan
class ThreeControllersTest(PageAssertions):
    """A K1, an M2 and a PX controller answer at once."""

    SERIALS = {addr(0): "K1000010", addr(1): "M2000011", addr(2): "PX000012"}

    @classmethod
    def set_up_lan(cls):
        cls.lan.start_controllers([(i, dict(serial=serial, no_telnet=True))
                                   for i, serial in enumerate(cls.SERIALS.values())])

    def test_one_row_per_controller(self):
        response = self.view()
        self.assert_page(response, self.SERIALS)
        self.assertEqual(response.body.count(b"selectablerow"), 1)
        self.assertEqual(response.body.count(b"onclick="), 1)
        self.assertIn(b"onclick=\"location.href='/K1/?ip=192.0.2.10';\"", response.body)

    def test_head_gives_headers_only(self):
        response = self.view("HEAD")
        length = len(PAGE_HEAD) + len(PAGE_FOOTER) + sum(
            len(expected_row(a, s, s)) for a, s in self.SERIALS.items())
        self.assertEqual(response.status, 200)
        self.assertEqual(response.headers.get("content-type"), PAGE_TYPE)
        self.assertEqual(response.headers.get("content-length"), str(length))
        self.assertEqual(response.body + response.extra, b"")

    def test_views_at_once_survey_side_by_side(self):
        # More views than the service has threads on a two-core machine: a survey that
        # held its thread would make the last view wait a whole survey for the others.
        _, results = requests_at_once(self.lan, 3, "GET", "/")
        responses = [response for response, _ in results]
        for response in responses:
            self.assertIsNotNone(response, "a view did not complete")
            self.assert_page(response, self.SERIALS)
        slowest = max(r.elapsed for r in responses)
        self.assertLess(slowest, SILENCE + 1.5, "the views ran one after the other")


@needs_lan
class ReplyVariantsTest(PageAssertions):
    """Controllers whose replies are unusual, all answering one survey."""

    MARKUP = "P3<b class=\"x\">Tom & Jerry's</b>&amp;"
    # name, simulator options, serial on the page
    VARIANTS = [
        ("the same reply twice", dict(serial="M3000020", answer_twice=True), "M3000020"),
        ("1024-byte reply, shown whole", dict(serial=LONG_SERIAL), LONG_SERIAL),
        ("zero-byte datagram first", dict(serial="P1000022", empty="before"), "P1000022"),
        ("markup characters", dict(serial=MARKUP), MARKUP),
        ("one-byte serial", dict(serial="K"), "K"),
        ("empty serial", dict(serial=""), ""),
        ("end byte not a line feed", dict(serial="P2000026", serial_end=0), "P2000026"),
    ]

    @classmethod
    def set_up_lan(cls):
        cls.lan.start_controllers([(i, dict(options, no_telnet=True))
                                   for i, (_, options, _) in enumerate(cls.VARIANTS)])

    def test_each_variant_gives_its_row(self):
        self.assertEqual(len(LONG_SERIAL), 1023)
        serials = {addr(i): shown for i, (_, _, shown) in enumerate(self.VARIANTS)}
        found = self.assert_page(self.view(), serials)
        for i, (name, _, shown) in enumerate(self.VARIANTS):
            with self.subTest(name):
                row = found[addr(i)]
                if len(shown) < 2:   # no type code: empty type cell, not selectable
                    self.assertIn('<div class="cell col1"></div>', row)
                    self.assertNotIn("selectablerow", row)


@needs_lan
class ControllerListTest(PageAssertions):
    """/controllers.json over a K1, an M2, a P3 and a PX controller and one whose serial has no
    known type code; 192.0.2.100 sorts before 192.0.2.11 as text, after it as an address."""

    SERIALS = {addr(90): "PX000100", addr(1): "M2000011", addr(0): "K1000010",
               addr(2): "P3000012", addr(3): "Z9000013"}

    @classmethod
    def set_up_lan(cls):
        cls.lan.start_controllers([(where, dict(serial=serial, no_telnet=True))
                                   for where, serial in cls.SERIALS.items()])

    def test_the_survey_as_json_sorted_by_address(self):
        response = http(self.lan, "GET", JSON_PATH)
        self.assertEqual(response.status, 200)
        self.assertEqual(response.headers.get("content-type"), "application/json")
        self.assertEqual(response.headers.get("cache-control"), "no-store")
        self.assertEqual(response.headers.get("content-length"), str(len(response.body)))
        self.assertEqual(response.extra, b"")
        # The same time limits as a view of the page: one survey, over once it has been
        # silent for 2 s.
        self.assertGreaterEqual(response.elapsed, SILENCE)
        self.assertLess(response.elapsed, SILENCE + 3.0)
        expected = [{"ip": a, "serial": s, "type": s[:2] if s[:2] in LABELS else None,
                     "console": s.startswith("K1")}
                    for a, s in sorted(self.SERIALS.items(),
                                       key=lambda item: ipaddress.ip_address(item[0]))]
        self.assertEqual(json.loads(response.body.decode("utf-8")), expected)
        self.assertEqual([c["type"] for c in expected], ["K1", "M2", "P3", None, "PX"])
        self.assertEqual([c["console"] for c in expected], [True, False, False, False, False])

    def test_the_page_lists_the_same_controllers(self):
        listed = {c["ip"]: c["serial"] for c in json.loads(http(self.lan, "GET", JSON_PATH).body)}
        self.assertEqual(listed, self.SERIALS)
        self.assert_page(self.view(), listed)

    def test_head_gives_headers_only(self):
        response = http(self.lan, "HEAD", JSON_PATH)
        self.assertEqual(response.status, 200)
        self.assertEqual(response.headers.get("content-type"), "application/json")
        self.assertGreater(int(response.headers.get("content-length")), 0)
        self.assertEqual(response.body + response.extra, b"")


@needs_lan
class SurveyEndTest(PageAssertions):
    """When a survey ends: 2 s after the last reply, or at a reply too long for the
    1024-byte buffer. Each case has controllers of its own."""

    def test_survey_end(self):
        cases = [
            # name, controllers (index, options), rows expected, least seconds to the page
            ("no controller: empty page", [], {}, SILENCE),
            ("late reply extends the survey",
             [(0, dict(serial="K1000010", delay_ms=1500))], {addr(0): "K1000010"},
             1.5 + SILENCE),
            # The oversize reply comes 0.7 s after the first and 0.7 s before the last, so
            # only the first is read before it.
            ("1025-byte reply ends the survey",
             [(0, dict(serial="M2000010")),
              (1, dict(serial="K1000011", oversize=1025, delay_ms=700)),
              (2, dict(serial="P1000012", delay_ms=1400))],
             {addr(0): "M2000010"}, 0.0),
        ]
        for name, setups, serials, least in cases:
            with self.subTest(name):
                controllers = self.start_controllers(setups)
                response = self.view()
                self.assert_page(response, serials)
                self.assertGreaterEqual(response.elapsed, least)
                for controller in controllers:
                    controller.stop()
                    self.assertIn(b"MCU_getserial",
                                  [q for _, q in controller.udp_queries()],
                                  f"{controller.addr} was not asked")


if __name__ == "__main__":
    unittest.main()
