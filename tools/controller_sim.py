#!/usr/bin/python3
"""Simulated Velmo controller: one controller per process.

It plays the two sides of a controller that VelmoWebSrv talks to:

* the query agent on UDP (port 5055 by default), which answers the serial query
  "MCU_getserial" with the serial number and one more byte, and - on K1 controllers - the
  port-5 MAC-table query with the text of a MAC address table;
* the command-line interface on telnet (TCP port 23 by default): option requests, the
  login dialogue (user name, password, enable), the setup block, the VLAN check that shows
  the marker "VELMO_K1", and after it a console that echoes, answers or keeps silent.

Both sides can be made to misbehave (late, doubled, empty or oversized answers; wrong
password loops; a late marker; connections that close) so that the service's handling of
such controllers can be tried out.

Once both sockets are bound the program prints one line "ready udp=PORT telnet=PORT" on
standard output; every event goes to standard error. SIGTERM or SIGINT end it cleanly.

With its default options the telnet side shows exactly the controller's side of the golden
login transcript (tests/golden/login/), from which it takes its prompts, the answers it expects
and the option requests it sends.

It binds to 0.0.0.0 by default so that it receives directed broadcasts; run it inside a
network namespace of its own (see tools/velmo_testlan/lan.py), never on a shared network.
"""

import argparse
import os
import selectors
import signal
import socket
import sys
import threading
import time

from velmo_testlan import transcript

SERIAL_QUERY = b"MCU_getserial"
MAC_TABLE_QUERY = b"QELSshow mac address int gig 1/0/5\n"

BANNER = b"Login the CLI by Korvalen"
ASTERISKS = b"*" * 10
MARKER = b"VELMO_K1"
PLAIN_VLAN_NAME = b"VLAN0255"   # what the check shows in the marker's place until it is due
EXIT = b"exit"

# The login as the golden transcript has it. The password is the --password option's.
LOGIN = transcript.load()
# What a controller asks a fresh telnet client: DO NAWS, terminal-type SEND, DO ECHO, WILL ECHO.
DEFAULT_OPTION_REQUESTS = [request for request, _ in LOGIN.option_answers()]
USER_PROMPT = LOGIN.step("user").controller[-1]
USER_NAME = LOGIN.step("user").service[-1].rstrip(b"\r")
PASSWORD_PROMPT = LOGIN.controller("password")
USERMODE_PROMPT = LOGIN.controller("enable")
PRIVILEGED_PROMPT = LOGIN.controller("setup")
TRANSCRIPT_HOSTNAME = USERMODE_PROMPT.strip(b"\r\n>")
ENABLE = LOGIN.service("enable").rstrip(b"\r")
SETUP_BLOCK = LOGIN.service("setup").split(b"\r")[:-1]
CHECK_COMMAND = LOGIN.service("check").rstrip(b"\r")
VLAN_TABLE = b"".join(LOGIN.step("marker").controller[:-1])   # the check's output, marker shown

# Where the port name of an entry line of the port-5 table stands; the service reads it there.
MAC_TABLE_PORT = b"Gi1/0/5"
MAC_TABLE_PORT_OFFSET = 27

MAX_UDP_PAYLOAD = 65507

IAC, SB, SE = 0xFF, 0xFA, 0xF0
WILL, WONT, DO, DONT = 0xFB, 0xFC, 0xFD, 0xFE
COMMAND_NAMES = {WILL: "WILL", WONT: "WONT", DO: "DO", DONT: "DONT"}


def log(message):
    stamp = time.strftime("%H:%M:%S")
    sys.stderr.write(f"{stamp} controller_sim[{os.getpid()}]: {message}\n")
    sys.stderr.flush()


def render_mac_table(macs, crlf=False):
    """The text a K1 controller prints for "show mac address int gig 1/0/5".

    Every entry line holds the MAC at offset 0 and the port name at byte offsets 27..33
    (as long as the MAC is at most 17 characters), between heading, separator and total
    lines that the service must skip.
    """
    lines = [
        b"          Mac Address Table",
        b"-------------------------------------------",
        b"",
        b"Mac Address        Type    Ports     Vlan",
        b"-----------------  ------- --------  ----",
    ]
    for mac in macs:
        head = mac.encode().ljust(17) + b"  DYNAMIC "
        lines.append(head + MAC_TABLE_PORT + b"   1")
    lines.append(b"Total Mac Addresses for this criterion: %d" % len(macs))
    newline = b"\r\n" if crlf else b"\n"
    return newline.join(lines) + newline


