"""The notes folder end to end: the real murrelet program, driven through its
page (tests/e2e/murrelet_driver.py), under Xvfb and a session bus.

    MURRELET_PROGRAM=build/stage/bin/murrelet \
      dbus-run-session -- xvfb-run -a python3 app/src/notes/notes_e2e_test.py
"""
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from murrelet_driver import CommandError, Program  # noqa: E402
from program_window import quit_program  # noqa: E402

PROGRAM = os.environ.get("MURRELET_PROGRAM", os.path.join(ROOT, "build", "stage", "bin", "murrelet"))
FIXTURE = os.path.join(ROOT, "tests", "fixtures", "notes", "old-layout")

READY = "return !!window.__murrelet && document.readyState === 'complete'"

# Collects the named events from now on, in window.__seen[name].
LISTEN = """
    window.__seen = window.__seen || {};
    for (const name of arguments[0]) {
      if (window.__seen[name]) continue;
      window.__seen[name] = [];
      await window.__murrelet.listen(name, (e) => window.__seen[name].push(e.payload));
    }
    return true;"""


def tree(root):
    out = {}
    for base, _dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, root)] = f.read()
    return out


def start(data, notes, env=None):
    extra = {"MURRELET_NOTES_DIR": notes}
    if env:
        extra.update(env)
    p = Program(PROGRAM, data_dir=data, env=extra).start()
    p.wait_for(READY)
    return p


