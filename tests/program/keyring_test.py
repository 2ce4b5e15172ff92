"""Provider keys in the real program under Xvfb with a locked keyring whose
unlock prompt nobody answers (murrelet-keyring-standin on a private session
bus): the page learns at start where keys live and which providers have one
without anything asking to unlock; a completion that needs the key shows the
prompt, other commands still answer meanwhile, and quitting ends the program
at once instead of waiting for the prompt."""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from murrelet_driver import Program  # noqa: E402
from murrelet_process import PROGRAM, SessionBus, wait_until  # noqa: E402

STANDIN = os.environ.get("MURRELET_KEYRING_STANDIN", "")
PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"


class StandIn:
    """The locked keyring on `bus`; the lines it prints are gathered as they come."""

    def __init__(self, bus):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address)
        self.process = subprocess.Popen([STANDIN], env=env, stdout=subprocess.PIPE, text=True)
        self.lines = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        wait_until(lambda: "owned" in self.lines, 10, "the stand-in keyring to own its name")

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def close(self):
        self.process.terminate()
        self.process.wait(10)


@unittest.skipUnless(os.path.exists(PROGRAM), "murrelet is not built")
@unittest.skipUnless(os.path.exists(STANDIN), "murrelet-keyring-standin is not built")
class KeyringTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="murrelet-keyring-")
        self.notes = os.path.join(self.root, "notes")
        os.makedirs(self.notes)
        self.bus = SessionBus()
        self.keyring = StandIn(self.bus)
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.stop()
        self.keyring.close()
        self.bus.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def test_a_prompt_nobody_answers_holds_neither_the_start_nor_the_quit(self):
        p = Program(PROGRAM, data_dir=os.path.join(self.root, "data"),
                    env={"DBUS_SESSION_BUS_ADDRESS": self.bus.address, "MURRELET_NOTES_DIR": self.notes}).start()
        self.program = p
        p.wait_for(PAGE_READY)
        # What the page asks at start is answered from searches alone.
        self.assertEqual(p.invoke("secret_backend"), "osKeyring")
        self.assertIs(p.invoke("has_provider_key", {"provider": "openai"}), True)
        self.assertIn("searched", self.keyring.lines)
        self.assertNotIn("unlock", self.keyring.lines)

        # A completion needs the key: the keyring asks to unlock and nobody answers.
        p.script("window.__murrelet.invoke('provider_complete', {provider: 'openai', system: 'Fix.', user: 'teh',"
                 " pass: 'waiting-for-the-keyring'}).catch(() => {}); return true;")
        wait_until(lambda: "prompted" in self.keyring.lines, 30, "the unlock prompt")
        # The pad is still saved meanwhile.
        p.invoke("write_pad", {"text": "typed while the keyring waits"})
        with open(os.path.join(self.notes, "pad.md"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "typed while the keyring waits")

        # Quitting does not wait for the prompt (which waits up to a minute).
        try:
            p.invoke("plugin:process|exit", {"code": 0})
        except Exception:
            pass  # the page may be gone before it hears the answer
        p.wait_for_log("exiting", timeout=20)


if __name__ == "__main__":
    unittest.main(verbosity=2)
