"""The golden login transcript (tests/golden/login/transcript.txt, format in the README there):
what a controller shows on a telnet connection and what the service writes back, step by step,
from the service's first bytes to the first console text.

    login = transcript.load(password="VLM-4711")
    for shown, answer in login.turns():      # the controller's side of a login, played
        sock.sendall(shown)
        assert receive(len(answer)) == answer
    login.service_bytes()                     # everything the service writes, in order

Standard library only: the controller simulator reads it too.
"""

import re
from pathlib import Path
from typing import NamedTuple

GOLDEN = Path(__file__).resolve().parents[2] / "tests" / "golden" / "login" / "transcript.txt"
PASSWORD_FIELD = b"{password}"
IAC = 0xFF

_LINE = re.compile(r'(\S+)\s+(controller|service)\s+"((?:[^"\\]|\\.)*)"\s*(?:#.*)?')
_ESCAPE = re.compile(rb'\\(x[0-9A-Fa-f]{2}|.)')
_NAMED = {b"r": b"\r", b"n": b"\n", b"t": b"\t", b"\\": b"\\", b'"': b'"'}


class Step(NamedTuple):
    """One step: the controller's lines (sent together) and the service's (one write each)."""
    name: str
    controller: tuple
    service: tuple


def unescape(text):
    """The bytes a quoted field stands for; raises ValueError on an unknown escape or a
    character that is not printable ASCII."""
    if not all(" " <= c <= "~" for c in text):
        raise ValueError(f"not printable ASCII: {text!r}")

    def one(match):
        code = match[1]
        if code[:1] == b"x" and len(code) == 3:
            return bytes([int(code[1:], 16)])
        if code in _NAMED:
            return _NAMED[code]
        raise ValueError(f"unknown escape \\{code.decode()} in {text!r}")

    return _ESCAPE.sub(one, text.encode("ascii"))


def parse(text):
    """The steps of a transcript's text, in order; raises ValueError naming a bad line."""
    steps = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        match = _LINE.fullmatch(line.strip())
        if not match:
            raise ValueError(f"line {number}: not STEP SIDE \"BYTES\": {line!r}")
        name, side, field = match[1], match[2], match[3]
        try:
            data = unescape(field)
        except ValueError as err:
            raise ValueError(f"line {number}: {err}") from None
        if not steps or steps[-1].name != name:
            if any(step.name == name for step in steps):
                raise ValueError(f"line {number}: step {name} appears twice")
            steps.append(Step(name, (), ()))
        step = steps[-1]
        if side == "controller" and step.service:
            raise ValueError(f"line {number}: controller line after the service's in {name}")
        steps[-1] = step._replace(**{side: getattr(step, side) + (data,)})
    return steps


class Transcript:
    """The parsed transcript with the CLI password filled in."""

    def __init__(self, steps):
        self.steps = steps

    def step(self, name):
        for step in self.steps:
            if step.name == name:
                return step
        raise KeyError(f"no step {name} in the login transcript")

    def controller(self, name):
        """What the controller sends in step name, as one byte string."""
        return b"".join(self.step(name).controller)

    def service(self, name):
        """What the service writes in step name, as one byte string."""
        return b"".join(self.step(name).service)

    def turns(self):
        """(what the controller sends, what the service answers) for every step after the
        service's opening."""
        return [(b"".join(s.controller), b"".join(s.service)) for s in self.steps if s.controller]

    def service_bytes(self):
        """Everything the service writes, in order."""
        return b"".join(b"".join(s.service) for s in self.steps)

    def controller_bytes(self):
        """Everything the controller sends, in order."""
        return b"".join(b"".join(s.controller) for s in self.steps)

    def option_answers(self):
        """(option request, the service's answer to it) in the order the controller asks."""
        step = self.step("user")
        requests = [piece for piece in step.controller if piece[0] == IAC]
        answers = [piece for piece in step.service if piece[0] == IAC]
        if len(requests) != len(answers):
            raise ValueError("the user step answers its option requests one by one")
        return list(zip(requests, answers))


def load(password=None, path=GOLDEN):
    """The transcript at path; password (text or bytes) replaces {password}, None keeps it."""
    steps = parse(Path(path).read_text(encoding="ascii"))
    if password is not None:
        value = password.encode() if isinstance(password, str) else password
        steps = [Step(s.name, *(tuple(p.replace(PASSWORD_FIELD, value) for p in side)
                                for side in (s.controller, s.service))) for s in steps]
    return Transcript(steps)
