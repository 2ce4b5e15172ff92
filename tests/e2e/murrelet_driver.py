"""Drives the real program's page from a test, through WebKit's own WebDriver.

WebKitWebDriver (Debian package webkit2gtk-driver) starts the program as its
"browser" with the argument "--automation"; in the end-to-end test mode
(MURRELET_E2E=1) the program then hands the driver its main web view. This
module speaks the W3C WebDriver protocol with the standard library only.

    from murrelet_driver import Program, CommandError
    with Program("/path/to/murrelet", data_dir=tmp) as p:
        p.wait_for("return !!window.__murrelet")
        p.invoke("notes_status")                   # -> JSON result
        p.script("return document.title")          # -> "murrelet"
        p.screenshot("/tmp/page.png")              # PNG of the web view
        p.window_screenshot("/tmp/window.png")     # PNG of the X window
        p.log_text()                                # the program's output so far

Run under a display and a session bus: dbus-run-session -- xvfb-run -a ...
"""
from __future__ import annotations

import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import threading
import time
import urllib.error
import urllib.request


class DriverError(RuntimeError):
    """The WebDriver protocol itself failed (no session, script error...)."""


class CommandError(Exception):
    """A command answered with an error; `.value` is the error exactly as sent."""

    def __init__(self, value):
        super().__init__(json.dumps(value))
        self.value = value


def _free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Wraps a script body (which may use await) so that its value or thrown error
# comes back as {ok, value} / {ok: false, error}.
_ASYNC_WRAPPER = """
const done = arguments[arguments.length - 1];
const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);
(async function () { %s }).apply(null, args).then(
  (value) => done({ ok: true, value: value === undefined ? null : value }),
  (error) => done({ ok: false, error: error instanceof Error ? String(error) : error }));
"""


