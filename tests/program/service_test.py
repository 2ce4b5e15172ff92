"""Reports and updates in the real program, through its real page: a report
goes to a loopback endpoint and waits in the outbox when the endpoint is down;
an update signed with a key made for this test is checked, downloaded and
installed over a copy of the staged program, refused while dictating, and the
program starts again from the new tree; a screenshot for a report has the
type and size WebKitGTK really gives."""
import base64
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from murrelet_driver import CommandError, Program  # noqa: E402
from murrelet_process import PROGRAM  # noqa: E402


class Served:
    """A loopback HTTP server: fixed answers by path, and the POST bodies it got."""

    def __init__(self):
        self.routes = {}
        self.posts = []
        served = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                status, body = served.routes.get(self.path, (404, b""))
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                served.posts.append(self.rfile.read(length))
                self.send_response(201)
                self.send_header("Content-Length", "0")
                self.end_headers()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def ready(p):
    p.wait_for("return !!window.__murrelet && document.readyState === 'complete'", 60)


class ReportTest(unittest.TestCase):
    def test_sent_to_the_endpoint_then_queued_while_it_is_down(self):
        server = Served()
        with tempfile.TemporaryDirectory() as data:
            env = {"MURRELET_REPORT_ENDPOINT": server.url("/murrelet/api/report")}
            with Program(PROGRAM, data_dir=data, env=env) as p:
                ready(p)
                context = p.invoke("report_context")
                # The keys' order is checked where the program builds the answer: the reply's way
                # into the page does not keep it.
                self.assertEqual(sorted(context), ["device", "dictation", "log"])
                self.assertEqual(context["device"]["app"], "0.9.1")
                home = os.path.expanduser("~")
                self.assertFalse(any(home in line for line in context["log"]), "the home folder is scrubbed")

                report = {"schema": 1, "description": "It froze", "context": {"from": "settings", "error": None},
                          "log": [f"opened {home}/notes"], "device": context["device"]}
                self.assertEqual(p.invoke("report_send", {"report": report}), {"status": "sent"})
                self.assertEqual(len(server.posts), 1)
                body = server.posts[0].decode()
                self.assertEqual(json.loads(body)["log"], ["opened ~/notes"])
                self.assertEqual(body, json.dumps(json.loads(body), sort_keys=True, separators=(",", ":"), ensure_ascii=False))

                server.close()
                report["description"] = "It froze again"
                self.assertEqual(p.invoke("report_send", {"report": report}), {"status": "queued"})
                waiting = os.listdir(os.path.join(data, "reports"))
                self.assertEqual(len(waiting), 1)
                ledger = json.load(open(os.path.join(data, "reports-sent.json")))
                self.assertEqual(len(ledger["sent"]), 1)


    def test_updates_say_so_when_the_build_names_no_release_endpoint(self):
        build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(PROGRAM))))
        cache = os.path.join(build, "CMakeCache.txt")
        configured = os.path.exists(cache) and any(
            line.startswith("MURRELET_UPDATE_ENDPOINT:") and line.strip().split("=", 1)[1]
            for line in open(cache))
        if configured:
            self.skipTest("this build names an update endpoint")
        with tempfile.TemporaryDirectory() as data:
            with Program(PROGRAM, data_dir=data) as p:
                ready(p)
                with self.assertRaises(CommandError) as check:
                    p.invoke("update_check")
                self.assertEqual(check.exception.value, "updates are not configured in this build of murrelet")


