#!/usr/bin/python3
"""The Windows build: its resources read back from the executable, and the executable and the
MSI under wine in a private test LAN (wine_host.py): console mode, forced service mode outside
the service manager, and the installed service under the service manager; TLS (OpenSSL built
into the executable); the access unit tests as a Windows program.

One LAN, one prefix and one persistent wineserver serve the whole module. Needs root, wine64,
icoutils and the windows preset built; run from this folder, with the test LAN package
(tools/velmo_testlan) on the path:
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v test_wine
The time from `net start` to the port answering is printed on standard error.
"""

import base64
import hashlib
import json
import re
import socket
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

import pe_resources
from wine_host import (ACCESS_TESTS, BUILD, EXE, MODE_VAR, MSI, PROBE, REPO, SERVICE_NAME,
                       WineHost, missing_requirements, windows_path)

from velmo_testlan.lan import SERVICE_HOST, SERVICE_PORT
from velmo_testlan.service import (EMBED_DIR, TEST_PASSWORD, VERSION, expected_row, http,
                                   split_page, wait_listening)
from velmo_testlan.testca import make_test_ca
from velmo_testlan.wsclient import WsClient

VERSION_JSON = json.loads((REPO / "version" / "version.json").read_text())
STAMPED = re.compile(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\Z")
INSTALL_DIR = r"C:\Program Files\Velmo\VelmoWebService"
SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\VelmoWebSrv"
EVENT_SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\VelmoWebSrv"
CONTROLLER_ADDR = "192.0.2.10"
CONTROLLER_SERIAL = "K1000010"

# Service states and accepted controls (winsvc.h).
STOPPED, RUNNING = 1, 4
ACCEPT_STOP, ACCEPT_SHUTDOWN = 0x1, 0x4

host = None


def setUpModule():
    global host
    reason = missing_requirements()
    if reason:
        raise unittest.SkipTest(reason)
    host = WineHost().open()


def tearDownModule():
    if host is not None:
        host.close()


def messages(lines):
    """The standard logger's lines without their time stamps; other lines are left out."""
    return [m[1] for m in map(STAMPED.match, lines) if m]


def port_open():
    with host.lan.socket(SERVICE_HOST, socket.SOCK_STREAM) as probe:
        probe.settimeout(1.0)
        return probe.connect_ex(("127.0.0.1", SERVICE_PORT)) == 0


def probe(command):
    """service_probe's status line as a dict of numbers."""
    out = host.wine([PROBE, command, SERVICE_NAME]).stdout
    return {k: int(v) for k, v in (pair.split("=") for pair in out.split())}


class ResourcesTest(unittest.TestCase):
    """The version resource and the manifest carry the values of version/version.json."""

    def test_exactly_a_version_resource_and_a_manifest_in_us_english(self):
        self.assertEqual(pe_resources.resources(EXE),
                         [(pe_resources.RT_VERSION, 1, 1033), (pe_resources.RT_MANIFEST, 1, 1033)])

    def test_version_resource(self):
        info = pe_resources.version_info(
            pe_resources.resource_bytes(EXE, pe_resources.RT_VERSION, 1, 1033))
        fixed = info["fixed"]
        self.assertEqual(info["key"], "VS_VERSION_INFO")
        self.assertEqual((fixed["signature"], info["fixed_size"]), (0xFEEF04BD, 52))
        self.assertEqual(pe_resources.version_numbers(fixed["file_ms"], fixed["file_ls"]),
                         (1, 0, 7, 65))
        self.assertEqual(pe_resources.version_numbers(fixed["product_ms"], fixed["product_ls"]),
                         (1, 0, 7, 65))
        self.assertEqual(
            {k: fixed[k] for k in ("flags_mask", "flags", "os", "type", "subtype", "date_ms",
                                   "date_ls")},
            {"flags_mask": 0x3F, "flags": 0, "os": 0x00040004, "type": 1, "subtype": 0,
             "date_ms": 0, "date_ls": 0})

        strings = VERSION_JSON["StringFileInfo"]
        non_empty = {k: v for k, v in strings.items() if v}
        self.assertEqual(list(non_empty), ["Comments", "CompanyName", "FileDescription",
                                           "FileVersion", "LegalCopyright", "OriginalFilename",
                                           "ProductName", "ProductVersion"])
        self.assertEqual(info["strings"], {"040904B0": non_empty})
        self.assertEqual(non_empty["ProductVersion"], VERSION)
        self.assertEqual(non_empty["FileVersion"], VERSION)
        self.assertEqual(info["translations"], [(0x0409, 0x04B0)])
        self.assertEqual(info["other"], [])

    def test_manifest(self):
        text = pe_resources.resource_bytes(EXE, pe_resources.RT_MANIFEST, 1, 1033)
        ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
              "c": "urn:schemas-microsoft-com:compatibility.v1"}
        root = ET.fromstring(text.decode("utf-8"))
        identity = root.find("v1:assemblyIdentity", ns)
        self.assertEqual((identity.get("version"), identity.get("name")),
                         ("1.0.7.65", "VelmoWebSrv"))
        level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/"
                          "v3:requestedExecutionLevel", ns)
        self.assertEqual((level.get("level"), level.get("uiAccess")),
                         ("requireAdministrator", "false"))
        supported = [e.get("Id") for e in root.findall("c:compatibility/c:application/"
                                                       "c:supportedOS", ns)]
        self.assertEqual(supported, ["{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",   # Windows 8
                                     "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",   # Windows 8.1
                                     "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"])  # Windows 10


