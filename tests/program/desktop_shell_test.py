"""The desktop shell around the real program under Xvfb with openbox: a drag
snaps the pill into its quarter's corner and window.json follows; with
snapping off an expanded window stays where it is dropped; the window declines
maximising and minimising through its Motif hints; a monitor change places it
again; spell checking answers by the dictionaries installed; a web process
that ends is reloaded, at most three times in ten minutes."""
import json
import os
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
from murrelet_process import PROGRAM, wait_until  # noqa: E402
from program_window import geometry, window_id  # noqa: E402

ARTEFACTS = os.environ.get("MURRELET_ARTEFACTS") or os.path.join(HERE, "..", "..", "build", "artefacts")
PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"

_window_manager = None


def setUpModule():
    global _window_manager
    _window_manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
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


def wait_geometry(wid, want, timeout=10.0):
    return wait_until(lambda: geometry(wid) == want and geometry(wid), timeout, f"window at {want} (is {geometry(wid)})")


def read_state(data):
    try:
        with open(os.path.join(data, "window.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def drag(wid, to_x, to_y):
    """The person's drag: the primary button held while the window moves, then let go."""
    subprocess.run(["xdotool", "mousemove", "3", "3", "mousedown", "1"], check=True)
    try:
        x, y, _, _ = geometry(wid)
        # A few steps, as a hand would move it.
        for i in range(1, 6):
            subprocess.run(["xdotool", "windowmove", wid, str(x + (to_x - x) * i // 5), str(y + (to_y - y) * i // 5)],
                           check=True)
            time.sleep(0.03)
        time.sleep(0.4)  # held a while: nothing settles until the release
    finally:
        subprocess.run(["xdotool", "mouseup", "1"], check=True)


def children(parent, marker):
    """Pids of the processes `parent` started whose command line holds `marker`."""
    out = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmd = f.read()
        except OSError:
            continue
        if int(fields[1]) == parent and marker in cmd:
            out.append(int(pid))
    return out


def web_processes(parent):
    """Pids of the web processes the program started."""
    return children(parent, b"WebKitWebProcess")


def program_pid(driver):
    """This test's own program: the one its WebDriver started, never another test's running beside it."""
    found = children(driver.driver.pid, b"murrelet")
    return found[0] if found else None


class DesktopShellTest(unittest.TestCase):
    def setUp(self):
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.width, self.height = screen_size()

    def test_snapping_hints_and_monitor_changes(self):
        with tempfile.TemporaryDirectory() as data, tempfile.TemporaryDirectory() as notes:
            with Program(PROGRAM, data_dir=data, env={"MURRELET_NOTES_DIR": notes}) as p:
                p.wait_for(PAGE_READY)
                wid = window_id()
                bottom_right = (self.width - 208, self.height - 48, 200, 40)
                wait_geometry(wid, bottom_right)

                # Each quarter's corner in turn, with a picture of the pill there.
                corners = [
                    ("topLeft", (300, 200), (8, 8)),
                    ("topRight", (self.width - 500, 150), (self.width - 208, 8)),
                    ("bottomLeft", (200, self.height - 300), (8, self.height - 48)),
                    ("bottomRight", (self.width - 400, self.height - 200), bottom_right[:2]),
                ]
                for corner, dropped, docked in corners:
                    drag(wid, *dropped)
                    wait_geometry(wid, (*docked, 200, 40))
                    saved = wait_until(lambda: read_state(data).get("corner") == corner and read_state(data),
                                       3.0, f"window.json with corner {corner}")
                    self.assertEqual(saved["pillPos"], {"x": docked[0], "y": docked[1]})
                    self.assertIsNone(saved["expandedPos"])
                    time.sleep(0.3)
                    p.window_screenshot(os.path.join(ARTEFACTS, f"snap-pill-{corner}.png"))
                self.assertIn("snapped pill to TopLeft at (8, 8)", p.log_text())

                # The window manager may move, resize and close it, nothing more.
                hints = subprocess.run(["xprop", "-id", wid, "_MOTIF_WM_HINTS"], capture_output=True,
                                       text=True).stdout
                self.assertIn("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x", hints)
                fields = [int(v, 16) for v in hints.split("=", 1)[1].replace(" ", "").split(",")]
                self.assertTrue(fields[0] & 1, hints)  # the functions field is set
                self.assertEqual(fields[1], 2 | 4 | 32, hints)
                self.assertIn("OS window arrangement gestures declined (Motif function hints)", p.log_text())

                # With snapping off an expanded window stays where it is dropped.
                self.assertIsNone(p.invoke("set_mode", {"mode": "expanded"}))
                wait_until(lambda: geometry(wid)[2:] == (440, 560), 10, "the pad")
                self.assertIsNone(p.invoke("set_snap_enabled", {"enabled": False}))
                p.invoke("update_settings", {"patch": {"snapEnabled": False}})
                drag(wid, 600, 250)
                time.sleep(1.0)
                self.assertEqual(geometry(wid), (600, 250, 440, 560))
                saved = wait_until(lambda: read_state(data).get("expandedPos") == {"x": 600, "y": 250}
                                   and read_state(data), 3.0, "the dropped place in window.json")
                self.assertIsNone(saved["pillPos"])
                self.assertEqual(saved["corner"], "bottomRight")
                # Switched on again, it docks at once in its corner.
                p.invoke("update_settings", {"patch": {"snapEnabled": True}})
                self.assertIsNone(p.invoke("set_snap_enabled", {"enabled": True}))
                wait_geometry(wid, (self.width - 448, self.height - 568, 440, 560))
                self.assertIsNone(p.invoke("set_mode", {"mode": "pill"}))
                wait_geometry(wid, bottom_right)

                # A smaller screen: the pill is placed again in its corner of it.
                subprocess.run(["xrandr", "--fb", f"{self.width - 120}x{self.height - 80}"], capture_output=True)
                try:
                    smaller = (self.width - 120 - 208, self.height - 80 - 48, 200, 40)
                    wait_geometry(wid, smaller)
                    p.wait_for_log("system change: Displays; the window is placed again once it settles")
                    p.wait_for_log("placing the window again after a display, work area or sleep change")
                    self.assertEqual(geometry(wid), smaller)
                finally:
                    subprocess.run(["xrandr", "--fb", f"{self.width}x{self.height}"], capture_output=True)
                wait_geometry(wid, bottom_right)

    def test_spelling_and_web_view_health(self):
        with tempfile.TemporaryDirectory() as data, tempfile.TemporaryDirectory() as notes:
            with Program(PROGRAM, data_dir=data, env={"MURRELET_NOTES_DIR": notes}) as p:
                p.wait_for(PAGE_READY)
                # French has its hunspell dictionary on this machine, German has none.
                self.assertEqual(p.invoke("set_native_spellcheck", {"language": "fr"}),
                                 {"dictionary": True, "restart": False, "unchecked": False})
                self.assertEqual(p.invoke("set_native_spellcheck", {"language": "de"}),
                                 {"dictionary": False, "restart": False, "unchecked": False})
                self.assertEqual(p.invoke("set_native_spellcheck", {"language": "en"}),
                                 {"dictionary": None, "restart": False, "unchecked": True})
                # The pad's menu offers the French dictionary's corrections; German has none to give.
                self.assertIn("bonjour", p.invoke("spelling_guesses", {"word": "bonjuor", "language": "fr"}))
                self.assertEqual(p.invoke("spelling_guesses", {"word": "Hallo", "language": "de"}), [])
                # The program's output reaches the test through the driver a moment after the answer.
                p.wait_for_log("system spell checking off")
                self.assertIn("WebKit disk cache off (cache model DocumentViewer)", p.log_text())

                self.assertIsNone(p.invoke("webview_render_failed",
                                           {"name": "TypeError", "stack": "boom\n at Pad (pad.tsx:1)"}))
                p.wait_for_log("a screen failed to render: TypeError\n    at Pad (pad.tsx:1)")

                # The web process ends three times: each time the page comes back.
                murrelet = wait_until(lambda: program_pid(p), 5, "the program's pid")
                def kill_web_processes():
                    # Every one: WebKit may keep a spare beside the page's own.
                    victims = wait_until(lambda: web_processes(murrelet), 20, "a web process")
                    for victim in victims:
                        os.kill(victim, signal.SIGKILL)
                    return victims

                for n in range(1, 4):
                    victims = kill_web_processes()
                    wait_until(lambda: p.log_text().count("the web process ended (Crashed); loading the window again")
                               >= n, 20, f"reload {n}", p.log_text)
                    wait_until(lambda: [v for v in web_processes(murrelet) if v not in victims], 20,
                               "a new web process")
                    time.sleep(3.0)  # the page's own process is up (a spare may come first)
                # The fourth time within ten minutes it is left as it is.
                kill_web_processes()
                p.wait_for_log("the web process ended (Crashed); reloaded too often in the last ten minutes, not again",
                               timeout=20)


if __name__ == "__main__":
    unittest.main(verbosity=2)
