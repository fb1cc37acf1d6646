#!/usr/bin/python3
"""Session records end to end in a private test LAN: with VELMO_SESSION_LOG_DIR each console
session leaves one asciicast v2 file of its own (mode 0600) with what the browser typed and the
console text it was shown, never the login and its password, which Debian's asciinema prints as
the browser showed it; a folder the service cannot write in ends the
start with one line and status 1, and so does a folder its group or others may write in; a
record's name already taken (a planted link) is never followed: the session takes the next
name; without the setting nothing is written. Needs root; run from this folder:
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v test_session_records
"""

import contextlib
import json
import os
import pty
import re
import stat
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from test_access import add_user, basic
from test_console import ConsoleCase, message
from velmo_testlan.lan import SERVICE_ADDR, TestLan
from velmo_testlan.service import TEST_PASSWORD, needs_lan, start_service
from velmo_testlan.wsclient import CLOSE_NORMAL, OP_CLOSE, WsClient

K1 = "192.0.2.10"
CLIENT_HOST, CLIENT_ADDR = "cl", "192.0.2.50"
DIR_VAR = "VELMO_SESSION_LOG_DIR"
CAP_VAR = "VELMO_SESSION_LOG_MAX_MB"
RECORD_NAME = re.compile(r"\d{8}-\d{6}-192\.0\.2\.10-from-192\.0\.2\.50(-\d+)?\.cast\Z")
EVENT_LINE = re.compile(r'\[\d+\.\d{6}, "[oim]", ".*"\]\Z')


def asciinema_cat(record):
    """What `asciinema cat` prints of the record. It puts its terminal in raw mode, so it runs on
    a pseudo-terminal of its own, its output going to a file."""
    printed = record.parent / (record.name + ".printed")
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("sh", ["sh", "-c", 'exec asciinema cat "$1" > "$2"', "sh", str(record),
                         str(printed)])
    with contextlib.suppress(OSError):
        while os.read(fd, 1024):
            pass
    os.close(fd)
    _, status = os.waitpid(pid, 0)
    try:
        return os.waitstatus_to_exitcode(status), printed.read_bytes()
    finally:
        printed.unlink()


class RecordedLan(ConsoleCase):
    """A LAN with K1 and a client host, an empty folder for records (cls.records), and a service
    started with service_env() from a working folder of its own (cls.cwd)."""

    @classmethod
    def service_env(cls):
        return {}

    @classmethod
    def controller_options(cls):
        """The simulator's options (see TestLan.start_controller)."""
        return {}

    @classmethod
    def set_up_lan(cls):
        cls.lan.add_host(CLIENT_HOST, CLIENT_ADDR)
        cls.controller = cls.lan.start_controller(K1, **cls.controller_options())
        cls.cwd = cls.lan.workdir / "cwd"
        cls.cwd.mkdir()
        cls.records = cls.lan.workdir / "records"
        cls.records.mkdir()

    @classmethod
    def service_options(cls):
        return dict(env=cls.service_env())

    @classmethod
    def start_service(cls):
        with contextlib.chdir(cls.cwd):
            super().start_service()

    def session(self, commands, extra_headers=""):
        """A console session from the client host: logs in, sends each command and reads its
        answer, then the browser closes."""
        start = len(self.service.lines)
        ws = WsClient.connect(self.lan, CLIENT_HOST, f"/K1/?ip={K1}", addr=SERVICE_ADDR,
                              extra_headers=extra_headers)
        self.addCleanup(ws.close)
        self.wait_message("MCU Login ok", start=start)
        self.assertEqual(ws.recv_data(len(b"\r\nSwitch#")), [b"\r\nSwitch#"])
        for command in commands:
            self.assert_answered(ws, command)
        ws.send(b"\x03\xe8", OP_CLOSE)
        self.assertEqual(ws.read_to_end(), CLOSE_NORMAL)
        self.wait_message(f"websocket and telnet disconnected {K1}", start=start)

    def new_records(self, before):
        return sorted(set(self.records.iterdir()) - before)

    def record_lines(self, record):
        """The record read as asciicast v2: the header as "title TITLE size WxH", each event as
        its kind, a blank and its text; the events' times are seconds to the microsecond, in
        order."""
        header, *events = record.read_text(encoding="utf-8").splitlines()
        header = json.loads(header)
        self.assertEqual(header["version"], 2)
        self.assertLessEqual(abs(header["timestamp"] - time.time()), 600)
        lines = [f"title {header['title']} size {header['width']}x{header['height']}"]
        last = 0
        for line in events:
            self.assertRegex(line, EVENT_LINE)
            at, kind, text = json.loads(line)
            self.assertGreaterEqual(at, last)
            last = at
            lines.append(f"{kind} {text}")
        return lines


