"""On a screen without a visual for transparent windows (an X server without
the Composite extension) the program says so once at start-up, under its own
target, and the page still comes up."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from murrelet_driver import Program  # noqa: E402
from murrelet_process import PROGRAM  # noqa: E402

PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete' && !!document.getElementById('root')"
WARNING = ("[murrelet_lib][WARN] could not set a transparent webview background: "
           "the screen has no RGBA visual; the window cannot be transparent")


class OpaqueScreenTest(unittest.TestCase):
    def setUp(self):
        # An X server of our own without Composite, so without a 32-bit visual.
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-extension", "Composite",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            self.display = ":" + f.readline().strip()
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.server.terminate()
        self.server.wait(10)
        self.tmp.cleanup()

    def test_the_warning_and_the_page(self):
        notes = os.path.join(self.tmp.name, "notes")
        os.makedirs(notes)
        with Program(PROGRAM, data_dir=os.path.join(self.tmp.name, "data"),
                     env={"DISPLAY": self.display, "MURRELET_NOTES_DIR": notes}) as p:
            p.wait_for(PAGE_READY)
            p.wait_for_log("murrelet ready", timeout=30)
            log = p.log_text()
        self.assertEqual(log.count(WARNING), 1, log[-4000:])


if __name__ == "__main__":
    unittest.main(verbosity=2)
