"""A notes folder other tools filled, chosen as a user chooses it (settings'
notesFolder), in the real program under Xvfb: opening it twice, listing and
searching History leave every file byte for byte as it was, with its inode and
mode; pinning and naming such notes write the program's keys into the note's
own front matter, the user's lines and the body kept byte for byte; a read-only
note is never replaced, and the page says why. Checked on disk and in the page."""
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures", "notes"))
import other_tools  # noqa: E402
from murrelet_driver import Program  # noqa: E402
from murrelet_process import PROGRAM  # noqa: E402
from program_window import quit_program  # noqa: E402

ARTEFACTS = os.environ.get("MURRELET_ARTEFACTS") or os.path.join(HERE, "..", "..", "build", "artefacts")
PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"
EDITOR_READY = "return !!document.querySelector(\".cm-content[aria-label='Pad text']\")"
TOAST = "return document.querySelector('.toast-message')?.textContent ?? null"
READ_ONLY_TEXT = ("This note's file is read-only, so murrelet left it as it is. "
                  "Make it writable to pin or name it.")

# settings.json decides the folder, as for a user.
os.environ.pop("MURRELET_NOTES_DIR", None)


def row(entry_id):
    return f'li[data-row-id="{entry_id}"]'


def wait_until(condition, timeout=20.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("the condition never came")
        time.sleep(0.05)


@unittest.skipUnless(os.path.exists(PROGRAM), "murrelet is not built")
class OtherToolsNotesTest(unittest.TestCase):
    def setUp(self):
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="murrelet-other-tools-")
        self.data = os.path.join(self.root, "data")
        self.notes = os.path.join(self.root, "notes")
        os.makedirs(self.data)
        self.paths = other_tools.make(self.notes)
        with open(os.path.join(self.data, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"notesFolder": self.notes}, f)
        self.programs = []

    def tearDown(self):
        for p in self.programs:
            p.stop()
        os.chmod(self.paths["read_only"], 0o644)
        shutil.rmtree(self.root, ignore_errors=True)

    def launch(self):
        p = Program(PROGRAM, data_dir=self.data).start()
        self.programs.append(p)
        p.wait_for(PAGE_READY)
        p.wait_for(EDITOR_READY, 30)
        return p

    def open_history(self, p):
        p.invoke("set_mode", {"mode": "expanded"})
        p.wait_for("return !!document.querySelector('button[aria-label=\"History\"]')")
        p.script("document.querySelector('button[aria-label=\"History\"]').click();")
        p.wait_for("return !!document.querySelector('[data-testid=\"history-screen\"]')")

    def fixture_files(self):
        """The fixture's files as they are now, the program's own files left out."""
        now = other_tools.snapshot(self.notes)
        return {name: now.get(name) for name in self.before}

    def history_names(self):
        return sorted(os.listdir(os.path.join(self.notes, "history")))

    def test_opened_twice_then_pinned_and_named(self):
        self.before = other_tools.snapshot(self.notes)
        names = self.history_names()

        p = self.launch()
        for _ in range(2):
            self.open_history(p)
            entries = p.invoke("list_history")
            p.invoke("search_history", {"query": "note"})
            for e in entries:
                if not e.get("unread"):  # the Latin-1 note is listed, never read as text
                    p.invoke("read_history_entry", {"id": e["id"]})
            quit_program(p)
            p.stop()
            self.programs.remove(p)
            self.assertEqual(self.fixture_files(), self.before)
            self.assertEqual(self.history_names(), names)
            p = self.launch()

        # Previews and rows show the note's text, never its header.
        self.open_history(p)
        by_preview = {e["preview"]: e for e in p.invoke("list_history")}
        tagged = by_preview["A note with another tool's front matter"]
        windows = by_preview["Written on Windows\nwith CRLF line ends"]
        read_only = by_preview["A note the user made read-only"]
        p.wait_for(f"return !!document.querySelector('{row(tagged['id'])}')")
        shown = p.script(f"return document.querySelector('{row(tagged['id'])}').textContent;")
        self.assertNotIn("tags:", shown)
        self.assertFalse(any(e["preview"].startswith("---") for e in by_preview.values()))
        # Lock files and hidden files beside the notes are not entries; every note is.
        listed = set(by_preview)
        for text in (other_tools.EMACS_LOCK, other_tools.DOT_FILE.strip()):
            self.assertNotIn(text, listed)
        self.assertFalse(any("user      " in t for t in listed))
        self.assertEqual(len(p.invoke("list_history")), 8)

        # Pinned in the page: one block, the user's lines as they were, the body unchanged.
        p.script(f"document.querySelector('{row(tagged['id'])} button[aria-label=\"Pin\"]').click();")
        want = other_tools.TAGGED.replace("aliases: []\n", "aliases: []\npinned: true\n").encode()
        wait_until(lambda: open(self.paths["tagged"], "rb").read() == want)

        p.invoke("set_history_label", {"id": windows["id"], "label": "From Windows"})
        want = other_tools.CRLF.replace("colour: teal\r\n", 'colour: teal\r\nname: "From Windows"\r\n').encode()
        self.assertEqual(open(self.paths["crlf"], "rb").read(), want)

        # A read-only note: refused, told in the page, the file as it was.
        p.script(f"document.querySelector('{row(read_only['id'])} button[aria-label=\"Pin\"]').click();")
        self.assertEqual(p.wait_for(f"const t = document.querySelector('.toast-message')?.textContent;"
                                    f"return t === {json.dumps(READ_ONLY_TEXT)} ? t : null;", 20), READ_ONLY_TEXT)
        p.window_screenshot(os.path.join(ARTEFACTS, "other-tools-read-only.png"))
        p.wait_for(f"return document.querySelector('{row(read_only['id'])} button[aria-label=\"Pin\"]') !== null")
        self.assertEqual(other_tools.snapshot(self.notes)["history/read-only.md"],
                         self.before["history/read-only.md"])
        untouched = {n for n in self.before if n not in ("history/tagged.md", "history/windows.md")}
        now = other_tools.snapshot(self.notes)
        self.assertEqual({n: now.get(n) for n in untouched}, {n: self.before[n] for n in untouched})


if __name__ == "__main__":
    unittest.main(verbosity=2)
