"""The pictures in the README, made of the real program under Xvfb: the pill at
rest, the expanded pad with some text, and History with a few entries. Each
is taken once the window shows the page's drawing, and checked to be a
picture of it (many colours, the expected size). They go to the artefacts
folder; with MURRELET_REFRESH_DOCS=1 they also replace the ones in docs/."""
import json
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from murrelet_driver import Program  # noqa: E402
from murrelet_process import PROGRAM, wait_until  # noqa: E402
from program_window import drawn_window_screenshot, geometry, window_id  # noqa: E402

ARTEFACTS = os.environ.get("MURRELET_ARTEFACTS") or os.path.join(ROOT, "build", "artefacts")
DOCS = os.path.join(ROOT, "docs")
PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"
EDITOR = ".cm-content[aria-label='Pad text']"

PAD_TEXT = """# Call with Dana, Thursday

- move the **launch review** to next week
- ask Sam for the Q3 numbers
- book the room for the workshop

Draft reply: thanks for the notes, I will send the summary tomorrow morning.
"""
HISTORY = [
    "Shopping: oat milk, lemons, coffee beans, batteries for the mouse",
    "Flight LH 1234 leaves at 07:40 from terminal 1, seat 23C",
    "The quick summary of today's stand-up: the build is green again, the release moves to Friday.",
    "Idea: a short guide for new contributors, with the two commands up front",
]


@unittest.skipUnless(os.path.exists(PROGRAM), "murrelet is not built")
class ReadmeScreenshots(unittest.TestCase):
    def setUp(self):
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="murrelet-screenshots-")
        self.data = os.path.join(self.root, "data")
        self.notes = os.path.join(self.root, "Notes")
        os.makedirs(self.data)
        os.makedirs(self.notes)
        # The folder as a user's choice leaves it; the limits confirmed, so no notice covers the pad.
        with open(os.path.join(self.data, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"notesFolder": self.notes, "appLanguage": "en"}, f)
        env = {"LANGUAGE": "en", "LANG": "en_US.UTF-8"}
        self.p = Program(PROGRAM, data_dir=self.data, env=env).start()

    def tearDown(self):
        self.p.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def shot(self, name, size):
        """The window at its size and drawn; with MURRELET_REFRESH_DOCS=1 the picture replaces docs/<name>.png."""
        path = os.path.join(ARTEFACTS, f"readme-{name}.png")
        wait_until(lambda: geometry(window_id())[2:] == size, 20, f"the window at {size} for {name}")
        drawn_window_screenshot(self.p, path)
        if os.environ.get("MURRELET_REFRESH_DOCS") == "1":
            os.makedirs(DOCS, exist_ok=True)
            shutil.copyfile(path, os.path.join(DOCS, f"{name}.png"))
        return path

    def test_pill_pad_and_history(self):
        p = self.p
        p.wait_for(PAGE_READY)
        p.wait_for(f"return !!document.querySelector(\"{EDITOR}\")", 30)
        for text in HISTORY:
            p.invoke("commit_text_now", {"text": text, "detached": True})
        p.invoke("write_pad", {"text": PAD_TEXT})
        # The page shows the pad as stored once it loads it again.
        p.reload_page()
        p.wait_for("return (document.querySelector(arguments[0])?.textContent || '').includes('launch review')", 30, EDITOR)

        pill_size = tuple(geometry(window_id())[2:])
        self.shot("pill", pill_size)

        p.invoke("set_mode", {"mode": "expanded"})
        self.shot("pad", (440, 560))

        p.wait_for("return !!document.querySelector('button[aria-label=\"History\"]')")
        p.script("document.querySelector('button[aria-label=\"History\"]').click(); return true;")
        p.wait_for("return document.querySelectorAll('[data-testid=\"history-screen\"] li[data-row-id]').length >= 4", 30)
        self.shot("history", (440, 560))


if __name__ == "__main__":
    unittest.main()
