#!/usr/bin/python3
"""Controllers that log the service in and then stop reading: their sessions still end by the
5-second rule, however much the browser sends and whatever it does meanwhile.

- One browser pastes 1 MiB, far more than the connections' buffers take with the controller's
  receive window full, and closes: the service's write to the controller never completes, and
  the session still ends within 6 s of the input, with "telnet timeout".
- Another browser sends one line and waits: its session ends 5 s later, with the close frame.

Afterwards the service's descriptors are back at their baseline: both sockets of both sessions
are closed. The controllers are played by the test in hosts of a TestLan.

Needs root; run from this folder (VELMO_BINARY names the built service, the release build by
default):
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v test_stuck_controller
"""

import socket
import time
import unittest

from test_console import ScriptedController, message
from test_exhaustion import process_state, settled_state
from velmo_testlan.lan import SERVICE_HOST
from velmo_testlan.service import TEST_PASSWORD, ServiceLanCase, needs_lan
from velmo_testlan.wsclient import CLOSE_NORMAL, WsClient

PASTING, WAITING = "192.0.2.41", "192.0.2.42"
PASTE = 1024 * 1024
RECEIVE_WINDOW = 4096        # the controller's receive buffer, full after the login
PASTE_SEND_S = 3.0           # how long the browser tries to get the paste out before it closes
ANSWER_S = 5.0
END_LIMIT_S = 6.0
SETTLE_S = 10.0


@needs_lan
class StuckControllerTest(ServiceLanCase):

    @classmethod
    def service_options(cls):
        return dict(password=TEST_PASSWORD)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pid = cls.service.proc.pid

    def stuck_session(self, name, addr):
        """A browser whose session has logged in to a controller that reads nothing more."""
        controller = ScriptedController(self.lan, name, addr)
        self.addCleanup(controller.close)
        controller.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_WINDOW)
        start = len(self.service.lines)
        ws = WsClient.connect(self.lan, SERVICE_HOST, f"/K1/?ip={addr}", timeout=15.0)
        self.addCleanup(ws.close)
        controller.play_login(self)
        self.service.wait_for_line(r"MCU Login ok\Z", start=start)
        return ws

    def end_seen(self, addr, start):
        """Waits for the session's timeout line; returns the moment it was seen."""
        self.service.wait_for_line(f"telnet timeout {addr}\\Z", timeout=15.0, start=start)
        return time.monotonic()

    def test_sessions_end_by_the_answer_rule_while_their_writes_are_stuck(self):
        baseline = settled_state(self.pid)
        start = len(self.service.lines)
        pasting = self.stuck_session("stuck1", PASTING)
        waiting = self.stuck_session("stuck2", WAITING)

        waiting.send(b"show version\r")
        line_sent = time.monotonic()
        paste_began = time.monotonic()
        pasting.sock.settimeout(PASTE_SEND_S)
        try:
            pasting.send(b"x" * PASTE)
        except (socket.timeout, OSError):
            pass                      # held back: the browser gives up and closes
        pasting.close()
        closed = time.monotonic()

        self.assertEqual(waiting.read_to_end(timeout=END_LIMIT_S + 2), CLOSE_NORMAL)
        waiting_elapsed = time.monotonic() - line_sent
        self.assertGreaterEqual(waiting_elapsed, ANSWER_S - 0.1)
        self.assertLess(waiting_elapsed, END_LIMIT_S)
        pasting_end = self.end_seen(PASTING, start)
        self.assertLess(pasting_end - paste_began, END_LIMIT_S,
                        "the paste's session outlived the 5-second rule")
        self.assertLess(pasting_end - closed, END_LIMIT_S)

        messages = [message(line) for line in self.service.lines[start:]]
        for addr in (PASTING, WAITING):
            self.assertIn(f"Queried IP is: {addr}", messages)
            self.assertIn(f"telnet timeout {addr}", messages)
            self.assertNotIn(f"websocket and telnet disconnected {addr}", messages)
        self.assertFalse([m for m in messages if m.startswith("console: panic")], messages)

        deadline = time.monotonic() + SETTLE_S
        while (fds := process_state(self.pid)[0]) != baseline[0] and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(fds, baseline[0], "the sessions' sockets are still open")
        self.assertTrue(self.service.running)


if __name__ == "__main__":
    unittest.main()
