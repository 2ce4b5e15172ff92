"""The interface language in the real program under Xvfb: switching it relabels
the tray menu (read over D-Bus from a StatusNotifierWatcher stand-in, as a
desktop's tray host reads it), and the expanded frame and the settings screen
in German, Russian, Japanese and Arabic show no clipped or overflowing text,
with the document right to left in Arabic. Screenshots of each go to the
artefacts folder."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from murrelet_driver import Program  # noqa: E402
from murrelet_process import PROGRAM, Home, SessionBus, stop, wait_until  # noqa: E402
from program_tray import Watcher  # noqa: E402
from program_window import drawn_window_screenshot, geometry, window_id  # noqa: E402

ARTEFACTS = os.environ.get("MURRELET_ARTEFACTS") or os.path.join(ROOT, "build", "artefacts")
LOCALES = os.path.join(ROOT, "app", "web", "src", "i18n", "locales")
PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"
TRAY_ITEMS = ("open", "hide", "settings", "quit")
ENGLISH_TRAY = {"open": "Open murrelet", "hide": "Hide", "settings": "Settings", "quit": "Quit"}

# Every element that draws text and is cut off or sticks out: its content wider
# (or, where it hides what overflows, taller) than its box, its box past the
# window's left or right edge or past a box around it that hides what
# overflows. Scrolling regions are meant to overflow; text cut on purpose with
# an ellipsis is named apart so a test can tell the two kinds.
LAYOUT_FAULTS = r"""
const faults = [];
const width = document.documentElement.clientWidth;
const scrolls = (v) => v === "auto" || v === "scroll";
const cuts = (v) => v === "hidden" || v === "clip";
const ownText = (e) => [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== "");
const describe = (e) => {
  const name = e.tagName.toLowerCase() + (e.className && typeof e.className === "string" ? "." + e.className.trim().split(/\s+/).join(".") : "");
  return `${name} "${e.textContent.trim().slice(0, 60)}"`;
};
for (const e of document.body.querySelectorAll("*")) {
  const style = getComputedStyle(e);
  if (style.display === "none" || style.visibility === "hidden") continue;
  const rect = e.getBoundingClientRect();
  if (rect.width <= 1 || rect.height <= 1) continue;  // not drawn, or hidden for screen readers only
  if (!ownText(e) && !(e.matches("button, select") && e.textContent.trim() !== "")) continue;
  // A region that scrolls sideways within the window (the settings chips) holds the rest of its items
  // out of view on purpose: they are reached by scrolling it.
  let scroller = null;
  for (let a = e.parentElement; a && a !== document.body && !scroller; a = a.parentElement) if (scrolls(getComputedStyle(a).overflowX)) scroller = a;
  const reachable = scroller && scroller.getBoundingClientRect().left >= -1 && scroller.getBoundingClientRect().right <= width + 1;
  if (!reachable && (rect.left < -1 || rect.right > width + 1)) faults.push(`past the window's edge: ${describe(e)} (${Math.round(rect.left)}..${Math.round(rect.right)} of ${width})`);
  // Cut by a box around it that hides what overflows (a scrolling region may hold it out of view).
  for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
    const around = getComputedStyle(a);
    if (scrolls(around.overflowX)) break;
    if (!cuts(around.overflowX)) continue;
    const box = a.getBoundingClientRect();
    if (rect.left < box.left - 1 || rect.right > box.right + 1) faults.push(`cut by ${describe(a).split(" ")[0]}: ${describe(e)}`);
    break;
  }
  if (style.display === "inline" || e.isContentEditable || e.matches("textarea, input")) continue;
  if (!scrolls(style.overflowX) && e.scrollWidth > e.clientWidth + 1) {
    const kind = style.textOverflow === "ellipsis" ? "cut with an ellipsis" : "wider than its box";
    faults.push(`${kind}: ${describe(e)} (${e.scrollWidth} > ${e.clientWidth})`);
  }
  if (cuts(style.overflowY) && e.scrollHeight > e.clientHeight + 1) faults.push(`taller than its box: ${describe(e)} (${e.scrollHeight} > ${e.clientHeight})`);
}
return faults;
"""


def table(language, namespace):
    with open(os.path.join(LOCALES, language, f"{namespace}.json"), encoding="utf-8") as f:
        return json.load(f)


def tray_labels(language):
    if language == "en":
        return [ENGLISH_TRAY[k] for k in TRAY_ITEMS]
    return [table(language, "native")["tray"][k] for k in TRAY_ITEMS]


class TrayMenu:
    """The program's tray menu as the tray host reads it (dbusmenu over D-Bus)."""

    def __init__(self, bus, sender, item_path):
        self.bus, self.sender = bus, sender
        menu = self.call(item_path, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu")
        self.path = re.search(r"objectpath '([^']+)'", menu).group(1)

    def call(self, path, method, *args):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus.address)
        done = subprocess.run(["gdbus", "call", "--session", "--dest", self.sender, "--object-path", path,
                               "--method", method, "--", *args], env=env, capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(f"gdbus {method} failed: {done.stderr}")
        return done.stdout

    def items(self):
        """[(id, label)] of the menu's items, in order."""
        layout = self.call(self.path, "com.canonical.dbusmenu.GetLayout", "0", "-1", "@as []")
        return [(int(i), label.replace("\\'", "'"))
                for i, label in re.findall(r"\((\d+), \{[^}]*'label': <'((?:[^'\\]|\\.)*)'>", layout)]

    def labels(self):
        return [label for _, label in self.items()]

    def click(self, label):
        item = next(i for i, l in self.items() if l == label)
        self.call(self.path, "com.canonical.dbusmenu.Event", str(item), "clicked", "<int32 0>", "0")


class TrayFollowsTheLanguage(unittest.TestCase):
    """The program as people run it (the tray is left out of the test mode): the
    tray is built in English at start and takes the page's language once the
    page has read the settings."""

    def setUp(self):
        self.home = Home()
        self.notes = os.path.join(self.home.root, "notes")
        os.makedirs(os.path.join(self.home.data_dir))
        os.makedirs(self.notes)
        self.bus = SessionBus()
        self.watcher = Watcher(self.bus)
        self.process = None

    def tearDown(self):
        if self.process:
            stop(self.process)
        self.watcher.close()
        self.bus.close()
        self.home.close()

    def test_tray_labels_follow_the_interface_language(self):
        for language in ("de", "ar", "en"):
            with self.subTest(language=language):
                with open(os.path.join(self.home.data_dir, "settings.json"), "w", encoding="utf-8") as f:
                    json.dump({"notesFolder": self.notes, "appLanguage": language}, f)
                # The system speaks English: only the setting changes the language.
                self.process = self.home.start(bus=self.bus, extra={"LANGUAGE": "en", "LANG": "en_US.UTF-8"})
                menu = TrayMenu(self.bus, *self.watcher.item())
                want = tray_labels(language)
                wait_until(lambda: menu.labels() == want, 60, f"{language} tray labels {want} (are {menu.labels()})")
                # The item chosen by its new label still does its job: Quit ends the program.
                menu.click(want[TRAY_ITEMS.index("quit")])
                self.assertEqual(self.process.wait(20), 0)
                self.process = None


# Groups of key caps whose caps do not stand left to right in their written order.
KEY_CAPS_OUT_OF_ORDER = """
    return [...document.querySelectorAll('[data-testid=settings-panel] .kit-keygroup')].map((group) => {
      const caps = [...group.querySelectorAll('.kit-kbd')];
      const written = caps.map((k) => k.textContent);
      const shown = [...caps].sort((a, b) => a.getBoundingClientRect().x - b.getBoundingClientRect().x).map((k) => k.textContent);
      return written.join(' ') === shown.join(' ') ? null : shown.join(' ');
    }).filter(Boolean);"""


class ScreensInFourScripts(unittest.TestCase):
    def setUp(self):
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="murrelet-translations-")
        self.data = os.path.join(self.root, "data")
        self.notes = os.path.join(self.root, "notes")
        os.makedirs(self.data)
        os.makedirs(self.notes)
        env = {"MURRELET_NOTES_DIR": self.notes, "LANGUAGE": "en", "LANG": "en_US.UTF-8"}
        self.p = Program(PROGRAM, data_dir=self.data, env=env).start()

    def tearDown(self):
        self.p.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def switch_language(self, language):
        """Chooses the interface language as the settings do, and waits for the page to draw in it."""
        self.p.invoke("update_settings", {"patch": {"appLanguage": language}})
        self.p.reload_page()
        self.p.wait_for(f"return document.documentElement.lang === {json.dumps(language)}")

    def layout_faults(self):
        return self.p.script(LAYOUT_FAULTS)

    def shot(self, name):
        drawn_window_screenshot(self.p, os.path.join(ARTEFACTS, f"translations-{name}.png"))

    def test_expanded_frame_and_settings_without_clipped_text(self):
        p = self.p
        p.wait_for(PAGE_READY)
        for language in ("de", "ru", "ja", "ar"):
            with self.subTest(language=language):
                self.switch_language(language)
                direction = "rtl" if language == "ar" else "ltr"
                self.assertEqual(p.script("return document.documentElement.dir;"), direction)

                # The expanded frame with its empty pad.
                p.invoke("set_mode", {"mode": "expanded"})
                p.wait_for("return !!document.querySelector('.cm-content')")
                wait_until(lambda: geometry(window_id())[2:] == (440, 560), 20, "the expanded window")
                self.shot(f"{language}-expanded")
                self.assertEqual(self.layout_faults(), [], f"the expanded frame in {language}")

                # The settings screen, from its button in the title bar.
                name = table(language, "app")["window"]["settings"]
                p.script("document.querySelector(`.title-bar button[aria-label=\"${arguments[0]}\"]`).click(); return true;", name)
                p.wait_for("return !!document.querySelector('[data-testid=settings-panel], .settings-stand-in')")
                self.shot(f"{language}-settings")
                self.assertEqual(self.layout_faults(), [], f"the settings screen in {language}")
                # Key caps read left to right in every section, whatever the language.
                p.wait_for("return document.querySelectorAll('[data-testid=settings-panel] .kit-keygroup').length >= 4")
                self.assertEqual(p.script(KEY_CAPS_OUT_OF_ORDER), [], f"key caps in {language}")


if __name__ == "__main__":
    unittest.main()
