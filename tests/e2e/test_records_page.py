#!/usr/bin/python3
"""The records page end to end in a private test LAN, with user accounts and records on: an
operator's console session is listed for an auditor with its controller, client and user; the
filters keep and drop it; its download is the file on disk, which Debian's asciinema prints as
the console text; a running session is listed first with a link to watch it; names that are not
records are 404, never a path; an operator gets 403 and a log line. Without accounts /records/
is a file path like any other (404). Needs root; run from this folder:
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v test_records_page
"""

import html
import re
import time
import unittest

from test_access import add_user, basic
from test_session_records import (CLIENT_ADDR, CLIENT_HOST, DIR_VAR, K1, RECORD_NAME,
                                  RecordedLan, asciinema_cat)
from velmo_testlan.lan import SERVICE_ADDR
from velmo_testlan.service import http, needs_lan
from velmo_testlan.wsclient import CLOSE_NORMAL, OP_CLOSE, WsClient

OPERATOR = ("olga", "0perate!")
AUDITOR = ("arne", "aud1t0r")
CONSOLE_TEXT = "\r\nSwitch#\r\nshow version: done\r\nSwitch#".encode()


class AuditedLan(RecordedLan):
    """Records on, and accounts: OPERATOR an operator, AUDITOR an auditor."""

    @classmethod
    def service_env(cls):
        users = cls.lan.workdir / "users"
        for (name, password), roles in ((OPERATOR, "operator"), (AUDITOR, "auditor")):
            done = add_user(users, name, password, roles)
            if done.returncode != 0:
                raise RuntimeError(done.stderr)
        return {DIR_VAR: str(cls.records), "VELMO_USERS_FILE": str(users)}

    def operator_console(self):
        """The operator's console session from the client host, logged in and left open; its
        record is self.console_record."""
        before = set(self.records.iterdir())
        start = len(self.service.lines)
        ws = WsClient.connect(self.lan, CLIENT_HOST, f"/K1/?ip={K1}", addr=SERVICE_ADDR,
                              extra_headers=basic(*OPERATOR))
        self.addCleanup(ws.close)
        self.wait_message("MCU Login ok", start=start)
        self.assertEqual(ws.recv_data(len(b"\r\nSwitch#")), [b"\r\nSwitch#"])
        new = self.new_records(before)
        self.assertEqual(len(new), 1, new)
        self.console_record = new[0]
        return ws


def rows(page):
    """The records table's rows, each as the texts of its cells (tags dropped, unescaped) and
    then the row's markup."""
    body = page.split("<tbody>", 1)[1].split("</tbody>", 1)[0] if "<tbody>" in page else ""
    found = []
    for row in re.findall(r"<tr[^>]*>(.*?)</tr>", body):
        cells = re.findall(r"<td[^>]*>(.*?)</td>", row)
        found.append([html.unescape(re.sub(r"<[^>]+>", "", cell)) for cell in cells] + [row])
    return found


