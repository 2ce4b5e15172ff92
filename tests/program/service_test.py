"""Reports and updates in the real program, through its real page: a report
goes to a loopback endpoint and waits in the outbox when the endpoint is down;
an update signed with a key made for this test is checked, downloaded and
installed over a copy of the staged program, refused while dictating, and the
program starts again from the new tree; a screenshot for a report has the
type and size WebKitGTK really gives."""
import base64
import hashlib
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


# Each step waits for what it needs to be on screen, however long the machine takes.
PAGE_STEPS = """
    const until = (find, what) => new Promise((resolve, reject) => {
      const end = Date.now() + 30000;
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
"""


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


    def test_reports_and_updates_say_so_when_the_build_names_no_service(self):
        build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(PROGRAM))))
        cache = os.path.join(build, "CMakeCache.txt")
        configured = lambda name: os.path.exists(cache) and any(
            line.startswith(name + ":") and line.strip().split("=", 1)[1] for line in open(cache))
        with tempfile.TemporaryDirectory() as data:
            with Program(PROGRAM, data_dir=data) as p:
                ready(p)
                if not configured("MURRELET_UPDATE_ENDPOINT"):
                    with self.assertRaises(CommandError) as check:
                        p.invoke("update_check")
                    self.assertEqual(check.exception.value, "updates are not configured in this build of murrelet")
                if not configured("MURRELET_REPORT_ENDPOINT") and "MURRELET_REPORT_ENDPOINT" not in os.environ:
                    with self.assertRaises(CommandError) as sent:
                        p.invoke("report_send", {"report": {"schema": 1, "description": "It froze"}})
                    self.assertEqual(sent.exception.value, "reports are not configured in this build of murrelet")
                    self.assertFalse(os.path.exists(os.path.join(data, "reports")), "nothing waits for a service never named")


REPO = os.path.dirname(os.path.dirname(HERE))
PACKAGE = os.path.join(REPO, "scripts", "package.sh")


def tree_state(folder):
    """Every file and link under `folder` with a digest of its bytes or its target."""
    state = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        rel_dir = os.path.relpath(dirpath, folder)
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.normpath(os.path.join(rel_dir, name))
            if os.path.islink(path):
                state[rel] = "-> " + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    state[rel] = hashlib.sha256(f.read()).hexdigest()
    return state


def changed(before, after):
    """The files of `before` that are gone or differ in `after` (files made since do not count)."""
    return {rel for rel in before if after.get(rel) != before[rel]}


class Release:
    """A key made for the test and signed packages made with the project's own packer."""

    def __init__(self, work):
        self.work = work
        self.keys = os.path.join(work, "keys")
        os.mkdir(self.keys)
        subprocess.run(["minisign", "-G", "-W", "-p", f"{self.keys}/k.pub", "-s", f"{self.keys}/k.key"],
                       check=True, capture_output=True)
        self.pubkey = base64.b64encode(open(f"{self.keys}/k.pub", "rb").read()).decode()

    def package(self, name, marker):
        """A release whose program notes in `marker` that it was started, with its arguments."""
        tree = os.path.join(self.work, name)
        os.makedirs(os.path.join(tree, "bin"))
        with open(os.path.join(tree, "bin", "murrelet"), "w") as f:
            f.write(f'#!/bin/sh\necho "$@" > "{marker}"\n')
        os.chmod(os.path.join(tree, "bin", "murrelet"), 0o755)
        package = os.path.join(self.work, name + ".tar.gz")
        subprocess.run([PACKAGE, tree, package], check=True, capture_output=True)
        return package

    def sign(self, package):
        subprocess.run(["minisign", "-S", "-s", f"{self.keys}/k.key", "-m", package, "-t", "murrelet test"],
                       check=True, capture_output=True)
        return base64.b64encode(open(package + ".minisig", "rb").read()).decode()


def a_users_home(work):
    """A home whose ~/.local holds other programs, their data and murrelet's data directory."""
    home = os.path.join(work, "home")
    local = os.path.join(home, ".local")
    planted = {
        "bin/other-tool": b"#!/bin/sh\necho other\n",
        "lib/libother.so.1": os.urandom(4096),
        "share/other-app/notes.txt": "someone else's words \u00e9".encode(),
        "share/applications/other.desktop": b"[Desktop Entry]\nName=Other\n",
        "share/dev.murrelet.app/recordings/2026-01-01T10-00-00.json": b'{"id":"r1"}',
        "share/dev.murrelet.app/models/speech/tiny.onnx": os.urandom(8192),
    }
    for rel, data in planted.items():
        os.makedirs(os.path.dirname(os.path.join(local, rel)), exist_ok=True)
        with open(os.path.join(local, rel), "wb") as f:
            f.write(data)
    return home, local


def stage_dir():
    return os.path.dirname(os.path.dirname(os.path.realpath(PROGRAM)))


