"""Cloud repair in the real program under Xvfb against a loopback provider that
fails the ways real ones do (a 500, a 200 that is not JSON, JSON with no
completion, a body cut off, a 200 MB body, no answer for 30 s, nothing
listening): every press of Repair ends with its own sentence on screen and in
the live region, the pad unchanged; a newer failure replaces the last one and a
success clears it. One program start serves every case."""
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from murrelet_driver import Program  # noqa: E402
from murrelet_process import PROGRAM, SessionBus, wait_until  # noqa: E402

PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"
TOGGLE = "[data-testid='repair-toggle']"
RAW = "so the the plan is fine"
REPAIRED = "So the plan is fine."


class Provider:
    """A loopback stand-in for the provider; `mode` says how it answers the next request."""

    def __init__(self):
        self.mode = "ok"
        self.requests = 0
        provider = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                provider.requests += 1
                mode = provider.mode
                try:
                    if mode == "hold":  # longer than the program waits for an answer
                        time.sleep(40)
                        return
                    if mode == "endless":
                        self.head(200, 200 << 20)
                        block = b" " * (1 << 20)
                        for _ in range(200):
                            self.wfile.write(block)
                        return
                    status, body = {
                        "ok": (200, json.dumps({"choices": [{"finish_reason": "stop", "message": {"content": REPAIRED}}]})),
                        "429": (429, '{"error":"slow down"}'),
                        "500": (500, "<html>Internal Server Error</html>"),
                        "notJson": (200, "<html>Service is warming up</html>"),
                        "noCompletion": (200, json.dumps({"choices": []})),
                        "cutOff": (200, '{"choices":[{"finish_reason":"stop","mess'),
                    }[mode]
                    data = body.encode()
                    self.head(status, len(data) * 4 if mode == "cutOff" else len(data))
                    self.wfile.write(data)
                    self.wfile.flush()
                    if mode == "cutOff":
                        self.close_connection = True
                        self.connection.shutdown(socket.SHUT_RDWR)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            def head(self, status, length):
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(length))
                self.end_headers()

            def log_message(self, *args):
                pass

        self._handler = Handler
        self.port = None
        self.open()

    def open(self):
        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port or 0), self._handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}/provider"


