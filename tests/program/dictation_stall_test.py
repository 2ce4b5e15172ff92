"""Dictation that rides out a stall, in the real program with the null-sink
microphone: the program itself stopped (SIGSTOP) for 3 s in the middle of a
word, then, in a second dictation of the same run, the sound server stopped
for 3 s. Whatever the device or the server held comes through: the recording
keeps time with the dictation, every word is in the pad and the transcript,
and since nothing was lost, nothing is told. And a data folder on a small disk
that fills: the page says the recording is held, and once space returns
(during the dictation, or after it ended) everything is saved, the notice
goes, and the recording is complete with its words, not interrupted."""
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


def stall_mid_word(p, pulse, pid, second_env, stall=STALL):
    """With a dictation listening: plays the speech, stops `pid` for `stall`
    seconds inside its first word, then ends the dictation. Answers the events
    heard and the page's clock when the stall began."""
    # The speech is all in the daemon before the stall: a microphone keeps sounding while the daemon is
    # stopped, and a player held up on a busy machine must not leave silence in its place.
    player = threading.Thread(target=pulse.play_raw, args=(SPEECH, 30_000))
    player.start()
    time.sleep(STALL_AT)
    stalled_at = p.script("return performance.now();")
    os.kill(pid, signal.SIGSTOP)
    time.sleep(stall)
    os.kill(pid, signal.SIGCONT)
    player.join()
    time.sleep(0.5)
    dictate(PROGRAM, second_env)
    heard = p.wait_for("""
        const heard = window.__heard;
        return heard.some(([name]) => name === "dictation-complete") ? heard : null;""", 120)
    return heard, stalled_at


def drift_ms(levels, stalled_at, stall=STALL):
    """How far the audio fell behind the clock across the stall: the page's
    clock minus the audio time, at its least (delivery only ever adds to it),
    after the stall against before it."""
    before = [t - audio for t, audio in levels if t < stalled_at]
    after = [t - audio for t, audio in levels if t > stalled_at + stall * 1000 + 1000]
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
                            heard, stalled_at = stall_mid_word(p, pulse, pid, second_env)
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


def fill(folder):
    """Takes every free byte of the file system `folder` is on."""
    path = os.path.join(folder, "filler")
    # Unbuffered: a buffered file would fail again at its close, with what the full disk did not take.
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        for size in (1 << 16, 1 << 12, 1):
            chunk = b"x" * size
            while True:
                try:
                    if os.write(fd, chunk) == 0:
                        break
                except OSError:
                    break
    finally:
        os.close(fd)
    return path


@unittest.skipUnless(shutil.which("pulseaudio") and shutil.which("paplay"), "PulseAudio is not installed")
class DictationFullDiskTest(unittest.TestCase):
    def test_a_full_disk_holds_the_recording_and_clears_its_notice_once_everything_is_saved(self):
        toast = "document.querySelector('.toast-message')?.textContent ?? ''"
        with tempfile.TemporaryDirectory() as work:
            disk = os.path.join(work, "disk")
            os.makedirs(disk)
            if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", disk]).returncode:
                self.skipTest("cannot mount a small file system here")
            try:
                data, pulse, env, second_env = prepare(os.path.join(disk, "w"), False)
                try:
                    with Program(PROGRAM, data_dir=data, env=env, timeout=120) as p:
                        p.wait_for("return !!window.__murrelet && document.readyState === 'complete'", 60)
                        for space_returns in ("while it records", "after it ended"):
                            with self.subTest(space_returns=space_returns):
                                listen(p)
                                p.script("""
                                    window.__saved = [];
                                    if (!window.__savedListening) {
                                      window.__savedListening = true;
                                      await window.__murrelet.listen("dictation-audio-saved", (d) => window.__saved.push(d.payload));
                                    }""")
                                dictate(PROGRAM, second_env)
                                p.wait_for(f"return window.__levels.length > 0 && {PHASE_IS}('listening');", 60)
                                # Recognition has what it needs on disk (its voice-activity model is
                                # written out on first use) before the disk fills.
                                vad = os.path.join(data, "models", "silero_vad.onnx")
                                deadline = time.time() + 60
                                while not os.path.exists(vad) and time.time() < deadline:
                                    time.sleep(0.1)
                                filler = fill(disk)
                                held = p.wait_for(f"const t = {toast}; return t.startsWith('The disk is full') ? t : null;", 30)
                                self.assertIn("held until there is room", held)
                                pulse.play_raw(SPEECH)
                                if space_returns == "while it records":
                                    os.remove(filler)
                                    p.wait_for("return window.__saved.length > 0;", 30)
                                    self.assertEqual(p.wait_for(f"return ({toast}).startsWith('The disk is full') ? null : 'gone';", 10), "gone")
                                dictate(PROGRAM, second_env)
                                heard = p.wait_for("""
                                    const heard = window.__heard;
                                    return heard.some(([name]) => name === "dictation-complete") ? heard : null;""", 120)
                                said = "\n".join(line for line in p.log_text().splitlines() if "audio" in line or "transcribe" in line)
                                names = [name for name, _ in heard]
                                texts = [payload["text"] for name, payload in heard if name == "dictation-text"]
                                self.assertEqual(texts, ["hello", "world"], f"{heard}\n{said}")
                                self.assertNotIn("dictation-audio-lost", names, said)
                                recording = heard[-1][1]["recordingId"]
                                if space_returns == "after it ended":
                                    os.remove(filler)
                                    p.wait_for("return window.__saved.length > 0;", 30)
                                self.assertEqual(p.script("return window.__saved;"), [{"recordingId": recording, "complete": True}])
                                # The recording is complete, with its words: never left interrupted.
                                kept = p.wait_for(f"""
                                    const rows = await window.__murrelet.invoke("list_recordings", {{}});
                                    const row = rows.find((r) => r.id === "{recording}");
                                    return row && row.status === "completed" && row.preview === "hello world" ? row : null;""", 30)
                                self.assertEqual(kept["durationMs"], sidecar(data, recording)["sampleCount"] * 1000 // 16000)
                                self.assertNotIn("lostAudio", sidecar(data, recording))
                                self.assertFalse(p.script(f"return ({toast}).startsWith('The disk is full');"))
                finally:
                    pulse.close()
            finally:
                subprocess.run(["umount", "-l", disk])


if __name__ == "__main__":
    unittest.main(verbosity=2)
