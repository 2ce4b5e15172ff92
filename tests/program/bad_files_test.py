"""The real program started once per bad form of each file it reads at start-up
(settings, window state, the History index and the data lock): nested far too
deep, far too large, a link to /dev/zero, a FIFO. Each time the window comes up,
the file is taken as unreadable, memory stays small and SIGTERM ends it."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from murrelet_process import PROGRAM, Home, SessionBus, stop  # noqa: E402

READY = lambda t, l, m: t == "murrelet_lib" and l == "INFO" and m == "murrelet ready"  # noqa: E731
MEMORY_LIMIT_KIB = 400 * 1024
DEEP = 100_000  # 600 KB: well within every reader's size limit


def make_deep(path):
    with open(path, "w") as f:
        f.write('{"a":' * DEEP + "1" + "}" * DEEP)


def make_huge(path):
    # A real gigabyte would take the disk's time; a sparse one states the same size.
    with open(path, "wb") as f:
        f.truncate(1 << 30)


def make_dev_zero(path):
    os.symlink("/dev/zero", path)


def make_fifo(path):
    os.mkfifo(path, 0o600)


FORMS = {"deep": make_deep, "huge": make_huge, "dev_zero": make_dev_zero, "fifo": make_fifo}


def unreadable_settings(form):
    if form == "deep":
        return lambda t, l, m: (t == "murrelet_lib::settings" and l == "WARN"
                                and m.startswith("settings.json is unreadable (nested deeper than"))
    return lambda t, l, m: (t == "murrelet_lib::settings" and l == "WARN"
                            and m.startswith("settings.json could not be read (")
                            and m.endswith("); using defaults"))


def unreadable_window(form):
    if form == "deep":
        return lambda t, l, m: l == "WARN" and m.startswith("window.json is unreadable (nested deeper than")
    return lambda t, l, m: l == "INFO" and m == "no window.json yet; first launch defaults"


def unreadable_history(form):
    if form == "deep":
        return lambda t, l, m: (t == "murrelet_lib::store" and l == "WARN"
                                and m.startswith("history.json is unparsable (nested deeper than"))
    return lambda t, l, m: (t == "murrelet_lib::store" and l == "WARN"
                            and m.startswith("history.json could not be read ("))


def unusable_lock(form):
    return lambda t, l, m: (t == "murrelet_lib::data_lock" and l == "WARN"
                            and m.startswith("could not lock the data folder:"))


# file -> what its Part says of a file that cannot be read; the lock is only a
# FIFO or a link (its content is never read).
FILES = {
    "settings.json": (unreadable_settings, ["deep", "huge", "dev_zero", "fifo"]),
    "window.json": (unreadable_window, ["deep", "huge", "dev_zero", "fifo"]),
    "history.json": (unreadable_history, ["deep", "huge", "dev_zero", "fifo"]),
    "murrelet.lock": (unusable_lock, ["dev_zero", "fifo"]),
}


def resident_kib(pid):
    """Resident memory of the program and its web processes (its children)."""
    total = 0
    pids = [pid]
    try:
        out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
        pids += [int(p) for p in out]
    except OSError:
        pass
    for p in pids:
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def visible_window(pid, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^murrelet$"],
                             capture_output=True, text=True).stdout.strip()
        if out:
            return True
        time.sleep(0.1)
    return False


@unittest.skipUnless(os.path.exists(PROGRAM), "murrelet is not built")
class BadFilesTest(unittest.TestCase):
    def start_with(self, name, form):
        home = Home()
        self.addCleanup(home.close)
        bus = SessionBus()
        self.addCleanup(bus.close)
        notes = os.path.join(home.root, "notes")
        os.makedirs(notes)
        os.makedirs(home.data_dir)
        if name != "settings.json":
            # A chosen folder, so the store opens and reads its index at start-up.
            with open(os.path.join(home.data_dir, "settings.json"), "w") as f:
                f.write('{"notesFolder": "%s"}' % notes)
        FORMS[form](os.path.join(home.data_dir, name))
        process = home.start(bus=bus)
        self.addCleanup(stop, process)
        return home, process

    def test_each_bad_form_is_unreadable_and_the_program_stays_whole(self):
        for name, (unreadable, forms) in FILES.items():
            for form in forms:
                with self.subTest(file=name, form=form):
                    home, process = self.start_with(name, form)
                    started = time.monotonic()
                    self.assertTrue(home.wait_for(READY, 60), home.log_lines()[-20:])
                    self.assertTrue(visible_window(process.pid), "no visible window")
                    self.assertTrue(home.wait_for(unreadable(form), 30), home.log_lines()[-20:])
                    self.assertIsNone(process.poll(), "the program ended by itself")
                    used = resident_kib(process.pid)
                    self.assertLess(used, MEMORY_LIMIT_KIB, f"{used} KiB resident")
                    process.terminate()
                    try:
                        process.wait(20)
                    except subprocess.TimeoutExpired:
                        self.fail(f"SIGTERM did not end the program ({time.monotonic() - started:.1f} s after start)")


if __name__ == "__main__":
    unittest.main()