class AccessUnitTest(unittest.TestCase):
    """tests/access built for Windows: PBKDF2 and random bytes from CNG, the users file renamed
    into place with MoveFileExW."""

    def test_access_tests_pass(self):
        done = host.wine([ACCESS_TESTS], timeout=600, check=False)
        self.assertEqual(done.returncode, 0, done.stdout[-6000:] + done.stderr[-2000:])
        self.assertIn("[  PASSED  ]", done.stdout)


class AddUserTest(unittest.TestCase):
    """--add-user is done before the service host is made: with service mode forced it still
    adds the user instead of trying to reach the service manager."""

    def add(self, name, password_line, users_file):
        with tempfile.TemporaryFile() as password:
            password.write(password_line)
            password.seek(0)
            settings = {MODE_VAR: "service"}
            if users_file is not None:
                settings["VELMO_USERS_FILE"] = windows_path(users_file)
            done = host.wine([EXE, "--add-user", name], settings, check=False, stdin=password)
        return done.returncode, done.stdout.splitlines(), done.stderr.splitlines()

    def test_adds_then_updates_in_service_mode(self):
        users = host.lan.workdir / "users"
        self.addCleanup(users.unlink, missing_ok=True)
        status, out, err = self.add("alice", b"first\r\n", None)
        self.assertEqual((status, out), (1, []))
        self.assertIn("VELMO_USERS_FILE is not set: it names the users file to add the user to",
                      err)

        status, out, _ = self.add("alice", b"first\r\n", users)
        self.assertEqual((status, out), (0, [f"user alice added to {windows_path(users)}"]))
        status, out, _ = self.add("alice", b"second\r\n", users)
        self.assertEqual((status, out), (0, [f"user alice updated in {windows_path(users)}"]))
        [line] = users.read_text().splitlines()
        name, stored = line.split(":", 1)
        scheme, iterations, salt, digest = stored.split("$")
        unpad = lambda text: base64.b64decode(text + "=" * (-len(text) % 4), validate=True)
        self.assertEqual((name, scheme, iterations), ("alice", "pbkdf2-sha256", "600000"))
        self.assertEqual(hashlib.pbkdf2_hmac("sha256", b"second", unpad(salt), 600000),
                         unpad(digest))