@unittest.skipUnless(shutil.which("minisign"), "minisign is not installed (scripts/deps.sh)")
class UpdateTest(unittest.TestCase):
    def test_checked_downloaded_refused_while_dictating_then_installed(self):
        server = Served()
        with tempfile.TemporaryDirectory() as work:
            # A copy of the staged program (hard links), which the update replaces.
            installed = os.path.join(work, "murrelet")
            stage = os.path.dirname(os.path.dirname(os.path.realpath(PROGRAM)))
            subprocess.run(["cp", "-al", stage, installed], check=True)
            keys = os.path.join(work, "keys")
            os.mkdir(keys)
            subprocess.run(["minisign", "-G", "-W", "-p", f"{keys}/k.pub", "-s", f"{keys}/k.key"],
                           check=True, capture_output=True)
            # The new release: a program that notes it was started, with its arguments.
            tree = os.path.join(work, "tree")
            os.makedirs(os.path.join(tree, "bin"))
            marker = os.path.join(work, "restarted")
            with open(os.path.join(tree, "bin", "murrelet"), "w") as f:
                f.write(f'#!/bin/sh\necho "$@" > "{marker}"\n')
            os.chmod(os.path.join(tree, "bin", "murrelet"), 0o755)
            package = os.path.join(work, "pkg.tar.gz")
            subprocess.run(["tar", "-czf", package, "-C", tree, "."], check=True)
            subprocess.run(["minisign", "-S", "-s", f"{keys}/k.key", "-m", package, "-t", "murrelet 9.0.0"],
                           check=True, capture_output=True)
            signature = base64.b64encode(open(package + ".minisig", "rb").read()).decode()
            pubkey = base64.b64encode(open(f"{keys}/k.pub", "rb").read()).decode()
            server.routes["/pkg.tar.gz"] = (200, open(package, "rb").read())
            manifest = {"version": "9.0.0", "notes": "### New\n- everything",
                        "platforms": {"linux-x86_64": {"url": server.url("/pkg.tar.gz"), "signature": signature}}}

            data = os.path.join(work, "data")
            os.mkdir(data)
            env = {"MURRELET_UPDATE_ENDPOINT": server.url("/murrelet/latest.json"), "MURRELET_UPDATE_PUBKEY": pubkey}
            p = Program(os.path.join(installed, "bin", "murrelet"), data_dir=data, env=env).start()
            try:
                ready(p)
                server.routes["/murrelet/latest.json"] = (204, b"")
                self.assertIsNone(p.invoke("update_check"))
                server.routes["/murrelet/latest.json"] = (200, json.dumps(manifest).encode())
                self.assertEqual(p.invoke("update_check"), {"version": "9.0.0", "notes": "### New\n- everything"})
                progress = p.script("""
                    const seen = [];
                    const id = window.__murrelet.channel((m) => seen.push(m));
                    await window.__murrelet.invoke("update_download", { onProgress: { __channel: id } });
                    await new Promise((r) => setTimeout(r, 200));
                    return seen;""")
                messages = [m["message"] for m in progress if "message" in m]
                self.assertTrue(messages)
                self.assertEqual(messages[-1]["downloaded"], os.path.getsize(package))
                self.assertEqual(messages[-1]["total"], os.path.getsize(package))

                p.invoke("set_dictation_active", {"active": True})
                with self.assertRaises(CommandError) as busy:
                    p.invoke("update_install")
                self.assertEqual(busy.exception.value, {"type": "busy"})
                self.assertTrue(os.path.exists(os.path.join(installed, "lib")), "nothing replaced while busy")
                p.invoke("set_dictation_active", {"active": False})
                try:
                    p.invoke("update_install")
                except Exception:
                    pass  # the program leaves to restart; the session may end with it
                deadline = time.time() + 20
                while not os.path.exists(marker) and time.time() < deadline:
                    time.sleep(0.1)
                self.assertTrue(os.path.exists(marker), "the program started again from the new tree")
                self.assertEqual(sorted(os.listdir(installed)), ["bin"])
            finally:
                p.stop()
                server.close()


class ScreenshotTest(unittest.TestCase):
    def test_a_capture_is_a_picture_of_the_window(self):
        with tempfile.TemporaryDirectory() as data, tempfile.TemporaryDirectory() as notes:
            with Program(PROGRAM, data_dir=data, env={"MURRELET_NOTES_DIR": notes}) as p:
                ready(p)
                p.invoke("set_mode", {"mode": "expanded"})
                p.wait_for("return !!document.querySelector('.frame[data-state=\"expanded\"][data-phase=\"idle\"]')")
                shot = p.script("""
                    // Each step waits for what it needs to be on screen, however long the machine takes.
                    const until = (find, what) => new Promise((resolve, reject) => {
                      const end = Date.now() + 20000;
                      const look = () => {
                        const found = find();
                        if (found) return resolve(found);
                        if (Date.now() > end) return reject(new Error("no " + what));
                        setTimeout(look, 50);
                      };
                      look();
                    });
                    const button = (text) => until(
                      () => [...document.querySelectorAll("button")].find((b) => b.textContent === text && !b.disabled), text);
                    (await until(() => document.querySelector('button[aria-label="Settings"]'), "Settings")).click();
                    (await button("Report")).click();
                    (await button("Add screenshots")).click();
                    (await button("Capture")).click();
                    await until(() => document.querySelector(".capture-count")?.textContent.startsWith("1"), "a capture");
                    (await button("Back to report")).click();
                    await until(() => document.querySelector(".report-thumbnail img"), "the thumbnail");
                    const img = document.querySelector(".report-thumbnail img");
                    if (!img) return null;
                    await img.decode();
                    return { src: img.src.slice(0, 30), width: img.naturalWidth, height: img.naturalHeight,
                             view: [window.innerWidth, window.innerHeight], ratio: window.devicePixelRatio };""")
                self.assertIsNotNone(shot, "a screenshot reached the report")
                # WebKitGTK cannot encode WebP from a canvas; the page falls back to JPEG.
                self.assertRegex(shot["src"], r"^data:image/(webp|jpeg);base64,")
                scale = min(2, shot["ratio"] or 1)
                self.assertAlmostEqual(shot["width"], round(shot["view"][0] * scale), delta=2)
                self.assertGreater(shot["height"], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
