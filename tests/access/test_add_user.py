#!/usr/bin/python3
"""`VelmoWebSrv --add-user NAME` run as a user would: the password piped in, or typed on a
terminal (a pseudo-terminal here). The stored hash is checked with Python's own PBKDF2.

Run from this folder with VELMO_BINARY naming the built service:
    VELMO_BINARY=../../build/release/bin/VelmoWebSrv /usr/bin/python3 -m unittest -v test_add_user
"""

import base64
import hashlib
import os
import pty
import select
import stat
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

BINARY = os.environ.get("VELMO_BINARY", "")


def verifies(stored, password):
    """Whether pbkdf2-sha256$ITERATIONS$SALT$HASH (base64 without padding) is of `password`."""
    scheme, iterations, salt, digest = stored.split("$")
    unpad = lambda text: base64.b64decode(text + "=" * (-len(text) % 4), validate=True)
    salt, digest = unpad(salt), unpad(digest)
    return (scheme == "pbkdf2-sha256" and len(salt) == 16 and len(digest) == 32 and
            hashlib.pbkdf2_hmac("sha256", password.encode(), salt, int(iterations)) == digest)


class UsersFolder(unittest.TestCase):
    """A fresh folder for the users file; no tests of its own."""

    def setUp(self):
        if not BINARY:
            self.skipTest("VELMO_BINARY is not set")
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.users = Path(folder.name) / "users"

    def env(self, users_file=True):
        env = {k: v for k, v in os.environ.items() if not k.startswith("VELMO_")}
        if users_file:
            env["VELMO_USERS_FILE"] = str(self.users)
        return env

    def lines(self):
        return self.users.read_text().splitlines()


class AddUserTest(UsersFolder):
    """The password piped in: one line, no prompt."""

    def test_roles_are_written_after_the_hash_and_kept_on_a_new_password(self):
        steps = [
            (["--add-user", "alice", "--roles", "auditor"], "auditor"),
            (["--add-user", "alice"], "auditor"),  # a new password keeps the roles
            (["--add-user", "alice", "--roles", "auditor,operator"], "operator,auditor"),
            (["--add-user", "alice", "--roles", "operator"], None),  # an operator's plain line
            (["--add-user", "bob"], None),
        ]
        for args, roles in steps:
            with self.subTest(args=args):
                status, out, err = self.add(args, "secret\n")
                self.assertEqual((status, err), (0, []))
                line = next(l for l in self.lines() if l.startswith(args[1] + ":"))
                fields = line.split(":")
                self.assertEqual(fields[2:], [roles] if roles else [])
                self.assertTrue(verifies(fields[1], "secret"))

    def add(self, args, password_input, users_file=True):
        """Runs the command with `password_input` piped to it: (status, stdout lines, stderr lines)."""
        done = subprocess.run([BINARY, *args], input=password_input.encode(), capture_output=True,
                              env=self.env(users_file), timeout=60)
        return (done.returncode, done.stdout.decode().splitlines(),
                done.stderr.decode().splitlines())

    def test_add_then_replace_keeps_other_lines(self):
        status, out, err = self.add(["--add-user", "alice"], "first secret\n")
        self.assertEqual((status, out, err), (0, [f"user alice added to {self.users}"], []))
        self.assertEqual(stat.S_IMODE(self.users.stat().st_mode), 0o600)
        [line] = self.lines()
        name, stored = line.split(":", 1)
        self.assertEqual(name, "alice")
        self.assertTrue(stored.startswith("pbkdf2-sha256$600000$"), stored)
        self.assertTrue(verifies(stored, "first secret"))

        self.users.write_text(f"# console users\nbob:{stored}\n\n{line}\n# end\n")
        status, out, err = self.add(["--add-user", "alice"], "second secret\n")
        self.assertEqual((status, out, err), (0, [f"user alice updated in {self.users}"], []))
        lines = self.lines()
        self.assertEqual([lines[0], lines[1], lines[2], lines[4]],
                         ["# console users", f"bob:{stored}", "", "# end"])
        name, replaced = lines[3].split(":", 1)
        self.assertEqual(name, "alice")
        self.assertTrue(verifies(replaced, "second secret"))
        self.assertFalse(verifies(replaced, "first secret"))
        self.assertEqual(stat.S_IMODE(self.users.stat().st_mode), 0o600)

    def test_refusals_change_nothing(self):
        before = "# kept as it is\n"
        cases = [
            # (arguments, input, users file set, what the one line says)
            (["--add-user", "alice"], "", True, "no password given"),
            (["--add-user", "alice"], "\n", True, "no password given"),
            (["--add-user", ""], "pw\n", True, "a user name must not be empty"),
            (["--add-user", "a:b"], "pw\n", True, "a user name must not be empty"),
            (["--add-user", "a\tb"], "pw\n", True, "a user name must not be empty"),
            (["--add-user", "a\x1bb"], "pw\n", True, "a user name must not be empty"),
            # Names the file would read back as a comment or a blank line.
            (["--add-user", "#alice"], "pw\n", True, "a user name must not be empty"),
            (["--add-user", "  #alice"], "pw\n", True, "a user name must not be empty"),
            (["--add-user", "   "], "pw\n", True, "a user name must not be empty"),
            (["--add-user"], "pw\n", True, "usage: VelmoWebSrv --add-user NAME"),
            (["--add-user", "a", "b"], "pw\n", True, "usage: VelmoWebSrv --add-user NAME"),
            (["--add-user", "a", "--roles"], "pw\n", True, "usage: VelmoWebSrv --add-user NAME"),
            (["--add-user", "a", "--roles", "admin"], "pw\n", True,
             'unknown role "admin" (known: operator, auditor)'),
            (["--add-user", "a", "--roles", "auditor,"], "pw\n", True, 'unknown role ""'),
            (["--add-user", "alice"], "pw\n", False, "VELMO_USERS_FILE is not set"),
        ]
        for args, password, users_file, message in cases:
            with self.subTest(args=args, input=password, users_file=users_file):
                self.users.write_text(before)
                status, out, err = self.add(args, password, users_file)
                self.assertEqual((status, out, len(err)), (1, [], 1))
                self.assertTrue(err[0].startswith(message), err[0])
                self.assertEqual(self.users.read_text(), before)

    def test_a_linked_file_is_refused_and_the_link_kept(self):
        # Replacing the file would put a plain file in the link's place and leave the file the
        # link names as it was.
        real = self.users.with_name("real-users")
        real.write_text("# the real file\n")
        self.users.symlink_to(real)
        status, out, err = self.add(["--add-user", "alice"], "pw\n")
        self.assertEqual((status, out), (1, []))
        self.assertEqual(err, [f"users file {self.users}: is a symbolic link: writing would replace "
                               "the link, not the file it points to; name that file in "
                               "VELMO_USERS_FILE; nothing was changed"])
        self.assertTrue(self.users.is_symlink())
        self.assertEqual(real.read_text(), "# the real file\n")

    def test_a_malformed_file_is_not_touched(self):
        self.users.write_text("alice:pbkdf2-sha256$1$AAAA$AAAA\n")
        status, out, err = self.add(["--add-user", "bob"], "pw\n")
        self.assertEqual((status, out), (1, []))
        self.assertEqual(err, [f"users file {self.users}: line 1: the hash of user alice is not "
                               "pbkdf2-sha256$ITERATIONS$SALT$HASH; nothing was changed"])
        self.assertEqual(self.lines(), ["alice:pbkdf2-sha256$1$AAAA$AAAA"])


