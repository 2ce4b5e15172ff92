"""Writing help on this device in the real program: the page's local repair
commands start murrelet-repair beside the program (Mesa's lavapipe stands in
for a GPU, a tiny generated model for the repair model), and quitting while a
window is being generated leaves no helper process behind. (An idle helper
would leave by itself once its input closes; a busy one only when killed.)"""
import json
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)
from murrelet_driver import Program  # noqa: E402
from murrelet_process import PROGRAM  # noqa: E402
from program_window import quit_program  # noqa: E402

PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"
GGUF_DIR = os.environ.get("MURRELET_GGUF_DIR") or os.path.join(ROOT, "build", "tests", "fixtures", "gguf")


def install_repair_model(data, variant):
    """The tiny model padded (sparsely) to the catalogue's size, with the manifest that vouches for it."""
    with open(os.path.join(ROOT, "app", "src", "models", "catalogue.json"), encoding="utf-8") as f:
        catalogue = json.load(f)
    entry = next(m for m in catalogue["models"] if m["id"] == catalogue["repairModel"])
    folder = os.path.join(data, "models", entry["id"])
    os.makedirs(folder)
    file = entry["files"][0]
    path = os.path.join(folder, file["filename"])
    shutil.copyfile(os.path.join(GGUF_DIR, f"tiny-{variant}.gguf"), path)
    os.truncate(path, file["bytes"])
    manifest = {"id": entry["id"], "revision": entry["revision"],
                "files": [{"filename": f["filename"], "bytes": f["bytes"], "sha256": f["sha256"]} for f in entry["files"]]}
    with open(os.path.join(folder, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as f:
            return f.read().split(") ")[1][0] != "Z"
    except FileNotFoundError:
        return False


class LocalRepairInTheProgram(unittest.TestCase):
    def run_program(self, variant, body):
        root = tempfile.mkdtemp(prefix="murrelet-local-repair-")
        try:
            data, notes = os.path.join(root, "data"), os.path.join(root, "notes")
            os.makedirs(notes)
            install_repair_model(data, variant)
            env = {"MURRELET_NOTES_DIR": notes, "GGML_VK_VISIBLE_DEVICES": "0"}
            p = Program(PROGRAM, data_dir=data, env=env, timeout=240).start()
            try:
                p.wait_for(PAGE_READY, 30)
                return body(p)
            finally:
                p.stop()
        finally:
            shutil.rmtree(root, ignore_errors=True)

    def test_a_window_is_repaired_through_the_page(self):
        def body(p):
            text = p.invoke("local_complete", {"system": "Repair.", "user": "hello there", "pass": "e2e"})
            self.assertEqual(text, " Hello\u00e9")
            self.assertRegex(p.log_text(), r"local repair: window answered in \d+\.\d")
        self.run_program("hello", body)

    def test_quitting_mid_window_leaves_no_helper(self):
        state = {}

        def body(p):
            self.assertIsNone(p.invoke("local_repair_warm"))
            p.wait_for_log("local repair: warm on", timeout=240)
            state["pid"] = int(re.search(r"local repair: helper started \(pid (\d+)\)", p.log_text()).group(1))
            # A long window on a model that never ends its turn keeps the helper busy.
            p.script("window.__murrelet.invoke('local_complete', {system: 's', user: 'a '.repeat(400), pass: 'busy'})"
                     ".catch(() => {}); return true;")
            time.sleep(1.5)
            self.assertTrue(alive(state["pid"]))
            quit_program(p)

        self.run_program("endless", body)
        deadline = time.monotonic() + 3
        while alive(state["pid"]) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(alive(state["pid"]), "a repair helper outlived the program")


if __name__ == "__main__":
    unittest.main()
