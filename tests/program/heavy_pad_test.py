"""Whatever the pad holds, the page never freezes, in the real program under
Xvfb: started with a pathological pad (two megabytes of nested brackets, a
minified JSON document of 1.2 MB, one line of 5 MB), the page answers a script
within a second while it loads the pad and while real keys are typed into it,
the pill shows the pad's start, and what was typed is saved."""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)
from murrelet_driver import Program  # noqa: E402
from murrelet_process import PROGRAM  # noqa: E402
from program_window import quit_program, window_id  # noqa: E402
from pad_road_test import click  # noqa: E402

# Before, the page never answered again (nested brackets) or stalled for seconds
# (minified JSON). How fast it answers is the page benchmark's business; this
# bound is the program's own promise that the pad answers within a second.
ANSWER_MS = 1000
TYPED = "typed at the end"
MODE = "return document.querySelector('.frame')?.dataset.state === arguments[0];"
# The page's pill shows a preview that starts as the pad (arguments[0]) does.
PILL_SHOWS = """
    const shown = document.querySelector('.frame .idle-pill .pill-text[data-kind=preview]')?.textContent ?? '';
    return shown.length > 20 && shown.slice(0, 10) === arguments[0].slice(0, 10);"""
# The pad is in the editor and the editor has drawn it.
EDITOR_READY = "return (document.querySelector('.cm-content')?.textContent.length ?? 0) > 1000;"


def minified_json(size):
    rows, total = [], 0
    rnd = random.Random(7)
    while total < size:
        row = {"id": len(rows), "name": f"item{len(rows)}", "tags": ["a", "b", {"x": [1, 2, [3, {"y": "z"}]]}],
               "url": f"https://example.com/x?y={len(rows)}", "v": rnd.random()}
        rows.append(row)
        total += len(json.dumps(row, separators=(",", ":"))) + 1
    return json.dumps(rows, separators=(",", ":"))


PADS = [
    ("two megabytes of nested brackets", lambda: "[" * (1 << 20) + "]" * (1 << 20)),
    ("minified JSON of 1.2 MB", lambda: minified_json(1_200_000)),
    ("one line of 5 MB", lambda: ("word " * (1 << 20)).rstrip()),
]


def probe_until(p, done, timeout, what):
    """Asks the page for a script's answer every 50 ms until `done()`; answers the slowest answer's time in ms."""
    slowest = 0.0
    deadline = time.monotonic() + timeout
    while True:
        start = time.monotonic()
        p.script("return 1;")
        slowest = max(slowest, (time.monotonic() - start) * 1000)
        if done():
            return slowest
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


@unittest.skipUnless(os.path.exists(PROGRAM), "murrelet is not built")
class HeavyPadTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="murrelet-heavy-pad-")
        self.notes = os.path.join(self.root, "notes")
        os.makedirs(os.path.join(self.notes, "history"))
        self.pad = os.path.join(self.notes, "pad.md")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def stored(self):
        with open(self.pad, encoding="utf-8") as f:
            return f.read()

    def test_a_pathological_pad_never_holds_the_page(self):
        for what, make in PADS:
            with self.subTest(what):
                text = make()
                with open(self.pad, "w", encoding="utf-8") as f:
                    f.write(text)
                # Each start its own data folder: each starts as a pill.
                data = tempfile.mkdtemp(dir=self.root)
                p = Program(PROGRAM, data_dir=data, env={"MURRELET_NOTES_DIR": self.notes}).start()
                try:
                    p.wait_for("return !!window.__murrelet;")
                    # The pill shows the pad's start once the page has read it, and the editor holds the pad.
                    loading = probe_until(p, lambda: p.script(PILL_SHOWS, text[:10]), 60, "the pill's preview")
                    loading = max(loading, probe_until(p, lambda: p.script(EDITOR_READY), 60, "the pad in the editor"))
                    self.assertLess(loading, ANSWER_MS, f"{what}: loading held the page")

                    click(p, ".frame .idle-pill")
                    p.wait_for(MODE, 30, "expanded")
                    # The caret goes to the end of the pad as it opens; the keys typed there are real keys.
                    p.wait_for("return document.activeElement?.classList.contains('cm-content');", 30)
                    subprocess.run(["xdotool", "windowfocus", "--sync", window_id()], check=True)
                    keys = subprocess.Popen(["xdotool", "type", "--delay", "60", " " + TYPED])
                    try:
                        # Until the keys are all typed and saved.
                        typing = probe_until(p, lambda: keys.poll() is not None and TYPED in self.stored(), 60,
                                             "the typed text saved")
                    finally:
                        keys.wait(30)
                    self.assertLess(typing, ANSWER_MS, f"{what}: typing held the page")
                    # Every key arrived, once. (In a line of megabytes the caret
                    # sometimes leaves the end as the pad opens, so where is not asked.)
                    stored = self.stored()
                    self.assertEqual((len(stored), stored.count(TYPED)), (len(text) + len(TYPED) + 1, 1))
                    quit_program(p)
                finally:
                    p.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
