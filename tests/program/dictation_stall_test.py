"""Dictation that rides out a stall, in the real program with the null-sink
microphone: the program itself stopped (SIGSTOP) for 3 s in the middle of a
word, then, in a second dictation of the same run, the sound server stopped
for 3 s. Whatever the device or the server held comes through: the recording
keeps time with the dictation, every word is in the pad and the transcript,
and since nothing was lost, nothing is told."""
import os
import signal
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)
from murrelet_driver import Program  # noqa: E402
from murrelet_process import PROGRAM  # noqa: E402
from dictation_test import PHASE_IS, SPEECH, prepare  # noqa: E402
from dictation_recovery_test import dictate, program_pid, sidecar  # noqa: E402

EVENTS = ["dictation-text", "dictation-complete", "dictation-failed", "dictation-audio-lost"]
# Into the playback, inside the first word ("hello" sounds from 2.0 to 5.0 s).
STALL_AT = 2.5
STALL = 3.0


def listen(p):
    """The dictation events (window.__heard) and, for each level event, the
    page's clock beside the audio time it reports (window.__levels)."""
    p.script("""
        window.__heard = [];
        window.__levels = [];
        if (!window.__listening) {
          window.__listening = true;
          await window.__murrelet.listen("dictation-level",
            (d) => window.__levels.push([performance.now(), d.payload.elapsedMs]));
          for (const name of arguments[0]) {
            await window.__murrelet.listen(name, (d) => window.__heard.push([d.event, d.payload]));
            await window.__murrelet.invoke("webview_listening", { event: name });
          }
        }""", EVENTS)


def drift_ms(levels, stalled_at):
    """How far the audio fell behind the clock across the stall: the page's
    clock minus the audio time, at its least (delivery only ever adds to it),
    after the stall against before it."""
    before = [t - audio for t, audio in levels if t < stalled_at]
    after = [t - audio for t, audio in levels if t > stalled_at + STALL * 1000 + 1000]
    assert before and after, (len(before), len(after))
    return min(after) - min(before)


@unittest.skipUnless(shutil.which("pulseaudio") and shutil.which("paplay"), "PulseAudio is not installed")
class DictationStallTest(unittest.TestCase):
    def test_a_stopped_program_or_sound_server_loses_no_audio_and_no_word(self):
        with tempfile.TemporaryDirectory() as work:
            data, pulse, env, second_env = prepare(work, False)
            try:
                with Program(PROGRAM, data_dir=data, env=env, timeout=120) as p:
                    p.wait_for("return !!window.__murrelet && document.readyState === 'complete'", 60)
                    for stopped in ("the program", "the sound server"):
                        with self.subTest(stopped=stopped):
                            listen(p)
                            dictate(PROGRAM, second_env)
                            p.wait_for(f"return window.__levels.length > 0 && {PHASE_IS}('listening');", 60)
                            pid = program_pid(data) if stopped == "the program" else pulse.process.pid
                            player = threading.Thread(target=pulse.play_raw, args=(SPEECH,))
                            player.start()
                            time.sleep(STALL_AT)
                            stalled_at = p.script("return performance.now();")
                            os.kill(pid, signal.SIGSTOP)
                            time.sleep(STALL)
                            os.kill(pid, signal.SIGCONT)
                            player.join()
                            time.sleep(0.5)
                            dictate(PROGRAM, second_env)
                            heard = p.wait_for("""
                                const heard = window.__heard;
                                return heard.some(([name]) => name === "dictation-complete") ? heard : null;""", 120)
                            said = "\n".join(line for line in p.log_text().splitlines()
                                             if "audio" in line or "transcribe" in line)
                            names = [name for name, _ in heard]
                            texts = [payload["text"] for name, payload in heard if name == "dictation-text"]
                            self.assertEqual(texts, ["hello", "world"], f"{heard}\n{said}")
                            self.assertNotIn("dictation-failed", names, said)
                            self.assertNotIn("dictation-audio-lost", names, said)
                            recording = heard[-1][1]["recordingId"]
                            self.assertEqual(sidecar(data, recording)["transcript"], "hello world")
                            self.assertNotIn("lostAudio", sidecar(data, recording))
                            levels = p.script("return window.__levels;")
                            drift = drift_ms(levels, stalled_at)
                            self.assertLess(abs(drift), 100, f"the recording fell {drift:.0f} ms behind\n{said}")
                            pad = p.wait_for("""
                                const pad = await window.__murrelet.invoke("read_pad");
                                return pad.text.split(/\\s+/).filter(Boolean).length >= arguments[0] ? pad.text : null;""",
                                             30, 2 if stopped == "the program" else 4)
                            self.assertEqual(pad.split()[-2:], ["hello", "world"])
            finally:
                pulse.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
