"""A browser's side of the console WebSocket (RFC 6455, client side) for the end-to-end tests
and the benchmarks, byte-exact: the opening handshake as a console page makes it, frames out -
masked as browsers send them, or unmasked to misbehave - and whole frames in.

    with WsClient.connect(lan, SERVICE_HOST, "/K1/?ip=192.0.2.10") as ws:
        ws.send(b"show version\\r")
        opcode, payload = ws.recv_frame()

Standard library only; the socket comes from the LAN, so nothing here leaves its namespaces.
"""

import base64
import hashlib
import os
import select
import socket
import struct
import time

from velmo_testlan.http_head import read_response_head
from velmo_testlan.lan import SERVICE_PORT

WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0x1, 0x2, 0x8, 0x9, 0xA
CLOSE_NORMAL = b"\x88\x02\x03\xe8"          # a whole close frame with status 1000
CLOSE_PROTOCOL_ERROR = b"\x88\x02\x03\xea"  # status 1002


def encode_frame(opcode, payload, masked=True, key=None):
    """One whole frame (FIN set); masked with key, a random one by default, unless masked is
    False."""
    head = bytearray([0x80 | opcode])
    mask_bit = 0x80 if masked else 0
    size = len(payload)
    if size < 126:
        head.append(mask_bit | size)
    elif size < 1 << 16:
        head += bytes([mask_bit | 126]) + size.to_bytes(2, "big")
    else:
        head += bytes([mask_bit | 127]) + size.to_bytes(8, "big")
    if not masked:
        return bytes(head) + payload
    key = os.urandom(4) if key is None else key
    return bytes(head) + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


class WsClosed(Exception):
    """The server sent a close frame where data was expected."""

    def __init__(self, payload, received):
        super().__init__(f"close frame {payload!r} after {received!r}")
        self.payload = payload
        self.received = received


class HandshakeRefused(ConnectionError):
    """The service answered the opening handshake with something other than 101."""

    def __init__(self, status, head):
        super().__init__(f"handshake refused: {head!r}")
        self.status = status    # the status line
        self.head = head


