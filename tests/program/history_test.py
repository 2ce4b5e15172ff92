"""History in the real program under Xvfb: a deletion the page defers is carried
out at exit when the program quits within the undo time; "Undo" keeps the entry;
"Restore" puts an entry back into the pad; a recording is listed and found by
its transcript, its audio reaches the web view as a WAV file and plays, exports as
FLAC, and a deferred deletion of it is carried out at exit. Checked on disk and in
the page."""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from murrelet_driver import CommandError, Program  # noqa: E402
from murrelet_process import PROGRAM  # noqa: E402
from pad_road_test import click  # noqa: E402
from program_window import quit_program  # noqa: E402

ARTEFACTS = os.environ.get("MURRELET_ARTEFACTS") or os.path.join(HERE, "..", "..", "build", "artefacts")
PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"
EDITOR = ".cm-content[aria-label='Pad text']"
EDITOR_TEXT = f"""
    const e = document.querySelector("{EDITOR}");
    if (!e) return null;
    const shown = (line) => [...line.childNodes]
      .filter((n) => !(n.classList && n.classList.contains("cm-placeholder")))
      .map((n) => n.textContent).join("");
    return [...e.querySelectorAll(".cm-line")].map(shown).join("\\n");"""

RECORDING_ID = "rec-e2e-1"


def row(entry_id):
    return f'li[data-row-id="{entry_id}"]'


