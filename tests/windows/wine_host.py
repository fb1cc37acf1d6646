#!/usr/bin/python3
"""The Windows build under wine, inside the service host of a private test LAN.

One WineHost is one LAN (velmo_testlan.lan, in tools/) and one private wine prefix in the LAN's
work folder, with one persistent wineserver that runs in the LAN's service namespace. wine creates
sockets in the wineserver and lists interfaces in its own device process, so every socket and
every interface the Windows programs see is the namespace's: loopback and the LAN, nothing of
the machine's own networks.

Under wine every process's token carries the Interactive group, so the service detects console
mode even when the service manager starts it. The service manager (services.exe) builds the
environment of the services it starts from the system environment it read when it started; so
the prefix is set up with VELMO_SERVICE_MODE=service in the registry's system environment while
services.exe restarts, and the value is removed again at once: the services it starts run in
service mode, and programs started from here run in console mode unless a test forces the mode.

Closing ends every wine process of the prefix with `wineserver -k` (that prefix only) and then
closes the LAN, which deletes its namespaces.
"""

import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from velmo_testlan.lan import SERVICE_HOST, TestLan

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("VELMO_WINDOWS_BUILD") or REPO / "build" / "windows")
EXE = BUILD / "bin" / "VelmoWebSrv.exe"
MSI = BUILD / "VelmoWebSrv.msi"
PROBE = BUILD / "bin" / "service_probe.exe"
ACCESS_TESTS = BUILD / "bin" / "access_tests.exe"
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"

SERVICE_NAME = "VelmoWebSrv"
SYSTEM_ENVIRONMENT = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
MODE_VAR = "VELMO_SERVICE_MODE"


def missing_requirements():
    """Why the wine tests cannot run here, or None."""
    if os.geteuid() != 0:
        return "needs root for network namespaces"
    for path in (WINE, WINESERVER, EXE, MSI, PROBE, ACCESS_TESTS):
        if not Path(path).exists():
            return f"missing {path}: install the windows package group and build the windows preset"
    return None


def windows_path(path):
    """The path of a file of this machine as wine's programs name it (drive Z: is /)."""
    return "Z:" + str(path).replace("/", "\\")


class WineHost:
    def __init__(self):
        self.lan = TestLan()
        self.prefix = None
        self.server = None

    def open(self):
        self.lan.open()
        try:
            self.prefix = self.lan.workdir / "prefix"
            self.prefix.mkdir()
            self.server = self.lan.start_process(
                SERVICE_HOST, [WINESERVER, "--foreground", "--persistent"], env=self.env())
            self._wait_for_server()
            self.wine(["wineboot", "--init"], timeout=180)
            self._start_services_in_service_mode()
        except BaseException:
            self.close()
            raise
        return self

    def close(self):
        if self.prefix is not None:
            subprocess.run([WINESERVER, "-k"], env=self.env(), capture_output=True, timeout=60)
            if self.server is not None:
                self.server.reap(10)
            # Debian's wine leaves the server's private folder in /tmp behind.
            pointer = self.prefix / "wineserver"
            if pointer.exists() and pointer.read_text().strip().startswith("wine-"):
                shutil.rmtree(Path("/tmp") / pointer.read_text().strip(), ignore_errors=True)
        self.lan.close()

    def env(self, extra=None):
        """The environment of wine programs: this prefix, wine's own messages off."""
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "VELMO_"))}
        env.update(WINEPREFIX=str(self.prefix), WINELOADER=WINE, WINESERVER=WINESERVER,
                   WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        env.pop("DISPLAY", None)
        env.update(extra or {})
        return env

    def _wait_for_server(self, timeout=30.0):
        """Returns once the server listens. Its socket lies in a folder named for the prefix's
        device and inode, under /tmp/.wine-UID upstream; Debian's wine makes a private folder
        in /tmp instead and writes its name into the prefix's file "wineserver"."""
        stat = self.prefix.stat()
        server_dir = f"server-{stat.st_dev:x}-{stat.st_ino:x}"
        pointer = self.prefix / "wineserver"
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            folders = [Path(f"/tmp/.wine-{os.getuid()}")]
            if pointer.exists():
                folders.append(Path("/tmp") / pointer.read_text().strip())
            if any((folder / server_dir / "socket").exists() for folder in folders):
                return
            if not self.server.running:
                raise RuntimeError(f"wineserver ended: {self.server.log()}")
            time.sleep(0.05)
        raise TimeoutError("wineserver did not start")

    def wine(self, argv, env=None, timeout=120, check=True, stdin=subprocess.DEVNULL):
        """Runs a program under wine in the service namespace, `stdin` its standard input;
        returns the CompletedProcess with its output as text. The output goes through files, not pipes: wine's background
        processes, started by whichever program needs them first, inherit them and would keep
        a pipe open for the prefix's whole life."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            result = self.lan.run(SERVICE_HOST, [WINE, *map(str, argv)], env=self.env(env),
                                  stdin=stdin, stdout=out, stderr=err,
                                  timeout=timeout)
            out.seek(0)
            err.seek(0)
            result.stdout = out.read().decode(errors="replace")
            result.stderr = err.read().decode(errors="replace")
        if check and result.returncode != 0:
            raise RuntimeError(f"{argv} exited with {result.returncode}:\n"
                               f"{result.stdout}\n{result.stderr}")
        return result

    def start(self, argv, env=None):
        """Starts a program under wine in the service namespace, its standard error read line
        by line (testlan's Service); SIGINT reaches it as Ctrl+C. The service's settings that
        env does not give are set empty, whatever this process has."""
        settings = {"VELMO_CLI_PASSWORD": "", "VELMO_ROOT_DIR": "", MODE_VAR: ""}
        settings.update(env or {})
        return self.lan.start_service(WINE, env=self.env(settings), args=[str(a) for a in argv])

    def _start_services_in_service_mode(self):
        self.wine(["reg", "add", SYSTEM_ENVIRONMENT, "/v", MODE_VAR, "/d", "service", "/f"])
        # Ends every process of the prefix but the server; the next program starts services.exe
        # again, which reads the system environment as it is now.
        self.wine(["wineboot", "--kill"])
        self.wine(["sc", "query", "PlugPlay"])
        self.wine(["reg", "delete", SYSTEM_ENVIRONMENT, "/v", MODE_VAR, "/f"])

    def reg_values(self, key):
        """The values of a registry key as {name: (type, data)}, or None when it does not exist."""
        result = self.wine(["reg", "query", key], check=False)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
        return values

    def drive_c(self):
        return self.prefix / "drive_c"
