"""Per-user data protection: the data key in gnome-keyring's Secret Service, and the key file
where no Secret Service exists. Every step runs in a D-Bus session of its own, as separate
starts of the program would."""
import json
import os
import shlex
import stat
import tempfile
import unittest

import subprocess

from probe import probe_path, session_argv

TOKEN = "tok-7f3e9a-upload-secret"
PASSWORD = "keyring-password"


class SecretsTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)
        self.key_file = os.path.join(self.home.name, "config", "app.kestrelwing.test", ".key")
        self.runs = 0

    def session(self, op, arg, keyring):
        """Runs the probe once in a fresh session; with `keyring`, an unlocked gnome-keyring
        (its keyrings kept in this test's home) serves the Secret Service."""
        self.runs += 1
        runtime = os.path.join(self.home.name, f"run{self.runs}")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, HOME=self.home.name, XDG_RUNTIME_DIR=runtime,
                   XDG_DATA_HOME=os.path.join(self.home.name, "data"))
        probe = shlex.quote(probe_path("KW_DESKTOP_PROBE"))
        script = f"{probe} {op} {shlex.quote(self.key_file)} {shlex.quote(arg)}"
        if keyring:
            script = (f"echo -n {PASSWORD} | gnome-keyring-daemon --unlock --components=secrets"
                      f" >/dev/null && {script}")
        out = subprocess.run(session_argv(self.home.name, script, activation=keyring), env=env,
                             capture_output=True, text=True, timeout=60)
        lines = out.stdout.strip().splitlines()
        self.assertTrue(lines, out.stderr)
        return json.loads(lines[-1]), out.stderr

    def files_hold_token(self):
        for folder, _, names in os.walk(self.home.name):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as f:
                        if TOKEN.encode() in f.read():
                            return path
        return None

    def test_the_secret_service_keeps_the_key_across_starts(self):
        sealed, _ = self.session("protect", TOKEN, keyring=True)
        blob = bytes.fromhex(sealed["sealed_hex"])
        self.assertEqual(blob[:2], b"\x01\x01")  # version 1, key in the Secret Service
        self.assertNotIn(TOKEN.encode(), blob)
        self.assertFalse(os.path.exists(self.key_file))

        plain, _ = self.session("unprotect", sealed["sealed_hex"], keyring=True)
        self.assertEqual(plain, {"plain": TOKEN})
        with open(os.path.join(self.home.name, "sealed"), "wb") as f:
            f.write(blob)
        self.assertIsNone(self.files_hold_token())

        # Without the Secret Service the same bytes cannot be opened.
        refused, _ = self.session("unprotect", sealed["sealed_hex"], keyring=False)
        self.assertIn("error", refused)

    def test_without_a_secret_service_the_key_file_serves_and_says_so(self):
        sealed, err = self.session("protect", TOKEN, keyring=False)
        blob = bytes.fromhex(sealed["sealed_hex"])
        self.assertEqual(blob[:2], b"\x01\x02")  # key file
        self.assertNotIn(TOKEN.encode(), blob)
        self.assertIn(self.key_file, err)
        self.assertNotIn(TOKEN, err)
        mode = os.stat(self.key_file).st_mode
        self.assertEqual(stat.S_IMODE(mode), 0o600)
        self.assertEqual(os.path.getsize(self.key_file), 32)

        self.assertEqual(self.session("unprotect", sealed["sealed_hex"], keyring=False)[0],
                         {"plain": TOKEN})
        # Once a Secret Service runs, the old bytes still open and new ones go to it.
        self.assertEqual(self.session("unprotect", sealed["sealed_hex"], keyring=True)[0],
                         {"plain": TOKEN})
        fresh, _ = self.session("protect", TOKEN, keyring=True)
        self.assertEqual(bytes.fromhex(fresh["sealed_hex"])[:2], b"\x01\x01")
        self.assertIsNone(self.files_hold_token())


if __name__ == "__main__":
    unittest.main()
