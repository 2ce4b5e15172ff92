"""Page reloads under a dictation, in the real program under Xvfb: a dictation
started by "--dictate" hears a real microphone (a PulseAudio null sink of the
test's own). First the page loads again by itself, then its web process is
killed; each time the program stops the dictation itself and keeps the
recording, no stream is left recording, and the new page takes over what is
left of it: the words still being recognised join the sentence they belong
to, and the pill says the dictation stopped (the window's notice says where
its recording is). The next run lists both recordings."""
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
from dictation_test import (DICTATING_PILL, PHASE_IS, SPEECH, listen_to_dictation, prepare,  # noqa: E402
                            wait_size, window_size)

READY = "return !!window.__murrelet && document.readyState === 'complete'"
STOPPED = "Stopped: the window reloaded"
NOTICE = "The window reloaded, so the dictation stopped. Its recording is kept in History, under Dictations."


def start_dictation(test, p, pulse, second_env, wid, speech):
    """Starts a dictation in the pill, speaks into it, and answers its recording's id."""
    started = subprocess.run([PROGRAM, "--dictate"], env=second_env, timeout=30)
    test.assertEqual(started.returncode, 0)
    test.assertEqual(wait_size(wid, DICTATING_PILL), DICTATING_PILL)
    p.wait_for(f"return window.__levels > 0 && {PHASE_IS}('listening');", 60)
    test.assertEqual(pulse.recording_clients(), 1)
    pulse.play_raw(speech)
    return re.findall(r"dictation_start (\S+): recording after", p.log_text())[-1]


def swapped_speech(work):
    """The two utterances the other way round ("world", then "hello"), so a
    second dictation's words differ from the first's."""
    with open(SPEECH, "rb") as f:
        speech = f.read()
    cut = 16000 * 5 * 2  # the first utterance lies in the first five seconds
    path = os.path.join(work, "swapped.raw")
    with open(path, "wb") as f:
        f.write(speech[cut:] + speech[:cut])
    return path


def sidecar(data, recording):
    with open(os.path.join(data, "audio", recording + ".json"), encoding="utf-8") as f:
        return json.load(f)


@unittest.skipUnless(shutil.which("pulseaudio") and shutil.which("paplay"), "PulseAudio is not installed")
class ReloadUnderADictationTest(unittest.TestCase):
    def test_a_reload_stops_the_dictation_keeps_its_recording_and_the_new_page_takes_over(self):
        with tempfile.TemporaryDirectory() as work:
            data, pulse, env, second_env = prepare(work, False)
            try:
                with Program(PROGRAM, data_dir=data, env=env, timeout=120) as p:
                    p.wait_for(READY, 60)
                    listen_to_dictation(p)
                    wid = window_id()

                    # The page loads again by itself under the dictation.
                    first = start_dictation(self, p, pulse, second_env, wid, SPEECH)
                    p.script("setTimeout(() => location.reload(), 0); return true;")
                    p.wait_for_log("the window reloaded during a dictation; stopped and kept it", timeout=60)
                    pulse.wait_for_clients(0)
                    p.wait_for(READY, 60)
                    # The new page shows in the pill that the dictation stopped, once its words are in.
                    self.assertEqual(p.wait_for(f"return {PHASE_IS}('settled');", 60), "settled")
                    shown = p.script("""
                        return [document.querySelector('.dictating-pill .pill-fault')?.textContent ?? null,
                                [...document.querySelectorAll('.toast-message')].map((t) => t.textContent)];""")
                    self.assertEqual(shown[0], STOPPED)
                    self.assertIn(NOTICE, shown[1])
                    self.assertEqual(window_size(wid), DICTATING_PILL)
                    transcript = sidecar(data, first)["transcript"]
                    self.assertTrue(transcript, "the speech was recognised")
                    # Every word recognised, before the reload or after it, in one sentence.
                    pad = p.wait_for(f"""
                        const pad = await window.__murrelet.invoke("read_pad");
                        return pad.text.trim() === {json.dumps(transcript)} ? pad.text : null;""", 30)
                    self.assertNotIn("\n", pad.strip())
                    # The pill's own way to finish: copy and clear, which empties the pad into History.
                    p.script("""
                        [...document.querySelectorAll('.dictating-pill button')].find((b) => b.textContent === 'Copy and clear').click();""")
                    p.wait_for("""
                        const pad = await window.__murrelet.invoke("read_pad");
                        return pad.text === "" && !document.querySelector('.dictating-pill');""", 30)

                    # The page's web process ends under the next dictation. WebKit's driver gives
                    # up its session with the page, so from here on the test watches the program's
                    # log, the microphone, the X window and the files.
                    listen_to_dictation(p)  # the new page's own count of levels
                    second = start_dictation(self, p, pulse, second_env, wid, swapped_speech(work))
                    murrelet = wait_until(lambda: program_pid(p), 5, "the program's pid")
                    for victim in wait_until(lambda: web_processes(murrelet), 20, "a web process"):
                        os.kill(victim, signal.SIGKILL)
                    p.wait_for_log("the web process ended (Crashed); loading the window again", timeout=30)
                    wait_until(lambda: p.log_text().count("the window reloaded during a dictation; stopped and kept it") == 2,
                               60, "the second dictation stopped and kept")
                    pulse.wait_for_clients(0)
                    # The new page keeps the dictating pill, to say the dictation stopped.
                    self.assertEqual(wait_size(wid, DICTATING_PILL), DICTATING_PILL)
                    self.assertNotIn("the window reloaded while dictation was busy", p.log_text())
                    # Every word of it reaches the pad, in one line: those recognised before the crash and after.
                    pad_file = os.path.join(work, "notes", "pad.md")

                    def pad_holds_the_transcript():
                        transcript = sidecar(data, second).get("transcript")
                        with open(pad_file, encoding="utf-8") as f:
                            return transcript and f.read().strip() == transcript

                    wait_until(pad_holds_the_transcript, 30, "the pad with every word of the second dictation")


                # Both recordings were kept: the next run lists them.
                with Program(PROGRAM, data_dir=data, env=env, timeout=120) as p:
                    p.wait_for(READY, 60)
                    rows = {r["id"]: r for r in p.invoke("list_recordings", {})}
                    for recording in (first, second):
                        self.assertIn(recording, rows)
                        self.assertEqual(rows[recording]["status"], "completed")
            finally:
                pulse.close()

            for recording in (first, second):
                kept = sidecar(data, recording)
                self.assertEqual(kept["status"], "completed")
                # At least the speech played before the reload (about 2 s at 16 kHz).
                self.assertGreater(kept["sampleCount"], 16000)
                self.assertEqual(os.path.getsize(os.path.join(data, "audio", recording + ".pcm")),
                                 kept["sampleCount"] * 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
