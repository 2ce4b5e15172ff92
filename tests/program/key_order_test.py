"""Answers and event payloads reach the real program's page with their keys in
the order their records declare: each call's value, written out by the page's
own JSON.stringify, lists its keys (nested rows included) in that order, on
every one of many calls."""
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from murrelet_driver import Program  # noqa: E402
from murrelet_process import PROGRAM  # noqa: E402

PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"
CALLS = 10

# Calls the command `arguments[1]` times and answers each value as the page's
# JSON.stringify writes it.
STRINGIFIED = """
const out = [];
for (let i = 0; i < arguments[1]; i++) out.push(JSON.stringify(await window.__murrelet.invoke(arguments[0], {})));
return out;"""

# Collects the payloads of `arguments[0]` events, as text, while `arguments[1]`
# is called `arguments[3]` times with the arguments `arguments[2]`.
EVENTS = """
const seen = [];
const id = await window.__murrelet.listen(arguments[0], (e) => seen.push(JSON.stringify(e.payload)));
for (let i = 0; i < arguments[3]; i++) await window.__murrelet.invoke(arguments[1], arguments[2]);
const deadline = Date.now() + 30000;
while (seen.length < arguments[3] && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
await window.__murrelet.unlisten(arguments[0], id);
return seen;"""

MODEL_ROW = ["id", "displayName", "languages", "streaming", "purpose", "totalBytes", "state"]


def keys(text):
    """The keys of a JSON object text in the order they are written."""
    pairs = json.loads(text, object_pairs_hook=lambda p: p)
    return [k for k, _ in pairs]


def object_pairs(text):
    return json.loads(text, object_pairs_hook=lambda p: p)


class KeyOrderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        data = os.path.join(cls.tmp.name, "data")
        notes = os.path.join(cls.tmp.name, "notes")
        os.makedirs(data)
        os.makedirs(notes)
        cls.notes = notes
        cls.program = Program(PROGRAM, data_dir=data, env={"MURRELET_NOTES_DIR": notes}).start()
        cls.program.wait_for(PAGE_READY)

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.tmp.cleanup()

    def stringified(self, command):
        texts = self.program.script(STRINGIFIED, command, CALLS)
        self.assertEqual(len(texts), CALLS)
        return texts

    def test_answers_keep_their_declared_order(self):
        for text in self.stringified("read_pad"):
            self.assertEqual(keys(text), ["text", "setAside"], text)
        for text in self.stringified("notes_status"):
            self.assertEqual(keys(text), ["state", "path"], text)
        for text in self.stringified("report_context"):
            self.assertEqual(keys(text), ["device", "log", "dictation"], text)
            pairs = dict(object_pairs(text))
            self.assertEqual([k for k, _ in pairs["device"]],
                             ["app", "os", "arch", "cpu", "cores", "memoryGb", "locale"], text)
            self.assertEqual([k for k, _ in pairs["dictation"]], ["source", "model", "language"], text)
        for text in self.stringified("model_catalogue"):
            rows = object_pairs(text)
            self.assertGreater(len(rows), 1)
            for row in rows:
                self.assertEqual([k for k, _ in row], MODEL_ROW, text)
                state = dict(row)["state"]
                self.assertEqual(state[0][0], "state", text)

    def test_event_payloads_keep_their_declared_order(self):
        # Each toggle of the window's mode announces the new mode and corner.
        payloads = self.program.script(EVENTS, "mode-changed", "toggle_mode", {}, CALLS)
        self.assertEqual(len(payloads), CALLS)
        for text in payloads:
            self.assertEqual(keys(text), ["mode", "corner"], text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