def parse_hex_bytes(text):
    """'FF FD 1F' or 'fffd1f' -> bytes."""
    try:
        return bytes.fromhex(text.replace(",", " "))
    except ValueError:
        raise argparse.ArgumentTypeError(f"not hexadecimal bytes: {text!r}") from None


def parse_byte_value(text):
    """A single byte given as a number (10, 0x0a) or as one character."""
    try:
        value = int(text, 0)
    except ValueError:
        if len(text.encode()) == 1:
            return text.encode()
        raise argparse.ArgumentTypeError(f"not a byte value: {text!r}") from None
    if not 0 <= value <= 255:
        raise argparse.ArgumentTypeError(f"byte value out of range: {text!r}")
    return bytes([value])


def parse_raw_answer(text):
    """'CMD=FILE' -> (the command line as bytes, the file name)."""
    command, sep, path = text.partition("=")
    if not sep or not command or not path:
        raise argparse.ArgumentTypeError(f"not COMMAND=FILE: {text!r}")
    return command.encode(), path


def pad_to(payload, size):
    """The payload cut or padded with '.' to exactly size bytes."""
    return payload[:size].ljust(size, b".")


class QueryAgent:
    """Answers the UDP queries. Runs on the main thread's selector; late answers go out on
    timer threads."""

    def __init__(self, args, mac_table):
        self.args = args
        self.mac_table = mac_table
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((args.bind, args.udp_port))
        self.port = self.sock.getsockname()[1]
        self.timers = []

    def answers_mac_query(self):
        mode = self.args.mac_answer
        return mode == "always" or (mode == "k1" and self.args.serial.startswith("K1"))

    def answer_for(self, query):
        if query == SERIAL_QUERY:
            if self.args.silent_serial:
                return None
            return self.args.serial.encode() + self.args.serial_end
        if query == MAC_TABLE_QUERY and self.answers_mac_query():
            return self.mac_table
        return None

    def datagrams_for(self, answer):
        """The datagrams that go out for one answer, misbehaviour included."""
        if self.args.empty == "instead":
            return [b""]
        if self.args.oversize is not None:
            answer = pad_to(answer, self.args.oversize)
        datagrams = [answer, answer] if self.args.answer_twice else [answer]
        if self.args.empty == "before":
            datagrams.insert(0, b"")
        return datagrams

    def on_readable(self):
        try:
            query, sender = self.sock.recvfrom(65535)
        except OSError as err:
            log(f"udp receive failed: {err}")
            return
        log(f"udp query from {sender[0]}:{sender[1]}: {query!r}")
        if self.args.silent_udp:
            return
        answer = self.answer_for(query)
        if answer is None:
            log("udp query not answered")
            return
        datagrams = self.datagrams_for(answer)
        if self.args.delay_ms > 0:
            timer = threading.Timer(self.args.delay_ms / 1000.0, self.send, (datagrams, sender))
            timer.daemon = True
            self.timers.append(timer)
            timer.start()
        else:
            self.send(datagrams, sender)

    def send(self, datagrams, receiver):
        for datagram in datagrams:
            try:
                self.sock.sendto(datagram, receiver)
                log(f"udp answer to {receiver[0]}:{receiver[1]}: {len(datagram)} bytes")
            except OSError as err:
                log(f"udp send to {receiver[0]}:{receiver[1]} failed: {err}")

    def close(self):
        for timer in self.timers:
            timer.cancel()
        self.sock.close()


