"""A private test LAN in network namespaces, for the end-to-end tests, the benchmarks and the
demo.

Layout (every piece lives in a namespace that this module creates; nothing is attached to
the root namespace, which never sees an address, route or link of ours):

    switch namespace:  bridge br0 (LAN 192.0.2.0/24) and, with distant=True, bridge br1
                       (distant network 198.51.100.0/24); one veth port per host
    host namespaces:   eth0 (the other end of the host's port) with one address, lo up
                       svc    192.0.2.1     where the service runs
                       c<N>   192.0.2.N     controllers, from 192.0.2.10 up
                       rtr    192.0.2.254 / 198.51.100.254, forwarding (distant=True)
                       d<N>   198.51.100.N  hosts behind the router (distant=True)

Namespaces are named "vlt<pid>-<lan number>-<host>", so parallel runs never collide and a
sweep can find what this process left. Closing the LAN - also on an exception, SIGINT or
SIGTERM, and at interpreter exit - stops every process it started (by PID) and deletes every
namespace it created; the veths and bridges go with them.

    with TestLan() as lan:
        sim = lan.start_controller(0, serial="K1000010", mac_entry=["00:1a:2b:3c:4d:5e"])
        with lan.inside("svc"):
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)   # lives in svc
        replies = lan.udp_query("svc", "192.0.2.255", b"MCU_getserial")

Processes are started from the calling thread with a parent-death signal, so they also end
when the test process is killed outright; start them from a thread that outlives them (the
main thread in unittest).
"""

import ast
import atexit
import collections
import contextlib
import ctypes
import ipaddress
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

CLONE_NEWNET = 0x40000000
NETNS_DIR = Path("/run/netns")
IP = "/usr/sbin/ip"
SETPRIV = "/usr/bin/setpriv"
PYTHON = "/usr/bin/python3"
SIMULATOR = Path(__file__).resolve().parents[1] / "controller_sim.py"

LAN = ipaddress.ip_network("192.0.2.0/24")
DISTANT = ipaddress.ip_network("198.51.100.0/24")
SERVICE_HOST = "svc"
SERVICE_ADDR = "192.0.2.1"
ROUTER_HOST = "rtr"
ROUTER_LAN_ADDR = "192.0.2.254"
ROUTER_DISTANT_ADDR = "198.51.100.254"
FIRST_CONTROLLER = 10
LAN_BROADCAST = str(LAN.broadcast_address)

QUERY_PORT = 5055
SERVICE_PORT = 11101

_libc = ctypes.CDLL(None, use_errno=True)


def _setns(fd):
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err))


@contextlib.contextmanager
def netns(name):
    """Moves the calling thread into the network namespace /run/netns/<name> and back.

    Sockets created inside stay in that namespace for their whole life; processes started
    inside run there.
    """
    own = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    try:
        target = os.open(NETNS_DIR / name, os.O_RDONLY)
        try:
            _setns(target)
        finally:
            os.close(target)
        try:
            yield
        finally:
            _setns(own)
    finally:
        os.close(own)


def _ip_batch(commands, namespace=None):
    """Runs iproute2 commands in one process; inside namespace when given."""
    argv = [IP, "-force"] if namespace is None else [IP, "-force", "-n", namespace]
    _run_ip(argv + ["-batch", "-"], commands)


def _run_ip(argv, commands):
    result = subprocess.run(argv, input="".join(c + "\n" for c in commands), text=True,
                            capture_output=True)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed: {result.stderr.strip()}")


def _netns_inode(name):
    return os.stat(NETNS_DIR / name).st_ino


def _children_in(names):
    """PIDs of this process's children whose network namespace is one of names."""
    inodes = set()
    for name in names:
        with contextlib.suppress(OSError):
            inodes.add(_netns_inode(name))
    me = os.getpid()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            if ppid == me and os.stat(f"/proc/{entry}/ns/net").st_ino in inodes:
                found.append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    return found


def _kill_children(pids):
    for pid in pids:
        with contextlib.suppress(ProcessLookupError, ChildProcessError):
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)


