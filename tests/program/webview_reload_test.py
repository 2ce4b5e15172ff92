"""A page reload under a dictation, in the real program under Xvfb: a dictation
started by "--dictate" hears a real microphone (a PulseAudio null sink of the
test's own); then the web process is killed, the window loads the page again,
and the program stops the dictation itself: the recording is kept and listed,
no stream is left recording, the new page comes up at rest in the pill, and the
next run lists the recording."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from murrelet_driver import Program  # noqa: E402
from murrelet_process import PROGRAM  # noqa: E402
from program_window import window_id  # noqa: E402
from desktop_shell_test import program_pid, wait_until, web_processes  # noqa: E402
from dictation_test import (DICTATING_PILL, PHASE_IS, PILL, SPEECH, listen_to_dictation, prepare,  # noqa: E402
                            wait_size)

READY = "return !!window.__murrelet && document.readyState === 'complete'"


@unittest.skipUnless(shutil.which("pulseaudio") and shutil.which("paplay"), "PulseAudio is not installed")
class ReloadUnderADictationTest(unittest.TestCase):
    def test_a_reload_stops_the_dictation_and_keeps_its_recording(self):
        with tempfile.TemporaryDirectory() as work:
            data, pulse, env, second_env = prepare(work, False)
            try:
                with Program(PROGRAM, data_dir=data, env=env, timeout=120) as p:
                    p.wait_for(READY, 60)
                    listen_to_dictation(p)
                    wid = window_id()
                    started = subprocess.run([PROGRAM, "--dictate"], env=second_env, timeout=30)
                    self.assertEqual(started.returncode, 0)
                    self.assertEqual(wait_size(wid, DICTATING_PILL), DICTATING_PILL)
                    p.wait_for(f"return window.__levels > 0 && {PHASE_IS}('listening');", 60)
                    self.assertEqual(pulse.recording_clients(), 1)
                    pulse.play_raw(SPEECH)
                    recording = re.search(r"dictation_start (\S+): recording after", p.log_text()).group(1)

                    # The page goes away under the dictation: its web process ends. WebKit's
                    # driver gives up its session with the page, so from here on the test
                    # watches the program's log, the microphone, the X window and the files.
                    murrelet = wait_until(lambda: program_pid(p), 5, "the program's pid")
                    for victim in wait_until(lambda: web_processes(murrelet), 20, "a web process"):
                        os.kill(victim, signal.SIGKILL)
                    p.wait_for_log("the web process ended (Crashed); loading the window again", timeout=30)
                    p.wait_for_log("the window reloaded during a dictation; stopped and kept it", timeout=60)
                    pulse.wait_for_clients(0)
                    # The new page comes up at rest: it tells the program no dictation shows,
                    # and the dictating pill shrinks back to the pill.
                    self.assertEqual(wait_size(wid, PILL), PILL)
                    self.assertNotIn("the window reloaded while dictation was busy", p.log_text())

                # The recording was kept: the next run lists it.
                with Program(PROGRAM, data_dir=data, env=env, timeout=120) as p:
                    p.wait_for(READY, 60)
                    rows = p.invoke("list_recordings", {})
                    row = next((r for r in rows if r["id"] == recording), None)
                    self.assertIsNotNone(row, f"{recording} not in {rows}")
                    self.assertEqual(row["status"], "completed")
            finally:
                pulse.close()

            with open(os.path.join(data, "audio", recording + ".json"), encoding="utf-8") as f:
                sidecar = json.load(f)
            self.assertEqual(sidecar["status"], "completed")
            # At least the speech played before the reload (about 2 s at 16 kHz).
            self.assertGreater(sidecar["sampleCount"], 16000)
            self.assertEqual(os.path.getsize(os.path.join(data, "audio", recording + ".pcm")),
                             sidecar["sampleCount"] * 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