class TelnetDecoder:
    """Splits what a telnet client sends into data bytes and commands; keeps its state from
    one read to the next, so a sequence cut by a read boundary is still recognised."""

    def __init__(self):
        self.state = "data"
        self.command = 0
        self.sub = bytearray()

    def feed(self, data):
        out = bytearray()
        commands = []
        for byte in data:
            if self.state == "data":
                if byte == IAC:
                    self.state = "iac"
                else:
                    out.append(byte)
            elif self.state == "iac":
                if byte in COMMAND_NAMES:
                    self.command = byte
                    self.state = "option"
                elif byte == SB:
                    self.sub.clear()
                    self.state = "sub"
                elif byte == IAC:
                    out.append(IAC)
                    self.state = "data"
                else:
                    commands.append(f"command 0x{byte:02X}")
                    self.state = "data"
            elif self.state == "option":
                commands.append(f"{COMMAND_NAMES[self.command]} {byte}")
                self.state = "data"
            elif self.state == "sub":
                if byte == IAC:
                    self.state = "sub_iac"
                else:
                    self.sub.append(byte)
            else:  # sub_iac
                if byte == SE:
                    commands.append(f"SB {bytes(self.sub).hex(' ')}")
                    self.state = "data"
                else:
                    self.sub.append(byte)
                    self.state = "sub"
        return bytes(out), commands


class LineSplitter:
    """Cuts data into command lines. A line ends with CR (as the service sends it) or LF; an
    LF or NUL right after a CR belongs to that line end."""

    def __init__(self):
        self.buf = bytearray()
        self.after_cr = False

    def feed(self, data):
        lines = []
        for byte in data:
            if self.after_cr and byte in (0x0A, 0x00):
                self.after_cr = False
                continue
            self.after_cr = byte == 0x0D
            if byte in (0x0D, 0x0A):
                lines.append(bytes(self.buf))
                self.buf.clear()
            else:
                self.buf.append(byte)
        return lines


class CliSession:
    """The command-line interface as one client sees it, from the first notice to the console.

    Phases: "notice" (banner, asterisks), each notice waiting for a line; "user";
    "password"; "usermode" (">"); "privileged" ("#"), with "config" inside it; "console"
    once the marker has been shown. Every batch of lines that arrives in one read gets the outputs of
    its lines and then, once, the prompt of the phase it has reached, all in one write.
    """

    def __init__(self, args):
        self.args = args
        self.notices = []
        if args.banner:
            self.notices.append(b"\r\n" + BANNER + b"\r\n")
        if args.asterisks:
            self.notices.append(b"\r\n" + ASTERISKS + b"\r\n")
        self.phase = "notice" if self.notices else "user"
        self.config_lines = []
        self.vlan_ready = False
        self.checks = 0
        self.marker_shown = False
        self.closing = False

    def prompt(self):
        host = self.args.hostname.encode()
        privileged = PRIVILEGED_PROMPT.replace(TRANSCRIPT_HOSTNAME, host)
        if self.phase == "notice":
            return self.notices[0]
        if self.phase == "user":
            return USER_PROMPT
        if self.phase == "password":
            return PASSWORD_PROMPT
        if self.phase == "usermode":
            return USERMODE_PROMPT.replace(TRANSCRIPT_HOSTNAME, host)
        if self.phase == "config":
            return privileged.removesuffix(b"#") + b"(config)#"
        if self.phase == "console" and self.args.console != "answer":
            return b""
        return privileged

    def on_data(self, data, lines):
        """The bytes to send back for one read: its data bytes and the complete lines in it."""
        if self.phase == "console" and self.args.console == "echo":
            out = data
            for line in lines:
                self.check_exit(line)
            return out
        if not lines:
            return b""
        out = bytearray()
        for line in lines:
            if self.closing:
                break
            if not self.check_exit(line):
                out += self.on_line(line)
        if self.closing:
            return bytes(out)
        out += self.prompt()
        if self.marker_shown:
            # The marker's output still ends with the privileged prompt; the console
            # begins with the next read.
            self.phase = "console"
        return bytes(out)

    def check_exit(self, line):
        if self.args.close_on_exit and line.strip() == EXIT:
            log("telnet exit command: closing")
            self.closing = True
        return self.closing

    def on_line(self, line):
        """Handles one line and returns its output, without the prompt."""
        if self.phase == "notice":
            self.notices.pop(0)
            if not self.notices:
                self.phase = "user"
            return b""
        if self.phase == "user":
            if line == USER_NAME:
                self.phase = "password"
                return b""
            log(f"telnet unknown user {line!r}")
            return b"\r\nUnknown user"
        if self.phase == "password":
            if line == self.args.password.encode():
                log("telnet login ok")
                self.phase = "usermode"
                return b""
            log("telnet wrong password")
            return b"\r\nWrong password\r\n"
        if self.phase == "usermode":
            if line == ENABLE:
                self.phase = "privileged"
                return b""
            return self.general_output(line)
        if self.phase == "config":
            self.config_lines.append(line)
            if line == b"end":
                self.phase = "privileged"
                if self.config_lines == SETUP_BLOCK:
                    log("telnet setup block received")
                    self.vlan_ready = True
            return b""
        if self.phase == "privileged":
            if line == SETUP_BLOCK[0]:
                self.phase = "config"
                self.config_lines = [line]
                return b""
            if line == CHECK_COMMAND:
                return self.check_output()
            return self.general_output(line)
        # console
        if line in self.args.raw_answers:
            return self.args.raw_answers[line]
        if self.args.console == "silent":
            return b""
        return self.general_output(line)

    def check_output(self):
        if not self.vlan_ready:
            return b"\r\n% VLAN 255 not found in current VLAN database"
        self.checks += 1
        if self.checks < self.args.marker_after:
            return VLAN_TABLE.replace(MARKER, PLAIN_VLAN_NAME)
        self.marker_shown = True
        log(f"telnet marker shown at check {self.checks}")
        return VLAN_TABLE

    def general_output(self, line):
        if not line:
            return b""
        text = self.args.answer_format.format(cmd=line.decode(errors="replace"))
        return b"\r\n" + text.encode()


