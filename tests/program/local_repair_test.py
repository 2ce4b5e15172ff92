"""Writing help on this device in the real program: the page's local repair
commands start murrelet-repair beside the program (Mesa's lavapipe stands in
for a GPU, a tiny generated model for the repair model), a repair pass started from
the pad's Repair button runs end to end (and a failed one leaves the raw text
in the pad and says the help could not be applied), keys typed while a pass runs
are refused in sight and the view stays on the caret, opening Settings with
repair off starts no helper, and quitting while a window is being generated leaves no helper
process behind. (An idle helper
would leave by itself once its input closes; a busy one only when killed.)"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)
from murrelet_driver import Program  # noqa: E402
from murrelet_process import PROGRAM  # noqa: E402
from program_window import quit_program  # noqa: E402
from pad_road_test import click, type_keys  # noqa: E402

PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"
GGUF_DIR = os.environ.get("MURRELET_GGUF_DIR") or os.path.join(ROOT, "build", "tests", "fixtures", "gguf")


def install_repair_model(data, variant):
    """The tiny model padded (sparsely) to the catalogue's size, with the manifest that vouches for it."""
    with open(os.path.join(ROOT, "app", "src", "models", "catalogue.json"), encoding="utf-8") as f:
        catalogue = json.load(f)
    entry = next(m for m in catalogue["models"] if m["id"] == catalogue["repairModel"])
    folder = os.path.join(data, "models", entry["id"])
    os.makedirs(folder)
    file = entry["files"][0]
    path = os.path.join(folder, file["filename"])
    if variant == "junk":  # the right size, wrong bytes: as a file damaged on the disk
        with open(path, "wb") as f:
            f.write(b"this is not a model " * 1000)
    else:
        shutil.copyfile(os.path.join(GGUF_DIR, f"tiny-{variant}.gguf"), path)
    os.truncate(path, file["bytes"])
    manifest = {"id": entry["id"], "revision": entry["revision"],
                "files": [{"filename": f["filename"], "bytes": f["bytes"], "sha256": f["sha256"]} for f in entry["files"]]}
    with open(os.path.join(folder, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2)
    return folder


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as f:
            return f.read().split(") ")[1][0] != "Z"
    except FileNotFoundError:
        return False


REPAIR_ON = {"repairEnabled": True, "repairDefaultApplied": True, "repairProvider": "local", "grammarEnabled": False}
HELPER = os.path.join(os.path.dirname(PROGRAM), "murrelet-repair")


def speed_check_done():
    """A stored speed check for the device the helper will use: otherwise the page measures the device first,
    which on a software device takes minutes and would hold the helper while the pass waits."""
    # The helper stops reading at the end of its input, so the question stays open until the answer is in.
    with subprocess.Popen([HELPER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                          env={**os.environ, "GGML_VK_VISIBLE_DEVICES": "0"}) as helper:
        helper.stdin.write('{"id":1,"op":"devices"}\n')
        helper.stdin.flush()
        answer = json.loads(helper.stdout.readline())
        helper.stdin.close()
    gpu = answer["result"]["Ok"]["devices"]["devices"][0]["description"]
    return {"localRepairBenchmark": {"gpu": gpu, "tokensPerSecond": 50, "secondsPerParagraph": 2, "usable": True,
                                     "version": 1}}
SCROLL_TOP = "return document.querySelector('.cm-scroller').scrollTop"
# What the page says aloud (its two live regions), gathered from the start of a pass.
HEARD = ("window.__heard = []; new MutationObserver(() => { for (const r of document.querySelectorAll('[role=status], [role=alert]'))"
         " { const t = r.textContent.trim(); if (t && window.__heard.at(-1) !== t) window.__heard.push(t); } })"
         ".observe(document.body, { subtree: true, childList: true, characterData: true }); return true;")


PAD_TEXT = ("return [...document.querySelectorAll(\".cm-content[aria-label='Pad text'] .cm-line\")]"
            ".map((line) => line.textContent).join('\\n')")
TOGGLE_STATUS = "return document.querySelector('[data-testid=\"repair-toggle\"]')?.getAttribute('data-status')"


class LocalRepairInTheProgram(unittest.TestCase):
    def run_program(self, variant, body, settings=None, pad=None):
        root = tempfile.mkdtemp(prefix="murrelet-local-repair-")
        try:
            data, notes = os.path.join(root, "data"), os.path.join(root, "notes")
            os.makedirs(notes)
            os.makedirs(data)
            if variant is not None:
                self.folder = install_repair_model(data, variant)
            if settings is not None:
                with open(os.path.join(data, "settings.json"), "w", encoding="utf-8") as f:
                    json.dump({"notesFolder": notes, **settings}, f)
            if pad is not None:
                with open(os.path.join(notes, "pad.md"), "w", encoding="utf-8") as f:
                    f.write(pad)
            env = {"MURRELET_NOTES_DIR": notes, "GGML_VK_VISIBLE_DEVICES": "0"}
            p = Program(PROGRAM, data_dir=data, env=env, timeout=240).start()
            try:
                p.wait_for(PAGE_READY, 30)
                return body(p)
            finally:
                p.stop()
        finally:
            shutil.rmtree(root, ignore_errors=True)

    def test_a_window_is_repaired_through_the_page(self):
        def body(p):
            text = p.invoke("local_complete", {"system": "Repair.", "user": "hello there", "pass": "e2e"})
            self.assertEqual(text, " Hello\u00e9")
            # The log line travels through the program's output, which can reach the test after the answer.
            self.assertRegex(p.wait_for_log("local repair: window answered in"), r"local repair: window answered in \d+\.\d")
        self.run_program("hello", body)

    def repair_from_the_button(self, p):
        """Opens the pad and presses Repair once the button is ready; answers the toggle's status after the pass."""
        p.invoke("set_mode", {"mode": "expanded"})
        p.wait_for(TOGGLE_STATUS + " === 'idle'", 240)
        # A pass that fails at once (a model that does not load) may be running for less than one poll, or for
        # less than one render: note every status the toggle takes from the press on, and the toast, and wait
        # until the pass was seen running or its outcome was told.
        p.script("window.__toggleSeen = []; window.__toastBefore = document.querySelector('.toast-message')?.textContent ?? null;"
                 " new MutationObserver((changes) => { for (const c of changes)"
                 " if (c.target.dataset.testid === 'repair-toggle') window.__toggleSeen.push(c.target.dataset.status); })"
                 ".observe(document.body, { subtree: true, attributes: true, attributeFilter: ['data-status'] });"
                 " document.querySelector('[data-testid=\"repair-toggle\"]').click(); return true;")
        p.wait_for("return window.__toggleSeen.includes('running')"
                   " || (document.querySelector('.toast-message')?.textContent ?? null) !== window.__toastBefore", 30)
        # The pass may take long on software Vulkan: wait until it is no longer running.
        p.wait_for(TOGGLE_STATUS + " !== 'running'", 240)
        return p.script(TOGGLE_STATUS)

    def test_the_repair_button_runs_a_pass_end_to_end(self):
        def body(p):
            status = self.repair_from_the_button(p)
            text = p.script(PAD_TEXT)
            self.assertEqual((status, text), ("applied", "Hello\u00e9"))
            # The log line travels through the program's output, which can reach the test after the answer.
            self.assertRegex(p.wait_for_log("local repair: window answered in"), r"local repair: window answered in \d+\.\d")
        # The tiny model always answers "Hello\u00e9": a capital is the one change the checks let through.
        self.run_program("hello", body, {**REPAIR_ON, **speed_check_done()}, "hello\u00e9")

    def test_a_failed_pass_keeps_the_raw_text(self):
        raw = "we should um we should do it"

        def body(p):
            p.script(HEARD)
            status = self.repair_from_the_button(p)
            self.assertNotEqual(status, "applied")
            self.assertEqual(p.script(PAD_TEXT), raw)
            # Every reply was refused: the user hears that the help failed, never that the text is fine.
            said = p.wait_for("return window.__heard.length > 0 && window.__heard", 30)
            self.assertIn("The repair model's replies could not be used. Nothing changed.", said)
            self.assertNotIn("Nothing to change", said)
        # An empty reply is refused: nothing may replace what the user wrote.
        self.run_program("eos", body, {**REPAIR_ON, **speed_check_done()}, raw)

    def test_a_damaged_and_then_a_deleted_model_show_as_such_in_settings(self):
        raw = "we should um we should do it"
        with open(os.path.join(ROOT, "app", "src", "models", "catalogue.json"), encoding="utf-8") as f:
            model = json.load(f)["repairModel"]
        model_row = (f"return (() => {{ const row = document.querySelector('.settings-model[data-model=\"{model}\"]')?.closest('.settings-row');"
                     " return row && [row.querySelector('.settings-row-description')?.textContent,"
                     " row.querySelector('.settings-model').dataset.state,"
                     " [...row.querySelectorAll('button')].map((b) => b.textContent).filter(Boolean)]; })()")
        toast = "return document.querySelector('.toast-message')?.textContent ?? null"

        def open_model_settings(p):
            # The toast's own way there.
            p.script("[...document.querySelectorAll('.toast button')].find((b) => b.textContent === 'Settings').click();"
                     " return true;")
            return p.wait_for(model_row, 30)

        def body(p):
            # Damaged before this start: Settings says so before any pass has tried to load it.
            p.invoke("set_mode", {"mode": "expanded"})
            p.wait_for("return !!document.querySelector('button[aria-label=\"Settings\"]')", 30)
            p.script("document.querySelector('button[aria-label=\"Settings\"]').click(); return true;")
            description, state, buttons = p.wait_for(model_row, 30)
            self.assertEqual(state, "damaged")
            self.assertIn("Download again", buttons)
            p.script("document.querySelector('button[aria-label=Back]').click(); return true;")

            self.assertNotEqual(self.repair_from_the_button(p), "applied")
            self.assertEqual(p.wait_for(toast, 30), "The repair model did not load. Check Model in Settings.")
            description, state, buttons = open_model_settings(p)
            self.assertEqual(state, "damaged")
            self.assertRegex(description, r" is damaged and could not be loaded\. Download it again\.$")
            self.assertIn("Download again", buttons)

            # Deleted while the program runs: the next press says so, and so does Settings.
            shutil.rmtree(self.folder)
            p.script("document.querySelector('button[aria-label=Back]').click(); return true;")
            p.wait_for(TOGGLE_STATUS + " === 'idle'", 30)
            self.assertNotEqual(self.repair_from_the_button(p), "applied")
            self.assertEqual(p.wait_for(toast, 30),
                             "The repair model is no longer on this device. Download it again in Settings.")
            self.assertEqual(p.script(PAD_TEXT), raw)
            description, state, buttons = open_model_settings(p)
            self.assertRegex(description, r" is no longer on this device\. Download it again\.$")
            self.assertEqual((state, buttons), ("absent", ["Download"]))
        self.run_program("junk", body, {**REPAIR_ON, **speed_check_done()}, raw)

    def test_keys_typed_while_a_pass_runs_are_refused_in_sight_and_the_view_stays_on_the_caret(self):
        raw = "\n".join(f"line {i} of a pad taller than its window" for i in range(120))

        def body(p):
            p.invoke("set_mode", {"mode": "expanded"})
            p.wait_for(TOGGLE_STATUS + " === 'idle'", 240)
            # Scroll into the middle of the pad and put the caret on a line there, as the user would.
            p.wait_for("const s = document.querySelector('.cm-scroller'); if (!s) return false; s.scrollTop = 1200; return s.scrollTop > 0;", 30)
            line = p.wait_for("""
                const box = document.querySelector('.cm-scroller').getBoundingClientRect();
                const lines = [...document.querySelectorAll('.cm-content .cm-line')];
                const i = lines.findIndex((l) => l.getBoundingClientRect().top > box.top + box.height / 3);
                return i >= 0 ? i + 1 : null;""", 10)
            caret_at = """
                const n = window.getSelection().focusNode;
                const line = n && (n.nodeType === 1 ? n : n.parentElement).closest('.cm-line');
                return line ? line.textContent : null;"""
            before = p.script(caret_at)
            click(p, f".cm-content .cm-line:nth-child({line})")
            # xdotool returns once the click is sent; the web view takes it later. The
            # caret starts on the last line, and the click is well above it.
            caret_line = p.wait_for(caret_at.replace("return line ?", "return line && line.textContent !== arguments[0] ?"),
                                    10, before)
            shown = p.script(SCROLL_TOP)

            click(p, '[data-testid="repair-toggle"]')
            p.wait_for(TOGGLE_STATUS + " === 'running'", 30)
            self.assertEqual(p.script(SCROLL_TOP), shown)
            type_keys("abc")
            notice = p.wait_for("return document.querySelector('.notice-line')?.textContent", 10)
            self.assertEqual(notice, "Editing is paused while repair runs. Stop to edit.")
            # The editor draws only the lines near the view: each of those is still the user's.
            self.assertTrue(set(p.script(PAD_TEXT).split("\n")) <= set(raw.split("\n")))

            # Stop the pass (unless the model's window limit ended it meanwhile).
            if p.script(TOGGLE_STATUS) == "running":
                click(p, '[data-testid="repair-toggle"]')
            p.wait_for(TOGGLE_STATUS + " === 'idle'", 30)
            self.assertEqual(p.script(SCROLL_TOP), shown)
            # The pad has the keyboard again, at the caret.
            type_keys("!")
            p.wait_for("const text = (() => { " + PAD_TEXT + " })(); return text.includes('!');", 10)
            changed = [line for line in p.script(PAD_TEXT).split("\n") if "!" in line]
            self.assertEqual(len(changed), 1)
            self.assertEqual(changed[0].replace("!", ""), caret_line)
            self.assertEqual(p.script(SCROLL_TOP), shown)
        # The endless model never ends a window, so the pass runs until it is stopped.
        self.run_program("endless", body, {**REPAIR_ON, **speed_check_done()}, raw)

    def test_opening_settings_with_repair_off_starts_no_helper(self):
        def body(p):
            p.invoke("set_mode", {"mode": "expanded"})
            click(p, "button[aria-label^='Settings']")
            # The screen has read what it shows (the dictionary's row is filled in).
            p.wait_for("return document.querySelector('[data-testid=\"settings-panel\"]')?.textContent.includes('Add words from')", 30)
            self.assertEqual(p.script("return document.querySelector('[role=switch][aria-label=Repair]').getAttribute('aria-checked')"),
                             "false")
            # A request for the device's status would have reached the program by now; its
            # helper starts on a task, so give that a moment to show in the log.
            time.sleep(2)
            self.assertNotIn("local repair: helper started", p.log_text())
        # No repair model on disk, repair off: nothing on this device needs the helper.
        self.run_program(None, body, {"repairEnabled": False, "repairProvider": "local", "repairDefaultApplied": True,
                                      "featuresDefaultApplied": True, "grammarEnabled": True})

    def test_quitting_mid_window_leaves_no_helper(self):
        state = {}

        def body(p):
            self.assertIsNone(p.invoke("local_repair_warm"))
            p.wait_for_log("local repair: warm on", timeout=240)
            state["pid"] = int(re.search(r"local repair: helper started \(pid (\d+)\)", p.log_text()).group(1))
            # A long window on a model that never ends its turn keeps the helper busy.
            p.script("window.__murrelet.invoke('local_complete', {system: 's', user: 'a '.repeat(400), pass: 'busy'})"
                     ".catch(() => {}); return true;")
            time.sleep(1.5)
            self.assertTrue(alive(state["pid"]))
            quit_program(p)

        self.run_program("endless", body)
        deadline = time.monotonic() + 3
        while alive(state["pid"]) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(alive(state["pid"]), "a repair helper outlived the program")


if __name__ == "__main__":
    unittest.main()
