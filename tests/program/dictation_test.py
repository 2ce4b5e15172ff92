"""Dictation in the real program, heard through a real microphone: a PulseAudio
daemon of the test's own with a null sink whose monitor is the default source,
the generated tone model installed as the dictation model, espeak-ng speech
followed by the model's tones played into the sink. The page hears
"dictation-text" as each utterance ends and one "dictation-complete", and the
recording's sidecar holds the transcript. A recording made earlier is
transcribed again first, which also loads the model."""
import email
import email.policy
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from murrelet_driver import CommandError, Program  # noqa: E402
from murrelet_process import PROGRAM, SessionBus  # noqa: E402
from program_window import window_id  # noqa: E402

BUILD = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(PROGRAM))))
TONE_MODEL = os.path.join(BUILD, "tests", "speech-models", "plain")
SPEECH = os.path.join(BUILD, "tests", "speech-audio", "two_utterances.raw")
EVENTS = ["dictation-text", "dictation-complete", "dictation-failed", "recording-retranscribed"]
EARLIER = "spoken-earlier"
ARTEFACTS = os.environ.get("MURRELET_ARTEFACTS") or os.path.join(ROOT, "build", "artefacts")


def listen_to_dictation(p):
    """Collects the dictation events in the page (window.__heard) and counts the
    level events, telling the program the page listens so held events arrive."""
    p.script("""
        window.__heard = [];
        window.__levels = 0;
        await window.__murrelet.listen("dictation-level", () => { window.__levels += 1; });
        for (const name of arguments[0]) {
          await window.__murrelet.listen(name, (d) => window.__heard.push([d.event, d.payload]));
          await window.__murrelet.invoke("webview_listening", { event: name });
        }""", EVENTS)


def write_recording(data, rec_id, raw):
    """A finished recording made on this device without a transcript: the raw
    16 kHz samples and the sidecar the recordings writer leaves."""
    audio = os.path.join(data, "audio")
    os.makedirs(audio, exist_ok=True)
    shutil.copyfile(raw, os.path.join(audio, f"{rec_id}.pcm"))
    sidecar = {
        "id": rec_id, "startedAtMs": int(time.time() * 1000) - 60_000, "sampleRate": 16000, "channels": 1,
        "status": "completed", "sampleCount": os.path.getsize(raw) // 2, "source": None, "language": None,
        "entryId": None, "transcript": None, "pinned": False, "cueMaskMs": None, "cueSpan": None, "label": None,
    }
    with open(os.path.join(audio, f"{rec_id}.json"), "w", encoding="utf-8") as f:
        json.dump(sidecar, f, indent=2)


