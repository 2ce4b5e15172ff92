"""Dictation that must not lose a word, in the real program with a real
(null-sink) microphone and the generated tone model: words spoken while the
speech model is still loading, over more than a minute, land whole in the pad
and transcribing the recording again hears every one of them; a program killed
in the middle of a dictation leaves a recording that keeps the words heard so
far and where its start cue was, so transcribing it again hears no cue; words
that reach the page before its editor has loaded land in the pad when it does."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)
from murrelet_driver import Program  # noqa: E402
from murrelet_process import PROGRAM, wait_until  # noqa: E402
from dictation_test import PHASE_IS, SPEECH, listen_to_dictation, prepare  # noqa: E402

SAMPLE_RATE = 16000


def raw_samples(path):
    with open(path, "rb") as f:
        return f.read()


def long_dictation(path):
    """Three utterances over more than a minute: "hello", 30 s of silence,
    "world", 30 s of silence, "hello" (raw 16 kHz mono signed 16-bit)."""
    speech = raw_samples(SPEECH)
    cut = SAMPLE_RATE * 5 * 2
    first, second = speech[:cut], speech[cut:]
    silence = bytes(SAMPLE_RATE * 30 * 2)
    with open(path, "wb") as f:
        f.write(first + silence + second + silence + first)
    return path


def program_pid(data):
    """The pid of the murrelet process whose data directory is `data`."""
    target = os.path.realpath(PROGRAM)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{entry}/exe") != target:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"MURRELET_DATA_DIR={data}".encode() in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    raise AssertionError("the program's process was not found")


def sidecar(data, recording):
    with open(os.path.join(data, "audio", recording + ".json"), encoding="utf-8") as f:
        return json.load(f)


def dictate(program, env):
    started = subprocess.run([program, "--dictate"], env=env, timeout=30)
    assert started.returncode == 0


def heard_so_far(p):
    return p.script("return window.__heard;")


def capture_log(p):
    """The program's lines about the capture, its start cue and recognition."""
    return "\n".join(line for line in p.log_text().splitlines()
                     if "audio" in line or "transcribe" in line or "cue" in line)


def start_listening(p, second_env):
    """The page listens to the dictation events; a second launch starts a dictation."""
    p.wait_for("return !!window.__murrelet && document.readyState === 'complete'", 60)
    listen_to_dictation(p)
    dictate(PROGRAM, second_env)
    p.wait_for(f"return window.__levels > 0 && {PHASE_IS}('listening');", 60)


