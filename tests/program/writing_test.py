"""Writing help in the real program under Xvfb: the grammar checker's worker and
its WebAssembly load from the embedded page under the program's own security
policy in WebKitGTK and underline a known mistake; an added dictionary word
reaches dictionary.txt, and a word removed in Settings is underlined again in the
open pad at once. Screenshot in the artefacts folder (writing-grammar.png)."""
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from murrelet_driver import Program  # noqa: E402
from murrelet_process import PROGRAM  # noqa: E402

ARTEFACTS = os.environ.get("MURRELET_ARTEFACTS") or os.path.join(HERE, "..", "..", "build", "artefacts")
PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"
EDITOR = ".cm-content[aria-label='Pad text']"
# Compiling the checker's module takes long on a loaded machine without a GPU.
CHECKER_SECONDS = 180


@unittest.skipUnless(os.path.exists(PROGRAM), "murrelet is not built")
class WritingTest(unittest.TestCase):
    def setUp(self):
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="murrelet-writing-")
        self.data = os.path.join(self.root, "data")
        self.notes = os.path.join(self.root, "notes")
        os.makedirs(self.data)
        os.makedirs(self.notes)
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def open_pad(self, text):
        """The program started on a pad holding the text, expanded."""
        with open(os.path.join(self.notes, "pad.md"), "w", encoding="utf-8") as f:
            f.write(text)
        p = Program(PROGRAM, data_dir=self.data, env={"MURRELET_NOTES_DIR": self.notes}).start()
        self.program = p
        p.wait_for(PAGE_READY)
        p.invoke("set_mode", {"mode": "expanded"})
        return p

    def test_grammar_checker_underlines_in_webkit(self):
        p = self.open_pad("This is teh test of Kubernetes.")
        p.wait_for(f"return !!document.querySelector(\"{EDITOR}\")", 20)
        p.wait_for(
            "return [...document.querySelectorAll('.cm-grammar-issue')].some((e) => e.textContent === 'teh')",
            CHECKER_SECONDS,
        )
        # Let the underline paint before the picture.
        p.script("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
        p.window_screenshot(os.path.join(ARTEFACTS, "writing-grammar.png"))
        style = p.script(
            "const s = getComputedStyle(document.querySelector('.cm-grammar-issue'));"
            "return [s.textDecorationLine, s.textDecorationStyle].join(' ');"
        )
        self.assertEqual(style, "underline wavy")
        label = p.script("return document.querySelector('[data-testid=\"issue-button\"]').getAttribute('aria-label')")
        self.assertRegex(label, r"^\d+ suggestions?\. Show them$")

        # The word goes into the user dictionary file through the page's own command.
        words = p.invoke("add_word", {"word": "Kubernetes"})
        self.assertIn("Kubernetes", words)
        with open(os.path.join(self.data, "dictionary.txt"), encoding="utf-8") as f:
            self.assertIn("Kubernetes", f.read().split())

    def test_a_word_removed_in_settings_is_underlined_again_at_once(self):
        with open(os.path.join(self.data, "dictionary.txt"), "w", encoding="utf-8") as f:
            f.write("Zorblaxian\n")
        p = self.open_pad("This is teh test of Zorblaxian.")
        marked = "return [...document.querySelectorAll('.cm-grammar-issue')].map((e) => e.textContent)"
        # The checker runs ("teh" is marked) and takes the user's word as written.
        p.wait_for(marked + ".includes('teh')", CHECKER_SECONDS)
        self.assertNotIn("Zorblaxian", p.script(marked))

        p.click("button[aria-label^='Settings']")
        p.wait_for("return [...document.querySelectorAll('[data-testid=\"settings-panel\"] button')]"
                   ".some((b) => b.textContent.trim() === 'Show')", 30)
        p.script("[...document.querySelectorAll('[data-testid=\"settings-panel\"] button')]"
                 ".find((b) => b.textContent.trim() === 'Show').click(); return true;")
        p.wait_for("return !!document.querySelector('button[aria-label=\"Remove Zorblaxian from dictionary\"]')", 30)
        # The list slides open: the button takes a real click once it has come to rest in view.
        p.script("document.querySelector('button[aria-label=\"Remove Zorblaxian from dictionary\"]').scrollIntoView({block: 'center'});"
                 " await Promise.allSettled(document.getAnimations().map((a) => a.finished)); return true;")
        p.click("button[aria-label='Remove Zorblaxian from dictionary']")
        p.wait_for(marked + ".includes('Zorblaxian')", CHECKER_SECONDS)
        with open(os.path.join(self.data, "dictionary.txt"), encoding="utf-8") as f:
            self.assertNotIn("Zorblaxian", f.read().split())


if __name__ == "__main__":
    unittest.main(verbosity=2)