class TelnetConnection(threading.Thread):
    """One client connection, served on a thread of its own."""

    def __init__(self, sock, peer, args, recorder):
        super().__init__(daemon=True)
        self.sock = sock
        self.peer = f"{peer[0]}:{peer[1]}"
        self.args = args
        self.recorder = recorder
        self.write_lock = threading.Lock()

    def write(self, data):
        if not data:
            return
        with self.write_lock:
            try:
                self.sock.sendall(data)
            except OSError as err:
                log(f"telnet write to {self.peer} failed: {err}")

    def hang_up(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def run(self):
        log(f"telnet connection from {self.peer}")
        timer = None
        if self.args.close_after is not None:
            timer = threading.Timer(self.args.close_after, self.close_by_timer)
            timer.daemon = True
            timer.start()
        try:
            self.serve()
        finally:
            if timer:
                timer.cancel()
            self.sock.close()
            log(f"telnet connection from {self.peer} closed")

    def close_by_timer(self):
        log(f"telnet closing {self.peer} after {self.args.close_after} s")
        self.hang_up()

    def serve(self):
        session = CliSession(self.args)
        decoder = TelnetDecoder()
        splitter = LineSplitter()
        requests = b"".join(self.args.option)
        if requests:
            self.write(requests)
            if self.args.option_pause_ms > 0:
                time.sleep(self.args.option_pause_ms / 1000.0)
        self.write(session.prompt())
        while True:
            try:
                received = self.sock.recv(4096)
            except OSError as err:
                log(f"telnet read from {self.peer} failed: {err}")
                return
            if not received:
                return
            self.recorder.record(received)
            data, commands = decoder.feed(received)
            for command in commands:
                log(f"telnet option from {self.peer}: {command}")
            self.write(session.on_data(data, splitter.feed(data)))
            if session.closing:
                self.hang_up()
                return


class Recorder:
    """Appends every byte the telnet side receives to a file, flushed per read."""

    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "ab", buffering=0) if path else None

    def record(self, data):
        if self.file:
            with self.lock:
                self.file.write(data)

    def close(self):
        if self.file:
            self.file.close()


DIALOGUE_HELP = """\
telnet dialogue (a line ends with CR, as the service sends it; CR LF and LF work too):
  shown                        expected line            then
  banner (--banner)            any line                 the next step
  ten asterisks (--asterisks)  any line                 the next step
  "User:"                      "Korvalen"               "Password:"
                               another name             "Unknown user", "User:"
  "Password:"                  the --password           "Switch>"
                               another text             "Wrong password", "Password:"
  "Switch>"                    "enable"                 "Switch#"
  "Switch#"                    the setup block "con", "vl 255", "i RWG@Vgxbs", "end"
                                                        "Switch#"
  "Switch#"                    the check "s vl i 255"   VLAN 255 and "Switch#"
  after the marker             anything                 as --console says
The check shows VLAN 255 named by the marker VELMO_K1 from the --marker-after'th check
after the setup block on; before the setup block it reports the VLAN as not found.
The lines that arrive in one read are answered in one write that ends in one prompt.
"exit" closes the connection with --close-on-exit, in any step.
In the console, a command line given by --raw-answer gets the bytes of its file instead of
the output, so what the write holds is byte for byte known (with --console answer the
prompt follows them in the same write).
"""