@unittest.skipUnless(os.path.exists(PROGRAM), "murrelet is not built")
class NotesFolder(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="murrelet-notes-e2e-")
        self.data = os.path.join(self.tmp, "data")
        self.notes = os.path.join(self.tmp, "notes")
        os.makedirs(self.data)
        os.makedirs(self.notes)
        self.programs = []

    def tearDown(self):
        for p in self.programs:
            p.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_program(self, data=None, env=None):
        p = start(data or self.data, self.notes, env)
        self.programs.append(p)
        return p

    def test_second_process_sees_in_use_and_a_vanished_folder_comes_back(self):
        first = self.run_program()
        self.assertEqual(first.invoke("notes_status"), {"state": "ready", "path": self.notes})
        self.assertTrue(os.path.exists(os.path.join(self.notes, ".murrelet-open")))

        other_data = os.path.join(self.tmp, "data2")
        os.makedirs(other_data)
        second = self.run_program(data=other_data)
        self.assertEqual(second.invoke("notes_status"), {"state": "inUse", "path": self.notes})
        second.stop()

        first.script(LISTEN, ["history-changed", "notes-status"])
        away = self.notes + "-away"
        os.rename(self.notes, away)
        with self.assertRaises(CommandError) as gone:
            first.invoke("list_history")
        self.assertEqual(gone.exception.value, "Your murrelet folder is not there: " + self.notes)
        self.assertEqual(first.invoke("notes_status"), {"state": "missing", "path": self.notes})

        os.rename(away, self.notes)
        self.assertEqual(first.invoke("recheck_notes"), {"state": "ready", "path": self.notes})
        time.sleep(0.5)
        seen = first.script("return window.__seen;")
        self.assertEqual(len(seen["history-changed"]), 1, seen)
        self.assertEqual([s["state"] for s in seen["notes-status"]], ["missing", "ready"])
        self.assertEqual(first.invoke("list_history"), [])
        # Rechecking an open folder changes nothing and sends nothing.
        self.assertEqual(first.invoke("recheck_notes"), {"state": "ready", "path": self.notes})
        time.sleep(0.3)
        self.assertEqual(len(first.script("return window.__seen;")["history-changed"]), 1)

    def test_older_notes_are_brought_in_and_set_aside(self):
        shutil.copytree(FIXTURE, self.data, dirs_exist_ok=True)
        p = self.run_program()
        self.assertEqual(p.invoke("notes_status"), {"state": "ready", "path": self.notes})
        old = tree(FIXTURE)
        for name in ("pad.md", "pad.md.bad", "pad-1700000000.md.bad"):
            with open(os.path.join(self.notes, name), "rb") as f:
                self.assertEqual(f.read(), old[name], name)
        self.assertEqual(tree(os.path.join(self.data, "before-0.7.0")), old)
        self.assertIn("Old pad from before folders", p.invoke("read_pad")["text"])
        self.assertEqual(len(p.invoke("list_history")), 2)
        quit_program(p)

        # The old layout shows up again: the next opening sets it aside under a stamped name.
        shutil.copytree(FIXTURE, self.data, dirs_exist_ok=True)
        p = self.run_program()
        self.assertEqual(p.invoke("notes_status"), {"state": "ready", "path": self.notes})
        names = sorted(n for n in os.listdir(self.data) if n.startswith("before-0.7.0"))
        self.assertEqual(len(names), 2, names)
        self.assertRegex(names[1], r"^before-0\.7\.0-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d$")
        self.assertEqual(tree(os.path.join(self.data, names[1])), old)

    def test_deferred_deletions_are_carried_out_at_exit(self):
        p = self.run_program()
        ids = [p.invoke("commit_text_now", {"text": t, "detached": True})
               for t in ("first note", "second entry", "third thing", "fourth piece")]
        self.assertTrue(all(ids), ids)
        p.invoke("defer_deletion", {"deletion": {"kind": "history_entry", "id": ids[0]}})
        p.invoke("defer_deletion", {"deletion": {"kind": "history_clear", "ids": [ids[1], ids[2]]}})
        p.invoke("defer_deletion", {"deletion": {"kind": "history_entry", "id": ids[3]}})
        p.invoke("cancel_deferred_deletion", {"deletion": {"kind": "history_entry", "id": ids[3]}})
        p.invoke("defer_deletion", {"deletion": {"kind": "history_entry", "id": "../escape"}})
        with self.assertRaises(CommandError) as bad:
            p.invoke("defer_deletion", {"deletion": {"kind": "history_entry"}})
        self.assertIn("missing field `id`", bad.exception.value)
        # Deferred items still exist until the exit.
        self.assertEqual(len(p.invoke("list_history")), 4)
        quit_program(p)

        log = p.log_text()
        self.assertIn("exit: could not carry out the deferred delete of history entry ../escape", log)
        left = sorted(n for n in os.listdir(os.path.join(self.notes, "history")) if n.endswith(".md"))
        self.assertEqual(left, [ids[3] + ".md"])

        p = self.run_program()
        self.assertEqual([row["id"] for row in p.invoke("list_history")], [ids[3]])

    def test_retention_needs_settings_read_in_full(self):
        # recordingsLimit 0 is out of range: the saved History limit of 1 must not be applied.
        with open(os.path.join(self.data, "settings.json"), "w") as f:
            json.dump({"historyLimit": 1, "recordingsLimit": 0}, f)
        p = self.run_program()
        ids = [p.invoke("commit_text_now", {"text": t, "detached": True}) for t in ("one a", "two b", "three c")]
        p.invoke("set_history_pinned", {"id": ids[0], "pinned": True})
        self.assertEqual(p.invoke("apply_retention", {"budget": "history"}), {"removed": 0})
        self.assertEqual(len(p.invoke("list_history")), 3)
        self.assertEqual(p.invoke("retention_preview", {"budget": "history", "count": 1, "forever": False}),
                         {"remove": 2})
        self.assertEqual(p.invoke("apply_retention", {"budget": "history", "count": 1}), {"removed": 2})
        self.assertEqual([row["id"] for row in p.invoke("list_history")], [ids[0]])
        with self.assertRaises(CommandError) as budget:
            p.invoke("apply_retention", {"budget": "History"})
        self.assertEqual(budget.exception.value, 'unknown retention budget "History"')
        self.assertEqual(p.invoke("apply_retention", {"budget": "recordings", "off": True}), {"removed": 0})

    def test_dictionary_round_trip(self):
        p = self.run_program()
        self.assertEqual(p.invoke("read_dictionary"), [])
        words = p.script("""
            const adds = [];
            for (let i = 0; i < 30; i++) adds.push(window.__murrelet.invoke("add_word", { word: "w" + i }));
            await Promise.all(adds);
            return await window.__murrelet.invoke("read_dictionary");""")
        self.assertEqual(sorted(words), sorted("w%d" % i for i in range(30)))
        self.assertEqual(p.invoke("remove_word", {"word": " w0 "})[0], "w1")
        with self.assertRaises(CommandError) as bad:
            p.invoke("add_word", {"word": "two words"})
        self.assertEqual(bad.exception.value, '"two words" is not a word this file can hold')


if __name__ == "__main__":
    unittest.main(verbosity=2)
