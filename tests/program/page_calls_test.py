"""The page's calls through the real program's bridge: many calls made at once
are taken in the order the page made them, every answer comes back to its own
call, an event sent before an answer reaches the page before that answer, and
texts of megabytes travel both ways whole."""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from murrelet_driver import CommandError, Program  # noqa: E402
from murrelet_process import PROGRAM  # noqa: E402

PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"

# Makes `arguments[0]` calls of the page talking to itself (each sends the event
# "probe" with its number) without waiting between them; notes each event and
# each answer as they arrive.
BURST = """
const seen = [];
const id = await window.__murrelet.listen("probe", (e) => seen.push("event " + e.payload));
const calls = [];
for (let i = 0; i < arguments[0]; i++)
  calls.push(window.__murrelet.invoke("plugin:event|emit", { event: "probe", payload: i })
    .then(() => seen.push("answer " + i)));
await Promise.all(calls);
await window.__murrelet.unlisten("probe", id);
return seen;"""

# Mixed calls at once, each answer checked against its own call.
MIXED = """
const names = ["plugin:app|name", "plugin:os|arch", "no_such_command", "read_pad"];
const calls = [];
for (let i = 0; i < 60; i++) {
  const name = names[i % names.length];
  calls.push(window.__murrelet.invoke(name, {}).then((v) => [name, "ok", typeof v], (e) => [name, "error", String(e)]));
}
return await Promise.all(calls);"""


class PageCallsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        data = os.path.join(cls.tmp.name, "data")
        notes = os.path.join(cls.tmp.name, "notes")
        os.makedirs(data)
        os.makedirs(notes)
        cls.program = Program(PROGRAM, data_dir=data, env={"MURRELET_NOTES_DIR": notes}).start()
        cls.program.wait_for(PAGE_READY)

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.tmp.cleanup()

    def test_calls_made_at_once_are_taken_in_order_and_each_event_comes_before_its_answer(self):
        n = 80
        seen = self.program.script(BURST, n)
        # The calls were taken in the order made: their events came in that order.
        self.assertEqual([s for s in seen if s.startswith("event")], [f"event {i}" for i in range(n)])
        self.assertEqual(sorted(s for s in seen if s.startswith("answer")), sorted(f"answer {i}" for i in range(n)))
        # An event the program sent before answering reached the page before the answer did.
        for i in range(n):
            self.assertLess(seen.index(f"event {i}"), seen.index(f"answer {i}"), i)

    def test_each_answer_comes_back_to_its_own_call(self):
        for name, outcome, detail in self.program.script(MIXED):
            if name == "no_such_command":
                self.assertEqual((outcome, detail), ("error", "Command no_such_command not found"))
            else:
                self.assertEqual(outcome, "ok", (name, detail))
                self.assertEqual(detail, "object" if name == "read_pad" else "string", name)

    def test_texts_of_megabytes_go_to_the_program_and_back_whole(self):
        line = "Grüße, naïve café — 😀 \"quoted\" \\ back\tslash\n"
        text = line * (3 * 1024 * 1024 // len(line.encode()))
        self.program.invoke("write_pad", {"text": text})
        self.assertEqual(self.program.invoke("read_pad")["text"], text)

    def test_a_refused_call_is_an_error_of_that_call_only(self):
        with self.assertRaises(CommandError) as refused:
            self.program.invoke("plugin:opener|open_path", {"path": "/"})
        self.assertIn("not allowed", str(refused.exception.value))
        self.assertIsInstance(self.program.invoke("plugin:app|name"), str)


if __name__ == "__main__":
    unittest.main(verbosity=2)
