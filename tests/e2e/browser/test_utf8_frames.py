#!/usr/bin/python3
"""Console text that is not plain ASCII reaches a real browser's WebSocket intact.

Chromium fails a WebSocket (close code 1006) on a text frame that is not valid UTF-8, and the
service sends every telnet read of at most 1024 bytes as one text frame. So a character cut by
the end of a read has to wait for the next frame, and bytes that are no UTF-8 at all have to
arrive as U+FFFD.

A simulated K1 answers two console commands with raw bytes, each in one write:
  "cut"    1023 ASCII bytes and then the 3-byte euro sign, so that the service's first read
           ends after the euro sign's first byte;
  "stray"  a lead byte followed by ASCII (C3 28) and a lone continuation byte (80).
A small recording page, served by the service from a scratch folder, opens the console
WebSocket; utf8_frames.mjs drives it in Debian's chromium (playwright-core) inside the
service's namespace. Needs root, /usr/bin/chromium, Node.js and `npm ci`; run from tests/e2e:
    PYTHONPATH=../../tools /usr/bin/python3 -m unittest -v browser.test_utf8_frames
"""

import json
import unittest

from browser.harness import INSTALL_HINT, prepare, run_driver
from velmo_testlan.lan import SERVICE_PORT, TestLan
from velmo_testlan.service import needs_lan, start_listening_service

RUN_LIMIT = 120     # seconds for the browser run

PROMPT = "\r\nSwitch#"
FILLER = ("0123456789abcdefghijklmnopqrstuvwxyz" * 29)[:1023]
CUT_BYTES = FILLER.encode("ascii") + "€".encode()            # ... E2 | 82 AC
STRAY_BYTES = b"bad \xc3( lone \x80 end"
STRAY_TEXT = "bad \ufffd( lone \ufffd end"

# Records every message and WebSocket event where utf8_frames.mjs reads them.
PAGE = """\
<!doctype html>
<meta charset="utf-8">
<title>UTF-8 frames</title>
<script>
  const velmo = { messages: [], events: [] };
  velmo.ws = new WebSocket(`ws://${location.host}/${location.search}`);
  velmo.ws.onopen = () => velmo.events.push({ type: "open" });
  velmo.ws.onerror = () => velmo.events.push({ type: "error" });
  velmo.ws.onclose = (e) => velmo.events.push({ type: "close", code: e.code, wasClean: e.wasClean });
  velmo.ws.onmessage = (e) => velmo.messages.push(e.data);
  window.velmo = velmo;
</script>
"""


@needs_lan
class Utf8FramesTest(unittest.TestCase):

    def test_cut_character_and_stray_bytes_in_chromium(self):
        prepare(self, hint=INSTALL_HINT)
        with TestLan() as lan:
            root = lan.workdir / "www"
            root.mkdir()
            (root / "frames.html").write_text(PAGE, encoding="utf-8")
            answers = []
            for command, payload in (("cut", CUT_BYTES), ("stray", STRAY_BYTES)):
                path = lan.workdir / f"{command}.bin"
                path.write_bytes(payload)
                answers.append(f"{command}={path}")
            lan.start_controller(0, serial="K1000010", console="answer", raw_answer=answers)
            service = start_listening_service(lan, root=root)
            case = {
                "url": f"http://127.0.0.1:{SERVICE_PORT}/frames.html?ip="
                       f"{TestLan.controller_addr(0)}",
                "commands": ["cut\r", "stray\r"],
                "prompt": PROMPT,
            }
            run = run_driver(self, lan, "utf8_frames.mjs", case, limit=RUN_LIMIT)
            service_log = "\n".join(service.lines)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        seen = json.loads(run.stdout.strip().splitlines()[-1])
        context = f"\npage log: {seen['pageLog']}\ngave up: {seen['gaveUp']}\n" \
                  f"messages: {seen['messages']!r}\nservice:\n{service_log}"

        # Open all along: no error, no close before the run ended the connection itself.
        self.assertEqual(seen["events"], [{"type": "open"}], context)
        self.assertEqual("".join(seen["messages"]),
                         PROMPT + FILLER + "€" + PROMPT + STRAY_TEXT + PROMPT, context)
        # The euro sign really was cut by a read: the first read's frame is the filler alone.
        self.assertIn(FILLER, seen["messages"], context)


if __name__ == "__main__":
    unittest.main()