def varint(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def pad_onnx(path, size):
    """Grows an ONNX file to `size` bytes with one field the model format does
    not know (number 1000, bytes), which readers of the model step over; the
    zeros are a hole in the file, so the disk holds only the model."""
    have = os.path.getsize(path)
    tag = varint((1000 << 3) | 2)
    for header in range(len(tag) + 1, len(tag) + 11):
        body = size - have - header
        if body >= 0 and len(tag) + len(varint(body)) == header:
            break
    else:
        raise AssertionError(f"cannot pad {path} to {size} bytes")
    with open(path, "ab") as f:
        f.write(tag + varint(body))
    os.truncate(path, size)


def pad_tokens(path, size):
    """Grows tokens.txt to `size` bytes by spelling its last word (never heard
    in this test) longer, so its lines keep the "symbol id" form."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    grow = size - sum(len(line.encode()) + 1 for line in lines)
    symbol, number = lines[-2].split(" ")
    lines[-2] = f"{symbol}{'e' * grow} {number}"
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    assert os.path.getsize(path) == size


def install_dictation_model(data):
    """The tone model under the catalogue's English model, each file the size
    the catalogue gives, with the manifest that vouches for it."""
    with open(os.path.join(ROOT, "app", "src", "models", "catalogue.json"), encoding="utf-8") as f:
        catalogue = json.load(f)
    model_id = catalogue["languageModes"]["english"]
    entry = next(m for m in catalogue["models"] if m["id"] == model_id)
    folder = os.path.join(data, "models", model_id)
    os.makedirs(folder)
    for file in entry["files"]:
        path = os.path.join(folder, file["filename"])
        shutil.copyfile(os.path.join(TONE_MODEL, file["filename"]), path)
        if file["filename"].endswith(".onnx"):
            pad_onnx(path, file["bytes"])
        else:
            pad_tokens(path, file["bytes"])
    manifest = {"id": model_id, "revision": entry["revision"],
                "files": [{"filename": f["filename"], "bytes": f["bytes"], "sha256": f["sha256"]}
                          for f in entry["files"]]}
    with open(os.path.join(folder, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2)


class Pulse:
    """A PulseAudio daemon of the test's own: a null sink "mic" whose monitor is
    the default source, reached through ALSA's pulse plug-in. Without a
    microphone the daemon has no sink and no source at all."""

    def __init__(self, folder, microphone=True):
        runtime = os.path.join(folder, "runtime")
        os.makedirs(runtime)
        self.socket = os.path.join(runtime, "native")
        script = os.path.join(folder, "default.pa")
        with open(script, "w") as f:
            f.write(("load-module module-null-sink sink_name=mic rate=48000 channels=1\n" if microphone else "")
                    + f"load-module module-native-protocol-unix auth-anonymous=1 socket={self.socket}\n"
                    + ("set-default-sink mic\nset-default-source mic.monitor\n" if microphone else ""))
        self.alsa = os.path.join(folder, "asound.conf")
        with open(self.alsa, "w") as f:
            f.write("pcm.!default { type pulse }\nctl.!default { type pulse }\n")
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=folder)
        self.log = open(os.path.join(folder, "pulse.log"), "wb")
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--log-target=stderr", "-F", script],
            env=env, stdout=self.log, stderr=self.log, start_new_session=True)
        deadline = time.time() + 20
        while subprocess.run(["pactl", "info"], env=self.env(), capture_output=True).returncode != 0:
            if time.time() > deadline or self.process.poll() is not None:
                raise AssertionError("the test's PulseAudio did not start")
            time.sleep(0.1)

    def env(self):
        return dict(os.environ, PULSE_SERVER=f"unix:{self.socket}", ALSA_CONFIG_PATH=self.alsa)

    def play_raw(self, path, latency_ms=None):
        """Plays 16 kHz mono signed 16-bit samples into the sink; returns once played. With `latency_ms`
        the daemon takes that much of the sound at once, so a player held up never leaves a hole in it."""
        latency = [f"--latency-msec={latency_ms}"] if latency_ms else []
        subprocess.run(["paplay", "--raw", "--rate=16000", "--channels=1", "--format=s16le", *latency, path],
                       env=self.env(), check=True)

    def recording_clients(self):
        """How many streams record from the daemon's sources now."""
        out = subprocess.run(["pactl", "list", "short", "source-outputs"], env=self.env(),
                             capture_output=True, text=True, check=True).stdout
        return len(out.splitlines())

    def wait_for_clients(self, count, timeout=20.0):
        deadline = time.time() + timeout
        while (now := self.recording_clients()) != count:
            if time.time() > deadline:
                raise AssertionError(f"{now} streams still record, not {count}")
            time.sleep(0.1)

    def close(self):
        if self.process.returncode is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.log.close()


def prepare(work, sounds, extra_env=None, microphone=True):
    """A data folder with the tone model, the settings, a sound server of the
    test's own (with a microphone or none), and the program's environment and a
    second launch's."""
    data = os.path.join(work, "data")
    notes = os.path.join(work, "notes")
    os.makedirs(notes)
    install_dictation_model(data)
    with open(os.path.join(data, "settings.json"), "w", encoding="utf-8") as f:
        json.dump({"dictationSounds": sounds}, f)
    pulse = Pulse(os.path.join(work, "pulse"), microphone)
    env = pulse.env()
    env.update({"MURRELET_E2E_AUDIO": "1", "MURRELET_E2E_HANDOVER": "1", "MURRELET_NOTES_DIR": notes, **(extra_env or {})})
    return data, pulse, env, dict(env, MURRELET_E2E="1", MURRELET_DATA_DIR=data)


class TranscriptionService:
    """A loopback stand-in for a provider's transcription service: it records each
    POST's Authorization header and multipart parts, and answers with `text`."""

    def __init__(self, text):
        received = self.received = []

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"  # so that "Expect: 100-continue" is answered

            def do_POST(self):
                if "chunked" in self.headers.get("Transfer-Encoding", ""):
                    body = b""
                    while (size := int(self.rfile.readline().split(b";")[0], 16)) > 0:
                        body += self.rfile.read(size)
                        self.rfile.readline()
                    self.rfile.readline()
                else:
                    body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                form = email.message_from_bytes(
                    f"Content-Type: {self.headers['Content-Type']}\r\n\r\n".encode() + body, policy=email.policy.HTTP)
                parts = [(part.get_param("name", header="content-disposition"), part.get_filename(),
                          part.get_content_type(), part.get_payload(decode=True)) for part in form.iter_parts()]
                received.append({"path": self.path, "authorization": self.headers.get("Authorization"), "parts": parts})
                answer = json.dumps({"text": text}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/v1/audio/transcriptions"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def window_size(wid):
    """(width, height) of the X window, as xwininfo reads it from the server."""
    out = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True, check=True).stdout
    values = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
    return int(values["Width"]), int(values["Height"])


def wait_size(wid, want, timeout=30.0):
    deadline = time.time() + timeout
    while (size := window_size(wid)) != want:
        if time.time() > deadline:
            raise AssertionError(f"the window stayed {size}, not {want}")
        time.sleep(0.1)
    return size


PILL = (200, 40)
DICTATING_PILL = (280, 88)
# The dictating pill's phase when it is `want`, else nothing (a script expression).
PHASE_IS = "((want) => { const pill = document.querySelector('.dictating-pill');" \
           " return pill && pill.dataset.phase === want ? want : null; })"


@unittest.skipUnless(shutil.which("pulseaudio") and shutil.which("paplay"), "PulseAudio is not installed")
class DictationTest(unittest.TestCase):
    def test_spoken_words_reach_the_pad_and_the_recording(self):
        os.makedirs(ARTEFACTS, exist_ok=True)
        with tempfile.TemporaryDirectory() as work:
            data = os.path.join(work, "data")
            notes = os.path.join(work, "notes")
            os.makedirs(notes)
            install_dictation_model(data)
            write_recording(data, EARLIER, SPEECH)
            # The start cue stays off so that only the played speech reaches the microphone.
            with open(os.path.join(data, "settings.json"), "w", encoding="utf-8") as f:
                json.dump({"dictationSounds": False}, f)
            pulse = Pulse(os.path.join(work, "pulse"))
            try:
                env = pulse.env()
                # Real audio devices in the test mode, and second launches handed to this one.
                env.update({"MURRELET_E2E_AUDIO": "1", "MURRELET_E2E_HANDOVER": "1", "MURRELET_NOTES_DIR": notes})
                second_env = dict(env, MURRELET_E2E="1", MURRELET_DATA_DIR=data)
                with Program(PROGRAM, data_dir=data, env=env, timeout=120) as p:
                    p.wait_for("return !!window.__murrelet && document.readyState === 'complete'", 60)
                    listen_to_dictation(p)
                    # A recording made earlier is transcribed again on this device; this also
                    # loads the model, which a dictation then finds resident.
                    p.invoke("retranscribe_recording", {"recordingId": EARLIER})
                    again = p.wait_for("""
                        return window.__heard.find(([name]) => name === "recording-retranscribed") || null;""", 180)
                    self.assertEqual(again[1], {"recordingId": EARLIER, "outcome": "transcribed"})
                    p.script("window.__heard = [];")

                    # The dictate request of a second launch starts a dictation in the pill,
                    # which grows while it dictates.
                    wid = window_id()
                    self.assertEqual(wait_size(wid, PILL), PILL)
                    started = subprocess.run([PROGRAM, "--dictate"], env=second_env, timeout=30)
                    self.assertEqual(started.returncode, 0)
                    self.assertEqual(wait_size(wid, DICTATING_PILL), DICTATING_PILL)
                    # Listening once the microphone's levels flow.
                    self.assertEqual(p.wait_for(f"return window.__levels > 0 && {PHASE_IS}('listening');", 60),
                                     "listening")
                    pulse.play_raw(SPEECH)
                    p.window_screenshot(os.path.join(ARTEFACTS, "dictation-pill-listening.png"))
                    # The same request stops it; the words arrive in the pad.
                    stopped = subprocess.run([PROGRAM, "--dictate"], env=second_env, timeout=30)
                    self.assertEqual(stopped.returncode, 0)
                    heard = p.wait_for("""
                        const heard = window.__heard;
                        return heard.some(([name]) => name !== "dictation-text") ? heard : null;""", 60)
                    # What the program said about the capture and the recognition, for a failure's message.
                    said = "\n".join(line for line in p.log_text().splitlines()
                                     if "audio capture" in line or "transcribe" in line or "dictation" in line)
                    texts = [payload for name, payload in heard if name == "dictation-text"]
                    self.assertEqual([t["text"] for t in texts], ["hello", "world"], f"{heard}\n{said}")
                    recording = texts[0]["recordingId"]
                    pad = p.wait_for("""
                        const pad = await window.__murrelet.invoke("read_pad");
                        return pad.text.includes("world") ? pad.text : null;""", 30)
                    self.assertEqual(pad.strip(), "hello world")
                    # The pill settles on the words, still in its dictating size.
                    self.assertEqual(p.wait_for(f"return {PHASE_IS}('settled');", 30), "settled")
                    self.assertEqual(window_size(wid), DICTATING_PILL)
                    time.sleep(0.5)  # the last line fades in
                    p.window_screenshot(os.path.join(ARTEFACTS, "dictation-pill-settled.png"))

                    # The recording is listed with its transcript, and transcribing it again
                    # finds the same words.
                    rows = p.invoke("list_recordings", {})
                    row = next(r for r in rows if r["id"] == recording)
                    self.assertEqual((row["status"], row["source"], row["preview"], row["hasMore"]),
                                     ("completed", None, "hello world", False))
                    p.invoke("retranscribe_recording", {"recordingId": recording})
                    again = p.wait_for(f"""
                        return window.__heard.find(([name, payload]) => name === "recording-retranscribed"
                                                   && payload.recordingId === "{recording}") || null;""", 120)
                    self.assertEqual(again[1], {"recordingId": recording, "outcome": "unchanged"})

                    # Dictation switched off in the settings while it records: the capture stops,
                    # so the microphone is never left open with no control to close it.
                    p.invoke("set_mode", {"mode": "expanded"})
                    p.wait_for("return !!document.querySelector('button[aria-label=\"Settings\"]')")
                    p.script("document.querySelector('button[aria-label=\"Settings\"]').click();")
                    switch = "[data-testid='settings-panel'] [role='switch'][aria-label='Dictate']"
                    p.wait_for(f'return document.querySelector("{switch}")?.getAttribute("aria-checked") === "true";')
                    p.script("window.__heard = []; window.__levels = 0;")
                    self.assertEqual(pulse.recording_clients(), 0)
                    started = subprocess.run([PROGRAM, "--dictate"], env=second_env, timeout=30)
                    self.assertEqual(started.returncode, 0)
                    p.wait_for("return window.__levels > 0;", 60)
                    self.assertEqual(pulse.recording_clients(), 1)
                    p.script(f'document.querySelector("{switch}").click();')
                    ended = p.wait_for("""
                        return window.__heard.find(([name]) => name === "dictation-complete") || null;""", 60)
                    self.assertEqual(ended[1]["utteranceCount"], 0)
                    self.assertNotEqual(ended[1]["recordingId"], recording)
                    pulse.wait_for_clients(0)
            finally:
                pulse.close()

            names = [name for name, _ in heard]
            self.assertNotIn("dictation-failed", names, f"{heard}\n{said}")
            self.assertEqual(names.count("dictation-complete"), 1, heard)
            self.assertEqual(names[-1], "dictation-complete", "the end comes after every text")
            self.assertTrue(all(t["recordingId"] == recording for t in texts))
            complete = heard[-1][1]
            self.assertEqual(complete["recordingId"], recording)
            self.assertEqual(complete["utteranceCount"], 2)
            with open(os.path.join(data, "audio", recording + ".json"), encoding="utf-8") as f:
                sidecar = json.load(f)
            self.assertEqual(sidecar["status"], "completed")
            self.assertEqual(sidecar["transcript"], "hello world")
            with open(os.path.join(data, "audio", EARLIER + ".json"), encoding="utf-8") as f:
                self.assertEqual(json.load(f)["transcript"], "hello world")

    def test_a_cloud_dictation_sends_the_stored_key_and_its_words_reach_the_pad(self):
        with tempfile.TemporaryDirectory() as work:
            data = os.path.join(work, "data")
            notes = os.path.join(work, "notes")
            os.makedirs(data)
            os.makedirs(notes)
            with open(os.path.join(data, "settings.json"), "w", encoding="utf-8") as f:
                json.dump({"dictationSounds": False, "transcriptionProvider": "openai"}, f)
            service = TranscriptionService(" hello world ")
            # A bus that starts no Secret Service: the key goes to the vault of this test's data directory.
            bus = SessionBus(activation=False)
            pulse = Pulse(os.path.join(work, "pulse"))
            try:
                env = pulse.env()
                env.update({"MURRELET_E2E_AUDIO": "1", "MURRELET_E2E_HANDOVER": "1", "MURRELET_NOTES_DIR": notes,
                            "DBUS_SESSION_BUS_ADDRESS": bus.address, "MURRELET_E2E_TRANSCRIPTION_URL": service.url})
                second_env = dict(env, MURRELET_E2E="1", MURRELET_DATA_DIR=data)
                with Program(PROGRAM, data_dir=data, env=env, timeout=120) as p:
                    ready = "return !!window.__murrelet && document.readyState === 'complete'"
                    p.wait_for(ready, 60)
                    self.assertEqual(p.invoke("secret_backend"), "encryptedFile")
                    self.assertIsNone(p.invoke("set_provider_key", {"provider": "openai", "key": "sk-e2e-cloud"}))
                    # The page reads which providers have a key as it starts.
                    p.reload_page(60)
                    listen_to_dictation(p)
                    wid = window_id()
                    started = subprocess.run([PROGRAM, "--dictate"], env=second_env, timeout=30)
                    self.assertEqual(started.returncode, 0)
                    self.assertEqual(wait_size(wid, DICTATING_PILL), DICTATING_PILL)
                    p.wait_for(f"return window.__levels > 0 && {PHASE_IS}('listening');", 60)
                    pulse.play_raw(SPEECH)
                    # Nothing is sent while it records: the words come once it stops.
                    self.assertEqual(service.received, [])
                    stopped = subprocess.run([PROGRAM, "--dictate"], env=second_env, timeout=30)
                    self.assertEqual(stopped.returncode, 0)
                    heard = p.wait_for("""
                        const heard = window.__heard;
                        return heard.some(([name]) => name !== "dictation-text") ? heard : null;""", 120)
                    pad = p.wait_for("""
                        const pad = await window.__murrelet.invoke("read_pad");
                        return pad.text.includes("world") ? pad.text : null;""", 30)
                    self.assertEqual(pad.strip(), "hello world")
                    self.assertEqual(p.wait_for(f"return {PHASE_IS}('settled');", 30), "settled")
                    # Transcribing the recording again asks the same provider again.
                    recording = heard[-1][1]["recordingId"]
                    p.invoke("retranscribe_recording", {"recordingId": recording})
                    again = p.wait_for("""
                        return window.__heard.find(([name]) => name === "recording-retranscribed") || null;""", 60)
                    self.assertEqual(again[1], {"recordingId": recording, "outcome": "unchanged"})
                    said = "\n".join(line for line in p.log_text().splitlines() if "cloud" in line or "dictation" in line)
            finally:
                pulse.close()
                bus.close()
                service.close()

            self.assertEqual(len(service.received), 2, said)
            for upload in service.received:
                self.assertEqual(upload["path"], "/v1/audio/transcriptions")
                self.assertEqual(upload["authorization"], "Bearer sk-e2e-cloud")
                name, filename, content_type, audio = upload["parts"][0]
                self.assertEqual((name, filename, content_type, audio[:4]), ("file", "audio.flac", "audio/flac", b"fLaC"))
                self.assertEqual(upload["parts"][1][0], "model")
            names = [name for name, _ in heard]
            self.assertEqual(names, ["dictation-text", "dictation-complete"], f"{heard}\n{said}")
            text, complete = heard[0][1], heard[1][1]
            self.assertEqual(text, {"elapsedMs": 0, "recordingId": recording, "text": "hello world"})
            self.assertEqual(complete, {"cancelled": False, "dropped": False, "recordingId": recording,
                                        "utteranceCount": 1})
            with open(os.path.join(data, "audio", recording + ".json"), encoding="utf-8") as f:
                sidecar = json.load(f)
            self.assertEqual((sidecar["source"], sidecar["transcript"]), ("openai", "hello world"))
            # The key lives encrypted in the data directory, never in the clear.
            with open(os.path.join(data, "secrets.vault"), "rb") as f:
                self.assertNotIn(b"sk-e2e-cloud", f.read())

    def test_a_microphone_lost_mid_dictation_is_told_in_the_pill(self):
        """The null sink that is the microphone goes away while the pill dictates:
        the pill itself says the microphone was disconnected, and keeps saying so
        once the words so far have come, in place of a bare count."""
        fault = "document.querySelector('.dictating-pill .pill-fault')?.textContent ?? null"
        with tempfile.TemporaryDirectory() as work:
            data, pulse, env, second_env = prepare(work, False)
            try:
                with Program(PROGRAM, data_dir=data, env=env, timeout=120) as p:
                    p.wait_for("return !!window.__murrelet && document.readyState === 'complete'", 60)
                    listen_to_dictation(p)
                    wid = window_id()
                    started = subprocess.run([PROGRAM, "--dictate"], env=second_env, timeout=30)
                    self.assertEqual(started.returncode, 0)
                    p.wait_for(f"return window.__levels > 0 && {PHASE_IS}('listening');", 60)
                    pulse.play_raw(SPEECH)
                    subprocess.run(["pactl", "unload-module", "module-null-sink"], env=pulse.env(), check=True)
                    lost = p.wait_for("""
                        return window.__heard.find(([name, payload]) => name === "dictation-failed") || null;""", 60)
                    self.assertEqual(lost[1]["kind"], "deviceLost")
                    self.assertEqual(p.wait_for(f"return {fault};", 30), "Microphone disconnected")
                    self.assertEqual(p.wait_for(f"return {PHASE_IS}('settled');", 60), "settled")
                    shown = p.script(f"""
                        const pill = document.querySelector('.dictating-pill');
                        return [{fault}, pill.getAttribute('aria-label')];""")
                    self.assertEqual(shown[0], "Microphone disconnected")
                    self.assertTrue(shown[1].endswith("Microphone disconnected. Expand"), shown[1])
                    self.assertNotIn("Nothing was recognised", shown[1])
                    # The pill keeps its dictating size, so the failure stays in sight.
                    self.assertEqual(window_size(wid), DICTATING_PILL)
                    os.makedirs(ARTEFACTS, exist_ok=True)
                    p.window_screenshot(os.path.join(ARTEFACTS, "dictation-pill-microphone-lost.png"))
                    pad = p.invoke("read_pad")["text"]
                    heard = [payload["text"] for name, payload in p.script("return window.__heard;") if name == "dictation-text"]
                    self.assertEqual(pad.strip(), " ".join(heard), "what was heard before the loss is kept")
            finally:
                pulse.close()

    def test_no_microphone_is_told_as_such(self):
        """A sound server with no source, then no sound server at all: the start
        answers that there is no microphone, and the page says so."""
        toast = "document.querySelector('.toast-message')?.textContent ?? null"
        with tempfile.TemporaryDirectory() as work:
            data, pulse, env, second_env = prepare(work, False, microphone=False)
            try:
                with Program(PROGRAM, data_dir=data, env=env, timeout=120) as p:
                    p.wait_for("return !!window.__murrelet && document.readyState === 'complete'", 60)
                    for server in ("without a source", "gone"):
                        if server == "gone":
                            pulse.close()
                        with self.assertRaises(CommandError, msg=server) as failed:
                            p.invoke("dictation_start", {"device": ""})
                        self.assertEqual(failed.exception.value, {"kind": "noDevice"}, server)
                        # The dictate request, as the shortcut or a second launch gives it.
                        p.wait_for(f"return ({toast}) === null;", 60)
                        started = subprocess.run([PROGRAM, "--dictate"], env=second_env, timeout=30)
                        self.assertEqual(started.returncode, 0)
                        self.assertEqual(p.wait_for(f"return {toast};", 60), "No microphone found. Connect one to dictate.", server)
            finally:
                pulse.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
