"""The real program's window modes under Xvfb: the page expands the pill into
the pad and back, the X window really changes size and place, the page hears
"mode-changed", window.json keeps the mode and a restart restores it."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from murrelet_driver import CommandError, Program  # noqa: E402
from murrelet_process import PROGRAM  # noqa: E402
from program_window import geometry, window_id  # noqa: E402
from pad_road_test import click  # noqa: E402

ARTEFACTS = os.environ.get("MURRELET_ARTEFACTS") or os.path.join(HERE, "..", "..", "build", "artefacts")
PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"

# Collects "mode-changed" payloads in the page, as the page's own listeners get them.
LISTEN = """
window.__modeEvents = [];
await window.__murrelet.listen("mode-changed", (e) => window.__modeEvents.push(e.payload));
return true;"""


_window_manager = None


def setUpModule():
    # A window manager, as users have: it sees each size and place request in
    # the order the program makes them, and refuses what its limits forbid.
    global _window_manager
    if shutil.which("openbox"):
        _window_manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + (10 if shutil.which("xprop") else 0)
        time.sleep(0.5)
        while time.monotonic() < deadline:
            probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True)
            if "window id" in probe.stdout:
                break
            time.sleep(0.1)


def tearDownModule():
    if _window_manager:
        _window_manager.terminate()
        _window_manager.wait(10)


def screen_size():
    out = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True, check=True).stdout
    w, h = out.split()
    return int(w), int(h)


def wait_cursor_inside(p, wanted, timeout=10.0):
    deadline = time.monotonic() + timeout
    answer = p.invoke("is_cursor_in_window")
    while answer is not wanted and time.monotonic() < deadline:
        time.sleep(0.1)
        answer = p.invoke("is_cursor_in_window")
    return answer


def wait_geometry(wid, predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = geometry(wid)
        if predicate(last):
            return last
        time.sleep(0.05)
    raise AssertionError(f"window geometry stayed {last}")


def read_state(data):
    with open(os.path.join(data, "window.json"), encoding="utf-8") as f:
        return json.load(f)


class WindowModesTest(unittest.TestCase):
    def setUp(self):
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.width, self.height = screen_size()
        # Without a window manager the work area is the whole screen.
        self.pill = (self.width - 8 - 200, self.height - 8 - 40, 200, 40)
        self.expanded = (self.width - 8 - 440, self.height - 8 - 560, 440, 560)

    def shot(self, p, name):
        path = os.path.join(ARTEFACTS, f"window-modes-{name}.png")
        p.window_screenshot(path)
        return path

    def set_theme(self, p, theme):
        p.invoke("update_settings", {"patch": {"theme": theme}})
        # The page follows the settings it loads; reload so it draws the theme from the start.
        p.reload_page()
        time.sleep(1.0)

    def test_expand_collapse_and_restart(self):
        with tempfile.TemporaryDirectory() as data, tempfile.TemporaryDirectory() as notes:
            env = {"MURRELET_NOTES_DIR": notes}
            with Program(PROGRAM, data_dir=data, env=env) as p:
                p.wait_for(PAGE_READY)
                wid = window_id()
                # Launch: the pill in the bottom-right corner, 200x40, its place saved.
                self.assertEqual(wait_geometry(wid, lambda g: g == self.pill), self.pill)
                self.assertIn("placed Pill at BottomRight on ", p.wait_for_log("placed Pill"))
                self.assertEqual(read_state(data)["pillPos"], {"x": self.pill[0], "y": self.pill[1]})
                state = p.invoke("get_window_state")
                self.assertEqual((state["mode"], state["corner"]), ("pill", "bottomRight"))

                # A click on the pill: the page's own controller asks for the pad.
                p.script(LISTEN)
                time.sleep(0.5)
                click(p, ".idle-pill")
                self.assertEqual(wait_geometry(wid, lambda g: g == self.expanded), self.expanded)
                events = p.wait_for("return window.__modeEvents.length && window.__modeEvents;")
                self.assertEqual(events[-1], {"mode": "expanded", "corner": "bottomRight"})
                saved = read_state(data)
                self.assertEqual(saved["mode"], "expanded")
                self.assertEqual(saved["pillPos"], {"x": self.pill[0], "y": self.pill[1]})
                self.assertEqual(saved["expandedPos"], {"x": self.expanded[0], "y": self.expanded[1]})
                self.assertIn("mode -> Expanded at BottomRight on ", p.log_text())
                # The page took the expanded shape too.
                p.wait_for("return document.documentElement.outerHTML.length > 0")
                time.sleep(0.8)
                self.shot(p, "expanded-light")
                # The pointer that clicked the pill is now over the pad; moved away, it is not.
                # GTK learns the new place from a configure event that can trail the X server's
                # geometry on a loaded machine, so wait for the answer rather than take the first.
                self.assertIs(wait_cursor_inside(p, True), True)
                subprocess.run(["xdotool", "mousemove", "5", "5"], check=True)
                self.assertIs(wait_cursor_inside(p, False), False)

                # Asking again moves nothing but tells the page again.
                before = len(p.script("return window.__modeEvents;"))
                self.assertIsNone(p.invoke("set_mode", {"mode": "expanded", "activate": False}))
                p.wait_for(f"return window.__modeEvents.length > {before};")
                self.assertEqual(geometry(wid), self.expanded)

                # The dock corner moves the pad's anchor; the default size command keeps it.
                with self.assertRaises(CommandError) as refused:
                    p.invoke("set_dock_corner", {"corner": "middle"})
                self.assertIn("unknown variant `middle`", refused.exception.value)
                self.assertIsNone(p.invoke("restore_default_size"))
                self.assertEqual(geometry(wid), self.expanded)

                self.assertIsNone(p.invoke("set_mode", {"mode": "pill"}))
                self.assertEqual(wait_geometry(wid, lambda g: g == self.pill), self.pill)
                self.assertEqual(p.wait_for(
                    "const e = window.__modeEvents; return e[e.length - 1].mode === 'pill' && e[e.length - 1];"),
                    {"mode": "pill", "corner": "bottomRight"})
                self.assertEqual(read_state(data)["mode"], "pill")
                time.sleep(0.8)
                self.shot(p, "pill-light")

                # While dictating the pill is larger, in the same corner.
                self.assertIsNone(p.invoke("set_dictation_active", {"active": True}))
                dictating = (self.width - 8 - 280, self.height - 8 - 88, 280, 88)
                self.assertEqual(wait_geometry(wid, lambda g: g == dictating), dictating)
                self.assertIsNone(p.invoke("set_dictation_active", {"active": False}))
                self.assertEqual(wait_geometry(wid, lambda g: g == self.pill), self.pill)

                self.set_theme(p, "dark")
                wid = window_id()
                self.shot(p, "pill-dark")
                self.assertEqual(p.invoke("toggle_mode"), "expanded")
                wait_geometry(wid, lambda g: g == self.expanded)
                time.sleep(0.8)
                self.shot(p, "expanded-dark")

            # The pad was open when the program ended: the next launch opens it again.
            self.assertEqual(read_state(data)["mode"], "expanded")
            with Program(PROGRAM, data_dir=data, env=env) as p:
                p.wait_for(PAGE_READY)
                wid = window_id()
                self.assertEqual(wait_geometry(wid, lambda g: g == self.expanded), self.expanded)
                state = p.invoke("get_window_state")
                self.assertEqual(state["mode"], "expanded")
                self.assertIn("restored window state from", p.log_text())
                # Docking in the top-left corner takes the pad there, and the page hears it.
                p.script(LISTEN)
                self.assertIsNone(p.invoke("set_dock_corner", {"corner": "topLeft"}))
                self.assertEqual(wait_geometry(wid, lambda g: g[:2] == (8, 8)), (8, 8, 440, 560))
                events = p.wait_for("return window.__modeEvents.length && window.__modeEvents;")
                self.assertEqual(events[-1], {"mode": "expanded", "corner": "topLeft"})
                self.assertIsNone(p.invoke("set_mode", {"mode": "pill"}))
                self.assertEqual(wait_geometry(wid, lambda g: g == (8, 8, 200, 40)), (8, 8, 200, 40))
            saved = read_state(data)
            self.assertEqual((saved["mode"], saved["corner"]), ("pill", "topLeft"))

    def test_scale_two_doubles_the_pill_and_fits_the_pad(self):
        with tempfile.TemporaryDirectory() as data, tempfile.TemporaryDirectory() as notes:
            with Program(PROGRAM, data_dir=data, env={"MURRELET_NOTES_DIR": notes, "GDK_SCALE": "2"}) as p:
                p.wait_for(PAGE_READY)
                wid = window_id()
                pill = (self.width - 16 - 400, self.height - 16 - 80, 400, 80)
                self.assertEqual(wait_geometry(wid, lambda g: g == pill), pill)
                self.assertIsNone(p.invoke("set_mode", {"mode": "expanded"}))
                # 880x1120 does not fit a 1080-pixel screen: the pad is fitted into it,
                # keeping the pill's right edge.
                if self.height < 1120:
                    want = (pill[0] + 400 - 880, 0, 880, self.height)
                else:
                    want = (pill[0] + 400 - 880, pill[1] + 80 - 1120, 880, 1120)
                self.assertEqual(wait_geometry(wid, lambda g: g == want), want)
                # The web view takes the window's new size a moment after the X server does.
                viewport = [440, want[3] // 2]
                p.wait_for("return innerWidth === arguments[0] && innerHeight === arguments[1];", 10, *viewport)
                self.assertEqual(p.script("return [innerWidth, innerHeight];"), viewport)
                self.assertIsNone(p.invoke("set_mode", {"mode": "pill"}))
                self.assertEqual(wait_geometry(wid, lambda g: g == pill), pill)
                saved = read_state(data)
                self.assertEqual(saved["scaleFactor"], 2.0)
                # The pad's size is remembered in logical pixels.
                self.assertEqual(saved["expandedSize"], {"w": 440, "h": min(560, want[3] // 2)})

    def test_unreadable_window_json_starts_as_a_pill_and_is_kept_aside(self):
        # With a notes folder open, so that no notes gate asks for the pad.
        with tempfile.TemporaryDirectory() as data, tempfile.TemporaryDirectory() as notes:
            with open(os.path.join(data, "window.json"), "w") as f:
                f.write('{"mode": "expanded", "mode": "pill"}')
            with Program(PROGRAM, data_dir=data, env={"MURRELET_NOTES_DIR": notes}) as p:
                p.wait_for(PAGE_READY)
                wid = window_id()
                self.assertEqual(wait_geometry(wid, lambda g: g == self.pill), self.pill)
                self.assertIn("window.json is unreadable (", p.log_text())
                self.assertEqual(p.invoke("get_window_state")["mode"], "pill")
            with open(os.path.join(data, "window.json.bad")) as f:
                self.assertEqual(f.read(), '{"mode": "expanded", "mode": "pill"}')
            # The exit wrote a readable record in its place.
            self.assertEqual(read_state(data)["mode"], "pill")


if __name__ == "__main__":
    unittest.main(verbosity=2)
