"""Notes and recordings the user never saw retention for, in the real program
under Xvfb: a folder of 500 hand-written notes chosen at the gate on a fresh
install, older notes brought into a folder, and recordings already on disk keep
every file through commits and a restart; the page says once what the limits
would remove; "Use these" in the settings screen previews it, and once confirmed
exactly what the limits keep is left; "keep 1" leaves other tools' files alone, and
pads committed with the clock behind survive, and clearing the last hour with the
clock behind takes only what that hour wrote. Checked on disk."""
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
from murrelet_driver import DriverError, Program  # noqa: E402
from murrelet_process import PROGRAM  # noqa: E402
from history_test import write_recording  # noqa: E402
from pad_road_test import START, click  # noqa: E402
from program_window import quit_program  # noqa: E402

ARTEFACTS = os.environ.get("MURRELET_ARTEFACTS") or os.path.join(HERE, "..", "..", "build", "artefacts")
PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"
EDITOR_READY = "return !!document.querySelector(\".cm-content[aria-label='Pad text']\")"
TOAST = "return document.querySelector('.toast-message')?.textContent ?? null"
USE_THESE = "button[aria-label='Use these limits']"
CONFIRM = "[data-testid='use-these-confirm'] button[data-tone='warn']"

FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"

# The gate and settings.json decide the folder, as for a user.
os.environ.pop("MURRELET_NOTES_DIR", None)


def hand_written(folder, n):
    """`n` notes as a user writes them: plain Markdown, no header, in "history"."""
    history = os.path.join(folder, "history")
    os.makedirs(history, exist_ok=True)
    for i in range(n):
        with open(os.path.join(history, f"note-{i:03}.md"), "w", encoding="utf-8") as f:
            f.write(f"Note {i} written by hand\n")


def notes_in(folder):
    return sum(1 for n in os.listdir(os.path.join(folder, "history")) if n.endswith(".md"))


def recordings_in(data):
    audio = os.path.join(data, "audio")
    return sum(1 for n in os.listdir(audio) if n.endswith(".json"))