class Program:
    """One run of the program under WebKitWebDriver."""

    def __init__(self, program: str, data_dir: str, args=(), env=None, timeout: float = 60.0):
        self.program = program
        self.data_dir = data_dir
        self.args = list(args)
        self.timeout = timeout
        self.env = dict(os.environ)
        self.env.update({"MURRELET_E2E": "1", "MURRELET_DATA_DIR": data_dir})
        if env:
            self.env.update(env)
        self.port = None
        self.session = None
        self.driver = None
        self._output = []
        self._lock = threading.Lock()

    # --- life cycle ------------------------------------------------------
    def start(self):
        driver_binary = shutil.which("WebKitWebDriver")
        if not driver_binary:
            raise DriverError("WebKitWebDriver is not installed (package webkit2gtk-driver)")
        self.port = _free_port()
        self.driver = subprocess.Popen(
            [driver_binary, f"--port={self.port}", "--host=local"],
            env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        self._pump_thread = threading.Thread(target=self._pump, daemon=True)
        self._pump_thread.start()
        deadline = time.time() + 10
        while True:
            try:
                self._request("GET", "/status")
                break
            except (OSError, DriverError):
                if time.time() > deadline:
                    raise DriverError("WebKitWebDriver did not start")
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": self.program, "args": ["--automation"] + self.args}}}}
        answer = self._request("POST", "/session", caps)
        self.session = answer["sessionId"]
        self._request("POST", self._path("/timeouts"), {"script": int(self.timeout * 1000)})
        return self

    def stop(self):
        if self.session:
            try:
                self._request("DELETE", self._path(""))
            except (OSError, DriverError):
                pass
            self.session = None
        if self.driver and self.driver.poll() is None:
            os.killpg(self.driver.pid, signal.SIGTERM)
            try:
                self.driver.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.driver.pid, signal.SIGKILL)
                self.driver.wait()
        if self.driver and self.driver.stdout:
            self._pump_thread.join(5)
            if not self._pump_thread.is_alive():
                self.driver.stdout.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # --- the page ----------------------------------------------------------
    def script(self, body: str, *args):
        """Runs `body` (a function body; `return` gives the value, `await` works)."""
        answer = self._request("POST", self._path("/execute/async"),
                               {"script": _ASYNC_WRAPPER % body, "args": list(args)})
        if not answer.get("ok"):
            raise DriverError(f"script failed: {answer.get('error')!r}")
        return answer.get("value")

    def invoke(self, command: str, args=None):
        """Calls a program command through the page's bridge; raises CommandError."""
        answer = self._request("POST", self._path("/execute/async"), {
            "script": _ASYNC_WRAPPER % "return await window.__murrelet.invoke(arguments[0], arguments[1]);",
            "args": [command, args if args is not None else {}]})
        if answer.get("ok"):
            return answer.get("value")
        raise CommandError(answer.get("error"))

    def wait_for(self, body: str, timeout: float = 60.0, *args):
        """Waits until the script `body` returns something truthy; returns it.

        The time limit is generous because ctest starts several programs at once,
        each with its own web process: a first page load can take tens of seconds
        on a busy machine, and only a condition that never comes should fail."""
        deadline = time.time() + timeout
        while True:
            try:
                value = self.script(body, *args)
                if value:
                    return value
            except DriverError:
                pass
            if time.time() > deadline:
                raise DriverError(f"timed out waiting for: {body}")
            time.sleep(0.1)

    def reload_page(self, timeout: float = 60.0):
        """Reloads the page and waits until the new document is loaded and bridged.

        The old document stays live (and looks ready) until the new one takes its
        place, so it is marked first and the wait is for a document without the mark."""
        self.script("window.__old_page = true; location.reload(); return true;")
        self.wait_for("return !window.__old_page && !!window.__murrelet && document.readyState === 'complete'", timeout)

    def click(self, selector: str):
        """Clicks the first element matching `selector` as the user would (WebDriver's
        element click: real pointer events, which the page sees as a user gesture)."""
        found = self._request("POST", self._path("/element"), {"using": "css selector", "value": selector})
        element = next(iter(found.values()))
        self._request("POST", self._path(f"/element/{element}/click"), {})

    def dom(self, selector: str = "html"):
        """outerHTML of the first element matching `selector` (None when none)."""
        return self.script("const e = document.querySelector(arguments[0]); return e ? e.outerHTML : null;",
                           selector)

    def screenshot(self, path: str) -> bytes:
        """PNG of the web view's content, as WebKit renders it."""
        png = base64.b64decode(self._request("GET", self._path("/screenshot")))
        with open(path, "wb") as f:
            f.write(png)
        return png

    def window_screenshot(self, path: str, title: str = "murrelet") -> str:
        """PNG of the program's X window (xdotool + ImageMagick's import)."""
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                             capture_output=True, text=True).stdout.split()
        if not ids:
            raise DriverError(f"no visible window named {title}")
        subprocess.run(["import", "-window", ids[0], path], check=True)
        return ids[0]

    def log_text(self) -> str:
        """Everything the program (and the driver) wrote so far."""
        with self._lock:
            return "".join(self._output)

    def wait_for_log(self, text: str, timeout: float = 10.0) -> str:
        deadline = time.time() + timeout
        while text not in self.log_text():
            if time.time() > deadline:
                raise DriverError(f"timed out waiting for log text: {text}")
            time.sleep(0.05)
        return self.log_text()

    # --- plumbing ------------------------------------------------------------
    def _path(self, suffix: str) -> str:
        return f"/session/{self.session}{suffix}"

    def _pump(self):
        for raw in iter(self.driver.stdout.readline, b""):
            with self._lock:
                self._output.append(raw.decode("utf-8", "replace"))

    def _request(self, method: str, path: str, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=self.timeout + 10) as response:
                return json.load(response).get("value")
        except urllib.error.HTTPError as e:
            try:
                value = json.load(e).get("value", {})
            except ValueError:
                value = {}
            raise DriverError(f"{method} {path}: {value.get('error')}: {value.get('message')}") from None