class ConsoleModeTest(unittest.TestCase):
    """The executable started by hand: wine's token has the Interactive group, so console mode."""

    INDEX = b"<!doctype html>\n<title>K1 console</title>\n"

    @classmethod
    def setUpClass(cls):
        cls.root = host.lan.workdir / "root"
        (cls.root / "K1").mkdir(parents=True)
        (cls.root / "K1" / "index.html").write_bytes(cls.INDEX)

    def start(self, **env):
        settings = {"VELMO_CLI_PASSWORD": TEST_PASSWORD,
                    "VELMO_ROOT_DIR": windows_path(self.root)}
        settings.update(env)
        service = host.start([EXE], settings)
        self.addCleanup(service.stop)
        return service

    def test_start_lines_files_websocket_then_ctrl_c(self):
        service = self.start()
        service.wait_for_line("Starting server at port", timeout=60)
        wait_listening(host.lan, service, timeout=30)
        self.assertEqual(messages(service.lines), [
            f"VelmoWebSrv {VERSION}",
            f"Starting server at port {SERVICE_PORT} on {windows_path(self.root)}"])

        css = http(host.lan, "GET", "/embed/frontPage.css")
        self.assertEqual((css.status, len(css.body)), (200, 1107))
        self.assertEqual(css.body, (EMBED_DIR / "frontPage.css").read_bytes())
        self.assertTrue(css.headers["content-type"].startswith("text/css"), css.headers)

        cases = [  # path, status, body (None: not compared)
            ("/K1/", 200, self.INDEX),
            ("/K1/index.html", 301, None),
            ("/K1%5Cindex.html", 500, None),   # a backslash would name another file on Windows
            ("/K1/%5Cindex.html", 500, None),
            ("/K1/nothing.html", 404, b"404 page not found\n"),
        ]
        for path, status, body in cases:
            with self.subTest(path):
                answer = http(host.lan, "GET", path)
                self.assertEqual(answer.status, status)
                if body is not None:
                    self.assertEqual(answer.body, body)

        # The opening handshake succeeds; without a controller address the session ends at once.
        with WsClient.connect(host.lan, SERVICE_HOST, "/K1/"):
            pass

        service.wait_for_line("You must provide ip= or cam5= in the URL query.")
        before = service.lines
        self.assertEqual(service.stop(timeout=30), 0)
        self.assertEqual(service.lines, before, "nothing is written at the interrupt")

    def test_port_taken(self):
        cases = [
            # name, what holds port 11101
            ("a Linux listener", "linux"),
            ("another instance", "instance"),
        ]
        for name, holder in cases:
            with self.subTest(name):
                if holder == "linux":
                    listener = host.lan.socket(SERVICE_HOST, socket.SOCK_STREAM)
                    self.addCleanup(listener.close)
                    # Connections of earlier cases may linger in TIME_WAIT.
                    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    listener.bind(("0.0.0.0", SERVICE_PORT))
                    listener.listen(1)
                    release = listener.close
                else:
                    first = self.start()
                    wait_listening(host.lan, first, timeout=60)
                    release = first.stop
                service = self.start()
                self.assertEqual(service.reap(timeout=60), 1)
                lines = messages(service.lines)
                self.assertEqual(len(lines), 3, lines)
                self.assertRegex(lines[2], r"^listen tcp :11101: bind: ")
                release()

    def test_list_page_finds_the_controllers_of_the_lan(self):
        # The interface listing (GetAdaptersAddresses) must give the LAN's broadcast address.
        controller = host.lan.start_controller(0, serial=CONTROLLER_SERIAL)
        self.addCleanup(controller.stop)
        service = self.start()
        wait_listening(host.lan, service, timeout=60)
        page = http(host.lan, "GET", "/")
        self.assertEqual(page.status, 200)
        _, rows, _ = split_page(page.body.decode())
        self.assertEqual(rows, [expected_row(CONTROLLER_ADDR, CONTROLLER_SERIAL,
                                             CONTROLLER_SERIAL)])
        self.assertIn(("192.0.2.1", b"MCU_getserial"), controller.udp_queries())


