"""The settings screen in the real program under Xvfb: a pads limit chosen in the
History section is previewed, confirmed and applied at once, removing the oldest
unpinned notes from disk; a provider key typed into the screen is stored by the
program and shows only as "Key saved"."""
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
from program_window import quit_program, window_id  # noqa: E402

ARTEFACTS = os.environ.get("MURRELET_ARTEFACTS") or os.path.join(HERE, "..", "..", "build", "artefacts")
PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"
EDITOR_READY = "return !!document.querySelector(\".cm-content[aria-label='Pad text']\")"


@unittest.skipUnless(os.path.exists(PROGRAM), "murrelet is not built")
class SettingsScreenTest(unittest.TestCase):
    def setUp(self):
        os.makedirs(ARTEFACTS, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="murrelet-settings-screen-")
        self.data = os.path.join(self.root, "data")
        self.notes = os.path.join(self.root, "notes")
        os.makedirs(self.data)
        os.makedirs(self.notes)
        self.p = Program(PROGRAM, data_dir=self.data, env={"MURRELET_NOTES_DIR": self.notes}).start()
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

    def test_provider_key_saved_through_the_screen(self):
        p = self.p
        try:
            p.invoke("secret_backend")
            p.invoke("list_providers")
        except CommandError as e:
            self.skipTest(f"writing help is not built yet: {e.value}")
        self.open_settings()
        p.wait_for("return !!document.querySelector('section[data-section=\"Accounts\"] [data-provider=\"openai\"] input')")
        p.script("""const i = document.querySelector('section[data-section="Accounts"] [data-provider="openai"] input');
                    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
                    set.call(i, 'sk-e2e-secret'); i.dispatchEvent(new Event('input', { bubbles: true }));""")
        p.script("document.querySelector('section[data-section=\"Accounts\"] [data-provider=\"openai\"] button').click();")
        p.wait_for("return !!document.querySelector('section[data-section=\"Accounts\"] [data-provider=\"openai\"][data-saved]')", 20)
        self.assertTrue(p.invoke("has_provider_key", {"provider": "openai"}))
        self.assertNotIn("sk-e2e-secret", p.script("return document.documentElement.outerHTML;"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
