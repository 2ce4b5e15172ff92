"""The settings screen in the real program under Xvfb: a pads limit chosen in the
History section is previewed, confirmed and applied at once, removing the oldest
unpinned notes from disk; a provider key typed into the screen lands in the
Secret Service (gnome-keyring on the test's private bus) and shows only as "Key
saved"; the sign-in switch writes and removes the autostart entry; a global
shortcut recorded with real keys is claimed by the program and opens the pad
from the pill; rows whose part of the program this build lacks say so."""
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
from murrelet_process import PROGRAM, wait_until  # noqa: E402
from program_window import quit_program, window_id  # noqa: E402

ARTEFACTS = os.environ.get("MURRELET_ARTEFACTS") or os.path.join(HERE, "..", "..", "build", "artefacts")
PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"
EDITOR_READY = "return !!document.querySelector(\".cm-content[aria-label='Pad text']\")"


NOT_BUILT = " is not available in this build of murrelet yet"


def start_keyring(root):
    """An unlocked gnome-keyring of its own on this test's private session bus."""
    home = os.path.join(root, "keyring-home")
    runtime = os.path.join(root, "keyring-runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"), XDG_RUNTIME_DIR=runtime)
    # An empty password makes the daemon ask for one through a prompt there is no display for.
    subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize"],
                   input=b"murrelet-test", env=env, check=True, stdout=subprocess.DEVNULL)
    # The daemon returns before it owns the Secret Service name; a call made
    # before then has the bus start another, locked keyring that nobody unlocks.
    wait_until(secrets_owned, 20, "the keyring to own the Secret Service name")
    return env


def secrets_owned():
    answer = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                             "string:org.freedesktop.secrets"], capture_output=True, text=True)
    return answer.returncode == 0 and "boolean true" in answer.stdout


def keyring_lookup(env, provider):
    found = subprocess.run(["secret-tool", "lookup", "service", "com.fenwright.murrelet", "username", provider,
                            "target", "default"], env=env, capture_output=True, text=True)
    return found.stdout if found.returncode == 0 else None