class HelpFormatter(argparse.ArgumentDefaultsHelpFormatter,
                    argparse.RawDescriptionHelpFormatter):
    pass


def build_parser():
    parser = argparse.ArgumentParser(
        description="Simulated Velmo controller: UDP query agent and telnet CLI, one "
                    "controller per process. Prints 'ready udp=PORT telnet=PORT' on "
                    "standard output once listening, logs events on standard error, ends "
                    "on SIGTERM or SIGINT. Run it only inside a network namespace of its "
                    "own.",
        epilog=DIALOGUE_HELP,
        formatter_class=HelpFormatter)
    ident = parser.add_argument_group("identity")
    ident.add_argument("--serial", default="K1000001",
                       help="serial number; its first two characters are the type code "
                            "(K1, M2, M3, P1, P2, P3, PX)")
    ident.add_argument("--serial-end", type=parse_byte_value, default="0x0a",
                       help="the one byte sent after the serial: a number (0, 10, 0x0a) or "
                            "one character")
    ident.add_argument("--bind", default="0.0.0.0",
                       help="local address of both sockets (0.0.0.0 receives broadcasts)")

    udp = parser.add_argument_group("UDP query agent")
    udp.add_argument("--udp-port", type=int, default=5055,
                     help="UDP port of the query agent (0: any free port)")
    udp.add_argument("--mac-table-file", metavar="FILE",
                     help="answer the MAC-table query with the bytes of FILE, unchanged")
    udp.add_argument("--mac-entry", metavar="MAC", action="append", default=[],
                     help="add an entry line for MAC to the generated port-5 table "
                          "(repeatable; MAC at offset 0, Gi1/0/5 at offsets 27..33)")
    udp.add_argument("--crlf", action="store_true",
                     help="end the lines of the generated table with CR LF instead of LF")
    udp.add_argument("--mac-answer", choices=["k1", "always", "never"], default="k1",
                     help="which controllers answer the MAC-table query: K1 serials only, "
                          "any type, or none")
    udp.add_argument("--answer-twice", action="store_true",
                     help="send every answer datagram twice")
    udp.add_argument("--delay-ms", type=int, default=0,
                     help="send answers this many milliseconds late")
    udp.add_argument("--oversize", type=int, metavar="N",
                     help="cut or pad ('.') every answer to exactly N bytes, e.g. 1025")
    udp.add_argument("--empty", nargs="?", const="before", choices=["before", "instead"],
                     help="send a zero-byte datagram before the answer (also when given "
                          "alone), or instead of it")
    udp.add_argument("--silent-udp", action="store_true",
                     help="receive and log queries but never answer")
    udp.add_argument("--silent-serial", action="store_true",
                     help="never answer the serial query (a host that a serial survey does "
                          "not see, answering the MAC-table query all the same)")

    tn = parser.add_argument_group("telnet CLI")
    tn.add_argument("--telnet-port", type=int, default=23,
                    help="TCP port of the telnet side (0: any free port)")
    tn.add_argument("--no-telnet", action="store_true", help="do not listen for telnet")
    tn.add_argument("--record", metavar="FILE",
                    help="append every byte received on telnet to FILE (raw, flushed per "
                         "read)")
    tn.add_argument("--option", type=parse_hex_bytes, action="append", metavar="HEX",
                    help="option request sent on connect, in hex (repeatable; replaces the "
                         f"default {', '.join(r.hex(' ').upper() for r in DEFAULT_OPTION_REQUESTS)}"
                         ")")
    tn.add_argument("--no-options", action="store_true", help="send no option requests")
    tn.add_argument("--option-pause-ms", type=int, default=50,
                    help="pause between the option requests and the first prompt (0: send "
                         "them in one write)")
    tn.add_argument("--banner", action="store_true",
                    help="show the banner 'Login the CLI by Korvalen' before the login and "
                         "wait for a line")
    tn.add_argument("--asterisks", action="store_true",
                    help="show a line of ten asterisks before the login and wait for a line")
    tn.add_argument("--password", default="VLM-4711", help="the CLI password")
    tn.add_argument("--hostname", default=TRANSCRIPT_HOSTNAME.decode(),
                    help="host name shown in the prompts")
    tn.add_argument("--marker-after", type=int, default=1, metavar="N",
                    help="the Nth check command after the setup block is the first to show "
                         "the marker")
    tn.add_argument("--console", choices=["echo", "answer", "silent"], default="answer",
                    help="after the marker: echo every byte, answer each line with "
                         "CR LF, the output, CR LF and the prompt, or stay silent")
    tn.add_argument("--answer-format", default="{cmd}: done",
                    help="output for a command line; {cmd} is the command")
    tn.add_argument("--raw-answer", type=parse_raw_answer, action="append", default=[],
                    metavar="CMD=FILE",
                    help="in the console (--console answer or silent), answer the command "
                         "line CMD with the bytes of FILE, unchanged: no CR LF before them, "
                         "nothing escaped, any bytes at all (repeatable)")
    tn.add_argument("--close-after", type=float, metavar="SECONDS",
                    help="close each connection this many seconds after it was accepted")
    tn.add_argument("--close-on-exit", action="store_true",
                    help="close the connection on the command line 'exit'")
    return parser