def write_recording(data, rec_id, seconds=1.0):
    """A finished recording as the recordings writer leaves it: raw 16 kHz PCM and its sidecar."""
    audio = os.path.join(data, "audio")
    os.makedirs(audio, exist_ok=True)
    samples = int(16000 * seconds)
    pcm = b"".join(struct.pack("<h", int(3000 * ((i // 20) % 2 * 2 - 1))) for i in range(samples))
    with open(os.path.join(audio, f"{rec_id}.pcm"), "wb") as f:
        f.write(pcm)
    sidecar = {
        "id": rec_id, "startedAtMs": int(time.time() * 1000) - 60_000, "sampleRate": 16000, "channels": 1,
        "status": "completed", "sampleCount": samples, "source": None, "language": "en", "entryId": None,
        "transcript": "a short spoken note", "pinned": False, "cueMaskMs": None, "cueSpan": None, "label": None,
    }
    with open(os.path.join(audio, f"{rec_id}.json"), "w", encoding="utf-8") as f:
        json.dump(sidecar, f, indent=2)


@unittest.skipUnless(os.path.exists(PROGRAM), "murrelet is not built")
class HistoryTest(unittest.TestCase):
    def setUp(self):
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="murrelet-history-")
        self.data = os.path.join(self.root, "data")
        self.notes = os.path.join(self.root, "notes")
        os.makedirs(self.data)
        os.makedirs(self.notes)
        write_recording(self.data, RECORDING_ID)
        self.programs = []

    def tearDown(self):
        for p in self.programs:
            p.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def launch(self):
        p = Program(PROGRAM, data_dir=self.data, env={"MURRELET_NOTES_DIR": self.notes}).start()
        self.programs.append(p)
        p.wait_for(PAGE_READY)
        p.wait_for(f"return !!document.querySelector(\"{EDITOR}\")", 20)
        return p

    def quit(self, p):
        quit_program(p)
        p.stop()
        self.programs.remove(p)

    def note_ids(self):
        folder = os.path.join(self.notes, "history")
        return sorted(n[:-3] for n in os.listdir(folder) if n.endswith(".md")) if os.path.isdir(folder) else []

    def open_history(self, p):
        p.invoke("set_mode", {"mode": "expanded"})
        p.wait_for("return !!document.querySelector('button[aria-label=\"History\"]')")
        p.script("document.querySelector('button[aria-label=\"History\"]').click();")
        p.wait_for("return !!document.querySelector('[data-testid=\"history-screen\"]')")

    def click_row_action(self, p, entry_id, label):
        p.wait_for(f"return !!document.querySelector('{row(entry_id)}')")
        p.script(f"document.querySelector('{row(entry_id)} button[aria-label=\"{label}\"]').click();")

    def commit(self, p, text):
        return p.invoke("commit_text_now", {"text": text, "detached": True})

    def test_delete_quit_undo_and_restore(self):
        p = self.launch()
        kept = self.commit(p, "Kept by undo")
        doomed = self.commit(p, "Deleted at exit")
        restored = self.commit(p, "Back into the pad")
        self.assertEqual(len(self.note_ids()), 3)
        self.open_history(p)

        # Delete, then Undo: called off and back in the list.
        self.click_row_action(p, kept, "Delete")
        p.wait_for(f"return !document.querySelector('{row(kept)}:not([data-leaving])')")
        p.wait_for("return document.querySelector('.toast-message')?.textContent === 'Pad deleted'")
        p.script("[...document.querySelectorAll('.toast button')].find((b) => b.textContent === 'Undo').click();")
        p.wait_for(f"return !!document.querySelector('{row(kept)}:not([data-leaving])')")
        p.window_screenshot(os.path.join(ARTEFACTS, "history-undo.png"))

        # Delete and quit at once: the program carries the deferred deletion out at exit.
        self.click_row_action(p, doomed, "Delete")
        p.wait_for("return document.querySelector('.toast-message')?.textContent === 'Pad deleted'")
        time.sleep(0.5)  # the deferral reaches the program
        self.assertIn(doomed, self.note_ids())
        self.quit(p)
        self.assertEqual(self.note_ids(), sorted([kept, restored]))

        # Next start: History as it was left; Restore puts the entry into the pad.
        p = self.launch()
        self.assertEqual(sorted(e["id"] for e in p.invoke("list_history")), sorted([kept, restored]))
        self.open_history(p)
        p.wait_for(f"return !!document.querySelector('{row(restored)} button[data-row-action]')")
        label = p.script(f"return document.querySelector('{row(restored)} button[data-row-action]').getAttribute('aria-label');")
        self.assertEqual(label, 'Restore "Back into the pad" to the pad')
        p.script(f"document.querySelector('{row(restored)} button[data-row-action]').click();")
        p.wait_for("return !document.querySelector('[data-testid=\"history-screen\"]')")
        p.wait_for(f"const t = (() => {{ {EDITOR_TEXT} }})(); return t === 'Back into the pad';")
        self.assertEqual(p.invoke("read_pad")["text"], "Back into the pad")
        p.window_screenshot(os.path.join(ARTEFACTS, "history-restored.png"))
        self.quit(p)

    def test_recording_plays_and_exports(self):
        p = self.launch()
        try:
            listed = p.invoke("list_recordings")
        except CommandError as e:
            self.skipTest(f"recordings are not built yet: {e.value}")
        self.assertEqual([r["id"] for r in listed], [RECORDING_ID])
        # The audio travels as bytes, a WAV file, not as JSON.
        head = p.script("""
            const bytes = new Uint8Array(await window.__murrelet.invokeBytes('read_recording_audio', { id: arguments[0] }));
            return { size: bytes.length, riff: String.fromCharCode(...bytes.slice(0, 4)), wave: String.fromCharCode(...bytes.slice(8, 12)) };""",
                        RECORDING_ID)
        self.assertEqual((head["riff"], head["wave"]), ("RIFF", "WAVE"))
        self.assertEqual(head["size"], 44 + 32000)
        self.open_history(p)
        p.script("[...document.querySelectorAll('[role=\"tab\"]')].find((t) => t.textContent.startsWith('Dictations')).click();")
        p.wait_for(f"return !!document.querySelector('{row(RECORDING_ID)}')")
        # A real pointer click, once nothing slides any more: the web view plays
        # sound only in answer to the user.
        p.wait_for("return document.getAnimations().every(a => a.playState !== 'running'"
                   " || a.effect?.getComputedTiming().iterations === Infinity);", 10)
        click(p, f"{row(RECORDING_ID)} [data-player] button")
        p.wait_for(f"return document.querySelector('{row(RECORDING_ID)}').dataset.playing !== undefined", 10)
        # Played to its end, it is not playing and shows 0:00 again (the time may follow a frame later).
        p.wait_for(f"return document.querySelector('{row(RECORDING_ID)}').dataset.playing === undefined", 10)
        self.assertEqual(p.wait_for(f"""
            const time = document.querySelector('{row(RECORDING_ID)} .player-time').textContent;
            return time === '0:00 / 0:01' && time;""", 10), "0:00 / 0:01")

        # Found by its transcript only.
        self.assertEqual(p.invoke("search_recordings", {"query": "SPOKEN"}), [RECORDING_ID])
        self.assertEqual(p.invoke("search_recordings", {"query": "rec-e2e"}), [])

        out = os.path.join(self.root, "export.flac")
        p.invoke("export_recording_audio", {"id": RECORDING_ID, "path": out})
        with open(out, "rb") as f:
            self.assertEqual(f.read(4), b"fLaC")
        if shutil.which("flac"):
            decoded = os.path.join(self.root, "decoded.raw")
            subprocess.run(["flac", "-t", "-s", out], check=True)
            subprocess.run(["flac", "-d", "-s", "--force-raw-format", "--endian=little", "--sign=signed",
                            "-o", decoded, out], check=True)
            with open(decoded, "rb") as a, open(os.path.join(self.data, "audio", f"{RECORDING_ID}.pcm"), "rb") as b:
                self.assertEqual(a.read(), b.read())

        # Deleted in the page and quit within the undo time: gone from disk at exit.
        p.invoke("defer_deletion", {"deletion": {"kind": "recording", "id": RECORDING_ID}})
        audio = os.path.join(self.data, "audio")
        self.assertTrue(os.path.exists(os.path.join(audio, f"{RECORDING_ID}.pcm")))
        self.quit(p)
        self.assertEqual(sorted(os.listdir(audio)), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
