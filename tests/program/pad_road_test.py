"""The pad's whole road in the real program under Xvfb: no notes folder yet, so
the gate asks for one and "Start" takes the folder it suggests; text typed with
real key events autosaves into pad.md; "New pad" commits it into History (a note
file and history.json naming it) and empties pad.md; after a restart the pad and
History are as they were left; a program killed as soon as "New pad" has put
the text into History leaves pad.md with all of it or none, never the older part
the last autosave wrote. Checked on disk, through the page and in screenshots of
the window (artefacts folder, pad-road-*.png)."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from murrelet_driver import Program  # noqa: E402
from murrelet_process import PROGRAM  # noqa: E402
from dictation_recovery_test import program_pid  # noqa: E402
from program_window import geometry, quit_program, window_id  # noqa: E402

ARTEFACTS = os.environ.get("MURRELET_ARTEFACTS") or os.path.join(HERE, "..", "..", "build", "artefacts")
PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"
EDITOR = ".cm-content[aria-label='Pad text']"
EDITOR_READY = f"return !!document.querySelector(\"{EDITOR}\")"
# The pad's text as the editor shows it: its lines, without the placeholder
# that an empty pad shows inside its first line.
EDITOR_TEXT = f"""
    const e = document.querySelector("{EDITOR}");
    if (!e) return null;
    const shown = (line) => [...line.childNodes]
      .filter((n) => !(n.classList && n.classList.contains("cm-placeholder")))
      .map((n) => n.textContent).join("");
    return [...e.querySelectorAll(".cm-line")].map(shown).join("\\n");"""
# Truthy once the editor shows exactly arguments[0].
EDITOR_SHOWS = EDITOR_TEXT.replace("return [...", "return arguments[0] === [...")
NEW_PAD = "button[aria-label='New pad']"
HIDE = "button[aria-label='Hide']"
GATE = "[data-gate-state]"
START = ".gate-footer button[data-variant='primary']"

# No MURRELET_NOTES_DIR: the folder comes from the gate and then from settings.json.
os.environ.pop("MURRELET_NOTES_DIR", None)

FIRST_TEXT = "Hello road\nsecond line, typed."
LEFT_TEXT = "Left for later"


def window_size(wid):
    return geometry(wid)[2:]


def wait_window_size(size, timeout=10.0):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        wid = window_id()
        last = window_size(wid)
        if last == size:
            return wid
        time.sleep(0.05)
    raise AssertionError(f"window stayed {last}, not {size}")


def centre_of(p, selector, timeout=10):
    """The element's centre in window coordinates (the web view fills the window), once
    the element stands still and is what a pointer there hits: a dialog still opening,
    or a layer still leaving over it, would take the click instead."""
    point = p.wait_for("""
        const e = document.querySelector(arguments[0]);
        if (!e) return null;
        const r = e.getBoundingClientRect();
        const x = Math.round(r.x + r.width / 2), y = Math.round(r.y + r.height / 2);
        const hit = document.elementFromPoint(x, y);
        const still = window.__lastCentre === `${arguments[0]}@${x},${y}`;
        window.__lastCentre = `${arguments[0]}@${x},${y}`;
        return still && hit && e.contains(hit) ? [x, y] : null;""", timeout, selector)
    return point


def click(p, selector):
    """A real pointer click on the element, through the X server."""
    x, y = centre_of(p, selector)
    subprocess.run(["xdotool", "mousemove", "--window", window_id(), str(x), str(y), "click", "1"], check=True)


def type_keys(text):
    """Real key events into the window that has the keyboard; a line feed is the Return key."""
    for i, line in enumerate(text.split("\n")):
        if i:
            subprocess.run(["xdotool", "key", "Return"], check=True)
        if line:
            subprocess.run(["xdotool", "type", "--delay", "30", line], check=True)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def wait_file(path, expected, timeout=20.0):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = read(path)
        except FileNotFoundError:
            last = None
        if last == expected:
            return last
        time.sleep(0.05)
    return last


@unittest.skipUnless(os.path.exists(PROGRAM), "murrelet is not built")
class PadRoadTest(unittest.TestCase):
    def setUp(self):
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="murrelet-pad-road-")
        self.data = os.path.join(self.root, "data")
        # The folder the gate suggests is "murrelet" in the home folder: a
        # private home makes it a temporary one.
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.data)
        os.makedirs(self.home)
        self.notes = os.path.join(self.home, "murrelet")
        self.programs = []

    def tearDown(self):
        for p in self.programs:
            p.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def launch(self):
        p = Program(PROGRAM, data_dir=self.data, env={"HOME": self.home}).start()
        self.programs.append(p)
        p.wait_for(PAGE_READY)
        return p

    def shot(self, p, name):
        time.sleep(0.6)  # let fades and the caret settle
        path = os.path.join(ARTEFACTS, f"pad-road-{name}.png")
        p.window_screenshot(path)
        return path

    def wrote_pad_lines(self, p):
        return re.findall(r"\[murrelet_lib::store\]\[INFO\] wrote pad \((\d+) chars\)", p.log_text())

    def wait_wrote_pad(self, p, chars, timeout=20.0):
        """The log line of a write follows the file itself: wait for it rather than read once."""
        deadline = time.monotonic() + timeout
        writes = self.wrote_pad_lines(p)
        while (not writes or writes[-1] != str(chars)) and time.monotonic() < deadline:
            time.sleep(0.05)
            writes = self.wrote_pad_lines(p)
        return writes

    def test_gate_type_autosave_new_pad_and_restart(self):
        pad_path = os.path.join(self.notes, "pad.md")
        history_dir = os.path.join(self.notes, "history")
        index_path = os.path.join(self.data, "history.json")

        # --- First launch: no folder chosen, the gate asks for one. ---
        p = self.launch()
        p.wait_for(f"return !!document.querySelector(\"{GATE}\")")
        status = p.invoke("notes_status")
        self.assertEqual(status, {"state": "choose", "suggested": self.notes, "existing": None})
        gate = p.script(f"""
            const g = document.querySelector("{GATE}");
            return {{ state: g.dataset.gateState, title: g.querySelector('h1').textContent,
                     path: g.querySelector('.gate-path').textContent,
                     start: g.querySelector("{START}").textContent,
                     editor: !!document.querySelector("{EDITOR}") }};""")
        self.assertEqual(gate, {"state": "choose", "title": "Where your pads are kept", "path": self.notes,
                                "start": "Start", "editor": False})
        self.assertFalse(os.path.exists(self.notes))
        # The gate asks for the expanded window so that it can be seen.
        wait_window_size((440, 560))
        self.shot(p, "gate")

        # "Start" opens the suggested folder, creating it, and records it.
        click(p, START)
        p.wait_for(EDITOR_READY, 20)
        self.assertEqual(p.invoke("notes_status"), {"state": "ready", "path": self.notes})
        self.assertFalse(p.script(f"return !!document.querySelector(\"{GATE}\");"))
        self.assertTrue(os.path.isdir(history_dir))
        self.assertTrue(os.path.exists(os.path.join(self.notes, ".murrelet-open")))
        self.assertEqual(json.loads(read(os.path.join(self.data, "settings.json")))["notesFolder"], self.notes)
        self.assertEqual(p.script(EDITOR_TEXT), "")

        # --- Type with real key events; autosave writes pad.md once typing pauses. ---
        click(p, EDITOR)
        type_keys(FIRST_TEXT)
        self.assertEqual(wait_file(pad_path, FIRST_TEXT), FIRST_TEXT)
        self.assertEqual(p.script(EDITOR_TEXT), FIRST_TEXT)
        # The 500 ms debounce: one write for the whole burst of keys, not one per key.
        writes = self.wait_wrote_pad(p, len(FIRST_TEXT))
        self.assertLess(len(writes), len(FIRST_TEXT) // 3, writes)
        self.assertEqual(writes[-1], str(len(FIRST_TEXT)))
        self.assertEqual(p.invoke("read_pad")["text"], FIRST_TEXT)
        self.assertEqual(p.invoke("list_history"), [])
        self.shot(p, "typed")

        # --- New pad: the text goes into History, then the pad is emptied. ---
        click(p, NEW_PAD)
        self.assertEqual(wait_file(pad_path, ""), "")
        p.wait_for(EDITOR_SHOWS, 10, "")
        notes = [n for n in os.listdir(history_dir) if n.endswith(".md")]
        self.assertEqual(len(notes), 1, notes)
        entry_id = notes[0][:-len(".md")]
        note = read(os.path.join(history_dir, notes[0]))
        self.assertTrue(note.startswith("---\n"), note)
        self.assertIn(f"\nid: {entry_id}\n", note)
        self.assertTrue(note.endswith("\n---\n" + FIRST_TEXT), note)
        index = json.loads(read(index_path))
        self.assertEqual([e["id"] for e in index["entries"]], [entry_id])
        # The preview is the first two lines that hold something.
        self.assertEqual(index["entries"][0]["preview"], FIRST_TEXT)
        self.assertEqual((index["entries"][0]["words"], index["entries"][0]["chars"]), (5, len(FIRST_TEXT)))
        self.assertEqual(index["files"][entry_id]["name"], entry_id + ".md")
        rows = p.invoke("list_history")
        self.assertEqual([r["id"] for r in rows], [entry_id])
        self.assertEqual(p.invoke("read_history_entry", {"id": entry_id}), FIRST_TEXT)
        # The undo toast of the clear is on screen.
        self.assertIn("New pad", p.script("return document.body.innerText;"))
        self.shot(p, "cleared")

        # --- Type again and hide at once: hiding saves what autosave had not yet. ---
        hide_at = centre_of(p, HIDE)
        click(p, EDITOR)
        type_keys(LEFT_TEXT)
        # The web view may still be working through queued keys; hide once the
        # pad shows them all, well inside the autosave's pause.
        p.wait_for(EDITOR_SHOWS, 20, LEFT_TEXT)
        subprocess.run(["xdotool", "mousemove", "--window", window_id(), str(hide_at[0]), str(hide_at[1]),
                        "click", "1"], check=True)
        self.assertEqual(wait_file(pad_path, LEFT_TEXT), LEFT_TEXT)
        wait_window_size((200, 40))
        quit_program(p)
        self.assertEqual(json.loads(read(os.path.join(self.data, "window.json")))["mode"], "pill")
        p.stop()
        self.programs.remove(p)

        # --- Restart: no gate, the folder from settings.json, pad and History as left. ---
        p = self.launch()
        self.assertEqual(p.invoke("notes_status"), {"state": "ready", "path": self.notes})
        self.assertIn(f'notes: Ready {{ path: "{self.notes}" }}', p.log_text())
        wid = wait_window_size((200, 40))
        # The pill opens the pad on a real click, as the user does (on the page's own
        # pill: the one the document draws before the script runs takes no clicks).
        click(p, ".idle-pill")
        wait_window_size((440, 560))
        p.wait_for(EDITOR_READY, 20)
        p.wait_for(EDITOR_SHOWS, 20, LEFT_TEXT)
        self.assertFalse(p.script(f"return !!document.querySelector(\"{GATE}\");"))
        self.assertEqual(p.invoke("read_pad")["text"], LEFT_TEXT)
        rows = p.invoke("list_history")
        self.assertEqual([(r["id"], r["preview"]) for r in rows], [(entry_id, FIRST_TEXT)])
        self.assertEqual(p.invoke("read_history_entry", {"id": entry_id}), FIRST_TEXT)
        self.assertEqual(read(pad_path), LEFT_TEXT)
        self.assertEqual(json.loads(read(index_path))["entries"][0]["id"], entry_id)
        self.shot(p, "restart")

    def test_a_kill_right_after_new_pad_never_brings_back_an_older_part(self):
        os.makedirs(self.notes)
        with open(os.path.join(self.data, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"notesFolder": self.notes}, f)
        pad_path = os.path.join(self.notes, "pad.md")
        p = self.launch()
        p.invoke("set_mode", {"mode": "expanded"})
        wait_window_size((440, 560))
        p.wait_for(EDITOR_READY, 20)
        click(p, EDITOR)
        type_keys("The first half")
        self.assertEqual(wait_file(pad_path, "The first half"), "The first half")
        # The rest, and "New pad" before the autosave's pause has passed.
        whole = "The first half, and more"
        type_keys(", and more")
        p.wait_for(EDITOR_SHOWS, 20, whole)
        click(p, NEW_PAD)
        deadline = time.monotonic() + 20
        while "added (" not in p.log_text() and time.monotonic() < deadline:
            time.sleep(0.002)
        # Killed as soon as History holds the text, before the new pad's write.
        os.kill(program_pid(self.data), signal.SIGKILL)
        self.assertIn(read(pad_path), ("", whole))
        p.stop()
        self.programs.remove(p)
        p = self.launch()
        p.wait_for(EDITOR_READY, 20)
        self.assertIn(p.invoke("read_pad")["text"], ("", whole))
        self.assertEqual([r["preview"] for r in p.invoke("list_history")], [whole])


if __name__ == "__main__":
    unittest.main(verbosity=2)