@unittest.skipUnless(os.path.exists(PROGRAM), "murrelet is not built")
class RetentionHoldTest(unittest.TestCase):
    def setUp(self):
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="murrelet-retention-hold-")
        self.data = os.path.join(self.root, "data")
        # The gate suggests "murrelet" in the home folder: a private home makes it ours.
        self.home = os.path.join(self.root, "home")
        self.notes = os.path.join(self.home, "murrelet")
        os.makedirs(self.data)
        os.makedirs(self.home)
        self.programs = []

    def tearDown(self):
        for p in self.programs:
            p.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def launch(self, env=None):
        # Under libfaketime, preloaded to put the clock behind, a start now and then never answers on a busy
        # machine (seen once in many runs, not reproduced): such a start is given one more try.
        tries = 2 if env and "LD_PRELOAD" in env else 1
        for attempt in range(tries):
            p = Program(PROGRAM, data_dir=self.data, env={"HOME": self.home, **(env or {})}).start()
            self.programs.append(p)
            try:
                p.wait_for(PAGE_READY)
                return p
            except (DriverError, OSError):
                if attempt == tries - 1:
                    raise
                p.stop()
                self.programs.remove(p)

    def restart(self, p, env=None):
        quit_program(p)
        p = self.launch(env)
        p.wait_for(EDITOR_READY, 30)
        return p

    def settings(self):
        with open(os.path.join(self.data, "settings.json"), encoding="utf-8") as f:
            return json.load(f)

    def commit(self, p, text):
        self.assertTrue(p.invoke("commit_text_now", {"text": text, "detached": True}))

    def choose_at_gate(self, p):
        p.wait_for("return document.querySelector('[data-gate-state]')?.dataset.gateState === 'choose'", 30)
        click(p, START)
        p.wait_for(EDITOR_READY, 30)

    def confirm_in_settings(self, p, body, shot):
        """Settings, History, "Use these": the dialog previews what goes; confirming deletes it."""
        p.invoke("set_mode", {"mode": "expanded"})
        p.wait_for("return !!document.querySelector('button[aria-label=\"Settings\"]')")
        p.script("document.querySelector('button[aria-label=\"Settings\"]').click();")
        p.wait_for(f"return !!document.querySelector(\"{USE_THESE}\")", 20)
        # A click through the page: a toast that stays may lie over the row at the window's foot.
        p.script(f"document.querySelector(\"{USE_THESE}\").click();")
        shown = p.wait_for("return document.querySelector('[data-testid=\"use-these-confirm\"] .kit-alert-description')"
                           "?.textContent ?? null", 20)
        self.assertEqual(shown, body)
        p.window_screenshot(os.path.join(ARTEFACTS, f"retention-hold-{shot}.png"))
        p.script(f"document.querySelector(\"{CONFIRM}\").click();")

    def test_chosen_folder_of_hand_written_notes(self):
        hand_written(self.notes, 500)
        p = self.launch()
        self.choose_at_gate(p)
        told = p.wait_for(TOAST, 20)
        self.assertEqual(told, "Nothing was deleted: your History limits would remove 400 older pads. "
                               "Confirm or change them in Settings, History.")
        self.commit(p, "The first pad typed in the new folder")
        self.commit(p, "A second pad, later")
        self.assertEqual(notes_in(self.notes), 502)
        self.assertIs(self.settings()["retentionUnconfirmed"], True)

        p = self.restart(p)
        self.commit(p, "A pad after the restart")
        self.assertEqual(notes_in(self.notes), 503)

        self.confirm_in_settings(p, "403 older pads will be deleted. Pinned pads are kept.", "notes")
        p.wait_for("return document.querySelector('.toast-message')?.textContent === '403 pads deleted'", 30)
        self.assertEqual(notes_in(self.notes), 100)
        self.assertIs(self.settings()["retentionUnconfirmed"], False)
        # Confirmed: the limits apply as they stand.
        self.commit(p, "A pad once the limits are confirmed")
        self.assertEqual(notes_in(self.notes), 100)

    def test_older_notes_brought_into_a_folder(self):
        os.makedirs(self.notes)
        with open(os.path.join(self.data, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"notesFolder": self.notes}, f)
        # Notes of the older layout lie in the data directory itself.
        hand_written(self.data, 150)
        p = self.launch()
        p.wait_for(EDITOR_READY, 30)
        self.assertEqual(notes_in(self.notes), 150)
        self.commit(p, "A pad after the older notes came in")
        self.assertEqual(notes_in(self.notes), 151)
        p = self.restart(p)
        self.commit(p, "Another pad after a restart")
        self.assertEqual(notes_in(self.notes), 152)

        self.confirm_in_settings(p, "52 older pads will be deleted. Pinned pads are kept.", "brought-in")
        p.wait_for("return document.querySelector('.toast-message')?.textContent === '52 pads deleted'", 30)
        self.assertEqual(notes_in(self.notes), 100)

    def write_settings(self, **keys):
        with open(os.path.join(self.data, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"notesFolder": self.notes, **keys}, f)

    def test_an_older_note_too_large_to_bring_in_is_told(self):
        os.makedirs(self.notes)
        self.write_settings()
        hand_written(self.data, 1)
        # 1 GiB in the older layout, sparse: more than a note may hold.
        with open(os.path.join(self.data, "history", "huge.md"), "wb") as f:
            f.truncate(1 << 30)
        p = self.launch()
        p.wait_for(EDITOR_READY, 30)
        kept = os.path.join(self.data, "before-0.7.0", "history", "huge.md")
        told = p.wait_for("return [...document.querySelectorAll('.toast-message')].map((t) => t.textContent)"
                          ".find((t) => t.includes('64 MB')) ?? null", 20)
        self.assertEqual(told, "Some older notes are larger than the 64 MB a note may hold, so they were not "
                               f"brought into your folder. They are kept here: {kept}")
        self.assertEqual(sorted(os.listdir(os.path.join(self.notes, "history"))), ["note-000.md"])
        self.assertEqual(os.path.getsize(kept), 1 << 30)

    def test_keep_one_removes_only_our_readable_notes(self):
        # Other tools' files beside the notes: lock files, a dot file, a note
        # that is not UTF-8, a read-only note and one with a second name.
        paths = other_tools.make(self.notes)
        stay = ["office_lock", "emacs_lock", "dot_file", "latin1", "read_only", "linked"]
        kept = {role: other_tools.snapshot(os.path.dirname(paths[role]))[os.path.basename(paths[role])][0]
                for role in stay}
        # A hold waiting for the user, with "keep 1" shown.
        self.write_settings(historyLimit=1, retentionUnconfirmed=True)
        p = self.launch()
        p.wait_for(EDITOR_READY, 30)
        self.commit(p, "The pad that stays")
        before = len(os.listdir(os.path.join(self.notes, "history")))
        # Ours and readable: the tagged, CRLF, BOM, wrongly typed and plain notes, and the new pad.
        self.confirm_in_settings(p, "5 older pads will be deleted. Pinned pads are kept.", "other-tools")
        p.wait_for("return document.querySelector('.toast-message')?.textContent === '5 pads deleted'", 30)
        history = os.path.join(self.notes, "history")
        left = os.listdir(history)
        self.assertEqual(len(left), before - 5, sorted(left))
        for role in stay:
            with open(paths[role], "rb") as f:
                self.assertEqual(f.read(), kept[role], role)
        p.wait_for_log("history retention: removed 5 entries (keep 1 entry)")

    def test_pads_committed_with_the_clock_behind_survive(self):
        # Confirmed limits of 30 days, on the folder the settings name.
        os.makedirs(self.notes)
        self.write_settings(historyKeepDays=30)
        p = self.launch()
        p.wait_for(EDITOR_READY, 30)
        self.commit(p, "A pad with the right clock")
        # Only the program runs behind: the driver and the page's processes keep the right clock.
        behind = {"LD_PRELOAD": FAKETIME_LIBRARY, "FAKETIME": "-40d", "FAKETIME_DONT_FAKE_MONOTONIC": "1",
                  "FAKETIME_ONLY_CMDS": "murrelet"}
        p = self.restart(p, behind)
        self.commit(p, "A pad typed while the clock was 40 days behind")
        self.commit(p, "Another pad, clock still behind")
        behind_run = p
        p = self.restart(p)
        self.commit(p, "A pad with the right clock again")
        self.assertEqual(notes_in(self.notes), 4)
        self.assertIn("is behind the newest History time", behind_run.log_text())

    def test_clearing_the_last_hour_with_the_clock_behind_takes_only_that_hour(self):
        # Notes of two and three days ago, a dictation of two days ago; a pad and a dictation of a minute ago.
        history = os.path.join(self.notes, "history")
        os.makedirs(history)
        now = time.time()
        for days in (2, 3):
            at = time.gmtime(now - days * 86400)
            note_id = time.strftime("%Y-%m-%dT%H-%M-%S-0000", at) + f"{days:04x}"
            with open(os.path.join(history, f"{note_id}.md"), "w", encoding="utf-8") as f:
                f.write(f"---\nid: {note_id}\ncreated: {time.strftime('%Y-%m-%dT%H:%M:%SZ', at)}\n---\n"
                        f"Written {days} days ago\n")
        for rec_id, age_ms in (("rec-days-ago", 2 * 86_400_000), ("rec-minute-ago", 60_000)):
            write_recording(self.data, rec_id, seconds=0.2)
            sidecar_path = os.path.join(self.data, "audio", f"{rec_id}.json")
            with open(sidecar_path, encoding="utf-8") as f:
                sidecar = json.load(f)
            sidecar["startedAtMs"] = int(now * 1000) - age_ms
            with open(sidecar_path, "w", encoding="utf-8") as f:
                json.dump(sidecar, f)
        self.write_settings()
        p = self.launch()
        p.wait_for(EDITOR_READY, 30)
        self.commit(p, "A pad of a minute ago")
        recent = [e["id"] for e in p.invoke("list_history")]
        # Then the clock falls 40 days behind: an hour of that clock would reach back 40 days.
        p = self.restart(p, {"LD_PRELOAD": FAKETIME_LIBRARY, "FAKETIME": "-40d", "FAKETIME_DONT_FAKE_MONOTONIC": "1",
                             "FAKETIME_ONLY_CMDS": "murrelet"})
        self.commit(p, "A pad typed with the clock behind")
        entries = {e["preview"]: e["id"] for e in p.invoke("list_history")}
        self.assertEqual(sorted(p.invoke("history_to_clear", {"withinSecs": 3600})),
                         sorted([entries["A pad of a minute ago"], entries["A pad typed with the clock behind"]]))
        self.assertIn(entries["A pad of a minute ago"], recent)
        self.assertEqual(p.invoke("recordings_to_clear", {"withinSecs": 3600}), ["rec-minute-ago"])
        # Everything is still there to clear.
        self.assertEqual(sorted(p.invoke("history_to_clear", {})), sorted(entries.values()))

    def test_recordings_on_a_fresh_install(self):
        for i in range(30):
            write_recording(self.data, f"rec-hold-{i:02}", seconds=0.2)
        p = self.launch()
        # The start-up retention ran while the gate waited: nothing went.
        p.wait_for_log("murrelet ready", timeout=30)
        self.choose_at_gate(p)
        told = p.wait_for(TOAST, 20)
        self.assertEqual(told, "Nothing was deleted: your History limits would remove 5 older dictations. "
                               "Confirm or change them in Settings, History.")
        self.assertEqual(recordings_in(self.data), 30)
        p = self.restart(p)
        self.assertEqual(recordings_in(self.data), 30)

        self.confirm_in_settings(
            p, "5 older dictations will be deleted, audio included. Pinned dictations are kept.", "recordings")
        p.wait_for("return document.querySelector('.toast-message')?.textContent === '5 dictations deleted'", 30)
        self.assertEqual(recordings_in(self.data), 25)


if __name__ == "__main__":
    unittest.main(verbosity=2)
