"""Keys pressed while the pad is hidden never edit it, in the real program under
Xvfb with real key events: at the pill (after Escape, after the program's own
hide, right after a start) and on the settings screen that covers the pad,
Backspace, Delete, letters, paste, cut and undo leave the pad as it was; the
pill keeps showing its text, Enter at the pill opens the pad, and pad.md holds
the same bytes, also after a restart."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)
from murrelet_driver import Program  # noqa: E402
from murrelet_process import PROGRAM  # noqa: E402
from program_window import quit_program, window_id  # noqa: E402
from pad_road_test import EDITOR_SHOWS, click  # noqa: E402

PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"
PAD = "Groceries\n\nmilk and bread"
CLIPBOARD = "pasted words"
# What a user might press at a pill by mistake (Enter and Space open the pad; Enter comes after).
KEYS = ["BackSpace", "BackSpace", "Delete", "a", "b", "c", "ctrl+v", "ctrl+x", "ctrl+z", "shift+Insert"]
MODE = "return document.querySelector('.frame')?.dataset.state === arguments[0];"
PILL_TEXT = "return document.querySelector('.frame .idle-pill .pill-text')?.textContent === arguments[0];"
# Counts the key presses the page hears, so that a round proves its keys arrived.
COUNT_KEYS = """
    window.__keysHeard = 0;
    const modifiers = ['Control', 'Shift', 'Alt', 'Meta'];
    if (!window.__countingKeys) window.addEventListener('keydown', (e) => { if (!modifiers.includes(e.key)) window.__keysHeard++; }, true);
    window.__countingKeys = true;
    return true;"""


def press(*keys):
    subprocess.run(["xdotool", "windowfocus", "--sync", window_id()], check=True)
    subprocess.run(["xdotool", "key", "--delay", "40", *keys], check=True)


@unittest.skipUnless(os.path.exists(PROGRAM), "murrelet is not built")
class HiddenPadTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="murrelet-hidden-pad-")
        self.data = os.path.join(self.root, "data")
        self.notes = os.path.join(self.root, "notes")
        os.makedirs(self.data)
        os.makedirs(os.path.join(self.notes, "history"))
        self.pad = os.path.join(self.notes, "pad.md")
        with open(self.pad, "w", encoding="utf-8") as f:
            f.write(PAD)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def launch(self):
        p = Program(PROGRAM, data_dir=self.data, env={"MURRELET_NOTES_DIR": self.notes}).start()
        p.wait_for(PAGE_READY)
        p.wait_for(MODE, 30, "pill")
        p.wait_for(PILL_TEXT, 30, "Groceries")
        p.invoke("plugin:clipboard-manager|write_text", {"text": CLIPBOARD})
        return p

    def stored(self):
        with open(self.pad, encoding="utf-8") as f:
            return f.read()

    def keys_at_the_pill_change_nothing(self, p):
        """The keys reach the page, the pill keeps its text, and Enter at the pill opens the unchanged pad."""
        p.script(COUNT_KEYS)
        press(*KEYS)
        p.wait_for("return window.__keysHeard === arguments[0];", 10, len(KEYS))
        self.assertTrue(p.script(PILL_TEXT, "Groceries"))
        press("Return")
        p.wait_for(MODE, 10, "expanded")
        p.wait_for(EDITOR_SHOWS, 10, PAD)
        self.assertEqual(p.invoke("read_pad")["text"], PAD)

    def test_keys_at_a_hidden_pad_never_edit_it(self):
        p = self.launch()
        try:
            with self.subTest("right after the start"):
                self.keys_at_the_pill_change_nothing(p)

            cases = [
                ("hidden with Escape", lambda: press("Escape")),
                ("hidden by the program (tray, shortcut)", lambda: p.invoke("toggle_mode")),
            ]
            for what, hide in cases:
                with self.subTest(what):
                    # The user had the caret in the pad, as after typing.
                    click(p, ".cm-content")
                    hide()
                    p.wait_for(MODE, 10, "pill")
                    self.keys_at_the_pill_change_nothing(p)

            with self.subTest("the settings screen over the pad"):
                click(p, ".cm-content")
                click(p, "button[aria-label^='Settings']")
                p.wait_for("return !!document.querySelector('.screen-layer[data-screen=settings]');", 10)
                p.script(COUNT_KEYS)
                keys = ["BackSpace", "x", "y", "ctrl+v"]
                press(*keys)
                p.wait_for("return window.__keysHeard === arguments[0];", 10, len(keys))
                press("Escape")
                p.wait_for("return !document.querySelector('.screen-layer');", 10)
                p.wait_for(EDITOR_SHOWS, 10, PAD)
            # Left as a pill, so that the next start is one too.
            press("Escape")
            p.wait_for(MODE, 10, "pill")
            quit_program(p)
        finally:
            p.stop()
        self.assertEqual(self.stored(), PAD)

        # The pad was left as it was read; after a restart it still is.
        p = self.launch()
        try:
            self.keys_at_the_pill_change_nothing(p)
            quit_program(p)
        finally:
            p.stop()
        self.assertEqual(self.stored(), PAD)


if __name__ == "__main__":
    unittest.main(verbosity=2)
