"""What every browser test shares: the tools it needs, the built pages it serves, and running
one of the .mjs drivers in a host of a TestLan with the case it is to check.

A driver runs Debian's chromium through playwright-core, reads its case from
VELMO_BROWSER_CASE (JSON) and saves screenshots in VELMO_ARTIFACTS_DIR. It runs with
setpriv --pdeathsig, HOME and TMPDIR in the LAN's workdir, so that neither a killed test nor a
finished one leaves a browser or a profile behind.
"""

import ctypes
import json
import os
import subprocess
from pathlib import Path

from velmo_testlan.lan import SERVICE_HOST, SETPRIV

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[2]
NODE = "/usr/bin/node"
CHROMIUM = "/usr/bin/chromium"
PLAYWRIGHT = REPO / "node_modules" / "playwright-core"
AXE = REPO / "node_modules" / "axe-core" / "axe.min.js"   # the pages' accessibility checks
WWW = Path(os.environ.get("VELMO_WWW_DIR") or REPO / "build" / "release" / "www")
ARTIFACTS = Path(os.environ.get("VELMO_ARTIFACTS_DIR") or REPO / "build" / "artifacts" / "browser")
RUN_LIMIT = 240     # seconds for one browser run
INSTALL_HINT = "run scripts/install-deps.sh and `npm ci`"
BUILD_HINT = INSTALL_HINT + ", then build"

PR_SET_CHILD_SUBREAPER = 36


def reap_orphans():
    """Makes this process the reaper of its descendants' orphans: chromium's helpers, should
    the browser run be killed, become children of this process, and the LAN ends every child
    it finds in its namespaces when it closes."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def prepare(test, *more, hint=BUILD_HINT):
    """Fails test unless node, chromium, playwright-core and the paths in more exist (hint says
    how to get them), then makes this process the reaper of the browser's orphans."""
    needed = [NODE, CHROMIUM, PLAYWRIGHT, AXE, *more]
    missing = [str(p) for p in needed if not Path(p).exists()]
    test.assertEqual(missing, [], hint)
    reap_orphans()


def run_driver(test, lan, script, case, host=SERVICE_HOST, limit=RUN_LIMIT):
    """Runs the driver script (a file name in this folder) with case in host of lan and returns
    the finished process, its output captured as text; fails test if it takes over limit
    seconds."""
    env = dict(os.environ, VELMO_BROWSER_CASE=json.dumps(case),
               VELMO_ARTIFACTS_DIR=str(ARTIFACTS),
               HOME=str(lan.workdir), TMPDIR=str(lan.workdir))
    try:
        return lan.run(host, [SETPRIV, "--pdeathsig", "KILL", "--", NODE, HERE / script],
                       env=env, cwd=HERE, capture_output=True, text=True, timeout=limit)
    except subprocess.TimeoutExpired as err:
        test.fail(f"the browser run took over {limit} s:\n{err.stdout}{err.stderr}")


def run_steps(test, lan, script, case, service, host=SERVICE_HOST):
    """Runs a driver that prints a line for each step it passes or fails, prints its output and
    fails test with the service's log unless every step passed. Returns the driver's output
    and the service's log."""
    run = run_driver(test, lan, script, case, host)
    output = run.stdout + run.stderr
    print(output)
    log = "\n".join(service.lines)
    test.assertEqual(run.returncode, 0, "service:\n" + log)
    return output, log
