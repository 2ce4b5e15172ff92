"""The real program started once per bad form of each file it reads at start-up
(settings, window state, the History index and the data lock): nested far too
deep, far too large, a link to /dev/zero, a FIFO. Each time the window comes up,
the file is taken as unreadable, memory stays small and SIGTERM ends it.

Then one start meets every other read or write that had no bound: a FIFO where
the log goes, an update manifest that never ends, a pad larger than a note may
be, and an outbox full of files that are not reports."""
import base64
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from murrelet_driver import CommandError, Program  # noqa: E402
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


class Endless:
    """A loopback server: every GET answers a body that never ends, every POST 201."""

    def __init__(self):
        self.posts = 0
        served = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.end_headers()
                piece = b"[" * 65536
                try:
                    while True:
                        self.wfile.write(piece)
                except OSError:
                    pass

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                served.posts += 1
                self.send_response(201)
                self.send_header("Content-Length", "0")
                self.end_headers()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


NOTE_LIMIT = 64 << 20


@unittest.skipUnless(os.path.exists(PROGRAM), "murrelet is not built")
class UnboundedReadsTest(unittest.TestCase):
    def test_nothing_read_or_written_without_bound_holds_the_program(self):
        root = tempfile.mkdtemp(prefix="murrelet-bounds-")
        self.addCleanup(shutil.rmtree, root, True)
        server = Endless()
        self.addCleanup(server.close)
        data, notes, xdg = (os.path.join(root, n) for n in ("data", "notes", "xdg"))
        logs = os.path.join(xdg, "dev.murrelet.app", "logs")
        outbox = os.path.join(data, "reports")
        for folder in (data, notes, logs, outbox):
            os.makedirs(folder)
        log_fifo = os.path.join(logs, "murrelet.log")
        os.mkfifo(log_fifo, 0o600)  # no one reads it
        # The outbox as other hands left it: none of these is a report the flusher posts.
        now_ms = int(time.time() * 1000)
        foreign = {f"{now_ms}-1-0.json": 1 << 30, "notes.txt": NOTE_LIMIT, "report.json": 10}
        foreign.update({f"{now_ms}-1-{i}.json.murrelet-1-{i}.tmp": 10 for i in range(100)})
        for name, size in foreign.items():
            with open(os.path.join(outbox, name), "wb") as f:
                f.truncate(size)  # sparse: the size without the disk's time
        with open(os.path.join(notes, "pad.md"), "w") as f:
            f.write("what was there")
        key = base64.b64encode(b"Ed" + bytes(range(40))).decode()
        env = {"XDG_DATA_HOME": xdg, "MURRELET_NOTES_DIR": notes, "HOME": root,
               "MURRELET_UPDATE_ENDPOINT": server.url("/murrelet/latest.json"), "MURRELET_UPDATE_PUBKEY": key,
               "MURRELET_REPORT_ENDPOINT": server.url("/murrelet/api/report")}
        with Program(PROGRAM, data_dir=data, env=env) as p:
            # The log's FIFO held the start before anything showed.
            p.wait_for("return !!window.__murrelet && document.readyState === 'complete'", 60)
            self.assertIn("cannot be written (it is not a regular file); the log goes to standard output only",
                          p.log_text())
            reader = os.open(log_fifo, os.O_RDONLY | os.O_NONBLOCK)
            try:
                p.invoke("notes_status")
                self.assertEqual(os.read(reader, 1), b"", "a log line went into the FIFO")
            finally:
                os.close(reader)

            # Each case: the command, its arguments as the page makes them, and what it must answer.
            cases = [
                ("update_check", "{}", lambda v: v.startswith("the update manifest is larger than 1048576 bytes")),
                ("write_pad", f"{{ text: 'a'.repeat({NOTE_LIMIT + 1}) }}",
                 lambda v: v.startswith("The pad is too large to save: it holds 67108865 bytes")),
                ("report_send", "{ report: { schema: 1, description: 'among strangers', context: {} } }",
                 lambda v: v == {"status": "sent"}),
            ]
            for command, args, expected in cases:
                with self.subTest(command=command):
                    answer = p.script(f"""
                        try {{ return {{ ok: await window.__murrelet.invoke("{command}", {args}) }}; }}
                        catch (e) {{ return {{ error: typeof e === "string" ? e : String(e && e.message || e) }}; }}""")
                    value = answer.get("ok", answer.get("error"))
                    self.assertTrue(expected(value), f"{command}: {json.dumps(value)[:300]}")
            with open(os.path.join(notes, "pad.md")) as f:
                self.assertEqual(f.read(), "what was there")
            self.assertEqual(server.posts, 1)
            self.assertEqual(sorted(os.listdir(outbox)), sorted(foreign))


if __name__ == "__main__":
    unittest.main()