@needs_lan
class WithRecords(RecordedLan):
    @classmethod
    def service_env(cls):
        return {DIR_VAR: str(cls.records)}

    def test_a_session_is_recorded_without_its_login(self):
        before = set(self.records.iterdir())
        self.session([b"show version", "ünïcödé €".encode()])
        files = self.new_records(before)
        self.assertEqual(len(files), 1, files)
        record = files[0]
        self.assertRegex(record.name, RECORD_NAME)
        self.assertEqual(stat.S_IMODE(record.stat().st_mode), 0o600)
        self.assertNotIn(TEST_PASSWORD, record.read_text(encoding="utf-8"))
        self.assertEqual(self.record_lines(record), [
            f"title {K1} from {CLIENT_ADDR} size 80x24",
            "o \r\nSwitch#",
            "i show version\r",
            "o \r\nshow version: done\r\nSwitch#",
            "i ünïcödé €\r",
            "o \r\nünïcödé €: done\r\nSwitch#",
            "m websocket and telnet disconnected",
        ])
        self.assertEqual(list(self.cwd.iterdir()), [])
        # Debian's player prints the console text exactly as the browser was shown it.
        self.assertEqual(asciinema_cat(record), (0, "\r\nSwitch#\r\nshow version: done\r\nSwitch#"
                                                    "\r\nünïcödé €: done\r\nSwitch#".encode()))

    def test_every_session_gets_a_file_of_its_own(self):
        before = set(self.records.iterdir())
        self.session([b"show clock"])
        self.session([b"show clock"])
        files = self.new_records(before)
        self.assertEqual(len(files), 2, files)
        for record in files:
            self.assertRegex(record.name, RECORD_NAME)
            self.assertIn("i show clock\r", self.record_lines(record))

    def test_a_planted_link_is_never_followed(self):
        # Links under the names of the sessions that start in the next half minute, pointing
        # at a file elsewhere: the session takes the next free name and the file stays as it was.
        target = self.lan.workdir / "target"
        target.write_text("kept\n")
        now = int(time.time())
        for second in range(now - 1, now + 30):
            stamp = time.strftime("%Y%m%d-%H%M%S", time.gmtime(second))
            link = self.records / f"{stamp}-{K1}-from-{CLIENT_ADDR}.cast"
            link.symlink_to(target)
            self.addCleanup(link.unlink)
        before = set(self.records.iterdir())
        self.session([b"show version"])
        files = self.new_records(before)
        self.assertEqual(len(files), 1, files)
        self.assertTrue(files[0].name.endswith("-2.cast"), files[0].name)
        self.assertFalse(files[0].is_symlink())
        self.assertIn("i show version\r", self.record_lines(files[0]))
        self.assertEqual(target.read_text(), "kept\n")


