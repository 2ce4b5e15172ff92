"""The shell end to end: the real page in the real web view of a small program
on the shell (tests/shell/shell_probe.cpp), under Xvfb and a session bus.

    MURRELET_SHELL_PROBE=build/stage/bin/murrelet-shell-probe \
      dbus-run-session -- xvfb-run -a python3 tests/e2e/shell_e2e_test.py
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from murrelet_driver import CommandError, DriverError, Program  # noqa: E402

PROBE = os.environ.get("MURRELET_SHELL_PROBE", "")
ARTEFACTS = os.environ.get("MURRELET_ARTEFACTS", tempfile.gettempdir())


@unittest.skipUnless(PROBE and os.path.exists(PROBE), "MURRELET_SHELL_PROBE not built")
class PageBridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.p = Program(PROBE, data_dir=cls.tmp.name).start()
        cls.p.wait_for("return !!window.__murrelet && document.readyState === 'complete'")

    @classmethod
    def tearDownClass(cls):
        cls.p.stop()
        cls.tmp.cleanup()

    def test_command_round_trip(self):
        value = {"text": "héllo \u2028 \"quoted\" </script>", "n": [1, 2.5, None, True], "nested": {"a": {}}}
        self.assertEqual(self.p.invoke("echo", {"value": value}), value)
        # Answered later from another thread.
        self.assertEqual(self.p.invoke("echo_later", {"value": [3, 2, 1]}), [3, 2, 1])
        self.assertIsNone(self.p.invoke("echo"))

    def test_errors_keep_their_shape(self):
        with self.assertRaises(CommandError) as tagged:
            self.p.invoke("fail_tagged")
        self.assertEqual(tagged.exception.value,
                         {"kind": "modelMissing", "modelId": "whisper-tiny", "detail": {"sizes": [1, 2, 3]}})
        with self.assertRaises(CommandError) as text:
            self.p.invoke("fail_text")
        self.assertEqual(text.exception.value, "plain failure")
        with self.assertRaises(CommandError) as unknown:
            self.p.invoke("no_such_command")
        self.assertEqual(unknown.exception.value, "Command no_such_command not found")

    def test_event_reaches_listener_in_order(self):
        got = self.p.script("""
            const seen = [];
            const id = await window.__murrelet.listen("probe-event", (e) => seen.push(e));
            await window.__murrelet.invoke("emit", { event: "probe-event", payload: { hello: "page" } });
            await window.__murrelet.invoke("emit_from_thread", { event: "probe-event", count: 40 });
            const until = Date.now() + 5000;
            while (seen.length < 41 && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
            await window.__murrelet.unlisten("probe-event", id);
            await window.__murrelet.invoke("emit", { event: "probe-event", payload: "after" });
            await new Promise((r) => setTimeout(r, 200));
            return { id, seen };""")
        seen = got["seen"]
        self.assertEqual(seen[0], {"event": "probe-event", "id": got["id"], "payload": {"hello": "page"}})
        self.assertEqual([e["payload"]["n"] for e in seen[1:]], list(range(40)))
        self.assertEqual(len(seen), 41, "nothing arrives after unlisten")

    def test_event_payloads_survive_any_string(self):
        got = self.p.script("""
            let got = null;
            const id = await window.__murrelet.listen("probe-event", (e) => { got = e.payload; });
            await window.__murrelet.invoke("weird_event");
            const until = Date.now() + 5000;
            while (!got && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
            await window.__murrelet.unlisten("probe-event", id);
            return got;""")
        self.assertEqual(got, {"text": "a\u2028b</script>\"q\"'x'\\", "bad": "ok\ufffd"})

    def test_handlers_saw_the_page_load_and_the_window(self):
        seen = self.p.invoke("handlers")
        self.assertEqual(seen["page_load"][:2], ["started", "finished"])
        self.assertTrue(any(e["label"] == "main" for e in seen["window"]))
        self.assertEqual(seen["run"], [])

    def test_channel_messages_arrive_and_can_be_put_in_order(self):
        got = self.p.script("""
            const raw = [];
            const delivered = [];
            let ended = false;
            // The page's ordering rule: deliver by index, buffer early ones, end at the end marker.
            let next = 0, endAt = null;
            const early = new Map();
            const id = window.__murrelet.channel((m) => {
              raw.push(m);
              if (m.end) endAt = m.index; else early.set(m.index, m.message);
              while (early.has(next)) { delivered.push(early.get(next)); early.delete(next); next++; }
              if (endAt !== null && next === endAt) ended = true;
            });
            await window.__murrelet.invoke("scramble_channel", { onProgress: { toJSON: () => ({ __channel: id }) } });
            const until = Date.now() + 5000;
            while (!ended && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
            window.__murrelet.dropChannel(id);
            return { raw: raw.map((m) => m.index), delivered, ended };""")
        self.assertEqual(got["raw"], [1, 0, 3, 2])
        self.assertEqual(got["delivered"], ["a", "b", "c"])
        self.assertTrue(got["ended"])

    def test_binary_answer(self):
        got = self.p.script("""
            const buf = await window.__murrelet.invokeBytes("audio_bytes", {});
            return Array.from(new Uint8Array(buf));""")
        self.assertEqual(got, list(range(256)))
        err = self.p.script("""
            try { await window.__murrelet.invokeBytes("fail_tagged", {}); return null; }
            catch (e) { return e; }""")
        self.assertEqual(err["kind"], "modelMissing")

    def test_shell_operations_outside_the_allow_list_are_refused(self):
        for op in ["plugin:window|set_size", "plugin:window|show", "plugin:window|hide",
                   "plugin:global-shortcut|register", "plugin:updater|check", "plugin:opener|open_path"]:
            with self.assertRaises(CommandError) as refused:
                self.p.invoke(op, {})
            self.assertEqual(refused.exception.value, f"Command {op} not allowed by ACL")
        with self.assertRaises(CommandError) as url:
            self.p.invoke("plugin:opener|open_url", {"url": "file:///etc/passwd"})
        self.assertEqual(url.exception.value, "Not allowed to open url file:///etc/passwd")
        # Granted ones work.
        self.assertEqual(self.p.invoke("plugin:app|version"), "0.9.1")
        self.assertEqual(self.p.invoke("plugin:os|os_type"), "linux")
        self.assertEqual(self.p.invoke("plugin:window|inner_size"), {"width": 200, "height": 40})
        self.assertFalse(self.p.invoke("plugin:window|is_decorated"))
        self.assertFalse(self.p.invoke("plugin:window|is_resizable"))
        self.assertTrue(self.p.invoke("plugin:window|is_always_on_top"))
        self.assertEqual(self.p.invoke("plugin:window|title"), "murrelet")

    def test_badly_typed_arguments_get_errors_not_a_crash(self):
        for op, args in [("plugin:clipboard-manager|write_text", {"text": 5}),
                         ("plugin:opener|open_url", {"url": ["x"]}),
                         ("plugin:opener|reveal_item_in_dir", {"path": None}),
                         ("plugin:window|monitor_from_point", {"x": "1", "y": 2}),
                         ("plugin:event|listen", {"event": 3, "id": 1})]:
            with self.assertRaises(CommandError, msg=op) as refused:
                self.p.invoke(op, args)
            self.assertIsInstance(refused.exception.value, str)
        self.assertIsNone(self.p.invoke("plugin:log|log", {"message": {"not": "text"}}))
        self.assertEqual(self.p.invoke("echo", {"value": "still alive"}), "still alive")

    def test_clipboard_text_round_trip(self):
        text = "clip \u00e9\u2603 line\nnext"
        self.assertIsNone(self.p.invoke("plugin:clipboard-manager|write_text", {"text": text}))
        self.assertEqual(self.p.invoke("plugin:clipboard-manager|read_text"), text)

    def test_save_dialog_answers_the_chosen_path(self):
        target = os.path.join(self.tmp.name, "export.md")
        self.p.script("""
            window.__dialogAnswer = undefined;
            window.__murrelet.invoke("plugin:dialog|save", { options: { defaultPath: arguments[0] } })
              .then((v) => { window.__dialogAnswer = { value: v }; }, (e) => { window.__dialogAnswer = { error: e }; });""",
                      target)
        # The dialog opens with the suggested name; accept it.
        deadline = time.time() + 15
        while time.time() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^$|Save"],
                                   capture_output=True, text=True).stdout.split()
            if found:
                break
            time.sleep(0.2)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)
        answer = self.p.wait_for("return window.__dialogAnswer", 15)
        self.assertEqual(answer, {"value": target})

    def test_navigation_away_is_refused(self):
        # Only the user's own click on a web link leaves for the system's handler; a
        # script setting the location, and anything that is not a web address, is refused.
        self.p.script('location.href = "https://example.com/away"')
        self.p.wait_for_log("refused navigation to https://example.com/away")
        self.p.script('location.href = "data:text/html,hi"')
        self.p.wait_for_log("refused navigation to data:text/html,hi")
        self.assertIsNone(self.p.script('return window.open("https://example.com/popup", "_blank")'))
        self.p.script("""
            const a = document.createElement("a");
            a.id = "away-link"; a.href = "https://example.com/link"; a.target = "_blank"; a.textContent = "link";
            a.style = "position:fixed;left:4px;top:4px;z-index:2147483647;font-size:24px;background:#fff";
            document.body.appendChild(a);
            const f = document.createElement("iframe");
            f.src = "https://example.com/framed";
            document.body.appendChild(f);""")
        self.p.click("#away-link")
        self.p.wait_for_log("opening https://example.com/link with the system's handler")
        self.p.wait_for_log("https://example.com/framed")
        time.sleep(0.3)
        self.assertEqual(self.p.script("return location.href"), "murrelet://localhost/index.html")
        log = self.p.log_text()
        self.assertNotIn("popup", log)
        self.assertNotIn("opening https://example.com/away", log)
        self.p.script("document.getElementById('away-link').remove(); "
                      "document.querySelectorAll('iframe').forEach((f) => f.remove())")

    def test_only_the_top_frame_of_our_page_may_call(self):
        got = self.p.script("""
            const f = document.createElement("iframe");
            f.srcdoc = "<p>inner</p>";
            document.body.appendChild(f);
            await new Promise((r) => f.onload = r);
            const w = f.contentWindow;
            const injected = typeof w.__murrelet;
            let answer;
            try { answer = await w.webkit.messageHandlers.ipc.postMessage({ cmd: "echo", args: { value: 1 } }); }
            catch (e) { answer = String(e); }
            f.remove();
            return { injected, answer };""")
        self.assertEqual(got["injected"], "undefined")
        # Answers travel as JSON text, which the page's own bridge parses.
        self.assertEqual(json.loads(got["answer"]),
                         {"ok": False, "error": "calls are accepted only from the program's own page"})

    def test_content_security_policy_applies(self):
        got = self.p.script("""
            const violation = new Promise((r) => document.addEventListener("securitypolicyviolation",
              (e) => r(e.effectiveDirective), { once: true }));
            const img = document.createElement("img");
            img.src = "https://example.com/pixel.png";
            document.body.appendChild(img);
            const d = await Promise.race([violation, new Promise((r) => setTimeout(() => r("none"), 3000))]);
            img.remove();
            return d;""")
        self.assertEqual(got, "img-src")

    def test_screenshot_shows_the_window(self):
        self.p.script("""
            const cover = document.createElement("div");
            cover.id = "probe-cover";
            cover.style.cssText = "position:fixed;inset:0;background:rgb(255,0,0);z-index:2147483647";
            document.body.appendChild(cover);
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));""")
        # Taken from the X server: the web view paints in software, where WebKit's
        # automation snapshot can wait forever.
        window_png = os.path.join(ARTEFACTS, "shell-window.png")
        self.p.window_screenshot(window_png)
        size = subprocess.run(["identify", "-format", "%w %h", window_png], capture_output=True, text=True).stdout
        self.assertEqual(size, "200 40")
        centre = subprocess.run(["convert", window_png, "-format", "%[pixel:p{100,20}]", "info:"],
                                capture_output=True, text=True).stdout
        self.assertIn(centre, ("srgb(255,0,0)", "red"))
        self.p.script("document.getElementById('probe-cover').remove()")


@unittest.skipUnless(PROBE and os.path.exists(PROBE), "MURRELET_SHELL_PROBE not built")
class ExitAndRestart(unittest.TestCase):
    def run_program(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        p = Program(PROBE, data_dir=tmp.name).start()
        self.addCleanup(p.stop)
        p.wait_for("return !!window.__murrelet && document.readyState === 'complete'")
        return p

    def test_page_exit_ends_the_program_with_both_run_events(self):
        p = self.run_program()
        try:
            p.invoke("plugin:process|exit", {"code": 3})
        except (CommandError, DriverError):
            pass  # the answer may not outlive the program
        log = p.wait_for_log("run event exit\n")
        self.assertLess(log.index("run event exit requested"), log.index("run event exit\n"))

    def test_terminate_signal_ends_like_a_quit(self):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, MURRELET_E2E="1", MURRELET_DATA_DIR=tmp, PROBE_HIDDEN="1")
            p = subprocess.Popen([PROBE], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            try:
                deadline = time.time() + 20
                while time.time() < deadline and "probe ready" not in p.stdout.readline():
                    pass
                p.terminate()
                out, _ = p.communicate(timeout=20)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.communicate()
            self.assertEqual(p.returncode, 0, out)
            self.assertIn("run event exit requested", out)
            self.assertIn("run event exit\n", out)

    def test_window_destroy_ends_the_program(self):
        p = self.run_program()
        try:
            p.invoke("plugin:window|destroy")
        except (CommandError, DriverError):
            pass
        p.wait_for_log("run event exit\n")

    def test_restart_starts_the_program_again(self):
        p = self.run_program()
        try:
            p.invoke("restart")
        except (CommandError, DriverError):
            pass
        log = p.wait_for_log("starting ", timeout=15)
        deadline = time.time() + 20
        while log.count("probe ready") < 2 and time.time() < deadline:
            time.sleep(0.1)
            log = p.log_text()
        self.assertEqual(log.count("probe ready"), 2, log)
        self.assertIn("run event exit\n", log)


@unittest.skipUnless(PROBE and os.path.exists(PROBE), "MURRELET_SHELL_PROBE not built")
class SingleInstance(unittest.TestCase):
    def test_second_launch_hands_over_and_exits_zero(self):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ)
            env.pop("MURRELET_E2E", None)
            env.update({"MURRELET_DATA_DIR": tmp, "PROBE_HIDDEN": "1"})
            first = subprocess.Popen([PROBE], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            try:
                out = []
                deadline = time.time() + 20
                while time.time() < deadline:
                    line = first.stdout.readline()
                    out.append(line)
                    if "probe ready" in line:
                        break
                workdir = tempfile.mkdtemp(dir=tmp)
                second = subprocess.run([PROBE, "--toggle", "x y"], env=env, cwd=workdir, timeout=30,
                                        capture_output=True, text=True)
                self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
                self.assertNotIn("probe ready", second.stdout)
                deadline = time.time() + 10
                while time.time() < deadline:
                    line = first.stdout.readline()
                    out.append(line)
                    if "second launch:" in line:
                        break
                self.assertIn(f"second launch: 3 argument(s) from {workdir}", "".join(out))
            finally:
                first.terminate()
                first.wait(10)
                first.stdout.close()

    def test_without_a_session_bus_it_goes_on_as_first_instance(self):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, MURRELET_DATA_DIR=tmp, PROBE_HIDDEN="1", NO_AT_BRIDGE="1",
                       DBUS_SESSION_BUS_ADDRESS=f"unix:path={tmp}/no-bus")
            env.pop("MURRELET_E2E", None)
            p = subprocess.Popen([PROBE], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            try:
                out = []
                deadline = time.time() + 20
                while time.time() < deadline:
                    out.append(p.stdout.readline())
                    if "probe ready" in out[-1]:
                        break
                text = "".join(out)
                self.assertIn("probe ready", text)
                self.assertIn("the session bus cannot be reached", text)
            finally:
                p.terminate()
                p.wait(10)
                p.stdout.close()

    def test_test_mode_runs_side_by_side(self):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, MURRELET_E2E="1", MURRELET_DATA_DIR=tmp, PROBE_HIDDEN="1")
            procs = [subprocess.Popen([PROBE], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                     for _ in range(2)]
            try:
                for p in procs:
                    deadline = time.time() + 20
                    while time.time() < deadline:
                        if "probe ready" in p.stdout.readline():
                            break
                    else:
                        self.fail("an instance did not start")
                self.assertTrue(all(p.poll() is None for p in procs))
            finally:
                for p in procs:
                    p.terminate()
                    p.wait(10)
                    p.stdout.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
