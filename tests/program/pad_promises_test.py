"""What the empty pad promises and what the system spell checker sees, in the
real program under Xvfb: with repair going to a cloud provider the empty pad
says only "Paste or type.", with everything on this device it adds "This stays
on your device."; with French as the writing language the pad asks the web
view's own checker for French, and a misspelt word typed with real keys is
underlined (red marks under it in a picture of the window, none before)."""
import json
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
from pad_road_test import EDITOR, EDITOR_READY, PAGE_READY, click, type_keys  # noqa: E402

ARTEFACTS = os.environ.get("MURRELET_ARTEFACTS") or os.path.join(HERE, "..", "..", "build", "artefacts")
PLACEHOLDER = "return document.querySelector('.cm-placeholder')?.textContent ?? null;"


def red_marks(png, box):
    """How many clearly red pixels the window's picture holds inside box (x, y, width, height)."""
    x, y, w, h = box
    out = subprocess.run(["convert", png, "-crop", f"{w}x{h}+{x}+{y}", "-depth", "8", "txt:-"],
                         capture_output=True, text=True, check=True).stdout
    count = 0
    for line in out.splitlines()[1:]:
        try:
            r, g, b = (int(float(v)) for v in line.split("(")[1].split(")")[0].split(",")[:3])
        except (IndexError, ValueError):
            continue
        if r > 170 and g < 110 and b < 110:
            count += 1
    return count


@unittest.skipUnless(os.path.exists(PROGRAM), "murrelet is not built")
class PadPromisesTest(unittest.TestCase):
    def setUp(self):
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="murrelet-pad-promises-")
        self.data = os.path.join(self.root, "data")
        self.notes = os.path.join(self.root, "notes")
        os.makedirs(self.data)
        os.makedirs(self.notes)
        self.env = {"MURRELET_NOTES_DIR": self.notes, "XDG_CONFIG_HOME": os.path.join(self.root, "config")}
        self.p = None

    def tearDown(self):
        if self.p:
            self.p.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def launch(self, settings):
        with open(os.path.join(self.data, "settings.json"), "w") as f:
            json.dump({"notesFolder": self.notes, **settings}, f)
        self.p = Program(PROGRAM, data_dir=self.data, env=self.env).start()
        self.p.wait_for(PAGE_READY)
        self.p.wait_for(EDITOR_READY, 30)
        return self.p

    def test_the_empty_pad_promises_privacy_only_while_nothing_leaves(self):
        cases = [
            ("everything on this device", {"repairEnabled": True, "repairProvider": "local"}, "Paste or type. This stays on your device."),
            ("repair with a cloud provider", {"repairEnabled": True, "repairProvider": "openai"}, "Paste or type."),
            ("dictation transcribed in the cloud", {"dictationEnabled": True, "transcriptionProvider": "openai"}, "Paste or type."),
        ]
        for name, settings, promise in cases:
            with self.subTest(name):
                p = self.launch(settings)
                shown = p.wait_for(f"const t = document.querySelector('.cm-placeholder')?.textContent; return t === arguments[0] ? t : null;", 20, promise)
                self.assertEqual(shown, promise)
                p.stop()
                self.p = None

    def test_a_misspelt_french_word_is_underlined_by_the_system_checker(self):
        p = self.launch({"grammarEnabled": True, "writingLanguage": "fr"})
        p.wait_for(f"return document.querySelector(\"{EDITOR}\")?.getAttribute('lang') === 'fr';", 20)
        self.assertEqual(p.script(f"return document.querySelector(\"{EDITOR}\").getAttribute('spellcheck');"), "true")
        p.invoke("set_mode", {"mode": "expanded"})
        p.wait_for("return document.querySelector('.frame')?.dataset.state === 'expanded';", 20)
        click(p, EDITOR)
        box = p.script(f"""const r = document.querySelector("{EDITOR}").getBoundingClientRect();
                          return [Math.round(r.x), Math.round(r.y), Math.round(r.width), 60];""")
        before = os.path.join(ARTEFACTS, "pad-spelling-before.png")
        p.window_screenshot(before)
        self.assertEqual(red_marks(before, box), 0)
        type_keys("Bonjour, je suis contant de vouz voir ")
        after = os.path.join(ARTEFACTS, "pad-spelling-fr.png")
        marks = 0
        for _ in range(40):
            p.window_screenshot(after)
            marks = red_marks(after, box)
            if marks > 0:
                break
            p.script("await new Promise((r) => setTimeout(r, 250));")
        self.assertGreater(marks, 0, "no spelling marks under the typed words")


if __name__ == "__main__":
    unittest.main()
