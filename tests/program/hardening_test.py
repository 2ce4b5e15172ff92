"""Faults found by using the real program as a new user would, each checked in the
real program under Xvfb: a settings file that parses but does not decode has a
way out at the gate (and the folder picker has a title); a quit after a failed
save keeps the text and says where; a long burst of typing reaches the disk
without a pause; the active History icon keeps its clock hands in both themes.
Screenshots go to the artefacts folder (hardening-*.png)."""
import json
import re
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)
from murrelet_driver import CommandError, Program  # noqa: E402
from murrelet_process import PROGRAM  # noqa: E402
from pad_road_test import (  # noqa: E402
    EDITOR, EDITOR_READY, EDITOR_SHOWS, GATE, PAGE_READY, centre_of, click, read, wait_file, wait_window_size)
from program_window import quit_program, window_id  # noqa: E402

ARTEFACTS = os.environ.get("MURRELET_ARTEFACTS") or os.path.join(HERE, "..", "..", "build", "artefacts")
HISTORY = "button[aria-label='History']"
SETTINGS = "button[aria-label='Settings']"
PILL = (200, 40)
EXPANDED = (440, 560)


def x_windows_named(name):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                          capture_output=True, text=True).stdout.split()


def pixel(png, x, y):
    """The (r, g, b) of one pixel of a PNG, read by ImageMagick."""
    out = subprocess.run(["convert", png, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                         capture_output=True, text=True, check=True).stdout
    rgb = out.splitlines()[1].split("(")[1].split(")")[0].split(",")[:3]
    return tuple(int(float(v)) for v in rgb)


def distance(a, b):
    return sum(abs(p - q) for p, q in zip(a, b))


@unittest.skipUnless(os.path.exists(PROGRAM), "murrelet is not built")
class HardeningTest(unittest.TestCase):
    def setUp(self):
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="murrelet-hardening-")
        self.data = os.path.join(self.root, "data")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.data)
        os.makedirs(self.home)
        self.programs = []
        self.mounted = None

    def tearDown(self):
        for p in self.programs:
            p.stop()
        # The next test's clicks must not land on a window of this one.
        deadline = time.monotonic() + 10
        while x_windows_named("^murrelet$") and time.monotonic() < deadline:
            time.sleep(0.1)
        if self.mounted:
            subprocess.run(["umount", "-l", self.mounted], check=False)
        shutil.rmtree(self.root, ignore_errors=True)

    def launch(self, notes=None):
        env = {"HOME": self.home}
        if notes:
            env["MURRELET_NOTES_DIR"] = notes
        p = Program(PROGRAM, data_dir=self.data, env=env).start()
        self.programs.append(p)
        p.wait_for(PAGE_READY)
        return p

    def end(self, p):
        quit_program(p)
        p.stop()
        self.programs.remove(p)

    def expanded_editor(self, p):
        """The pad on screen, opened from the pill with a real click when it starts as one."""
        wid = window_id()
        if wait_window_size_any(wid) == PILL:
            # The page's own pill, not the one the document draws before the script runs.
            click(p, ".idle-pill")
        wait_window_size(EXPANDED)
        p.wait_for(EDITOR_READY, 20)
        settle(p)

    def small_disk(self, kib):
        disk = os.path.join(self.root, "disk")
        os.makedirs(disk)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={kib}k", "tmpfs", disk],
                              capture_output=True, text=True)
        if done.returncode != 0:
            self.skipTest(f"no right to mount a small disk here: {done.stderr.strip()}")
        self.mounted = disk
        return disk

    # --- 1: no way out of unreadable settings; 9: the picker's title ---
    def test_undecodable_settings_have_a_way_out_at_the_gate(self):
        settings_file = os.path.join(self.data, "settings.json")
        broken = '{"notesFolder":"/n","theme":5}'
        with open(settings_file, "w") as f:
            f.write(broken)
        notes = os.path.join(self.home, "chosen")

        p = self.launch()
        p.wait_for(f"return document.querySelector(\"{GATE}\")?.dataset.gateState === 'settingsUnreadable'")
        shown = p.script("return [...document.querySelectorAll('.gate-path')].map((e) => e.textContent);")
        self.assertEqual(shown, [settings_file, settings_file + ".bad"])
        self.assertEqual(read(settings_file + ".bad"), broken)
        time.sleep(0.6)  # let the gate's first paint settle
        p.window_screenshot(os.path.join(ARTEFACTS, "hardening-settings-gate.png"))

        # The folder picker opens with a title of its own; Escape closes it.
        buttons = p.script("return [...document.querySelectorAll('.gate-footer button')].map((b) => b.textContent);")
        self.assertIn("Choose your folder", buttons)
        p.script("[...document.querySelectorAll('.gate-footer button')].find((b) => b.textContent === 'Choose your folder').click();")
        deadline = time.monotonic() + 15
        while not x_windows_named("^Choose your murrelet folder$") and time.monotonic() < deadline:
            time.sleep(0.1)
        picker = x_windows_named("^Choose your murrelet folder$")
        self.assertTrue(picker, "the folder picker has no title")
        subprocess.run(["xdotool", "key", "--window", picker[0], "Escape"], check=False)

        # Choosing the folder ends the gate for good.
        self.assertEqual(p.invoke("choose_notes_folder", {"path": notes}), {"state": "ready", "path": notes})
        p.wait_for(EDITOR_READY, 20)
        recorded = json.loads(read(settings_file))
        self.assertEqual(recorded["notesFolder"], notes)
        self.assertEqual(recorded["theme"], "system")
        self.assertEqual(read(settings_file + ".bad"), broken)
        self.end(p)

        p = self.launch()
        self.assertEqual(p.invoke("notes_status"), {"state": "ready", "path": notes})
        self.assertFalse(p.script(f"return !!document.querySelector(\"{GATE}\");"))

    # --- 2 and 3: a quit after a failed save ---
    def test_quit_after_a_failed_save_keeps_the_text_and_says_where(self):
        disk = self.small_disk(256)
        notes = os.path.join(disk, "notes")
        os.makedirs(notes)
        pad_path = os.path.join(notes, "pad.md")
        kept_path = os.path.join(self.data, "unsaved-pad.md")
        p = self.launch(notes)
        self.expanded_editor(p)
        click(p, EDITOR)
        subprocess.run(["xdotool", "type", "--delay", "30", "before the disk filled"], check=True)
        self.assertEqual(wait_file(pad_path, "before the disk filled"), "before the disk filled")

        # Fill the disk to its last byte.
        try:
            with open(os.path.join(disk, "filler"), "wb", buffering=0) as f:
                while True:
                    f.write(b"\0" * 4096)
        except OSError:
            pass
        typed = "before the disk filled, and after"
        subprocess.run(["xdotool", "type", "--delay", "30", ", and after"], check=True)
        p.wait_for("return document.body.innerText.includes('The pad could not be saved.');", 20)
        self.assertEqual(wait_file(kept_path, typed), typed)
        self.assertEqual(read(pad_path), "before the disk filled")
        self.assertFalse([n for n in os.listdir(notes) if n.endswith(".tmp")])

        # Quit from the settings screen: the quit is held and names where the text is.
        click(p, SETTINGS)
        p.wait_for("return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Quit');", 10)
        p.script("[...document.querySelectorAll('button')].find((b) => b.textContent === 'Quit').click();")
        p.wait_for("return !!document.querySelector('[data-testid=quit-hold]');", 10)
        self.assertIn(kept_path, p.script("return document.querySelector('[data-testid=quit-hold-kept]').textContent;"))
        time.sleep(0.6)
        p.window_screenshot(os.path.join(ARTEFACTS, "hardening-quit-held.png"))
        self.assertNotIn("exiting", p.log_text())

        # Stay keeps the program; Quit then leaves with the text safe.
        settle(p)
        click(p, "[data-testid=quit-hold-stay]")
        p.wait_for("return !document.querySelector('[data-testid=quit-hold]');", 10)
        self.assertEqual(p.script("return document.querySelector('.cm-content').textContent;"), typed)
        p.script("[...document.querySelectorAll('button')].find((b) => b.textContent === 'Quit').click();")
        p.wait_for("return !!document.querySelector('[data-testid=quit-hold]');", 10)
        settle(p)
        click(p, "[data-testid=quit-hold-quit]")
        try:
            p.wait_for_log("exiting", timeout=20)
        except Exception:
            p.window_screenshot(os.path.join(ARTEFACTS, "hardening-quit-not-ended.png"))
            ours = [line for line in p.log_text().splitlines() if not NOISE.search(line)]
            raise AssertionError("the quit did not end the program:\n" + "\n".join(ours[-40:]))
        self.assertEqual(read(kept_path), typed)
        self.assertFalse([n for n in os.listdir(notes) if n.endswith(".tmp")])

    # --- 4: a long burst of typing ---
    def test_a_long_burst_of_typing_is_saved_without_a_pause(self):
        notes = os.path.join(self.root, "notes")
        os.makedirs(notes)
        pad_path = os.path.join(notes, "pad.md")
        p = self.launch(notes)
        self.expanded_editor(p)
        click(p, EDITOR)
        burst = "abcdefghijklmnopqrstuvwxyz"
        # A key every 250 ms: never the 500 ms pause, for more than 6 s.
        typing = subprocess.Popen(["xdotool", "type", "--delay", "250", burst])
        saved_during = ""
        while typing.poll() is None:
            try:
                saved_during = read(pad_path) or saved_during
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        self.assertTrue(saved_during, "nothing reached the disk while typing went on")
        self.assertTrue(burst.startswith(saved_during), saved_during)
        self.assertEqual(wait_file(pad_path, burst), burst)
        p.wait_for(EDITOR_SHOWS, 10, burst)

        # 5 and 6, through the real page's bridge: a lone surrogate is an argument
        # error, not a stranger's call; an exit without a usable code is refused.
        answer = p.script("""
            try { await window.__murrelet.invoke("write_pad", { text: "lone \\ud800" }); return "written"; }
            catch (e) { return String(e && e.message ? e.message : e); }""")
        self.assertTrue(answer.startswith("invalid args `text` for command `write_pad`: "), answer)
        self.assertNotIn("refused a call from outside", p.log_text())
        for args in ({}, {"code": "0"}, {"code": 1.5}):
            with self.assertRaises(CommandError) as refused:
                p.invoke("plugin:process|exit", args)
            self.assertTrue(str(refused.exception.value).startswith("invalid args `code` for command `exit`: "),
                            refused.exception.value)
        self.assertEqual(p.invoke("read_pad")["text"], burst)
        self.assertNotIn("exiting", p.log_text())

    # --- 9: the active History icon ---
    def test_the_active_history_icon_keeps_its_hands_in_both_themes(self):
        notes = os.path.join(self.root, "notes")
        os.makedirs(notes)
        p = self.launch(notes)
        self.expanded_editor(p)
        click(p, HISTORY)
        p.wait_for(f"return document.querySelector(\"{HISTORY}\")?.getAttribute('aria-current') === 'page';", 10)
        # Away from the button, so the look is the active one, not the hovered one.
        subprocess.run(["xdotool", "mousemove", "--window", window_id(), "220", "400"], check=True)
        # The screen switch and the icon's fill animate: measure once they have ended.
        settle(p)
        icon = p.script(f"""
            const r = document.querySelector("{HISTORY} .kit-icon").getBoundingClientRect();
            return [r.x, r.y, r.width, window.devicePixelRatio];""")
        x0, y0, size, scale = icon
        unit = size / 16 * scale
        for theme in ("light", "dark"):
            p.script("document.documentElement.setAttribute('data-theme', arguments[0]);", theme)
            time.sleep(0.4)
            settle(p)
            shot = os.path.join(ARTEFACTS, f"hardening-history-{theme}.png")
            # What the X server shows, as the other program tests take it.
            p.window_screenshot(shot)
            bar = os.path.join(ARTEFACTS, f"hardening-title-bar-{theme}.png")
            subprocess.run(["convert", shot, "-crop", f"{int(440 * scale)}x{int(40 * scale)}+0+0", bar], check=True)
            at = lambda ux, uy: pixel(shot, int(x0 * scale + ux * unit), int(y0 * scale + uy * unit))
            fill = at(5.0, 10.5)     # inside the dial, away from the hands
            hand = at(8.0, 6.5)      # on the minute hand
            outside = at(8.0, 1.0)   # beyond the dial: the title bar itself
            self.assertGreater(distance(fill, outside), 120, (theme, fill, outside))
            self.assertGreater(distance(hand, fill), 120, f"{theme}: the hands are lost in the dot {hand} {fill}")


# What the sound libraries print while the microphones are listed, not the program's own log.
NOISE = re.compile(r"^(ALSA lib|Cannot connect|jack server|JackShm|$)")


def settle(p):
    """Waits until the page's finite animations have ended, so a measured place
    is where the element stays (a dialog or screen still sliding in moves it)."""
    p.wait_for(
        "return document.getAnimations().every(a => a.playState !== 'running'"
        " || a.effect?.getComputedTiming().iterations === Infinity);", 10)


def wait_window_size_any(wid, timeout=10.0):
    """The window's size once the window manager has it (pill or expanded)."""
    from program_window import geometry
    deadline = time.monotonic() + timeout
    size = geometry(wid)[2:]
    while size not in (PILL, EXPANDED) and time.monotonic() < deadline:
        time.sleep(0.05)
        size = geometry(wid)[2:]
    return size


if __name__ == "__main__":
    unittest.main(verbosity=2)