@unittest.skipUnless(os.path.exists(PROGRAM), "murrelet is not built")
class SettingsScreenTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keyring_root = tempfile.mkdtemp(prefix="murrelet-keyring-")
        cls.keyring = start_keyring(cls.keyring_root) if shutil.which("gnome-keyring-daemon") else None

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keyring_root, ignore_errors=True)

    def setUp(self):
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="murrelet-settings-screen-")
        self.data = os.path.join(self.root, "data")
        self.notes = os.path.join(self.root, "notes")
        os.makedirs(self.data)
        os.makedirs(self.notes)
        # The sign-in switch writes into the autostart folder of this test, never the user's.
        self.config = os.path.join(self.root, "config")
        self.xdg_data = os.path.join(self.root, "xdg")
        self.env = {"MURRELET_NOTES_DIR": self.notes, "XDG_CONFIG_HOME": self.config, "XDG_DATA_HOME": self.xdg_data}
        self.p = Program(PROGRAM, data_dir=self.data, env=self.env).start()
        self.p.wait_for(PAGE_READY)
        self.p.wait_for(EDITOR_READY, 20)

    def tearDown(self):
        self.p.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def open_settings(self):
        p = self.p
        p.invoke("set_mode", {"mode": "expanded"})
        p.wait_for("return !!document.querySelector('button[aria-label=\"Settings\"]')")
        p.script("document.querySelector('button[aria-label=\"Settings\"]').click();")
        p.wait_for("return !!document.querySelector('[data-testid=\"settings-panel\"] section[data-section=\"About\"]')")

    def note_ids(self):
        folder = os.path.join(self.notes, "history")
        return sorted(n[:-3] for n in os.listdir(folder) if n.endswith(".md"))

    def test_pads_limit_previewed_confirmed_and_applied(self):
        p = self.p
        ids = [p.invoke("commit_text_now", {"text": f"Entry {i:02d} alpha", "detached": True}) for i in range(28)]
        p.invoke("set_history_pinned", {"id": ids[0], "pinned": True})
        self.assertEqual(len(self.note_ids()), 28)
        self.open_settings()
        # Real keys: Space opens the select on the focused trigger, typing finds the option, Return picks it.
        p.script("const t = document.querySelector(\"button[aria-label='Pads']\"); t.scrollIntoView({ block: 'center' }); t.focus();")
        subprocess.run(["xdotool", "key", "--window", window_id(), "space"], check=True)
        p.wait_for("return [...document.querySelectorAll('[role=\"option\"]')].some((o) => o.textContent.startsWith('Last 25 pads'))")
        p.script("[...document.querySelectorAll('[role=\"option\"]')].find((o) => o.textContent.startsWith('Last 25 pads')).focus();")
        subprocess.run(["xdotool", "key", "--window", window_id(), "Return"], check=True)
        p.wait_for("return !!document.querySelector('[data-testid=\"retention-confirm\"]')")
        title = p.script("return document.querySelector('.kit-alert-title').textContent;")
        self.assertEqual(title, "Keep only the last 25 pads?")
        # 28 pads, one of them pinned and counting toward the limit: the 3 oldest unpinned go.
        body = p.script("return document.querySelector('.kit-alert-description').textContent;")
        self.assertEqual(body, "3 older pads will be deleted. Pinned pads are kept.")
        p.window_screenshot(os.path.join(ARTEFACTS, "settings-retention-confirm.png"))
        p.script("[...document.querySelectorAll('.kit-alert button')].find((b) => b.textContent === 'Delete 3 pads').click();")
        p.wait_for("return document.querySelector('.toast-message')?.textContent === '3 pads deleted'", 20)
        left = self.note_ids()
        self.assertEqual(len(left), 25)
        self.assertIn(ids[0], left)
        self.assertEqual(set(ids) - set(left), set(ids[1:4]))

    def test_unreadable_settings_saved_over_from_the_screen(self):
        self.p.stop()
        settings_file = os.path.join(self.data, "settings.json")
        broken = '{"theme":5,"historyLimit":"many"}'
        with open(settings_file, "w") as f:
            f.write(broken)
        self.p = Program(PROGRAM, data_dir=self.data, env=self.env).start()
        p = self.p
        p.wait_for(PAGE_READY)
        p.wait_for(EDITOR_READY, 20)
        self.open_settings()
        first = p.script("return document.querySelector('[data-testid=\"settings-panel\"] section[data-section]').dataset.section;")
        self.assertEqual(first, "Your settings")
        p.script("document.querySelector('button[aria-label=\"Use these settings\"]').click();")
        # Nothing to remove in an empty notes folder, so the shown settings are saved without a dialog.
        p.wait_for("return !document.querySelector('section[data-section=\"Your settings\"]')", 20)
        with open(settings_file) as f:
            saved = json.load(f)
        self.assertEqual(saved.get("theme"), "system")
        with open(settings_file + ".bad") as f:
            self.assertEqual(f.read(), broken)
        self.assertFalse(p.invoke("load_settings_retrying").get("readFailed"))

    def test_provider_key_saved_through_the_screen(self):
        p = self.p
        try:
            p.invoke("secret_backend")
            p.invoke("list_providers")
        except CommandError as e:
            self.skipTest(f"writing help is not built yet: {e.value}")
        if self.keyring is None:
            self.skipTest("gnome-keyring is not installed")
        self.assertEqual(p.invoke("secret_backend"), "osKeyring")
        self.open_settings()
        p.wait_for("return !!document.querySelector('section[data-section=\"Accounts\"] [data-provider=\"openai\"] input')")
        p.script("""const i = document.querySelector('section[data-section="Accounts"] [data-provider="openai"] input');
                    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
                    set.call(i, 'sk-e2e-secret'); i.dispatchEvent(new Event('input', { bubbles: true }));""")
        p.wait_for("return document.querySelector('section[data-section=\"Accounts\"] [data-provider=\"openai\"] button')?.disabled === false")
        p.script("document.querySelector('section[data-section=\"Accounts\"] [data-provider=\"openai\"] button').click();")
        # The keyring's first write makes its collection, slow on a busy machine: wait as long as the
        # program waits on it, and say what the page told if the key was not saved.
        outcome = p.wait_for("if (document.querySelector('section[data-section=\"Accounts\"] [data-provider=\"openai\"][data-saved]'))"
                             " return 'saved'; return document.querySelector('.toast-message')?.textContent || null;", 75)
        self.assertEqual(outcome, "saved")
        self.assertEqual(p.script("return document.querySelector('section[data-section=\"Accounts\"] [data-provider=\"openai\"]').textContent;"), "Key saved")
        self.assertTrue(p.invoke("has_provider_key", {"provider": "openai"}))
        self.assertEqual(keyring_lookup(self.keyring, "openai"), "sk-e2e-secret")
        self.assertNotIn("sk-e2e-secret", p.script("return document.documentElement.outerHTML;"))
        self.assertNotIn("sk-e2e-secret", p.script("return document.body.innerText;"))

    def wait_for_log(self, text, timeout=30.0):
        path = os.path.join(self.xdg_data, "dev.murrelet.app", "logs", "murrelet.log")
        deadline = time.monotonic() + timeout
        log = ""
        while time.monotonic() < deadline:
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    log = f.read()
            except FileNotFoundError:
                pass
            if text in log:
                return
            time.sleep(0.05)
        self.fail(f"no log line with {text!r} in:\n{log[-3000:]}")

    def saved_settings(self):
        try:
            with open(os.path.join(self.data, "settings.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def test_sign_in_switch_writes_and_removes_the_autostart_entry(self):
        p = self.p
        try:
            self.assertEqual(p.invoke("login_item_state"), "off")
        except CommandError as e:
            self.skipTest(f"launch at sign-in is not built: {e.value}")
        entry = os.path.join(self.config, "autostart", "murrelet.desktop")
        switch = "document.querySelector(\"[role='switch'][aria-label='Open when I sign in']\")"
        self.open_settings()
        # The switch is offered once the registration has been read (250 ms after opening).
        p.wait_for(f"return {switch} && !{switch}.disabled")
        p.script(f"{switch}.scrollIntoView({{ block: 'center' }}); {switch}.click();")
        p.wait_for(f"return {switch}.getAttribute('aria-checked') === 'true'")
        deadline = time.monotonic() + 20
        while not os.path.exists(entry) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(entry))
        with open(entry) as f:
            self.assertIn("Exec=", f.read())
        self.assertEqual(p.invoke("login_item_state"), "on")
        p.script(f"{switch}.click();")
        deadline = time.monotonic() + 20
        while os.path.exists(entry) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(os.path.exists(entry))
        self.assertEqual(p.invoke("login_item_state"), "off")
        # The setting is saved after the entry is gone, as its own write.
        deadline = time.monotonic() + 20
        while self.saved_settings().get("launchAtLogin") is not False and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIs(self.saved_settings().get("launchAtLogin"), False)

    def test_global_shortcut_recorded_with_real_keys_opens_the_pad(self):
        p = self.p
        try:
            need_focus = p.invoke("shortcuts_need_focus")
        except CommandError as e:
            self.skipTest(f"global shortcuts are not built: {e.value}")
        if need_focus:
            self.skipTest("this session cannot hold global shortcuts")
        self.open_settings()
        recorder = "document.querySelector('.shortcut-recorder-button[data-action=\"toggleWindow\"]')"
        p.script(f"{recorder}.scrollIntoView({{ block: 'center' }}); {recorder}.focus(); {recorder}.click();")
        p.wait_for(f"return {recorder}.dataset.recording !== undefined")
        wid = window_id()
        subprocess.run(["xdotool", "key", "--window", wid, "ctrl+alt+j"], check=True)
        # The program claims the new combination before the page stores it.
        self.wait_for_log("rebound toggleWindow to", 20)
        p.wait_for("return document.querySelector('.shortcut-recorder-button[data-action=\"toggleWindow\"]')"
                   ".getAttribute('aria-label').includes('J')", 20)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            stored = (self.saved_settings().get("shortcuts") or {}).get("toggleWindow", "")
            if stored.lower().endswith("+j"):
                break
            time.sleep(0.05)
        # The key is stored as the page read it; the program reads key names in either case.
        self.assertEqual(stored.lower(), "commandorcontrol+alt+j")
        self.assertFalse(p.script("return document.body.textContent.includes('in use by another app');"))
        # The new combination, pressed with no window named, opens the pad from the pill.
        p.invoke("set_mode", {"mode": "pill"})
        self.assertEqual(p.invoke("get_window_state")["mode"], "pill")
        subprocess.run(["xdotool", "key", "ctrl+alt+j"], check=True)
        deadline = time.monotonic() + 20
        while p.invoke("get_window_state")["mode"] != "expanded" and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(p.invoke("get_window_state")["mode"], "expanded")

    def test_rows_of_parts_this_build_lacks_say_so(self):
        p = self.p

        def built(command, args=None):
            try:
                p.invoke(command, args or {})
                return True
            except CommandError as e:
                return not (isinstance(e.value, str) and e.value.endswith(NOT_BUILT))

        shortcuts = built("shortcuts_need_focus")
        sign_in = built("login_item_state")
        repair = built("list_providers") or built("local_repair_status")
        self.open_settings()
        p.wait_for("return !!document.querySelector('.shortcut-recorder-button[data-action=\"toggleWindow\"]')")
        # Each probe the page makes settles before the rows are read: the sign-in state 250 ms after opening.
        texts = {
            "shortcuts": "Global shortcuts are not available in this build of murrelet yet.",
            "sign_in": "Opening at sign-in is not available in this build of murrelet yet.",
            "repair": "Repair is not available in this build of murrelet yet.",
        }
        for name, missing in (("shortcuts", not shortcuts), ("sign_in", not sign_in), ("repair", not repair)):
            if missing:
                p.wait_for(f"return document.body.textContent.includes({texts[name]!r})", 20)
        p.window_screenshot(os.path.join(ARTEFACTS, "settings-unbuilt-rows.png"))
        body = p.script("return document.body.textContent;")
        for name, missing in (("shortcuts", not shortcuts), ("sign_in", not sign_in), ("repair", not repair)):
            self.assertEqual(texts[name] in body, missing, name)
        recorder_disabled = p.script("return document.querySelector('.shortcut-recorder-button[data-action=\"toggleWindow\"]').disabled;")
        self.assertEqual(recorder_disabled, not shortcuts)
        self.assertFalse(p.script("return document.querySelector('.shortcut-recorder-button[data-action=\"search\"]').disabled;"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
