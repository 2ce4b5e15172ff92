"""The real program under Xvfb: start-up, hand-over, test mode and the data lock."""
import fcntl
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from murrelet_process import PROGRAM, Home, SessionBus, stop  # noqa: E402

READY = lambda t, l, m: t == "murrelet_lib" and l == "INFO" and m == "murrelet ready"  # noqa: E731


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.bus = SessionBus()
        self.processes = []

    def tearDown(self):
        for p in self.processes:
            stop(p)
        self.bus.close()
        self.home.close()

    def start(self, *args, **kw):
        p = self.home.start(*args, bus=self.bus, **kw)
        self.processes.append(p)
        return p

    def test_starts_ready_shows_window_and_takes_a_second_launch(self):
        first = self.start()
        self.assertTrue(self.home.wait_for(READY), self.home.log_lines())
        # The last start-up line is "murrelet ready" in the log's exact form.
        ready_lines = [l for l in self.home.log_lines() if l.endswith("[murrelet_lib][INFO] murrelet ready")]
        self.assertEqual(len(ready_lines), 1)
        # The window is on the screen.
        deadline = time.monotonic() + 10
        windows = ""
        while time.monotonic() < deadline and not windows:
            windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^murrelet$"],
                                     capture_output=True, text=True).stdout.strip()
            time.sleep(0.1)
        self.assertTrue(windows, "no visible murrelet window")
        artefacts = os.environ.get("MURRELET_ARTEFACTS")
        if artefacts:
            os.makedirs(artefacts, exist_ok=True)
            subprocess.run(["import", "-window", "root", os.path.join(artefacts, "startup.png")], check=False)

        second = self.home.start("--toggle", bus=self.bus)
        self.assertEqual(second.wait(20), 0)
        self.assertTrue(self.home.wait_for(
            lambda t, l, m: t == "murrelet_lib::shortcut" and m == "asked from the command line: Toggle", 10),
            self.home.log_lines())
        self.assertIsNone(first.poll())

    def test_two_instances_run_side_by_side_in_test_mode(self):
        a = self.start(e2e=True)
        self.assertTrue(self.home.wait_for(READY))
        b = self.start(e2e=True)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and sum(1 for x in self.home.messages() if READY(*x)) < 2:
            time.sleep(0.05)
        self.assertEqual(sum(1 for x in self.home.messages() if READY(*x)), 2)
        self.assertIsNone(a.poll())
        self.assertIsNone(b.poll())

    def test_held_data_lock_makes_a_new_instance_leave_after_five_seconds(self):
        os.makedirs(self.home.data_dir, exist_ok=True)
        with open(os.path.join(self.home.data_dir, "murrelet.lock"), "w") as holder:
            fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
            started = time.monotonic()
            p = self.start()
            self.assertEqual(p.wait(30), 0)
            waited = time.monotonic() - started
        self.assertGreaterEqual(waited, 4.5)
        self.assertTrue(any(t == "murrelet_lib::data_lock" and l == "ERROR" and m.startswith(
            "another murrelet is running on this data folder") for t, l, m in self.home.messages()))

    def test_without_a_display_building_the_application_fails_with_code_101(self):
        cases = [("no DISPLAY", None, "the display (DISPLAY is not set)"),
                 ("nothing at DISPLAY", ":77", "the display :77")]
        for name, display, said in cases:
            with self.subTest(name):
                env = self.home.env(self.bus)
                env.pop("DISPLAY", None)
                if display:
                    env["DISPLAY"] = display
                done = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=30)
                self.assertEqual(done.returncode, 101, done.stderr)
                self.assertIn("murrelet: building the application failed: the window toolkit cannot open " + said,
                              done.stderr)
                self.assertFalse(os.path.exists(self.home.data_dir), "nothing of the user's is touched")


if __name__ == "__main__":
    unittest.main(verbosity=2)