@needs_lan
class WithRecordsAndAccounts(RecordedLan):
    """With user accounts, a record names the session's user."""

    @classmethod
    def service_env(cls):
        users = cls.lan.workdir / "users"
        done = add_user(users, "bob", "b0b!")
        if done.returncode != 0:
            raise RuntimeError(done.stderr)
        return {DIR_VAR: str(cls.records), "VELMO_USERS_FILE": str(users)}

    def test_the_record_names_the_user(self):
        before = set(self.records.iterdir())
        self.session([b"show users"], basic("bob", "b0b!"))
        files = self.new_records(before)
        self.assertEqual(len(files), 1, files)
        self.assertEqual(self.record_lines(files[0])[0],
                         f"title {K1} from {CLIENT_ADDR} by bob size 80x24")


@needs_lan
class WithoutRecords(RecordedLan):
    """Without the setting a session writes nothing: the service's working folder stays empty."""

    def test_nothing_is_written(self):
        self.session([b"show version"])
        self.assertEqual(list(self.cwd.iterdir()), [])
        self.assertEqual(list(self.records.iterdir()), [])


@needs_lan
class UnusableFolder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lan = TestLan().open()
        cls.addClassCleanup(cls.lan.close)

    def immutable_folder(self):
        """A folder that even root cannot create files in; None where the file system has no
        immutable attribute."""
        folder = Path(tempfile.mkdtemp(dir=self.lan.workdir))
        if subprocess.run(["chattr", "+i", str(folder)], capture_output=True).returncode != 0:
            return None
        self.addCleanup(subprocess.run, ["chattr", "-i", str(folder)], check=True)
        return folder

    def test_a_folder_that_cannot_take_files_ends_the_start(self):
        missing = self.lan.workdir / "missing"
        a_file = self.lan.workdir / "a-file"
        a_file.write_bytes(b"")
        open_folders = []
        for mode in (0o777, 0o1777, 0o770):
            folder = Path(tempfile.mkdtemp(dir=self.lan.workdir))
            folder.chmod(mode)
            open_folders.append(folder)
        cases = [("missing", missing, "No such file or directory"),
                 ("a file", a_file, "Not a directory")]
        cases += [(f"mode {oct(folder.stat().st_mode & 0o7777)}", folder,
                   f"group or others may write in it (mode {folder.stat().st_mode & 0o7777:04o}), "
                   f"so they could replace or remove records; fix with chmod go-w {folder}")
                  for folder in open_folders]
        immutable = self.immutable_folder()
        if immutable is not None:
            cases.append(("not writable", immutable, "Operation not permitted"))
        for name, folder, reason in cases:
            with self.subTest(name):
                service = start_service(self.lan, env={DIR_VAR: str(folder)})
                code = service.reap(timeout=10.0)   # killed, and so not 1, if it keeps running
                lines = service.lines
                self.assertEqual(code, 1, lines)
                self.assertEqual(len(lines), 3, lines)
                self.assertEqual(message(lines[2]), f"{DIR_VAR}: {folder}: {reason}")
        if immutable is not None:
            self.assertEqual(list(immutable.iterdir()), [])
        for folder in open_folders:
            self.assertEqual(list(folder.iterdir()), [])

    def test_a_cap_that_is_no_whole_number_of_mb_or_has_no_folder_ends_the_start(self):
        folder = Path(tempfile.mkdtemp(dir=self.lan.workdir))
        folder.chmod(0o700)
        refused = "not a whole number of MB from 1 to 1048576"
        cases = [({DIR_VAR: str(folder), CAP_VAR: value}, f"{CAP_VAR}: {value}: {refused}")
                 for value in ("0", "1.5", "-3", "1048577", "lots")]
        cases.append(({CAP_VAR: "100"},
                      f"{CAP_VAR} needs {DIR_VAR}: it caps that folder"))
        for env, line in cases:
            with self.subTest(env=env):
                service = start_service(self.lan, env=env)
                code = service.reap(timeout=10.0)
                self.assertEqual(code, 1, service.lines)
                self.assertEqual(message(service.lines[-1]), line)


if __name__ == "__main__":
    unittest.main()
