#!/usr/bin/python3
"""The Debian package: `cpack -G DEB` in the release build folder, then installed on this
machine with apt-get, removed and purged with dpkg.

It holds exactly what `cmake --install --prefix /usr` puts in a staging folder, with the same
modes; /etc/velmo/velmo-web.env is its one conffile, readable by root only; installing enables
the unit and starts nothing; removing keeps the settings; purging leaves no file, link or
settings behind.

The service must never run here: the machine's networks may not see it. While the package is
installed a policy-rc.d that forbids every start is in place (the machine's own when it already
forbids, else one made for the test and removed afterwards), and nothing may listen on the
service's port. Whatever happens, the module's cleanup purges the package and removes what the
test made. The test does not run where velmo-web is installed already.

Needs root, dpkg, apt-get and cpack, and the release build (VELMO_BUILD_DIR names another):
    cd tests/packaging && /usr/bin/python3 -m unittest -v test_deb
"""

import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("VELMO_BUILD_DIR") or REPO / "build" / "release")
PACKAGE = "velmo-web"
UNIT = "velmo-web.service"
SETTINGS = Path("/etc/velmo/velmo-web.env")
UNIT_FILE = Path("/lib/systemd/system") / UNIT
WANTS_LINK = Path("/etc/systemd/system/multi-user.target.wants") / UNIT
POLICY = Path("/usr/sbin/policy-rc.d")
FORBIDDEN = 101  # policy-rc.d's answer for an action that must not run
SERVICE_PORT = 11101
# What deb-systemd-helper keeps about the unit: its enable and mask states.
HELPER_STATE = [Path("/var/lib/systemd/deb-systemd-helper-enabled") / f"{UNIT}.dsh-also",
                Path("/var/lib/systemd/deb-systemd-helper-masked") / UNIT,
                Path("/etc/systemd/system") / UNIT]

work = None
made_policy = False


def run(*argv, check=True, **kwargs):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return subprocess.run([str(a) for a in argv], check=check, capture_output=True, text=True,
                          env=env, timeout=600, **kwargs)


def installed():
    """True while dpkg knows the package in any state (installed, or removed with its conffiles
    kept)."""
    return run("dpkg-query", "-W", "-f=${db:Status-Status}", PACKAGE, check=False).returncode == 0


