"""The desktop shell's integration with the session, in the real program under
Xvfb: the toggle shortcut pressed with xdotool expands the pill; a shortcut
another program holds is announced and claimed once it comes free; a tray
(a StatusNotifierWatcher stand-in on a private bus) is followed, a left click
on the icon toggles the window, the item holds the well-known name hosts
expect and a themed icon, ContextMenu opens its menu, and the tray menu's quit
item clicked over D-Bus ends the program with code 0; launch at
sign-in writes a valid autostart entry; a second launch with "--dictate" or
"--toggle" reaches the first instance's page."""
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
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from murrelet_driver import Program  # noqa: E402
from murrelet_process import PROGRAM, Home, SessionBus, stop, wait_until  # noqa: E402
from program_tray import Watcher  # noqa: E402
from program_window import geometry, window_id  # noqa: E402

PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"


def wait_log(home, text, timeout=30.0):
    return wait_until(lambda: any(text in m for _, _, m in home.messages()), timeout, f"log line {text!r}")


def gdbus(bus, *args):
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address)
    done = subprocess.run(["gdbus", "call", "--session", *args], env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"gdbus {' '.join(args)} failed: {done.stderr}")
    return done.stdout


class ShellIntegrationTest(unittest.TestCase):
    def test_toggle_shortcut_taken_then_claimed_and_tray_quit(self):
        first_home, second_home = Home(), Home()
        first_bus, second_bus = SessionBus(), SessionBus()
        watcher = Watcher(second_bus)
        first = second = None
        try:
            # The first program holds Ctrl+Shift+Space for itself.
            first = first_home.start(bus=first_bus)
            wait_log(first_home, "registered global shortcut toggleWindow as CommandOrControl+Shift+Space")
            wid_first = window_id()
            # No tray on its bus: it says so once and runs on without one.
            wait_log(first_home, "tray host: none (no StatusNotifierWatcher on the session bus); Tray only is unavailable")
            wait_log(first_home, "murrelet ready")
            self.assertFalse(any("could not build the tray icon" in m for _, _, m in first_home.messages()))

            # A second program on its own session finds it taken and says so. Its notes
            # folder is chosen, so it starts as the pill rather than at the folder question.
            notes = os.path.join(second_home.root, "notes")
            os.makedirs(notes)
            os.makedirs(second_home.data_dir)
            with open(os.path.join(second_home.data_dir, "settings.json"), "w", encoding="utf-8") as f:
                json.dump({"notesFolder": notes}, f)
            second = second_home.start(bus=second_bus)
            wait_log(second_home, "global shortcut toggleWindow unavailable: Ctrl+Shift+Space is in use by another app.")
            wait_log(second_home, "tray host: present")

            # The key toggles the first program's pill into the pad.
            subprocess.run(["xdotool", "key", "ctrl+shift+space"], check=True)
            wait_until(lambda: geometry(wid_first)[2:] == (440, 560), 10, "the first program's pad")

            # Once the first program lets go, the second claims it within 30 s.
            self.assertEqual(stop(first), 0)
            first = None
            wait_log(second_home,
                     "claimed global shortcut toggleWindow as CommandOrControl+Shift+Space once it came free", 40)

            # The item holds a well-known name of the host's convention and registers by it.
            sender, path = watcher.item()
            self.assertRegex(sender, rf"^org\.kde\.StatusNotifierItem-{second.pid}-1$")
            self.assertEqual(path, "/StatusNotifierItem")

            # A themed icon: a name the host finds under IconThemePath, and the pixels too.
            def item_property(name):
                return gdbus(second_bus, "--dest", sender, "--object-path", path, "--method",
                             "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name)
            icon = re.search(r"<'([^']+)'>", item_property("IconName")).group(1)
            theme = re.search(r"<'([^']+)'>", item_property("IconThemePath")).group(1)
            with open(os.path.join(theme, "hicolor", "32x32", "apps", icon + ".png"), "rb") as f:
                png = f.read(24)
            self.assertEqual((png[:8], png[16:24]), (b"\x89PNG\r\n\x1a\n", (32).to_bytes(4, "big") * 2))
            self.assertIn("32, 32, [byte", item_property("IconPixmap"))

            # The tray's quit item, clicked over D-Bus, ends the program with code 0.
            menu = gdbus(second_bus, "--dest", sender, "--object-path", path, "--method",
                         "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu")
            menu_path = re.search(r"objectpath '([^']+)'", menu).group(1)
            layout = gdbus(second_bus, "--dest", sender, "--object-path", menu_path, "--method",
                           "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []")
            for label in ("Open murrelet", "Hide", "Settings", "Quit"):
                self.assertIn(f"'label': <'{label}'>", layout)

            # A left click on the icon (the host calls the item's Activate) toggles the
            # window as the toggle shortcut does: the pill expands, a focused pad collapses.
            def click_icon():
                gdbus(second_bus, "--dest", sender, "--object-path", path, "--method",
                      "org.kde.StatusNotifierItem.Activate", "0", "0")

            wid_second = window_id()
            wait_until(lambda: geometry(wid_second)[2:] == (200, 40), 10, "the second program's pill")
            click_icon()
            wait_until(lambda: geometry(wid_second)[2:] == (440, 560), 10, "the pad after a click on the icon")
            subprocess.run(["xdotool", "windowfocus", "--sync", wid_second], check=True)
            click_icon()
            wait_until(lambda: geometry(wid_second)[2:] == (200, 40), 10, "the pill after a click with the pad focused")

            # A host that draws no menu of its own calls ContextMenu: the program opens
            # the same menu at that point, and its first item opens the pad.
            gdbus(second_bus, "--dest", sender, "--object-path", path, "--method",
                  "org.kde.StatusNotifierItem.ContextMenu", "300", "400")
            wait_until(lambda: "+300+400" in subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True,
                                                            text=True).stdout, 10, "the menu at the point asked")
            subprocess.run(["xdotool", "key", "Down", "Return"], check=True)
            wait_until(lambda: geometry(wid_second)[2:] == (440, 560), 10, "the pad from the menu's first item")
            quit_id = re.findall(r"\((\d+), \{[^}]*'label': <'Quit'>", layout)[0]
            gdbus(second_bus, "--dest", sender, "--object-path", menu_path, "--method",
                  "com.canonical.dbusmenu.Event", quit_id, "clicked", "<int32 0>", "0")
            self.assertEqual(second.wait(20), 0)
            second = None
        finally:
            for p in (first, second):
                if p:
                    stop(p)
            watcher.close()
            first_bus.close()
            second_bus.close()
            first_home.close()
            second_home.close()

    def test_tray_host_login_item_and_second_launches(self):
        bus = SessionBus()
        config = tempfile.mkdtemp(prefix="murrelet-xdg-config-")
        try:
            with tempfile.TemporaryDirectory() as data, tempfile.TemporaryDirectory() as notes:
                env = {"MURRELET_NOTES_DIR": notes, "DBUS_SESSION_BUS_ADDRESS": bus.address,
                       "XDG_CONFIG_HOME": config, "MURRELET_E2E_HANDOVER": "1"}
                with Program(PROGRAM, data_dir=data, env=env) as p:
                    p.wait_for(PAGE_READY)
                    self.assertIs(p.invoke("tray_available"), False)
                    p.script("window.__tray = []; await window.__murrelet.listen('tray-available',"
                             " (e) => window.__tray.push(e.payload)); return true;")
                    watcher = Watcher(bus)
                    self.assertEqual(p.wait_for("return window.__tray.length && window.__tray;"), [True])
                    self.assertIs(p.invoke("tray_available"), True)
                    watcher.close()
                    self.assertEqual(p.wait_for("return window.__tray.length > 1 && window.__tray;"), [True, False])

                    # Launch at sign-in: a valid autostart entry, and gone again.
                    entry = os.path.join(config, "autostart", "murrelet.desktop")
                    self.assertEqual(p.invoke("login_item_state"), "off")
                    self.assertEqual(p.invoke("set_login_item", {"enabled": True}), "on")
                    self.assertTrue(os.path.exists(entry))
                    if shutil.which("desktop-file-validate"):
                        check = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
                        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
                    self.assertEqual(p.invoke("login_item_state"), "on")
                    self.assertEqual(p.invoke("set_login_item", {"enabled": False}), "off")
                    self.assertFalse(os.path.exists(entry))

                    # Second launches hand their arguments to this instance.
                    p.script("window.__asked = [];"
                             " for (const e of ['dictate-requested', 'expand-requested', 'collapse-requested'])"
                             " { await window.__murrelet.listen(e, () => window.__asked.push(e)); }"
                             " return true;")
                    for e in ("dictate-requested", "expand-requested"):
                        p.invoke("webview_listening", {"event": e})
                    p.invoke("sync_dictate_shortcut", {"claim": True})
                    second_env = dict(os.environ, MURRELET_E2E="1", MURRELET_DATA_DIR=data, **env)
                    # The toggle goes first: the page acts on a dictate request itself, and
                    # without a speech model it opens the settings, expanding the window.
                    for arg in ("--toggle", "--dictate"):
                        done = subprocess.run([PROGRAM, arg], env=second_env, timeout=30)
                        self.assertEqual(done.returncode, 0)
                    asked = p.wait_for("return window.__asked.length >= 2 && window.__asked;")
                    self.assertEqual(asked[:2], ["expand-requested", "dictate-requested"])
                    self.assertIn("asked from the command line: Dictate", p.log_text())
                    self.assertIn("asked from the command line: Toggle", p.log_text())

                    # A reload forgets what the page listened to and its claim. The new page
                    # listens and, with no speech model here, says dictation is not set up: a
                    # dictate asked meanwhile is held, then dropped (or, once the page has
                    # said so, ignored at once), and never reaches the page.
                    p.reload_page()
                    done = subprocess.run([PROGRAM, "--dictate"], env=second_env, timeout=30)
                    self.assertEqual(done.returncode, 0)
                    outcomes = ("dropped a dictate asked while the window loaded: dictation is not set up",
                                "ignored a dictate: dictation is not set up")
                    deadline = time.time() + 20
                    while not any(o in p.log_text() for o in outcomes):
                        self.assertLess(time.time(), deadline, "the dictate was neither dropped nor ignored")
                        time.sleep(0.05)
                    self.assertNotIn("the window is ready; sending the dictate asked while it loaded", p.log_text())
        finally:
            shutil.rmtree(config, ignore_errors=True)
            bus.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
