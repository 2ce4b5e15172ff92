"""Starts the real murrelet program for tests: private data and log folders,
an optional private session bus, and helpers to wait for log lines."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM = os.environ.get("MURRELET_PROGRAM", os.path.join(ROOT, "build", "stage", "bin", "murrelet"))
LINE = re.compile(r"^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[([^\]]+)\]\[(ERROR|WARN|INFO)\] (.*)$")


class SessionBus:
    """A session bus of our own, so single-instance hand-over stays inside one test.
    With activation=False it starts no service by itself: no Secret Service comes
    up, so provider keys stay in the data directory's vault, never in the keyring
    of whoever runs the test."""

    def __init__(self, activation=True):
        self.folder = None
        config = ["--session"]
        if not activation:
            self.folder = tempfile.mkdtemp(prefix="murrelet-bus-")
            with open(os.path.join(self.folder, "bus.conf"), "w") as f:
                f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={self.folder}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
""")
            config = [f"--config-file={os.path.join(self.folder, 'bus.conf')}"]
        out = subprocess.run(["dbus-daemon", *config, "--fork", "--print-address=1", "--print-pid=1"],
                             check=True, capture_output=True, text=True).stdout.split()
        self.address, self.pid = out[0], int(out[1])

    def close(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)


class Home:
    """Temporary data directory and log home for one or more processes."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="murrelet-test-")
        self.data_dir = os.path.join(self.root, "data")
        self.xdg_data = os.path.join(self.root, "xdg")
        os.makedirs(self.xdg_data)

    @property
    def log_path(self):
        return os.path.join(self.xdg_data, "dev.murrelet.app", "logs", "murrelet.log")

    def log_lines(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return [l.rstrip("\n") for l in f]
        except FileNotFoundError:
            return []

    def messages(self):
        out = []
        for line in self.log_lines():
            m = LINE.match(line)
            if m:
                out.append((m.group(1), m.group(2), m.group(3)))
        return out

    def wait_for(self, predicate, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(predicate(t, l, m) for t, l, m in self.messages()):
                return True
            time.sleep(0.05)
        return False

    def env(self, bus=None, e2e=False, extra=None):
        env = dict(os.environ)
        env["MURRELET_DATA_DIR"] = self.data_dir
        env["XDG_DATA_HOME"] = self.xdg_data
        env.pop("MURRELET_E2E", None)
        if e2e:
            env["MURRELET_E2E"] = "1"
        if bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        if extra:
            env.update(extra)
        return env

    def start(self, *args, bus=None, e2e=False, extra=None):
        # Output goes to files: an undrained pipe would stall a chatty program.
        n = len(os.listdir(self.root))
        out = open(os.path.join(self.root, f"stdout-{n}.txt"), "wb")
        err = open(os.path.join(self.root, f"stderr-{n}.txt"), "wb")
        try:
            return subprocess.Popen([PROGRAM, *args], env=self.env(bus, e2e, extra), stdout=out, stderr=err)
        finally:
            out.close()
            err.close()

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def stop(process, timeout=10):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode


def wait_until(predicate, timeout, what, log=None):
    """The predicate's first truthy value within `timeout` seconds; otherwise an
    AssertionError naming `what` (and the log, when `log` gives it)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}" + (f"; the log:\n{log()}" if log else ""))
        time.sleep(0.05)