@unittest.skipUnless(shutil.which("minisign"), "minisign is not installed (scripts/deps.sh)")
class UpdateTest(unittest.TestCase):
    def run_program(self, program, home, local, env):
        notes = os.path.join(home, "Notes")
        os.makedirs(notes, exist_ok=True)
        env = dict(env, HOME=home, MURRELET_NOTES_DIR=notes)
        return Program(program, data_dir=os.path.join(local, "share", "dev.murrelet.app"), env=env).start()

    def serve(self, server, release, package, version):
        url = f"/{version}.tar.gz"
        server.routes[url] = (200, open(package, "rb").read())
        manifest = {"version": version, "notes": "### New\n- everything",
                    "platforms": {"linux-x86_64": {"url": server.url(url), "signature": release.sign(package)}}}
        server.routes["/murrelet/latest.json"] = (200, json.dumps(manifest).encode())

    def download(self, p):
        progress = p.script("""
            const seen = [];
            const id = window.__murrelet.channel((m) => seen.push(m));
            await window.__murrelet.invoke("update_download", { onProgress: { __channel: id } });
            await new Promise((r) => setTimeout(r, 200));
            return seen;""")
        return [m["message"] for m in progress if "message" in m]

    def test_a_program_unpacked_into_the_shared_prefix_refuses_and_every_file_survives(self):
        server = Served()
        with tempfile.TemporaryDirectory() as work:
            home, local = a_users_home(work)
            # The program as the first report found it: straight into ~/.local/bin and ~/.local/lib.
            stage = stage_dir()
            for sub in ("bin", "lib"):
                subprocess.run(f"cp -al '{stage}/{sub}/.' '{local}/{sub}/'", shell=True, check=True)
            release = Release(work)
            marker = os.path.join(work, "restarted")
            self.serve(server, release, release.package("new", marker), "9.0.0")
            before = tree_state(local)
            env = {"MURRELET_UPDATE_ENDPOINT": server.url("/murrelet/latest.json"), "MURRELET_UPDATE_PUBKEY": release.pubkey}
            p = self.run_program(os.path.join(local, "bin", "murrelet"), home, local, env)
            try:
                ready(p)
                # Through the page: the About row offers the update, downloads it, and shows the refusal.
                p.invoke("set_mode", {"mode": "expanded"})
                p.wait_for("return !!document.querySelector('.frame[data-state=\"expanded\"][data-phase=\"idle\"]')")
                shown = p.script(PAGE_STEPS + """
                    (await until(() => document.querySelector('button[aria-label^="Settings"]'), "Settings")).click();
                    (await button("Update to 9.0.0")).click();
                    (await button("Restart to finish")).click();
                    const row = await until(() => {
                      const d = document.querySelector(".about-update .about-description");
                      return d && d.textContent.includes("cannot update itself") ? d : null;
                    }, "the refusal");
                    return row.textContent;""")
                self.assertIn("was not installed from its release package", shown)
                with self.assertRaises(CommandError) as refused:
                    p.invoke("update_install")
                self.assertEqual(refused.exception.value["type"], "refused")
                self.assertEqual(refused.exception.value["reason"], "notOwnTree")
                self.assertEqual(p.invoke("report_context")["device"]["app"], "0.9.1", "the program runs on")
            finally:
                p.stop()
                server.close()
            self.assertEqual(changed(before, tree_state(local)), set(), "every file survives byte for byte")
            self.assertFalse(os.path.exists(marker))

    def test_a_large_download_leaves_the_page_answering_throughout(self):
        server = Served()
        with tempfile.TemporaryDirectory() as work:
            home, local = a_users_home(work)
            release = Release(work)
            # What a real package weighs; only its download is under test, so any signed bytes do.
            package = os.path.join(work, "big.tar.gz")
            with open(package, "wb") as f:
                for _ in range(100):
                    f.write(os.urandom(1 << 20))
            self.serve(server, release, package, "9.0.0")
            env = {"MURRELET_UPDATE_ENDPOINT": server.url("/murrelet/latest.json"), "MURRELET_UPDATE_PUBKEY": release.pubkey}
            p = self.run_program(PROGRAM, home, local, env)
            try:
                ready(p)
                p.invoke("set_mode", {"mode": "expanded"})
                p.wait_for("return !!document.querySelector('.frame[data-state=\"expanded\"][data-phase=\"idle\"]')")
                p.script(PAGE_STEPS + """
                    (await until(() => document.querySelector('button[aria-label^="Settings"]'), "Settings")).click();
                    (await button("Update to 9.0.0")).click();""")
                # From the click to "Restart to finish", a script is answered at once every half second.
                answers, shown = [], []
                deadline = time.time() + 120
                while time.time() < deadline:
                    began = time.time()
                    status = p.script("""
                        const b = [...document.querySelectorAll("button")].find((b) => b.textContent === "Restart to finish");
                        return b ? "ready" : document.querySelector(".about-update .update-status")?.textContent ?? "";""")
                    answers.append(time.time() - began)
                    shown.append(status)
                    if status == "ready":
                        break
                    time.sleep(max(0.0, 0.5 - answers[-1]))
                self.assertEqual(shown[-1], "ready", f"the page showed {shown[-5:]}")
                print(f"\n  the page answered {len(answers)} probes, the slowest in {max(answers) * 1000:.0f} ms", file=sys.stderr)
                # A frozen page answers in minutes; a loaded test machine may take a few hundred ms.
                self.assertLess(max(answers), 1.0, f"answers took {[round(a, 3) for a in answers]} s")
            finally:
                p.stop()
                server.close()

    def test_its_own_folder_survives_a_bad_package_then_takes_the_update_and_restarts(self):
        server = Served()
        with tempfile.TemporaryDirectory() as work:
            home, local = a_users_home(work)
            # The layout a release installs: murrelet's own folder, and a link to its program.
            own = os.path.join(local, "lib", "murrelet")
            subprocess.run(["cp", "-al", stage_dir(), own], check=True)
            with open(os.path.join(own, "murrelet.files"), "w") as f:
                subprocess.run([PACKAGE, "--list", own], check=True, stdout=f)
            os.makedirs(os.path.join(local, "bin"), exist_ok=True)
            os.symlink("../lib/murrelet/bin/murrelet", os.path.join(local, "bin", "murrelet"))

            release = Release(work)
            marker = os.path.join(work, "restarted")
            good = release.package("new", marker)
            # A package that unpacks badly: signed, but cut short.
            bad = os.path.join(work, "bad.tar.gz")
            with open(good, "rb") as f, open(bad, "wb") as out:
                out.write(f.read()[:-40])
            self.serve(server, release, bad, "9.0.0")
            before = tree_state(local)
            env = {"MURRELET_UPDATE_ENDPOINT": server.url("/murrelet/latest.json"), "MURRELET_UPDATE_PUBKEY": release.pubkey}
            p = self.run_program(os.path.join(local, "bin", "murrelet"), home, local, env)
            try:
                ready(p)
                self.assertEqual(p.invoke("update_check")["version"], "9.0.0")
                self.download(p)
                with self.assertRaises(CommandError) as failed:
                    p.invoke("update_install")
                self.assertEqual(failed.exception.value["type"], "failed")
                self.assertIn("could not be unpacked", failed.exception.value["message"])
                self.assertEqual(changed(before, tree_state(local)), set(), "the old program and everything beside it stay whole")
                self.assertEqual(p.invoke("report_context")["device"]["app"], "0.9.1", "the program runs on")

                self.serve(server, release, good, "9.0.1")
                self.assertEqual(p.invoke("update_check")["version"], "9.0.1")
                messages = self.download(p)
                self.assertEqual(messages[-1]["downloaded"], os.path.getsize(good))
                p.invoke("set_dictation_active", {"active": True})
                with self.assertRaises(CommandError) as busy:
                    p.invoke("update_install")
                self.assertEqual(busy.exception.value, {"type": "busy"})
                p.invoke("set_dictation_active", {"active": False})
                try:
                    p.invoke("update_install")
                except Exception:
                    pass  # the program leaves to restart; the session may end with it
                deadline = time.time() + 30
                while not os.path.exists(marker) and time.time() < deadline:
                    time.sleep(0.1)
                self.assertTrue(os.path.exists(marker), "the program started again from the new tree")
            finally:
                p.stop()
                server.close()
            after = tree_state(local)
            outside = {k: v for k, v in before.items() if not k.startswith("lib/murrelet/")}
            self.assertEqual(changed(outside, after), set(), "every file outside murrelet's own folder survives byte for byte")
            self.assertEqual(sorted(k for k in after if k.startswith("lib/murrelet/")),
                             ["lib/murrelet/bin/murrelet", "lib/murrelet/murrelet.files"])
            self.assertEqual(os.readlink(os.path.join(local, "bin", "murrelet")), "../lib/murrelet/bin/murrelet")


class ScreenshotTest(unittest.TestCase):
    def test_a_capture_is_a_picture_of_the_window(self):
        with tempfile.TemporaryDirectory() as data, tempfile.TemporaryDirectory() as notes:
            with Program(PROGRAM, data_dir=data, env={"MURRELET_NOTES_DIR": notes}) as p:
                ready(p)
                p.invoke("set_mode", {"mode": "expanded"})
                p.wait_for("return !!document.querySelector('.frame[data-state=\"expanded\"][data-phase=\"idle\"]')")
                shot = p.script(PAGE_STEPS + """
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
                # WebKitGTK's canvas makes no WebP: the page's own libwebp encodes it, and the engine decodes it.
                self.assertRegex(shot["src"], r"^data:image/webp;base64,")
                scale = min(2, shot["ratio"] or 1)
                self.assertAlmostEqual(shot["width"], round(shot["view"][0] * scale), delta=2)
                self.assertGreater(shot["height"], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