@contextlib.contextmanager
def _signals_deferred():
    """Holds SIGINT and SIGTERM back while a LAN is taken down, so that an impatient second
    Ctrl-C cannot leave half of it behind; a signal that came meanwhile is raised after."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    caught = []
    old = {signum: signal.signal(signum, lambda num, _frame: caught.append(num))
           for signum in (signal.SIGINT, signal.SIGTERM)}
    try:
        yield
    finally:
        for signum, handler in old.items():
            signal.signal(signum, handler)
        if caught:
            raise KeyboardInterrupt(signal.Signals(caught[0]).name)


def _create_namespaces(names, owned):
    """Creates the namespaces and adds them to owned, the list a LAN deletes at its close.
    A name that exists already is refused before anything is made: it is not ours to own."""
    taken = [n for n in names if (NETNS_DIR / n).exists()]
    if taken:
        raise RuntimeError(f"namespaces exist already: {taken}")
    owned += names
    _ip_batch([f"netns add {n}" for n in names])


def _delete_namespaces(names):
    existing = [n for n in names if (NETNS_DIR / n).exists()]
    if existing:
        _ip_batch([f"netns del {n}" for n in existing])


class Host:
    """One namespace of the LAN with its address."""

    def __init__(self, name, namespace, addr, port, bridge):
        self.name = name
        self.namespace = namespace
        self.addr = addr
        self.port = port        # its veth port in the switch namespace
        self.bridge = bridge

    def __repr__(self):
        return f"Host({self.name}, {self.addr})"


class Process:
    """A process started inside the LAN, with its output in a log file."""

    stop_signal = signal.SIGTERM

    def __init__(self, host, proc, log_path):
        self.host = host
        self.proc = proc
        self.pid = proc.pid
        self.log_path = log_path

    @property
    def running(self):
        return self.proc.poll() is None

    @property
    def returncode(self):
        return self.proc.returncode

    def signal(self):
        if self.running:
            with contextlib.suppress(ProcessLookupError):
                os.kill(self.pid, self.stop_signal)

    def reap(self, timeout=3.0):
        """Waits for the process to end after signal(); kills it if it does not."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            with contextlib.suppress(ProcessLookupError):
                os.kill(self.pid, signal.SIGKILL)
            return self.proc.wait()

    def stop(self, timeout=3.0):
        """Ends the process and returns its exit status."""
        self.signal()
        return self.reap(timeout)

    def log(self):
        return self.log_path.read_text(errors="replace")


class Controller(Process):
    """A running controller simulator."""

    READY = re.compile(r"ready udp=(\d+) telnet=(\d+)")
    UDP_QUERY = re.compile(r"udp query from ([\d.]+):\d+: (b'.*'|b\".*\")$")

    def __init__(self, host, proc, log_path, record_path):
        super().__init__(host, proc, log_path)
        self.addr = host.addr
        self.record_path = record_path
        self.udp_port = None
        self.telnet_port = None

    def poll_ready(self):
        """True once the simulator listens; raises if it died first."""
        match = self.READY.search(self.log())
        if match:
            self.udp_port, self.telnet_port = int(match[1]), int(match[2])
            return True
        if not self.running:
            raise RuntimeError(f"controller {self.addr} ended with {self.returncode}:\n"
                               f"{self.log()}")
        return False

    def recorded(self):
        """Every byte the telnet side has received so far."""
        try:
            return self.record_path.read_bytes()
        except FileNotFoundError:
            return b""

    def udp_queries(self):
        """(sender address, payload) of every UDP datagram the simulator received."""
        queries = []
        for line in self.log().splitlines():
            match = self.UDP_QUERY.search(line)
            if match:
                queries.append((match[1], ast.literal_eval(match[2])))
        return queries