class TlsTest(unittest.TestCase):
    """VELMO_TLS_CERT and VELMO_TLS_KEY in console mode: curl, trusting only a test CA."""

    # An openssl.cnf that would leave no protocol version above TLS 1.1 to the service. The
    # Windows build starts OpenSSL without reading one, so it must change nothing.
    HOSTILE_CONFIG = """\
openssl_conf = init
[init]
ssl_conf = ssl
[ssl]
system_default = tls
[tls]
MaxProtocol = TLSv1.1
"""

    def curl(self, url):
        return host.lan.run(SERVICE_HOST, ["curl", "-sS", "--max-time", "10", "--cacert",
                                           str(self.ca.ca), url], capture_output=True)

    def test_https_serves_files_and_plain_http_gets_nothing(self):
        self.ca = make_test_ca(host.lan.workdir / "ca")
        config = host.lan.workdir / "openssl.cnf"
        config.write_text(self.HOSTILE_CONFIG)
        service = host.start([EXE], {"VELMO_CLI_PASSWORD": TEST_PASSWORD,
                                     "VELMO_TLS_CERT": windows_path(self.ca.cert),
                                     "VELMO_TLS_KEY": windows_path(self.ca.key),
                                     "OPENSSL_CONF": windows_path(config)})
        self.addCleanup(service.stop)
        service.wait_for_line("TLS is on", timeout=60)
        wait_listening(host.lan, service, timeout=30)

        done = self.curl(f"https://127.0.0.1:{SERVICE_PORT}/embed/frontPage.css")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, (EMBED_DIR / "frontPage.css").read_bytes())
        done = self.curl(f"http://127.0.0.1:{SERVICE_PORT}/embed/frontPage.css")
        # 52: the server closed without a reply; 56: the connection broke while receiving.
        self.assertIn(done.returncode, (52, 56), done.stderr)
        self.assertEqual(done.stdout, b"")
        self.assertTrue(service.running)


class ForcedServiceModeTest(unittest.TestCase):
    """VELMO_SERVICE_MODE=service outside the service manager: the dispatcher cannot connect,
    the error goes to the event log as entry 3, the port is never opened, exit status 0."""

    def test_reports_to_the_event_log_and_exits_0(self):
        # wine's event log writes each entry as debug output of these two channels.
        service = host.start([EXE], {"VELMO_SERVICE_MODE": "service",
                                     "VELMO_CLI_PASSWORD": TEST_PASSWORD,
                                     "WINEDEBUG": "-all,fixme+advapi,err+eventlog"})
        self.addCleanup(service.stop)
        opened = False
        deadline = time.monotonic() + 120
        while service.running and time.monotonic() < deadline:
            opened = opened or port_open()
            time.sleep(0.2)
        self.assertEqual(service.reap(timeout=10), 0)
        self.assertFalse(opened, "the port was opened")
        lines = service.lines
        self.assertEqual(messages(lines), [], "the HTTP server must not start")
        registered = [l for l in lines if "RegisterEventSourceW" in l]
        reports = [l for l in lines if re.search(r"fixme:advapi:ReportEventW \(", l)]
        texts = [l for l in lines if "err:eventlog:ReportEventW" in l]
        self.assertEqual(len(registered), 1, lines)
        self.assertIn('L"VelmoWebSrv"', registered[0])
        # type EVENTLOG_ERROR_TYPE, category 0, event 3, no user, one string, no data
        self.assertEqual(len(reports), 1, lines)
        self.assertRegex(reports[0], r"\(\w+,0x0001,0x0000,0x00000003,0+,0x0001,0x00000000,"
                                     r"\w+,0+\)")
        self.assertEqual(len(texts), 1, lines)
        self.assertRegex(texts[0], r'ReportEventW L"[^"]+"$')


