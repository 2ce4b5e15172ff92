"""Long work never holds the program, in the real program under Xvfb. A loopback
service holds every request it gets: more cloud transcriptions and more cloud
completions than the machine has processors, and a model download, all stall
there at once. Meanwhile the pad, History and the notes status answer within a
second each. Cancelling the passes and the download answers every one of them,
and a quit afterwards ends the program with no long job and no child process
left behind. The same again with the program confined to two processors, so
that it starts the fewest workers it ever has."""
import http.server
import json
import os
import shutil
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from murrelet_driver import Program  # noqa: E402
from murrelet_process import PROGRAM, SessionBus  # noqa: E402
from program_window import quit_program  # noqa: E402

BUILD = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(PROGRAM))))
# Speech: a cloud pass sends only what the voice-activity detector hears.
SPEECH = os.path.join(BUILD, "tests", "speech-audio", "sentence.raw")
PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"
MODEL = "moonshine-tiny-en-int8"
# Each kind alone is more than the processors, so more than the workers too.
HELD = (os.cpu_count() or 2) + 2
# The bound of the feature itself; a command stuck behind the held work would
# wait for as long as the service holds it (minutes).
ANSWER_MS = 1000


class HoldingService:
    """Answers nothing: every request is noted and held until `close`."""

    def __init__(self):
        self.received = []
        self.lock = threading.Lock()
        self.release = threading.Event()
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def hold(self):
                # Read whole, so that the connection's next request starts where it should.
                if "chunked" in self.headers.get("Transfer-Encoding", ""):
                    while (size := int(self.rfile.readline().split(b";")[0], 16)) > 0:
                        self.rfile.read(size + 2)
                    self.rfile.readline()
                else:
                    self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with service.lock:
                    service.received.append((self.command, self.path))
                service.release.wait(600)
                try:
                    self.send_response(503)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                except OSError:
                    pass  # the program hung up, as a cancel does

            do_GET = do_POST = do_HEAD = hold

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def count(self, prefix):
        with self.lock:
            return sum(1 for _, path in self.received if path.startswith(prefix))

    def close(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


def write_recording(data, rec_id):
    """A finished recording of a spoken sentence, with the sidecar the recordings writer leaves."""
    audio = os.path.join(data, "audio")
    os.makedirs(audio, exist_ok=True)
    shutil.copyfile(SPEECH, os.path.join(audio, f"{rec_id}.pcm"))
    sidecar = {
        "id": rec_id, "startedAtMs": int(time.time() * 1000) - 60_000, "sampleRate": 16000, "channels": 1,
        "status": "completed", "sampleCount": os.path.getsize(SPEECH) // 2, "source": None, "language": None,
        "entryId": None, "transcript": None, "pinned": False, "cueMaskMs": None, "cueSpan": None, "label": None,
    }
    with open(os.path.join(audio, f"{rec_id}.json"), "w", encoding="utf-8") as f:
        json.dump(sidecar, f)


def descendants(pid):
    """Every process below `pid`, from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                parents.setdefault(int(fields[1]), []).append(int(entry))
            except (OSError, IndexError):
                pass
    out, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def alive(pid):
    """True while the process exists and is not a zombie waiting to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


@unittest.skipUnless(os.path.exists(PROGRAM) and os.path.exists(SPEECH), "murrelet or its speech fixtures are not built")
class LongWorkTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="murrelet-long-work-")
        self.data = os.path.join(self.root, "data")
        self.notes = os.path.join(self.root, "notes")
        os.makedirs(self.data)
        os.makedirs(self.notes)
        self.ids = [f"held-{n}" for n in range(HELD)]
        for rec_id in self.ids:
            write_recording(self.data, rec_id)
        self.service = HoldingService()
        # A bus that starts no Secret Service: the key goes to the vault of this test's data directory.
        self.bus = SessionBus(activation=False)
        self.affinity = os.sched_getaffinity(0)

    def tearDown(self):
        os.sched_setaffinity(0, self.affinity)
        self.service.close()
        self.bus.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def test_the_pad_and_history_answer_while_long_work_stalls(self):
        self.run_held_work()

    def test_the_same_with_the_fewest_workers_two_processors_give(self):
        # The program (and the web processes it starts) inherit the confinement.
        os.sched_setaffinity(0, sorted(self.affinity)[:2])
        self.run_held_work(workers=4)

    def run_held_work(self, workers=None):
        url = self.service.url
        env = {"MURRELET_NOTES_DIR": self.notes, "DBUS_SESSION_BUS_ADDRESS": self.bus.address,
               "MURRELET_E2E_TRANSCRIPTION_URL": url + "/transcribe",
               "MURRELET_E2E_PROVIDER_URL": url + "/provider", "MURRELET_E2E_MODEL_URL": url + "/models"}
        p = Program(PROGRAM, data_dir=self.data, env=env, timeout=120).start()
        try:
            p.wait_for(PAGE_READY, 90)
            if workers:
                p.wait_for_log(f"{workers} workers for short command tasks", 30)
            self.assertEqual(p.invoke("secret_backend"), "encryptedFile")
            self.assertIsNone(p.invoke("set_provider_key", {"provider": "openai", "key": "sk-e2e-held"}))
            self.assertIsNone(p.invoke("write_pad", {"text": "before the held work"}))

            # Everything is asked at once; the answers are collected in the page.
            p.script("""
                const [ids, model] = arguments;
                window.__long = {};
                const track = (key, promise) => {
                  window.__long[key] = null;
                  promise.then((value) => { window.__long[key] = { ok: true, value }; },
                               (error) => { window.__long[key] = { ok: false, error }; });
                };
                const invoke = window.__murrelet.invoke;
                ids.forEach((id, n) => {
                  track("transcribe-" + n, invoke("cloud_transcribe_recording",
                        { provider: "openai", recordingId: id, language: null, pass: "held-transcribe-" + n }));
                  track("complete-" + n, invoke("provider_complete",
                        { provider: "openai", model: null, system: "Repair.", user: "some words " + n,
                          pass: "held-complete-" + n }));
                });
                track("download", invoke("model_download", { id: model }));
                return true;""", self.ids, MODEL)

            # The stalled state: every request has reached the service and waits there.
            deadline = time.monotonic() + 90
            while (self.service.count("/transcribe") < HELD or self.service.count("/provider") < HELD
                   or self.service.count("/models") < 1):
                if time.monotonic() > deadline:
                    answered = p.script("return window.__long;")
                    self.fail(f"not every request reached the service: {self.service.received}\n{answered}")
                time.sleep(0.05)
            self.assertEqual(p.script("return Object.values(window.__long).filter((v) => v !== null).length;"), 0,
                             "a long command answered while its request was still held")

            # Each answers within the bound, several times over, while all of that is held.
            timings = p.script("""
                const invoke = window.__murrelet.invoke;
                const calls = [
                  ["read_pad", {}], ["write_pad", { text: "typed while the work is held" }],
                  ["list_history", {}], ["notes_status", {}]];
                const out = [];
                for (let round = 0; round < 3; round += 1) {
                  for (const [name, args] of calls) {
                    const began = performance.now();
                    await invoke(name, args);
                    out.push([name, performance.now() - began]);
                  }
                }
                return out;""")
            slow = [(name, round(ms)) for name, ms in timings if ms >= ANSWER_MS]
            self.assertEqual(slow, [], f"answered in {timings}")
            self.assertEqual(p.invoke("read_pad")["text"], "typed while the work is held")
            self.assertEqual(p.script("return Object.values(window.__long).filter((v) => v !== null).length;"), 0)

            # Cancelling answers every held command, each with its cancellation.
            for n in range(HELD):
                p.invoke("provider_cancel", {"pass": f"held-transcribe-{n}"})
                p.invoke("provider_cancel", {"pass": f"held-complete-{n}"})
            p.invoke("model_cancel_download", {"id": MODEL})
            answers = p.wait_for("""
                const all = window.__long;
                return Object.values(all).every((v) => v !== null) ? all : null;""", 60)
            self.assertEqual(len(answers), 2 * HELD + 1)
            for key, answer in answers.items():
                self.assertFalse(answer["ok"], f"{key}: {answer}")
                self.assertIn("cancel", json.dumps(answer["error"]).lower(), f"{key}: {answer}")

            # A quit leaves nothing behind: no long job still running, no child process.
            program = [pid for pid in descendants(p.driver.pid) if name_of(pid) == "murrelet"]
            self.assertEqual(len(program), 1, [(pid, name_of(pid)) for pid in descendants(p.driver.pid)])
            below = descendants(program[0])
            quit_program(p)
            deadline = time.monotonic() + 30
            while any(alive(pid) for pid in [program[0], *below]) and time.monotonic() < deadline:
                time.sleep(0.1)
            left = [(pid, name_of(pid)) for pid in [program[0], *below] if alive(pid)]
            self.assertEqual(left, [], "still running after the quit")
            self.assertNotIn("still running at exit", p.log_text())
        finally:
            p.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