class Service(Process):
    """The service under test; its standard error is read line by line on a thread and, like
    its standard output, kept in its log file."""

    stop_signal = signal.SIGINT

    def __init__(self, host, proc, log_path):
        super().__init__(host, proc, log_path)
        self._lines = []
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        with open(self.log_path, "ab") as log, self.proc.stderr:
            for raw in self.proc.stderr:
                log.write(raw)
                log.flush()
                with self._changed:
                    self._lines.append(raw.decode(errors="replace").rstrip("\r\n"))
                    self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    @property
    def lines(self):
        """The standard error lines read so far."""
        with self._changed:
            return list(self._lines)

    def wait_for_line(self, pattern, timeout=10.0, start=0):
        """The first line from index start on that matches the regular expression pattern."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self._lines[start:]:
                    if regex.search(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or (not self._reader.is_alive() and not self.running):
                    raise TimeoutError(f"no line matching {pattern!r}; lines: {self._lines}")
                self._changed.wait(min(left, 0.2))

    def reap(self, timeout=3.0):
        code = super().reap(timeout)
        self._reader.join(timeout)
        return code


class TestLan:
    """The LAN: a switch namespace with bridges, host namespaces joined to it, processes.

    Use it as a context manager, or call open() and close() yourself.
    """

    _counter = 0
    _open = []
    _lock = threading.Lock()
    _handlers_installed = False

    def __init__(self, distant=False, service_addr=SERVICE_ADDR, keep_logs=False):
        with TestLan._lock:
            TestLan._counter += 1
            number = TestLan._counter
        self.prefix = f"{self.own_prefix()}{number}-"
        self.distant = distant
        self.service_addr = service_addr
        self.keep_logs = keep_logs or bool(os.environ.get("VELMO_E2E_KEEP_LOGS"))
        self.switch = self.prefix + "switch"
        self.hosts = {}
        self.namespaces = []
        self.processes = []
        self.workdir = None
        self._ports = 0
        self._closed = False

    # ----- lifecycle

    @staticmethod
    def own_prefix():
        return f"vlt{os.getpid()}-"

    def __enter__(self):
        self.open()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def open(self):
        self._install_handlers()
        with TestLan._lock:
            TestLan._open.append(self)
        self.workdir = Path(tempfile.mkdtemp(prefix=self.prefix))
        try:
            _create_namespaces([self.switch], self.namespaces)
            bridges = ["br0", "br1"] if self.distant else ["br0"]
            commands = ["link set lo up"]
            for bridge in bridges:
                commands += [f"link add {bridge} type bridge", f"link set {bridge} up"]
            _ip_batch(commands, self.switch)
            hosts = [(SERVICE_HOST, self.service_addr)]
            if self.distant:
                hosts.append((ROUTER_HOST, ROUTER_LAN_ADDR))
            self.add_hosts(hosts)
            if self.distant:
                self._make_router()
        except BaseException:
            self.close()
            raise
        return self

    def close(self):
        """Stops the processes, deletes the namespaces. Safe to call more than once."""
        with _signals_deferred():
            if self._closed:
                return
            self._closed = True
            for proc in self.processes:
                proc.signal()
            for proc in self.processes:
                proc.reap()
            _kill_children(_children_in(self.namespaces))
            _delete_namespaces(self.namespaces)
            if self.workdir and not self.keep_logs:
                shutil.rmtree(self.workdir, ignore_errors=True)
            with TestLan._lock:
                if self in TestLan._open:
                    TestLan._open.remove(self)

    @classmethod
    def sweep(cls):
        """Deletes what LANs of this process left behind (after a crash in a test helper, say):
        namespaces with this process's prefix and this process's children inside them.
        Returns the names of the namespaces deleted."""
        prefix = cls.own_prefix()
        names = sorted(n for n in os.listdir(NETNS_DIR) if n.startswith(prefix)) \
            if NETNS_DIR.exists() else []
        _kill_children(_children_in(names))
        _delete_namespaces(names)
        return names

    @classmethod
    def _install_handlers(cls):
        """Once per process: SIGTERM unwinds like Ctrl-C, so the with-blocks close their
        LANs; whatever is still open at exit is closed then."""
        if cls._handlers_installed or threading.current_thread() is not threading.main_thread():
            return
        cls._handlers_installed = True

        def on_term(_signum, _frame):
            raise KeyboardInterrupt("SIGTERM")

        if signal.getsignal(signal.SIGTERM) in (signal.SIG_DFL, None):
            signal.signal(signal.SIGTERM, on_term)
        atexit.register(cls._close_all)

    @classmethod
    def _close_all(cls):
        for lan in list(cls._open):
            lan.close()

    # ----- hosts

    def namespace_of(self, name):
        return self.hosts[name].namespace if name in self.hosts else name

    def add_host(self, name, addr):
        return self.add_hosts([(name, addr)])[0]

    def add_hosts(self, pairs):
        """Creates hosts (name, address) in a few batched commands; a host in 198.51.100.0/24
        is put behind the router (distant=True)."""
        new = []
        for name, addr in pairs:
            ip = ipaddress.ip_address(addr)
            known = list(self.hosts.values()) + new
            if any(h.name == name or h.addr == str(ip) for h in known):
                raise ValueError(f"host {name} or address {addr} already in the LAN")
            if ip in LAN:
                bridge = "br0"
            elif ip in DISTANT and self.distant:
                bridge = "br1"
            else:
                raise ValueError(f"{addr} is outside the test networks")
            self._ports += 1
            new.append(Host(name, self.prefix + name, str(ip), f"p{self._ports}", bridge))
        if not new:
            return []
        self.hosts.update((h.name, h) for h in new)
        _create_namespaces([h.namespace for h in new], self.namespaces)
        switch = []
        for h in new:
            switch += [f"link add {h.port} type veth peer name eth0 netns {h.namespace}",
                       f"link set {h.port} master {h.bridge}",
                       f"link set {h.port} up"]
        _ip_batch(switch, self.switch)
        self._configure(new)
        return new

    def _configure(self, hosts):
        """Sets up lo, the address and the route of each host; one ip process per host, all
        running at once."""
        running = []
        for h in hosts:
            net = LAN if h.bridge == "br0" else DISTANT
            commands = ["link set lo up",
                        f"addr add {h.addr}/{net.prefixlen} broadcast + dev eth0",
                        "link set eth0 up"]
            gateway = self._gateway(h)
            if gateway:
                commands.append(f"route add default via {gateway}")
            argv = [IP, "-n", h.namespace, "-batch", "-"]
            proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True)
            running.append((argv, proc, commands))
        failures = []
        for argv, proc, commands in running:
            _, err = proc.communicate("".join(c + "\n" for c in commands))
            if proc.returncode != 0:
                failures.append(f"{' '.join(argv)}: {err.strip()}")
        if failures:
            raise RuntimeError("; ".join(failures))

    def _gateway(self, host):
        if not self.distant or host.name == ROUTER_HOST:
            return None
        return ROUTER_LAN_ADDR if host.bridge == "br0" else ROUTER_DISTANT_ADDR

    def _make_router(self):
        router = self.hosts[ROUTER_HOST]
        _ip_batch([f"link add p0 type veth peer name eth1 netns {router.namespace}",
                   "link set p0 master br1", "link set p0 up"], self.switch)
        _ip_batch([f"addr add {ROUTER_DISTANT_ADDR}/{DISTANT.prefixlen} broadcast + dev eth1",
                   "link set eth1 up"], router.namespace)
        with self.inside(ROUTER_HOST):
            with open("/proc/sys/net/ipv4/ip_forward", "w") as f:
                f.write("1\n")

    @contextlib.contextmanager
    def inside(self, name):
        """Runs the with-block's thread inside the namespace of host name."""
        with netns(self.namespace_of(name)):
            yield

    def socket(self, name, kind=socket.SOCK_DGRAM, family=socket.AF_INET):
        """A socket (IPv4 unless family says otherwise) that lives in the namespace of host
        name."""
        with self.inside(name):
            return socket.socket(family, kind)

    def run(self, name, argv, **kwargs):
        """subprocess.run inside the namespace of host name."""
        with self.inside(name):
            return subprocess.run(argv, **kwargs)

    # ----- processes

    def _spawn(self, host, argv, **popen):
        """Starts argv in host's namespace; it gets SIGKILL should this thread die."""
        with self.inside(host.name):
            return subprocess.Popen([SETPRIV, "--pdeathsig", "KILL", "--", *argv],
                                    stdin=subprocess.DEVNULL, **popen)

    @staticmethod
    def controller_addr(where):
        """An index (0 -> 192.0.2.10) or an address text."""
        if isinstance(where, int):
            return str(LAN.network_address + FIRST_CONTROLLER + where)
        return str(ipaddress.ip_address(where))

    def _host_for(self, addr):
        for h in self.hosts.values():
            if h.addr == addr:
                return h
        return None

    def start_controller(self, where, **options):
        return self.start_controllers([(where, options)])[0]

    def start_controllers(self, specs, timeout=20.0):
        """Starts one simulator per (index or address, options) and waits until all listen.

        Options are the simulator's command-line options with "_" for "-": True for a flag,
        a list for a repeated option (mac_entry=[...]), None or False to leave out. Extra:
        mac_table (text or bytes) is written to a file for --mac-table-file. Every
        simulator records its telnet input (Controller.recorded()).
        """
        addrs = [self.controller_addr(where) for where, _ in specs]
        missing = []
        for addr in addrs:
            if self._host_for(addr) is None and addr not in (a for _, a in missing):
                prefix = "c" if ipaddress.ip_address(addr) in LAN else "d"
                missing.append((f"{prefix}{addr.rsplit('.', 1)[1]}", addr))
        self.add_hosts(missing)
        started = []
        for addr, (_, options) in zip(addrs, specs):
            host = self._host_for(addr)
            started.append(self._start_simulator(host, dict(options)))
        deadline = time.monotonic() + timeout
        pending = list(started)
        while pending:
            pending = [c for c in pending if not c.poll_ready()]
            if pending and time.monotonic() > deadline:
                raise TimeoutError(f"controllers not ready: {[c.addr for c in pending]}")
            if pending:
                time.sleep(0.02)
        return started

    def _start_simulator(self, host, options):
        stem = self.workdir / f"{host.name}-{len(self.processes)}"
        table = options.pop("mac_table", None)
        if table is not None:
            path = stem.with_suffix(".table")
            path.write_bytes(table.encode() if isinstance(table, str) else table)
            options["mac_table_file"] = path
        record = Path(options.setdefault("record", stem.with_suffix(".record")))
        argv = [PYTHON, "-S", str(SIMULATOR)]
        for key, value in options.items():
            flag = "--" + key.replace("_", "-")
            if value is True:
                argv.append(flag)
            elif value is None or value is False:
                continue
            elif isinstance(value, (list, tuple)):
                for item in value:
                    argv += [flag, str(item)]
            else:
                argv += [flag, str(value)]
        log_path = stem.with_suffix(".log")
        with open(log_path, "wb") as log:
            proc = self._spawn(host, argv, stdout=log, stderr=log)
        controller = Controller(host, proc, log_path, record)
        self.processes.append(controller)
        return controller

    def start_service(self, binary, env=None, args=(), host=SERVICE_HOST):
        """Starts the service in the service namespace with env added to this process's
        environment; its standard error is collected line by line (Service.lines)."""
        full_env = dict(os.environ)
        full_env.update(env or {})
        log_path = self.workdir / f"service-{len(self.processes)}.log"
        with open(log_path, "ab") as log:  # appending: the stderr reader writes there too
            proc = self._spawn(self.hosts[host], [str(binary), *args],
                               stdout=log, stderr=subprocess.PIPE, env=full_env)
        service = Service(self.hosts[host], proc, log_path)
        self.processes.append(service)
        return service

    def start_process(self, name, argv, env=None):
        """Starts any program in the namespace of host name, its standard output and error in
        a log file of the LAN; like the simulators it is stopped when the LAN closes."""
        log_path = self.workdir / f"{name}-{len(self.processes)}-{Path(argv[0]).name}.log"
        with open(log_path, "wb") as log:
            proc = self._spawn(self.hosts[name], [str(a) for a in argv], stdout=log,
                               stderr=log, env=env)
        process = Process(self.hosts[name], proc, log_path)
        self.processes.append(process)
        return process

    # ----- probing

    Reply = collections.namedtuple("Reply", "sender data elapsed")

    def udp_query(self, name, dest, payload, port=QUERY_PORT, quiet=0.5, limit=10.0):
        """Sends payload from host name to dest:port (dest: one address or a list) from one
        socket and collects the replies (sender, data, seconds after the sends) until quiet
        seconds pass without one, or limit seconds in all."""
        dests = [dest] if isinstance(dest, str) else list(dest)
        sock = self.socket(name)
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            sock.bind(("0.0.0.0", 0))
            start = time.monotonic()
            for addr in dests:
                sock.sendto(payload, (addr, port))
            replies = []
            while time.monotonic() - start < limit:
                sock.settimeout(quiet)
                try:
                    data, sender = sock.recvfrom(65535)
                except socket.timeout:
                    break
                replies.append(self.Reply(sender[0], data, time.monotonic() - start))
            return replies
        finally:
            sock.close()