class TerminalTest(UsersFolder):
    """The password typed on a terminal: asked twice, never echoed."""

    def run_on_terminal(self, typed):
        """Runs --add-user carol on a pseudo-terminal, typing each of `typed` after a prompt.
        Returns (status, stdout, stderr, what the terminal showed)."""
        master, slave = pty.openpty()
        process = subprocess.Popen([BINARY, "--add-user", "carol"], stdin=slave,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=self.env(), start_new_session=True)
        os.close(slave)
        shown = b""
        err = b""
        try:
            for prompt, line in zip((b"Password: ", b"Repeat password: "), typed):
                err += self.read_until(process.stderr, err + prompt, err)
                os.write(master, line.encode() + b"\n")
            out, rest = process.communicate(timeout=60)
            while select.select([master], [], [], 0.2)[0]:
                try:
                    shown += os.read(master, 1024)
                except OSError:
                    break
        finally:
            os.close(master)
            if process.poll() is None:
                process.kill()
        return process.wait(), out.decode(), (err + rest).decode(), shown.decode()

    def read_until(self, stream, expected, before):
        """What `stream` gives until `before` and it make `expected`."""
        got = b""
        deadline = time.monotonic() + 30
        while before + got != expected:
            self.assertLess(time.monotonic(), deadline, f"no prompt; got {before + got!r}")
            if select.select([stream], [], [], 1)[0]:
                chunk = os.read(stream.fileno(), 1)
                self.assertTrue(chunk, f"ended before the prompt; got {before + got!r}")
                got += chunk
        return got

    def test_typed_twice_without_echo(self):
        status, out, err, shown = self.run_on_terminal(["typed secret", "typed secret"])
        self.assertEqual((status, out), (0, f"user carol added to {self.users}\n"))
        self.assertEqual(err, "Password: Repeat password: ")
        self.assertNotIn("typed secret", shown)
        [line] = self.lines()
        self.assertTrue(verifies(line.split(":", 1)[1], "typed secret"))

    def test_a_mismatch_is_refused(self):
        status, out, err, shown = self.run_on_terminal(["typed secret", "typed secreT"])
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, "Password: Repeat password: the passwords do not match; "
                              "nothing was changed\n")
        self.assertNotIn("secret", shown)
        self.assertFalse(self.users.exists())


if __name__ == "__main__":
    unittest.main()
