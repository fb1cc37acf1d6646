"""The built service inside a TestLan: starting it, waiting until it listens, a test class
that shares one LAN and one service among its cases, talking HTTP to it from inside the LAN,
and the list page's fixed pieces for comparing whole pages.

Nothing here opens a socket outside the LAN's namespaces.
"""

import collections
import contextlib
import os
import re
import socket
import threading
import time
import unittest
from pathlib import Path
from unittest import mock

from velmo_testlan.http_head import read_response_head
from velmo_testlan.lan import IP, SERVICE_HOST, SERVICE_PORT, TestLan

REPO = Path(__file__).resolve().parents[2]
DEFAULT_BINARY = REPO / "build" / "release" / "bin" / "VelmoWebSrv"
EMBED_DIR = REPO / "embed"

ROOT_VAR = "VELMO_ROOT_DIR"
PASSWORD_VAR = "VELMO_CLI_PASSWORD"
TEST_PASSWORD = "VLM-4711"       # the simulator's default CLI password
VERSION = "v1.0.7.65-70cccfc"
DEFAULT_ROOT = "C:/Program Files/Velmo/VelmoWebService"

needs_lan = unittest.skipUnless(os.geteuid() == 0 and os.path.exists(IP),
                                "needs root and iproute2 for network namespaces")


def service_binary():
    return Path(os.environ.get("VELMO_BINARY") or DEFAULT_BINARY)


def start_service(lan, root=None, password=TEST_PASSWORD, env=None):
    """Starts the service in the LAN's service host. root and password set VELMO_ROOT_DIR and
    VELMO_CLI_PASSWORD; None leaves the variable out even if this process has it."""
    binary = service_binary()
    if not binary.is_file():
        raise FileNotFoundError(f"no service binary at {binary}; build it or set VELMO_BINARY")
    added = dict(env or {})
    if root is not None:
        added[ROOT_VAR] = str(root)
    if password is not None:
        added[PASSWORD_VAR] = password
    with mock.patch.dict(os.environ):
        for name in (ROOT_VAR, PASSWORD_VAR):
            os.environ.pop(name, None)
        return lan.start_service(binary, added)


def wait_listening(lan, service, timeout=10.0, host=SERVICE_HOST):
    """Returns once TCP 11101 in host accepts connections; raises if the service ends or
    the time runs out first."""
    deadline = time.monotonic() + timeout
    while True:
        with lan.socket(host, socket.SOCK_STREAM) as probe:
            probe.settimeout(1.0)
            try:
                probe.connect(("127.0.0.1", SERVICE_PORT))
                return
            except OSError:
                pass
        if not service.running:
            raise RuntimeError(f"service ended with {service.returncode}: {service.lines}")
        if time.monotonic() > deadline:
            raise TimeoutError(f"service not listening after {timeout} s: {service.lines}")
        time.sleep(0.05)


def start_listening_service(lan, **options):
    """start_service, then waits for the second start line and the open port."""
    service = start_service(lan, **options)
    service.wait_for_line("Starting server at port")
    wait_listening(lan, service)
    return service


class ServiceLanCase(unittest.TestCase):
    """A test class whose cases share one TestLan (cls.lan) with the service listening in it
    (cls.service). The LAN opens before the first case; what the class adds to it before the
    service starts comes from set_up_lan, the service's start options (those of
    start_listening_service) from service_options, and start_service starts it. The LAN closes
    after the last case, and also when the set-up fails half way, ending every process in it."""

    lan_options = {}        # keyword arguments of TestLan, e.g. distant=True
    serve_workdir = False   # True: the service's root folder is the LAN's work folder

    @classmethod
    def setUpClass(cls):
        cls.lan = TestLan(**cls.lan_options).open()
        cls.addClassCleanup(cls.lan.close)
        cls.set_up_lan()
        cls.start_service()

    @classmethod
    def set_up_lan(cls):
        """Hosts, controllers and files the class needs before the service starts."""

    @classmethod
    def service_options(cls):
        """Keyword arguments of start_listening_service (root, password, env)."""
        return dict(root=cls.lan.workdir) if cls.serve_workdir else {}

    @classmethod
    def start_service(cls):
        """Starts the service with service_options as cls.service and waits until it listens."""
        cls.service = start_listening_service(cls.lan, **cls.service_options())


# ----- HTTP

Response = collections.namedtuple("Response", "status reason headers body extra elapsed")
Response.__doc__ = """One HTTP exchange: headers with lower-case names; body as the response
framing gives it (none for HEAD); extra: bytes that came after it before the connection
closed; elapsed: seconds from sending the request to the last byte of the body."""


def request_bytes(method, path, headers=""):
    """A request with Connection: close; headers: more header lines, each ending in CRLF."""
    return (f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{SERVICE_PORT}\r\n"
            f"{headers}Connection: close\r\n\r\n").encode()


def exchange(sock, method, path, addr="127.0.0.1", timeout=30.0, headers=""):
    """Connects sock (already made in the right namespace), sends one request with
    Connection: close, and reads the response and whatever follows until the close."""
    sock.settimeout(timeout)
    sock.connect((addr, SERVICE_PORT))
    start = time.monotonic()
    sock.sendall(request_bytes(method, path, headers))
    _, status_line, headers, data = read_response_head(sock, "before the end of the headers")
    _, status, reason = (status_line.split(" ", 2) + [""])[:3]
    if method == "HEAD":
        length = 0
    elif "content-length" in headers:
        length = int(headers["content-length"])
    else:
        length = None    # the close ends the body
    while length is None or len(data) < length:
        chunk = sock.recv(65536)
        if not chunk:
            if length is not None:
                raise ConnectionError(f"closed after {len(data)} of {length} body bytes")
            break
        data += chunk
    elapsed = time.monotonic() - start
    body, extra = (data, b"") if length is None else (data[:length], data[length:])
    with contextlib.suppress(socket.timeout):
        sock.settimeout(2.0)
        while chunk := sock.recv(65536):
            extra += chunk
    return Response(int(status), reason, headers, body, extra, elapsed)