@unittest.skipUnless(shutil.which("pulseaudio") and shutil.which("paplay"), "PulseAudio is not installed")
class DictationRecoveryTest(unittest.TestCase):
    def test_words_spoken_while_the_model_loads_land_whole_and_are_heard_again(self):
        with tempfile.TemporaryDirectory() as work:
            gate = os.path.join(work, "model-may-load")
            audio = long_dictation(os.path.join(work, "long.raw"))
            data, pulse, env, second_env = prepare(work, False, {"MURRELET_E2E_MODEL_LOAD_GATE": gate})
            try:
                with Program(PROGRAM, data_dir=data, env=env, timeout=120) as p:
                    start_listening(p, second_env)
                    # Spoken while the model load is held: far more than recognition keeps in memory.
                    pulse.play_raw(audio)
                    dictate(PROGRAM, second_env)
                    time.sleep(1)
                    self.assertEqual([name for name, _ in heard_so_far(p)], [], "nothing can be heard before the model")
                    with open(gate, "w"):
                        pass
                    heard = p.wait_for("""
                        const heard = window.__heard;
                        return heard.some(([name]) => name === "dictation-complete") ? heard : null;""", 150)
                    said = "\n".join(line for line in p.log_text().splitlines() if "transcribe" in line)
                    names = [name for name, _ in heard]
                    texts = [payload["text"] for name, payload in heard if name == "dictation-text"]
                    self.assertEqual(texts, ["hello", "world", "hello"], f"{heard}\n{said}")
                    self.assertEqual(names[-1], "dictation-complete")
                    self.assertNotIn("dictation-failed", names)
                    complete = heard[-1][1]
                    self.assertEqual(complete["utteranceCount"], 3)
                    recording = complete["recordingId"]
                    pad = p.wait_for("""
                        const pad = await window.__murrelet.invoke("read_pad");
                        return pad.text.split(/\\s+/).filter(Boolean).length >= 3 ? pad.text : null;""", 30)
                    self.assertEqual(pad.split(), ["hello", "world", "hello"])
                    self.assertEqual(sidecar(data, recording)["transcript"], "hello world hello")

                    # Transcribing the recording again hears the same three utterances.
                    p.script("window.__heard = [];")
                    p.invoke("retranscribe_recording", {"recordingId": recording})
                    again = p.wait_for("""
                        return window.__heard.find(([name]) => name === "recording-retranscribed") || null;""", 120)
                    self.assertEqual(again[1], {"recordingId": recording, "outcome": "unchanged"})
                    self.assertEqual(sidecar(data, recording)["transcript"], "hello world hello")
            finally:
                pulse.close()

    def test_a_killed_program_leaves_the_words_so_far_and_the_cue_span(self):
        with tempfile.TemporaryDirectory() as work:
            # Sounds on: the start cue plays into the loop and is heard by the microphone.
            data, pulse, env, second_env = prepare(work, True)
            try:
                with Program(PROGRAM, data_dir=data, env=env, timeout=120) as p:
                    start_listening(p, second_env)
                    pulse.play_raw(SPEECH)
                    try:
                        heard = p.wait_for("""
                            const texts = window.__heard.filter(([name]) => name === "dictation-text");
                            return texts.length >= 2 ? window.__heard : null;""", 240)
                    except Exception as e:
                        raise AssertionError(f"{heard_so_far(p)}\n{capture_log(p)}") from e
                    recording = heard[0][1]["recordingId"]
                    # A Start cue that plays later than its search reaches is not masked, and the
                    # tone model hears it as "hello world" ahead of the first words: the log says so.
                    self.assertEqual([payload["text"] for _, payload in heard], ["hello", "world"],
                                     f"{heard}\n{capture_log(p)}")
                    # The model loaded while it recorded (slowly on a busy machine: the recording
                    # runs on); the recording learns both words as they come, while it still records.
                    kept = wait_until(lambda: (s := sidecar(data, recording))["transcript"] == "hello world" and s, 30,
                                      "the transcript in the sidecar")
                    self.assertEqual(kept["status"], "recording")
                    self.assertIsNotNone(kept["cueSpan"], "the start cue's span is kept as soon as it is found")
                    os.kill(program_pid(data), signal.SIGKILL)
                kept = sidecar(data, recording)
                self.assertEqual((kept["status"], kept["transcript"]), ("recording", "hello world"))
                self.assertLess(kept["cueSpan"]["startMs"], 1500)

                # Started again, the interrupted recording is listed with its words, and
                # transcribing it again masks the cue and hears the same words.
                with Program(PROGRAM, data_dir=data, env=env, timeout=120) as p:
                    p.wait_for("return !!window.__murrelet && document.readyState === 'complete'", 60)
                    listen_to_dictation(p)
                    row = next(r for r in p.invoke("list_recordings", {}) if r["id"] == recording)
                    self.assertEqual((row["status"], row["preview"]), ("recording", "hello world"))
                    p.invoke("retranscribe_recording", {"recordingId": recording})
                    # The model loads again in this process (it can take minutes on a busy machine).
                    again = p.wait_for("""
                        return window.__heard.find(([name]) => name === "recording-retranscribed") || null;""", 240)
                    self.assertEqual(again[1], {"recordingId": recording, "outcome": "unchanged"})
            finally:
                pulse.close()

    def test_words_dictated_before_the_editor_has_loaded_land_in_the_pad_in_order(self):
        """The editor's script is held back (MURRELET_E2E_EDITOR_GATE: the program
        serves it once the gate file exists), so the words of a dictation started
        at start-up reach the page while it has no editor yet."""
        editor = "document.querySelector('.cm-content')?.textContent ?? null"
        with tempfile.TemporaryDirectory() as work:
            gate = os.path.join(work, "editor-may-load")
            data, pulse, env, second_env = prepare(work, False, {"MURRELET_E2E_EDITOR_GATE": gate})
            try:
                with Program(PROGRAM, data_dir=data, env=env, timeout=120) as p:
                    start_listening(p, second_env)
                    pulse.play_raw(SPEECH)
                    heard = p.wait_for("""
                        const texts = window.__heard.filter(([name]) => name === "dictation-text");
                        return texts.length >= 2 ? window.__heard : null;""", 240)
                    self.assertEqual([payload["text"] for _, payload in heard], ["hello", "world"])
                    dictate(PROGRAM, second_env)
                    p.wait_for("""
                        return window.__heard.some(([name]) => name === "dictation-complete");""", 60)
                    self.assertIsNone(p.script(f"return {editor};"), "the words came before the editor")
                    with open(gate, "w"):
                        pass
                    shown = p.wait_for(f"const text = {editor}; return text?.includes('world') ? text : null;", 60)
                    self.assertEqual(shown.split(), ["hello", "world"])
                    pad = p.wait_for("""
                        const pad = await window.__murrelet.invoke("read_pad");
                        return pad.text.includes("world") ? pad.text : null;""", 30)
                    self.assertEqual(pad.split(), ["hello", "world"])
            finally:
                pulse.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
