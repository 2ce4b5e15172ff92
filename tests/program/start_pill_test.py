"""The pill's first look in the real program under Xvfb: the program serves the
page's document with the pad's text carried inside it, so the pill shows its
text without waiting on a call. The carried text is exactly the pad, whatever
markup it holds (it never runs), and nothing is carried for a pad too large to
travel in a document or one that is not UTF-8, which is also left where it is.
The pill's script comes inside the document too, allowed by its digest."""
import json
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)
from murrelet_driver import Program  # noqa: E402
from murrelet_process import PROGRAM  # noqa: E402

PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"
# The document as the program serves it now, and the state it carries (null for none).
CARRIED = """
    const html = await (await fetch('/', { cache: 'no-store' })).text();
    const block = new DOMParser().parseFromString(html, 'text/html').getElementById('start-state');
    return block ? JSON.parse(block.textContent) : null;"""
HOSTILE = "# Groceries </script><script>window.__ran = 1</script>\n\nmilk & <b>bread</b> \u2028 \U0001F642"


@unittest.skipUnless(os.path.exists(PROGRAM), "murrelet is not built")
class StartPillTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="murrelet-start-pill-")
        self.data = os.path.join(self.root, "data")
        self.notes = os.path.join(self.root, "notes")
        os.makedirs(self.data)
        os.makedirs(os.path.join(self.notes, "history"))
        self.pad = os.path.join(self.notes, "pad.md")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def write_pad(self, data):
        if data is None:
            if os.path.exists(self.pad):
                os.remove(self.pad)
            return
        with open(self.pad, "wb") as f:
            f.write(data)

    def test_the_document_carries_the_pad_exactly_and_only_when_it_may(self):
        self.write_pad(HOSTILE.encode())
        with Program(PROGRAM, data_dir=self.data, env={"MURRELET_NOTES_DIR": self.notes}) as p:
            p.wait_for(PAGE_READY)
            # The pill's text came from the document, and the markup in it never ran.
            p.wait_for("return performance.getEntriesByName('live-pill').length === 1")
            self.assertIsNone(p.script("return window.__ran ?? null;"))
            self.assertIsNone(p.script("return document.getElementById('start-state');"))
            p.wait_for("return document.querySelector('.frame .idle-pill .pill-text')?.textContent === arguments[0];",
                       30, "Groceries </script><script>window.__ran = 1</script>")

            cases = [
                ("markup, an ampersand and line separators", HOSTILE.encode(), {"pad": HOSTILE}),
                ("no pad at all", None, {"pad": ""}),
                ("a pad just small enough", b"a" * (64 << 10), {"pad": "a" * (64 << 10)}),
                ("a pad too large to carry", b"a" * ((64 << 10) + 1), None),
                ("a pad that is not UTF-8", b"milk \xff\xfe bread", None),
            ]
            for what, data, expected in cases:
                with self.subTest(what):
                    self.write_pad(data)
                    self.assertEqual(p.script(CARRIED), expected)
            # Serving the document never moves an unreadable pad aside; the page's own read does that.
            self.assertEqual([n for n in os.listdir(self.notes) if n.startswith("pad")], ["pad.md"])

    def test_the_pill_comes_alive_from_the_document_s_own_script_and_no_other_inline_script_runs(self):
        self.write_pad(b"milk and bread")
        with Program(PROGRAM, data_dir=self.data, env={"MURRELET_NOTES_DIR": self.notes}) as p:
            p.wait_for(PAGE_READY)
            p.wait_for("return performance.getEntriesByName('live-pill').length === 1")
            # Only the document's own start script leaves its functions there.
            self.assertEqual(p.script("return typeof window.__murreletStartPill;"), "object")
            # The policy names the document's two scripts by their digests (the
            # loader, and the start script it runs from the document's inert copy)...
            named = p.script("""
                const response = await fetch('/', { cache: 'no-store' });
                const policy = response.headers.get('content-security-policy');
                const html = await response.text();
                const scripts = new DOMParser().parseFromString(html, 'text/html')
                    .querySelectorAll('script:not([src]):not([type="application/json"])');
                const scriptSrc = policy.split(';').map((d) => d.trim()).find((d) => d.startsWith('script-src '));
                const named = [];
                for (const script of scripts) {
                    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(script.textContent));
                    named.push(scriptSrc.split(' ').includes("'sha256-" + btoa(String.fromCharCode(...new Uint8Array(digest))) + "'"));
                }
                return [named, scriptSrc.includes("'unsafe-inline'")];""")
            self.assertEqual(named, [[True, True], False])
            # ...and no other inline script runs.
            ran = p.script("""
                const script = document.createElement('script');
                script.textContent = 'window.__injected = 1';
                document.head.append(script);
                await new Promise((resolve) => setTimeout(resolve, 100));
                return window.__injected ?? null;""")
            self.assertIsNone(ran)


if __name__ == "__main__":
    unittest.main(verbosity=2)
