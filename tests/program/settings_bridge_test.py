"""Settings commands called from the real page through its bridge change
settings.json as they should, and refuse what would make it unreadable."""
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from murrelet_driver import CommandError, Program  # noqa: E402
from murrelet_process import PROGRAM  # noqa: E402


class SettingsBridgeTest(unittest.TestCase):
    def test_load_update_and_save_through_the_page(self):
        with tempfile.TemporaryDirectory() as data:
            path = os.path.join(data, "settings.json")
            with Program(PROGRAM, data_dir=data) as p:
                p.wait_for("return !!window.__murrelet && document.readyState === 'complete'")
                record = p.invoke("load_settings_retrying")
                self.assertTrue(record["theme"])

                p.invoke("update_settings", {"patch": {"theme": "dark", "someFutureKey": 7}})
                with open(path) as f:
                    saved = json.load(f)
                self.assertEqual(saved["theme"], "dark")
                self.assertEqual(saved["someFutureKey"], 7)

                before = open(path, "rb").read()
                with self.assertRaises(CommandError) as refused:
                    p.invoke("update_settings", {"patch": {"historyLimit": "many"}})
                self.assertIsInstance(refused.exception.value, str)
                self.assertEqual(open(path, "rb").read(), before)

                record = p.invoke("load_settings")
                record["theme"] = "light"
                p.invoke("save_settings", {"settings": record})
                with open(path) as f:
                    saved = json.load(f)
                self.assertEqual(saved["theme"], "light")
                self.assertEqual(list(saved), sorted(saved))


if __name__ == "__main__":
    unittest.main(verbosity=2)