def listening_on(port):
    """True when a TCP socket of this network namespace listens on `port`."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as rows:
            next(rows)
            for row in rows:
                local, state = row.split()[1], row.split()[3]
                if state == "0A" and int(local.rsplit(":", 1)[1], 16) == port:
                    return True
    return False


def service_processes():
    """The process ids that run the installed service."""
    found = []
    for proc in Path("/proc").iterdir():
        if proc.name.isdigit():
            try:
                if os.readlink(proc / "exe") == "/usr/bin/VelmoWebSrv":
                    found.append(int(proc.name))
            except OSError:
                pass
    return found


def tree(root):
    """{path under root: (mode, bytes or link target)} of the files and links below root."""
    files = {}
    for path in sorted(root.rglob("*")):
        info = path.lstat()
        if stat.S_ISLNK(info.st_mode):
            files["/" + str(path.relative_to(root))] = ("link", os.readlink(path))
        elif stat.S_ISREG(info.st_mode):
            files["/" + str(path.relative_to(root))] = (stat.S_IMODE(info.st_mode),
                                                       path.read_bytes())
    return files


def setUpModule():
    global work, made_policy
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root: installs a package")
    for tool in ("dpkg", "apt-get", "cpack", "dpkg-shlibdeps"):
        if not shutil.which(tool):
            raise unittest.SkipTest(f"missing {tool}")
    if not (BUILD / "CPackConfig.cmake").exists() or not (BUILD / "bin" / "VelmoWebSrv").exists():
        raise unittest.SkipTest(f"{BUILD} holds no release build")
    if installed():
        raise unittest.SkipTest(f"{PACKAGE} is installed on this machine: left alone")
    # From here on, whatever fails, the cleanup puts the machine back as it was.
    unittest.addModuleCleanup(restore_machine)
    work = Path(tempfile.mkdtemp(prefix="velmo-deb-"))
    if POLICY.exists():
        answer = subprocess.run([POLICY, UNIT, "start"], capture_output=True).returncode
        if answer != FORBIDDEN:
            raise unittest.SkipTest(f"{POLICY} would let the service start (answers {answer})")
    else:
        POLICY.write_text("#!/bin/sh\n# Made by tests/packaging/test_deb.py: no service starts.\n"
                          f"exit {FORBIDDEN}\n")
        POLICY.chmod(0o755)
        made_policy = True


def restore_machine():
    if installed():
        run("dpkg", "--purge", PACKAGE, check=False)
    if made_policy:
        POLICY.unlink(missing_ok=True)
    if work is not None:
        shutil.rmtree(work, ignore_errors=True)


class DebianPackageTest(unittest.TestCase):

    def test_package_install_remove_purge(self):
        self.assertFalse(listening_on(SERVICE_PORT), "port 11101 is taken before the test")
        etc_velmo_existed = SETTINGS.parent.exists()

        # What `cmake --install` makes for the prefix /usr, staged under DESTDIR.
        stage = work / "stage"
        subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr"], check=True,
                       capture_output=True, env=dict(os.environ, DESTDIR=str(stage)))
        expected = tree(stage)
        self.assertIn(str(SETTINGS), expected)
        self.assertEqual(expected[str(SETTINGS)][0], 0o600)

        # The package, made where it is asked for.
        run("cpack", "-G", "DEB", "-B", work / "out", cwd=BUILD)
        version = re.search(r'set\(CPACK_PACKAGE_VERSION "([^"]+)"\)',
                            (BUILD / "CPackConfig.cmake").read_text())[1]
        arch = run("dpkg", "--print-architecture").stdout.strip()
        deb = work / "out" / f"{PACKAGE}_{version}_{arch}.deb"
        self.assertEqual(sorted(p.name for p in (work / "out").glob("*.deb")), [deb.name])

        fields = run("dpkg-deb", "-f", deb).stdout
        depends = re.search(r"^Depends: (.*)$", fields, re.M)[1]
        self.assertIn("libc6", depends)
        needed = run("readelf", "-d", BUILD / "bin" / "VelmoWebSrv").stdout
        if "libssl.so.3" in needed:
            self.assertIn("libssl3", depends)
        self.assertEqual(run("dpkg-deb", "-I", deb, "conffiles").stdout, f"{SETTINGS}\n")

        run("apt-get", "install", "-y", "--no-install-recommends", deb)
        self.assertTrue(installed())

        # Files: exactly the staged ones, byte for byte and mode for mode.
        listed = run("dpkg-query", "-L", PACKAGE).stdout.split("\n")
        packaged = {p for p in listed if p and not Path(p).is_dir()}
        self.assertEqual(packaged, set(expected))
        on_disk = {}
        for path in expected:
            info = os.lstat(path)
            on_disk[path] = (stat.S_IMODE(info.st_mode), Path(path).read_bytes())
            self.assertEqual((info.st_uid, info.st_gid), (0, 0), path)
        self.assertEqual([p for p in expected if on_disk[p] != expected[p]], [])
        conffiles = run("dpkg-query", "-W", "-f=${Conffiles}", PACKAGE).stdout
        self.assertEqual([line.split()[0] for line in conffiles.strip().splitlines()],
                         [str(SETTINGS)])

        # Enabled for the next boot, not started now.
        self.assertTrue(WANTS_LINK.is_symlink())
        self.assertEqual(os.readlink(WANTS_LINK), str(UNIT_FILE))
        self.assertEqual(service_processes(), [])
        self.assertFalse(listening_on(SERVICE_PORT))

        # Removing keeps the site's settings and nothing else of the package.
        SETTINGS.write_text(SETTINGS.read_text() + "VELMO_ALLOWED_HOSTS=velmo.example.net\n")
        run("apt-get", "remove", "-y", PACKAGE)
        self.assertEqual([p for p in expected if os.path.lexists(p)], [str(SETTINGS)])
        self.assertIn("VELMO_ALLOWED_HOSTS=velmo.example.net", SETTINGS.read_text())
        self.assertEqual(run("dpkg-query", "-W", "-f=${db:Status-Status}", PACKAGE).stdout,
                         "config-files")

        # Purging removes the settings, the enable link and the helper's records of the unit.
        run("dpkg", "--purge", PACKAGE)
        self.assertFalse(installed())
        self.assertEqual([p for p in expected if os.path.lexists(p)], [])
        self.assertFalse(os.path.lexists(WANTS_LINK))
        self.assertEqual([p for p in HELPER_STATE if os.path.lexists(p)], [])
        if not etc_velmo_existed:
            self.assertFalse(SETTINGS.parent.exists())
        self.assertEqual(service_processes(), [])
        self.assertFalse(listening_on(SERVICE_PORT))


if __name__ == "__main__":
    unittest.main()