class InstallerTest(unittest.TestCase):
    """The MSI under wine's msiexec and the installed service under wine's service manager."""

    @classmethod
    def setUpClass(cls):
        cls.install_dir = host.drive_c() / "Program Files" / "Velmo" / "VelmoWebService"
        cls.pages = BUILD / "www"

    def msiexec(self, *args, check=True):
        return host.wine(["msiexec", *args, "/qn"], timeout=300, check=check)

    def install(self, *properties):
        self.msiexec("/i", windows_path(MSI), *properties)
        # After a failure: stop the service and remove the product, so the next case starts
        # from a clean prefix. Removing what is not installed is a harmless error.
        self.addCleanup(self.msiexec, "/x", windows_path(MSI), check=False)

    def test_install_without_settings_sets_no_environment(self):
        self.install()
        values = host.reg_values(SERVICE_KEY)
        self.assertIsNotNone(values)
        self.assertNotIn("Environment", values)

    def test_install_without_settings_keeps_an_earlier_environment(self):
        # Two lines an administrator set ("\0" between them for reg): an install that gives no
        # setting leaves them as they are.
        earlier = r"VELMO_ROOT_DIR=D:\pages\0VELMO_ALLOWED_HOSTS=velmo.lan"
        host.wine(["reg", "add", SERVICE_KEY, "/v", "Environment", "/t", "REG_MULTI_SZ", "/d",
                   earlier, "/f"])
        self.install()
        self.assertEqual(host.reg_values(SERVICE_KEY)["Environment"], ("REG_MULTI_SZ", earlier))

    def test_install_settings_become_exactly_the_environment_lines(self):
        # Each given property adds its line, whatever the order the installer writes them in;
        # a property not given adds no empty "VAR=" line. An earlier value (left by hand here)
        # is replaced, as the password's value always was.
        cases = [
            # name, properties, value left before the install
            ("four settings", {"ALLOWEDCLIENTS": "192.0.2.0/24,10.1.2.3",
                                       "ALLOWEDCONTROLLERS": "192.0.2.10",
                                       "SESSIONLOGDIR": r"C:\VelmoSessions",
                                       "SESSIONLOGMAXMB": "2048"}, None),
            ("metrics", {"METRICS": "on"}, None),
            ("the password with two", {"CLIPASSWORD": TEST_PASSWORD, "ALLOWEDHOSTS": "velmo.lan",
                                       "USERSFILE": r"C:\Velmo\users"}, None),
            ("over an earlier value", {"TLSCERT": r"C:\Velmo\tls.crt",
                                       "TLSKEY": r"C:\Velmo\tls.key"}, "VELMO_ROOT_DIR=C:\\old"),
        ]
        variables = {"CLIPASSWORD": "VELMO_CLI_PASSWORD", "ALLOWEDHOSTS": "VELMO_ALLOWED_HOSTS",
                     "ALLOWEDCLIENTS": "VELMO_ALLOWED_CLIENTS",
                     "ALLOWEDCONTROLLERS": "VELMO_ALLOWED_CONTROLLERS",
                     "USERSFILE": "VELMO_USERS_FILE",
                     "TLSCERT": "VELMO_TLS_CERT", "TLSKEY": "VELMO_TLS_KEY",
                     "SESSIONLOGDIR": "VELMO_SESSION_LOG_DIR",
                     "SESSIONLOGMAXMB": "VELMO_SESSION_LOG_MAX_MB", "METRICS": "VELMO_METRICS"}
        for name, properties, earlier in cases:
            with self.subTest(name):
                if earlier is not None:
                    host.wine(["reg", "add", SERVICE_KEY, "/v", "Environment", "/t",
                               "REG_MULTI_SZ", "/d", earlier, "/f"])
                self.install(*(f"{p}={v}" for p, v in properties.items()))
                kind, data = host.reg_values(SERVICE_KEY)["Environment"]
                self.assertEqual(kind, "REG_MULTI_SZ")
                self.assertEqual(sorted(data.split(r"\0")),
                                 sorted(f"{variables[p]}={v}" for p, v in properties.items()))
            self.doCleanups()
            self.assertIsNone(host.reg_values(SERVICE_KEY), "the uninstall left the key")

    def test_install_run_stop_uninstall(self):
        # The password's way into the service, the Environment value of the service's key, is
        # read by the Windows service manager when it starts the process; wine's does not read
        # it, so here the value itself is checked.
        self.install(f"CLIPASSWORD={TEST_PASSWORD}")

        # Files: the executable and every console page of the build, byte for byte.
        expected = {"VelmoWebSrv.exe": EXE.read_bytes()}
        expected.update({str(p.relative_to(self.pages)): p.read_bytes()
                         for p in self.pages.rglob("*") if p.is_file()})
        installed = {str(p.relative_to(self.install_dir)): p.read_bytes()
                     for p in self.install_dir.rglob("*") if p.is_file()}
        self.assertEqual(sorted(installed), sorted(expected))
        self.assertTrue(installed == expected, "installed files differ from the build's")
        self.assertFalse([name for name, data in installed.items()
                          if TEST_PASSWORD.encode() in data],
                         "the password is in a served file")

        service = host.reg_values(SERVICE_KEY)
        self.assertEqual({k: service[k] for k in ("DisplayName", "Description", "Start", "Type",
                                                  "ObjectName", "ImagePath", "Environment")}, {
            "DisplayName": ("REG_SZ", "Velmo Web Service"),
            "Description": ("REG_SZ", "Web Service for Velmo Controllers"),
            "Start": ("REG_DWORD", "0x2"),      # automatic
            "Type": ("REG_DWORD", "0x10"),      # own process
            "ObjectName": ("REG_SZ", "LocalSystem"),
            "ImagePath": ("REG_SZ", INSTALL_DIR + r"\VelmoWebSrv.exe"),
            "Environment": ("REG_MULTI_SZ", f"VELMO_CLI_PASSWORD={TEST_PASSWORD}"),
        })
        source = host.reg_values(EVENT_SOURCE_KEY)
        self.assertEqual(source, {
            "EventMessageFile": ("REG_SZ", r"C:\windows\system32\EventCreate.exe"),
            "TypesSupported": ("REG_DWORD", "0x7"),
        })
        self.assertEqual(probe("query")["state"], STOPPED)

        started = time.monotonic()
        host.wine(["net", "start", SERVICE_NAME])
        while not port_open():
            self.assertLess(time.monotonic() - started, 60, "the port never answered")
            time.sleep(0.02)
        print(f"\nnet start to port {SERVICE_PORT} answering: "
              f"{time.monotonic() - started:.2f} s", file=sys.stderr)

        running = {"type": 0x10, "state": RUNNING, "controls": ACCEPT_STOP | ACCEPT_SHUTDOWN,
                   "exit": 0, "specific": 0, "checkpoint": 0, "waithint": 0}
        self.assertEqual(probe("query"), running)
        self.assertEqual(probe("interrogate"), running)

        css = http(host.lan, "GET", "/embed/frontPage.css")
        self.assertEqual((css.status, len(css.body)), (200, 1107))
        page = http(host.lan, "GET", "/K1/")
        self.assertEqual((page.status, page.body), (200, expected[r"K1/index.html"]))

        host.wine(["net", "stop", SERVICE_NAME])
        self.assertEqual(probe("query"), dict(running, state=STOPPED, controls=0))
        self.assertFalse(port_open(), "the port is still open")

        self.msiexec("/x", windows_path(MSI))
        self.assertFalse(self.install_dir.exists(), list(self.install_dir.rglob("*")))
        self.assertIsNone(host.reg_values(SERVICE_KEY))
        self.assertIsNone(host.reg_values(EVENT_SOURCE_KEY))
        self.assertNotEqual(host.wine([PROBE, "query", SERVICE_NAME], check=False).returncode, 0)


if __name__ == "__main__":
    unittest.main()