class WsClient:
    """One WebSocket after a successful opening handshake."""

    def __init__(self, sock, pending=b""):
        self.sock = sock
        self.pending = bytearray(pending)   # received, not yet taken as frames

    @classmethod
    def connect(cls, lan, host, path, addr="127.0.0.1", port=SERVICE_PORT, timeout=10.0,
                authority=None, origin=None, extra_headers=""):
        """Connects from host's namespace to addr:port and upgrades path. Host is authority
        (addr:port by default) and the Origin names it over http, as the service's own pages
        do, unless origin says otherwise; extra_headers are more header lines, each ending in CRLF.
        Raises HandshakeRefused (a ConnectionError) unless the answer is 101 with the right
        Sec-WebSocket-Accept."""
        v6 = ":" in addr
        sock = lan.socket(host, socket.SOCK_STREAM, socket.AF_INET6 if v6 else socket.AF_INET)
        try:
            sock.settimeout(timeout)
            sock.connect((addr, port))
            key = base64.b64encode(os.urandom(16))
            authority = authority or (f"[{addr}]:{port}" if v6 else f"{addr}:{port}")
            origin = origin or f"http://{authority}"
            sock.sendall(f"GET {path} HTTP/1.1\r\nHost: {authority}\r\nUpgrade: websocket\r\n"
                         f"Connection: Upgrade\r\nSec-WebSocket-Key: {key.decode()}\r\n"
                         f"Sec-WebSocket-Version: 13\r\nOrigin: {origin}\r\n{extra_headers}\r\n"
                         .encode())
            head, status, headers, rest = read_response_head(sock, "during the handshake")
            accept = base64.b64encode(hashlib.sha1(key + WS_GUID).digest()).decode()
            if not status.startswith("HTTP/1.1 101 ") or \
                    headers.get("sec-websocket-accept") != accept:
                raise HandshakeRefused(status, head)
            return cls(sock, rest)
        except BaseException:
            sock.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        self.sock.close()

    def send(self, payload, opcode=OP_TEXT, masked=True):
        self.sock.sendall(encode_frame(opcode, payload, masked))

    def _whole_frame(self):
        """(opcode, payload start, payload end) of the first frame once it is whole."""
        buf = self.pending
        if len(buf) < 2:
            return None
        if buf[1] & 0x80:
            raise ConnectionError("masked frame from the server")
        if not buf[0] & 0x80:
            raise ConnectionError("fragmented frame from the server")
        size, start = buf[1] & 0x7F, 2
        if size >= 126:
            width = 2 if size == 126 else 8
            if len(buf) < 2 + width:
                return None
            size, start = int.from_bytes(buf[2:2 + width], "big"), 2 + width
        return (buf[0] & 0x0F, start, start + size) if len(buf) >= start + size else None

    def recv_frame(self, timeout=10.0):
        """(opcode, payload) of the next frame. Raises EOFError when the connection ends
        first and socket.timeout when nothing whole comes within timeout seconds."""
        deadline = time.monotonic() + timeout
        while (frame := self._whole_frame()) is None:
            self.sock.settimeout(max(deadline - time.monotonic(), 0.001))
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError(f"connection closed with {bytes(self.pending)!r} unread")
            self.pending += chunk
        opcode, start, end = frame
        payload = bytes(self.pending[start:end])
        del self.pending[:end]
        return opcode, payload

    def recv_data(self, count, timeout=10.0):
        """The payloads of the next data frames, until count bytes in all; raises
        AssertionError at any other frame."""
        payloads = []
        while sum(map(len, payloads)) < count:
            opcode, payload = self.recv_frame(timeout)
            if opcode not in (OP_TEXT, OP_BINARY):
                raise AssertionError(f"frame {opcode:#x} {payload!r} after data {payloads!r}")
            payloads.append(payload)
        return payloads

    def read_to_end(self, timeout=10.0):
        """Every byte not yet taken, up to the server's close of the connection; raises
        socket.timeout if the connection is still open after timeout seconds."""
        deadline = time.monotonic() + timeout
        data = bytes(self.pending)
        self.pending.clear()
        while True:
            self.sock.settimeout(max(deadline - time.monotonic(), 0.001))
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                return data
            if not chunk:
                return data
            data += chunk

    def quiet_for(self, seconds):
        """True when nothing arrives, and the connection stays open, for seconds."""
        if self.pending:
            return False
        readable, _, _ = select.select([self.sock], [], [], seconds)
        return not readable

    def recv_until(self, needle, timeout=15.0):
        """The payload of data frames up to and including the first that completes needle;
        raises WsClosed at a close frame."""
        received = b""
        while needle not in received:
            opcode, payload = self.recv_frame(timeout)
            if opcode == OP_CLOSE:
                raise WsClosed(payload, received)
            if opcode in (OP_TEXT, OP_BINARY):
                received += payload
        return received

    def recv_bytes(self, count, timeout=60.0):
        """The payload of data frames until count payload bytes have come."""
        kept, got = [], 0
        while got < count:
            opcode, payload = self.recv_frame(timeout)
            if opcode == OP_CLOSE:
                raise WsClosed(payload, b"".join(kept))
            if opcode in (OP_TEXT, OP_BINARY):
                kept.append(payload)
                got += len(payload)
        return b"".join(kept)

    def expect_close(self, timeout=15.0):
        """(close frame payload, data payload received before it); then the server must
        close the connection: nothing more comes, and the next read gives its end."""
        try:
            self.recv_until(b"\0no such text\0", timeout)
        except WsClosed as closed:
            if self.read_to_end(timeout) != b"":
                raise ConnectionError("bytes after the close frame") from None
            return closed.payload, closed.received
        raise AssertionError("unreachable")

    def reset(self):
        """Ends the connection with a TCP reset instead of a close."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()