def parse_args(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.mac_table_file and args.mac_entry:
        parser.error("--mac-table-file and --mac-entry exclude each other")
    if args.oversize is not None and not 0 <= args.oversize <= MAX_UDP_PAYLOAD:
        parser.error(f"--oversize must be 0..{MAX_UDP_PAYLOAD}")
    if args.marker_after < 1:
        parser.error("--marker-after must be at least 1")
    try:
        args.answer_format.format(cmd="")
    except (KeyError, IndexError, ValueError) as err:
        parser.error(f"--answer-format: {err!r}")
    args.raw_answers = {}
    for command, path in args.raw_answer:
        try:
            with open(path, "rb") as f:
                args.raw_answers[command] = f.read()
        except OSError as err:
            parser.error(f"--raw-answer: {err}")
    if args.no_options:
        args.option = []
    elif args.option is None:
        args.option = list(DEFAULT_OPTION_REQUESTS)
    return args


def main(argv=None):
    args = parse_args(argv)
    if args.mac_table_file:
        with open(args.mac_table_file, "rb") as f:
            mac_table = f.read()
    else:
        mac_table = render_mac_table(args.mac_entry, args.crlf)

    stop_r, stop_w = os.pipe()
    os.set_blocking(stop_w, False)
    stop = threading.Event()

    def on_signal(signum, _frame):
        stop.set()
        try:
            os.write(stop_w, b"x")
        except OSError:
            pass

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    agent = QueryAgent(args, mac_table)
    recorder = Recorder(args.record)
    listener = None
    telnet_port = 0
    if not args.no_telnet:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((args.bind, args.telnet_port))
        listener.listen(16)
        telnet_port = listener.getsockname()[1]

    selector = selectors.DefaultSelector()
    selector.register(stop_r, selectors.EVENT_READ, None)
    selector.register(agent.sock, selectors.EVENT_READ, agent.on_readable)
    if listener:
        def accept():
            try:
                sock, peer = listener.accept()
            except OSError as err:
                log(f"telnet accept failed: {err}")
                return
            TelnetConnection(sock, peer, args, recorder).start()
        selector.register(listener, selectors.EVENT_READ, accept)

    log(f"serial {args.serial}, udp port {agent.port}, "
        f"telnet port {telnet_port if listener else 'off'}")
    print(f"ready udp={agent.port} telnet={telnet_port}", flush=True)
    try:
        while not stop.is_set():
            for key, _ in selector.select():
                if key.data is not None and not stop.is_set():
                    key.data()
    finally:
        selector.close()
        agent.close()
        if listener:
            listener.close()
        recorder.close()
        log("stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
