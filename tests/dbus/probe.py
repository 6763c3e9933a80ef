"""Helpers for the D-Bus tests: a probe process that speaks JSON lines, and waiting."""
import json
import os
import queue
import subprocess
import threading
import time


class Probe:
    """A child process whose standard output is read line by line as JSON."""

    def __init__(self, argv, env=None):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, env=env)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))

    def send(self, obj):
        self.proc.stdin.write(json.dumps(obj) + "\n")
        self.proc.stdin.flush()

    def expect(self, key, timeout=30):
        """The next line that carries `key`; other lines are skipped."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no line with {key!r} from the probe")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if key in line:
                return line

    def quiet_for(self, seconds):
        """Every line that arrives within `seconds`."""
        got = []
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            try:
                got.append(self.lines.get(timeout=left))
            except queue.Empty:
                break
        return got

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)


def wait_until(check, timeout=30, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def probe_path(name):
    return os.environ[name]


NO_ACTIVATION_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def session_argv(folder, script, activation=True):
    """A bash script run in a D-Bus session of its own. Without activation the bus starts no
    service on demand, so a name nobody owns stays unowned (no Secret Service, no notification
    server, whatever this machine has installed)."""
    argv = ["dbus-run-session"]
    if not activation:
        conf = os.path.join(folder, "no-activation.conf")
        with open(conf, "w") as f:
            f.write(NO_ACTIVATION_CONF)
        argv.append("--config-file=" + conf)
    return argv + ["--", "bash", "-c", script]