@unittest.skipUnless(os.path.exists(PROGRAM), "murrelet is not built")
class CloudRepairTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="murrelet-cloud-repair-")
        self.data = os.path.join(self.root, "data")
        self.notes = os.path.join(self.root, "notes")
        os.makedirs(self.data)
        os.makedirs(self.notes)
        with open(os.path.join(self.notes, "pad.md"), "w", encoding="utf-8") as f:
            f.write(RAW)
        self.provider = Provider()
        # No Secret Service on this bus: the key goes to the vault of this test's data directory.
        self.bus = SessionBus(activation=False)
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.stop()
        self.provider.close()
        self.bus.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def press(self, p, said, pad, timeout, ends="idle"):
        """Presses Repair and waits for the pass to end with `said` as the one toast (None: no toast)."""
        status = f"document.querySelector(\"{TOGGLE}\")?.getAttribute('data-status')"
        p.wait_for(f"return {status} === 'idle';", 20)
        idle = f"{status} === '{ends}'"
        # The toast shown before the press, so that an equal sentence of the last press is not taken for this one's.
        before = p.script(f"""const key = document.querySelector('.toast')?.dataset.toastKey ?? null;
            document.querySelector(\"{TOGGLE}\").click(); return key;""")
        p.wait_for(f"""
            const [said, pad, before] = arguments;
            const toasts = [...document.querySelectorAll('.toast')];
            const one = toasts.length === 1 && toasts[0].dataset.toastKey !== before
              && toasts[0].querySelector('.toast-message').textContent === said;
            return {idle} && document.querySelector('.cm-content').textContent === pad
              && (said === null ? toasts.length === 0 : one);""", timeout, said, pad, before)

    def start(self, keyring_env=None):
        """The program with a key saved for the provider and cloud repair chosen, its pad expanded."""
        p = Program(PROGRAM, data_dir=self.data, timeout=120, env={
            "MURRELET_NOTES_DIR": self.notes, "DBUS_SESSION_BUS_ADDRESS": self.bus.address,
            "MURRELET_E2E_PROVIDER_URL": self.provider.url}).start()
        self.program = p
        p.wait_for(PAGE_READY, 90)
        self.assertEqual(p.invoke("secret_backend"), "osKeyring" if keyring_env else "encryptedFile")
        self.assertIsNone(p.invoke("set_provider_key", {"provider": "openai", "key": "sk-e2e-cloud"}))
        p.invoke("update_settings", {"patch": {"repairEnabled": True, "repairProvider": "openai",
                                               "repairDefaultApplied": True, "grammarEnabled": False}})
        p.invoke("set_mode", {"mode": "expanded"})
        if keyring_env:
            # Locked after the key went in, as a keyring is after a while or on a screen lock.
            subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                            "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                            "array:objpath:/org/freedesktop/secrets/collection/login"],
                           env=keyring_env, check=True, capture_output=True)
        # The page reads providers and keys at its start.
        p.reload_page(60)
        p.wait_for(f"return !!document.querySelector(\"{TOGGLE}\")", 30)
        return p

    def test_a_locked_keyring_is_told_with_how_to_unlock_it(self):
        if not shutil.which("gnome-keyring-daemon"):
            self.skipTest("gnome-keyring is not installed")
        # A gnome-keyring of this test's own on its private bus, which can start no
        # unlock prompt: asking it to unlock fails at once, as a dismissed prompt does.
        home = os.path.join(self.root, "keyring-home")
        runtime = os.path.join(self.root, "keyring-runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"), XDG_RUNTIME_DIR=runtime,
                   DBUS_SESSION_BUS_ADDRESS=self.bus.address)
        subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize"],
                       input=b"murrelet-test", env=env, check=True, stdout=subprocess.DEVNULL)
        owned = ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"]
        wait_until(lambda: "boolean true" in subprocess.run(owned, env=env, capture_output=True, text=True).stdout,
                   20, "the keyring to own the Secret Service name")
        p = self.start(keyring_env=env)
        self.press(p, "Your keyring is locked, so your key could not be read. Unlock it when your desktop asks, "
                      "or in Passwords and Keys, then try again.", RAW, 30)
        self.assertEqual(self.provider.requests, 0)

    def test_every_failure_is_told_and_a_success_clears_it(self):
        p = self.start()

        cases = [
            ("429", "Your provider is rate limiting. Try again shortly.", 20),
            ("500", "Your provider had a problem (error 500). Nothing changed. Try again in a while.", 20),
            ("notJson", "Your provider's reply was not a repair. Nothing changed. Try again.", 20),
            ("noCompletion", "Your provider's reply was not a repair. Nothing changed. Try again.", 20),
            ("cutOff", "Your provider's reply was cut off. Nothing changed. Try again.", 20),
            ("endless", "Your provider's reply was far too large to use. Nothing changed.", 40),
            ("hold", "Your provider did not answer in time. Nothing changed. Try again.", 45),
            ("closed", "Could not reach your provider. Check your connection and try again. Nothing changed.", 20),
        ]
        for mode, said, timeout in cases:
            with self.subTest(mode):
                if mode == "closed":
                    self.provider.close()
                else:
                    self.provider.mode = mode
                # Each ends with its own sentence as the one toast, read out too, the pad unchanged.
                self.press(p, said, RAW, timeout)
                self.assertEqual(p.script("return document.querySelector('[role=alert]')?.textContent;"), said)
                with open(os.path.join(self.notes, "pad.md"), encoding="utf-8") as f:
                    self.assertEqual(f.read(), RAW)
                if mode == "closed":
                    self.provider.open()

        # A success clears what the failures said: none of them comes back.
        self.provider.mode = "ok"
        self.press(p, None, REPAIRED, 20, ends="applied")
        self.assertEqual(p.script(f"return document.querySelector(\"{TOGGLE} .repair-toggle-label\").textContent;"),
                         "Undo repair")


if __name__ == "__main__":
    unittest.main(verbosity=2)