@needs_lan
class RecordsForAuditors(AuditedLan):
    def get(self, path, user=AUDITOR):
        credentials = basic(*user) if user else ""
        return http(self.lan, "GET", path, host=CLIENT_HOST, addr=SERVICE_ADDR,
                    headers=credentials)

    def page(self, query=""):
        answer = self.get("/records/" + query)
        self.assertEqual(answer.status, 200, answer)
        self.assertEqual(answer.headers["content-type"], "text/html; charset=utf-8")
        return answer.body.decode("utf-8")

    def recorded_session(self):
        """An operator's console session; the new record's file."""
        before = set(self.records.iterdir())
        self.session([b"show version"], basic(*OPERATOR))
        files = self.new_records(before)
        self.assertEqual(len(files), 1, files)
        self.assertRegex(files[0].name, RECORD_NAME)
        return files[0]

    def test_an_operators_session_is_listed_downloaded_and_filtered(self):
        record = self.recorded_session()
        # Beside the records, files that are none: never listed, never served.
        (self.records / "notes.txt").write_text("not a record\n")
        (self.records / (record.name + ".part")).write_text("not a record either\n")
        page = self.page()
        self.assertIn(f'href="/records/{record.name}"', page)
        self.assertNotIn("notes.txt", page)
        self.assertNotIn(".part", page)
        mine = [row for row in rows(page) if f'"/records/{record.name}"' in row[-1]]
        self.assertEqual(len(mine), 1, rows(page))
        controller, client, user, _start, _duration, size, ended, actions, _ = mine[0]
        self.assertEqual(size, f"{record.stat().st_size} B")
        self.assertEqual((controller, client, user), (K1, CLIENT_ADDR, OPERATOR[0]))
        self.assertEqual(ended, "websocket and telnet disconnected")
        self.assertIn("Replay", actions)
        self.assertIn("Download", actions)
        self.assertNotIn("Watch", actions)

        # The filters: a part of the controller's address, the user exactly, the local date.
        today = time.strftime("%Y-%m-%d", time.localtime(record.stat().st_mtime))
        keep = [f"?controller={K1}", "?controller=192.0.2.1", f"?user={OPERATOR[0]}",
                f"?date={today}", f"?controller={K1}&user={OPERATOR[0]}&date={today}"]
        drop = ["?controller=192.0.2.99", f"?controller={CLIENT_ADDR}", f"?user={AUDITOR[0]}",
                "?user=olg", "?date=1999-01-01"]
        for query in keep + drop:
            with self.subTest(query=query):
                self.assertEqual(record.name in self.page(query), query in keep)

        # The download is the file, which asciinema plays as the console text.
        answer = self.get("/records/" + record.name)
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.headers["content-type"], "application/x-asciicast")
        self.assertEqual(answer.headers["content-disposition"],
                         f'attachment; filename="{record.name}"')
        self.assertEqual(answer.body, record.read_bytes())
        downloaded = self.lan.workdir / ("downloaded-" + record.name)
        downloaded.write_bytes(answer.body)
        self.assertEqual(asciinema_cat(downloaded), (0, CONSOLE_TEXT))

    def test_names_that_are_not_records_are_not_found(self):
        record = self.recorded_session()
        (self.records / "notes.txt").write_text("not a record\n")
        for path in ["/records/notes.txt", "/records/" + record.name + ".part",
                     "/records/%2e%2e/users", "/records/../users", "/records/x/" + record.name,
                     "/records/" + record.name.replace(".cast", ".CAST"),
                     "/records/20261216-134501-192.0.2.10-from-192.0.2.50.cast"]:
            with self.subTest(path=path):
                self.assertEqual(self.get(path).status, 404)

    def test_a_running_session_comes_first_with_a_watch_link(self):
        self.recorded_session()
        start = len(self.service.lines)
        ws = self.operator_console()
        running = [self.console_record]
        page = self.page()
        first = rows(page)[0]
        self.assertEqual(first[6], "running")
        self.assertIn("Watch", first[7])
        self.assertIn(f'href="/audit/watch.html?record={running[0].name}"', page)
        # Its download is what was written when it was asked for.
        answer = self.get("/records/" + running[0].name)
        self.assertEqual(answer.status, 200)
        self.assertTrue(running[0].read_bytes().startswith(answer.body))
        ws.send(b"\x03\xe8", OP_CLOSE)
        self.assertEqual(ws.read_to_end(), CLOSE_NORMAL)
        self.wait_message(f"websocket and telnet disconnected {K1}", start=start)
        self.assertEqual(rows(self.page())[0][6], "websocket and telnet disconnected")

    def test_an_operator_is_forbidden_and_a_stranger_must_log_in(self):
        start = len(self.service.lines)
        for path in ["/records/", "/records", "/records/notes.txt"]:
            with self.subTest(path=path):
                self.assertEqual(self.get(path, OPERATOR).status, 403)
                self.wait_message(f"forbidden: {OPERATOR[0]} from {CLIENT_ADDR}: {path}",
                                  start=start)
        self.assertEqual(self.get("/records/", None).status, 401)


@needs_lan
class RecordsWithoutAccounts(RecordedLan):
    """Records without accounts: nobody could be told apart, so there is no records page."""

    @classmethod
    def service_env(cls):
        return {DIR_VAR: str(cls.records)}

    def test_the_records_page_is_a_file_path(self):
        self.session([b"show version"])
        record = next(self.records.iterdir())
        for path in ["/records/", "/records", "/records/" + record.name]:
            with self.subTest(path=path):
                answer = http(self.lan, "GET", path, host=CLIENT_HOST, addr=SERVICE_ADDR)
                self.assertEqual(answer.status, 404)


if __name__ == "__main__":
    unittest.main()