def http(lan, method, path, host=SERVICE_HOST, addr="127.0.0.1", timeout=30.0, headers=""):
    """One request from inside host to addr:11101."""
    with lan.socket(host, socket.SOCK_STREAM) as sock:
        return exchange(sock, method, path, addr, timeout, headers)


def requests_at_once(lan, count, method, path, timeout=60.0):
    """Sends count requests at the same moment, each on a connection of its own from the
    service host. Returns the moment they were let go and, per request, (response, the
    moment it was complete), or (None, None) when it failed."""
    socks = [lan.socket(SERVICE_HOST, socket.SOCK_STREAM) for _ in range(count)]
    results = [(None, None)] * count
    gate = threading.Barrier(count + 1)

    def one(i):
        gate.wait()
        with contextlib.suppress(OSError):
            results[i] = (exchange(socks[i], method, path, timeout=timeout), time.monotonic())

    threads = [threading.Thread(target=one, args=(i,), daemon=True) for i in range(count)]
    try:
        for thread in threads:
            thread.start()
        gate.wait()
        began = time.monotonic()
        for thread in threads:
            thread.join(timeout + 10)
    finally:
        for sock in socks:
            sock.close()
    return began, list(results)


# ----- the list page

PAGE_HEAD = """\
<!doctype html>
<html>
<head>
  <meta charset="utf-8" />
  <link rel="stylesheet" href="embed/frontPage.css"/>
  <link rel="icon" href="embed/velmo.ico" />
  <script src="embed/frontPage.js"></script>
  <title>Velmo Devices Discovery</title>
</head>
<body>
  <div class="table">
    <div class="row"
         style="border-bottom: 2px solid #787878">
      <div class="cell col1">Type</div>
      <div class="cell col2">IP Address</div>
      <div class="cell col3">Serial Number</div>
    </div>
    <div class="row" style="height:8px"></div>
"""

PAGE_FOOTER = """\
  </div>
  <div class="VelmoLogo">
    <img src="embed/VelmoLogo.png">
  </div>
</body>
</html>
"""

ROW_TEMPLATE = """\
    <div class="row%s"%s>
      <div class="cell col1">%s</div>
      <div class="cell col2">%s</div>
      <div class="cell col3">%s</div>
    </div>
"""


def _label(letter, sup, size="50%"):
    return (f'<div style="font-size:125%;font-weight:bold">&nbsp;{letter}'
            f'<sup style="font-size:{size}">{sup}</sup></div>')


LABELS = {
    "K1": _label("K", "1"),
    "M2": _label("M", "2"),
    "M3": _label("M", "&#x3c0;"),
    "P1": _label("P", "1"),
    "P2": _label("P", "2"),
    "P3": _label("P", "&#x3c0;"),
    "PX": _label("P", "x", "55%"),
}

ROW = re.compile(r'    <div class="row.*?\n    </div>\n', re.S)
ADDRESS_CELL = re.compile(r'\n      <div class="cell col2">([^<\n]*)</div>\n')
SERIAL_CELL = re.compile(r'\n      <div class="cell col3">(.*)</div>\n    </div>\n\Z', re.S)
# Text with no markup character left: & only as the start of a character reference.
ESCAPED_TEXT = re.compile(r'(?:[^&<>"\']|&(?:[a-z]+|#[0-9]+|#x[0-9a-f]+);)*', re.I)


def expected_row(addr, serial_cell, serial):
    """A row as the page template makes it; serial_cell is the serial as escaped text."""
    code = serial[:2] if len(serial) >= 2 else ""
    if code == "K1":
        suffix, click = " selectablerow", f" onclick=\"location.href='/{code}/?ip={addr}';\""
    else:
        suffix, click = "", ""
    return ROW_TEMPLATE % (suffix, click, LABELS.get(code, ""), addr, serial_cell)


def split_page(text):
    """(head, rows, footer) of a page, the rows as texts in page order; raises ValueError
    if the page is not the head block, whole rows and the footer."""
    if not text.startswith(PAGE_HEAD):
        raise ValueError("the page does not begin with the head block")
    if not text.endswith(PAGE_FOOTER) or len(text) < len(PAGE_HEAD) + len(PAGE_FOOTER):
        raise ValueError("the page does not end with the footer")
    middle = text[len(PAGE_HEAD):len(text) - len(PAGE_FOOTER)]
    rows = ROW.findall(middle)
    if "".join(rows) != middle:
        raise ValueError(f"the text between head block and footer is not whole rows: "
                         f"{middle!r}")
    return PAGE_HEAD, rows, PAGE_FOOTER


def rows_by_address(rows):
    """{address: row}; raises ValueError on a row without an address cell or a repeated
    address."""
    found = {}
    for row in rows:
        match = ADDRESS_CELL.search(row)
        if not match:
            raise ValueError(f"row without an address cell: {row!r}")
        if match[1] in found:
            raise ValueError(f"two rows for {match[1]}")
        found[match[1]] = row
    return found
