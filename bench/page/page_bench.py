#!/usr/bin/env python3
"""Page benchmarks of the real program, each beside an anchor of our own in the
same engine (WebKitGTK) and measured in turn in one run:

  paint    navigation to first paint of the pill, and navigation to the live
           pill (the page's own, with its text, in the document), each against
           the first paint of a bare page in a bare GTK + WebKitGTK window of
           the pill's size (bench/page/bare_window), each reloaded once its
           processes have gone quiet (three times the rounds of the others);
  pad      a key typed into a pad of 5 MB of many lines, and into one of 5 MB
           written as one line, each against a bare CodeMirror 6 editor with
           Markdown holding the same text (bench/page/bare_editor.ts);
  idle     resident memory of the program and its web processes after 10 s
           idle, and CPU of the main process in its first 12 s, against the
           bare window with a bare page;
  history  opening History with 10,000 notes: the longest stretch the page's
           main thread is held from the click until a second after the list
           shows, and the time from the click to the list shown, against the
           same program opening History with 100 notes.
  heavy    the slowest script answer while the program starts with a
           pathological pad (2 MB of nested brackets, 1.2 MB of minified JSON,
           one line of 5 MB; tests/program/heavy_pad_test.py's) and while keys
           are typed at its end, against a pad of one sentence (only when asked);
  vocabulary
           choosing the dictionary words a repair pass sends (the page's own
           selection, bundled from app/web/src/repair/vocabulary.ts) for a pad of
           3,000 words with 60 dictionary words, against one pass over the same
           pad looking each word up (bench/page/vocabulary.ts), in the bare window.

Run under a display (bench/page/run.sh wraps it in Xvfb and a session bus).
Prints the medians, the anchor's and their ratio; asserts nothing.

    bench/page/run.sh [paint] [pad | pad-lines | pad-line] [idle] [history] [vocabulary] [heavy] [--rounds N] [--mib N] [--notes N]

PAGE_BENCH_GRAMMAR=off starts the program with its grammar check turned off,
to see what the check's worker costs a key.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "program"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from murrelet_process import PROGRAM, Home  # noqa: E402
from murrelet_driver import Program  # noqa: E402
from program_window import window_id  # noqa: E402
from heavy_pad_test import PADS  # noqa: E402 (the program test's pathological pads)

BUILD = os.path.join(ROOT, "build")
BARE = os.path.join(BUILD, "bench", "bare_window")
PAGES = os.path.join(BUILD, "bench", "page")
WEB = os.path.join(ROOT, "app", "web")
PILL_SIZE = "200x40"
PAD_SIZE = "440x560"

PAGE_READY = "return !!window.__murrelet && document.readyState === 'complete'"
# The page has finished starting: its own pill has taken over from the start
# pill, and the engine has had an idle turn (or, without idle callbacks, a
# tenth of a second). A reload from here measures the
# new document, not the old one's start-up work still running (the bare page
# has none).
PAGE_SETTLED = """
    if (!window.__murrelet || document.readyState !== 'complete') return false;
    if (!document.querySelector('.frame .idle-pill') || document.getElementById('pill-start')) return false;
    await new Promise((idle) => typeof requestIdleCallback === 'function'
      ? requestIdleCallback(idle, {timeout: 2000}) : setTimeout(idle, 100));
    return true;"""
EDITOR = ".cm-content[aria-label='Pad text']"
# The first paint of the document now shown, from its own navigation's start.
FIRST_PAINT = """
    const e = performance.getEntriesByType('paint');
    return e.length ? e[0].startTime : null;"""
# The page marks the first time its live pill reaches the document.
LIVE_PILL = """
    const e = performance.getEntriesByName('live-pill');
    return e.length ? e[0].startTime : null;"""
# Time from each key's press to the end of the frame that shows it: taken at
# the first listener of the key, read after the next animation frame and the
# task after it (where the page has laid out and painted the change).
KEY_PROBE = """
    window.__keyTimes = [];
    window.addEventListener('keydown', () => {
      const start = performance.now();
      requestAnimationFrame(() => setTimeout(() => window.__keyTimes.push(performance.now() - start), 0));
    }, true);
    return true;"""


def build_pages():
    """The bare pages beside the bare window; the editor bundled from the page's packages,
    the vocabulary page from the page's own selection (bundled each run: the page's code changes)."""
    os.makedirs(PAGES, exist_ok=True)
    for name in ("bare.html", "bare_editor.html", "bare_vocabulary.html"):
        shutil.copyfile(os.path.join(HERE, name), os.path.join(PAGES, name))
    esbuild = os.path.join(WEB, "node_modules", ".bin", "esbuild")
    env = dict(os.environ, NODE_PATH=os.path.join(WEB, "node_modules"))
    for source_name, bundle_name, always in (("bare_editor.ts", "bare_editor.js", False), ("vocabulary.ts", "vocabulary.js", True)):
        bundle = os.path.join(PAGES, bundle_name)
        source = os.path.join(HERE, source_name)
        if always or not os.path.exists(bundle) or os.path.getmtime(bundle) < os.path.getmtime(source):
            subprocess.run([esbuild, source, "--bundle", "--format=iife", "--minify", "--log-level=warning",
                            f"--outfile={bundle}"], check=True, env=env)


def page_url(name):
    return "file://" + os.path.join(PAGES, name)


def median(values):
    return statistics.median(values) if values else float("nan")


def row(what, ours, anchor_name, anchor, unit, goal, lower_is_better=True):
    ratio = ours / anchor if anchor else float("nan")
    print(f"{what:<52} {ours:9.1f} {unit:<4} {anchor_name:<36} {anchor:9.1f} {unit:<4} "
          f"ratio {ratio:5.2f}   (goal {goal})", flush=True)


def navigate(p, url):
    p._request("POST", p._path("/url"), {"url": url})


def refresh(p):
    p._request("POST", p._path("/refresh"), {})


def press(p, key):
    p._request("POST", p._path("/actions"), {"actions": [{
        "type": "key", "id": "keyboard",
        "actions": [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})
    p._request("DELETE", p._path("/actions"))


def notes_home(pad_text=""):
    root = tempfile.mkdtemp(prefix="murrelet-page-bench-")
    data, notes = os.path.join(root, "data"), os.path.join(root, "notes")
    os.makedirs(data)
    os.makedirs(os.path.join(notes, "history"))
    with open(os.path.join(notes, "pad.md"), "w", encoding="utf-8") as f:
        f.write(pad_text)
    if os.environ.get("PAGE_BENCH_GRAMMAR") == "off":
        with open(os.path.join(data, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"grammarEnabled": False}, f)
    return root, data, notes


def first_paint(p, reload):
    reload(p)
    return p.wait_for(f"const t = (() => {{ {FIRST_PAINT} }})(); return t;", 60)


def tree_cpu_seconds(pid):
    """Processor time of a process and all under it (the program and its web processes)."""
    total = 0.0
    for each in [pid] + descendants(pid):
        try:
            total += cpu_seconds(each)
        except (OSError, IndexError, ValueError):
            pass  # gone between the listing and the read
    return total


def wait_quiet(p, spell=0.2, timeout=10.0):
    """Until the program and its web processes have used at most a clock tick of processor time in `spell`
    seconds (or `timeout` has passed): a page that has started may still have work on other threads."""
    tick = 1 / os.sysconf("SC_CLK_TCK")
    until = time.monotonic() + timeout
    before = tree_cpu_seconds(p.driver.pid)
    while time.monotonic() < until:
        time.sleep(spell)
        now = tree_cpu_seconds(p.driver.pid)
        if now - before <= tick * 1.5:
            return
        before = now


def bench_paint(rounds):
    root, data, notes = notes_home()
    bare_data = tempfile.mkdtemp(prefix="murrelet-page-bench-bare-")
    ours, live, bare = [], [], []
    try:
        with Program(PROGRAM, data_dir=data, env={"MURRELET_NOTES_DIR": notes}) as p, \
                Program(BARE, data_dir=bare_data, args=["--size", PILL_SIZE]) as b:
            p.wait_for(PAGE_SETTLED)
            navigate(b, page_url("bare.html"))
            b.wait_for("return document.readyState === 'complete'")
            for _ in range(rounds):
                wait_quiet(p)
                ours.append(first_paint(p, refresh))
                live.append(p.wait_for(f"return (() => {{ {LIVE_PILL} }})();", 60))
                wait_quiet(b)
                bare.append(first_paint(b, refresh))
                p.wait_for(PAGE_SETTLED)
    finally:
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(bare_data, ignore_errors=True)
    row("navigation to first paint of the pill", median(ours), "a bare page in a bare window", median(bare),
        "ms", "<= 1.5")
    print("  by round, first paint against the bare page: "
          + ", ".join(f"{o / b_:.2f}x" for o, b_ in zip(ours, bare) if b_), flush=True)
    row("navigation to the live pill", median(live), "a bare page in a bare window", median(bare), "ms", "<= 3.0")


def markdown_text(size, one_line=False):
    """Deterministic Markdown of about `size` characters: headings, paragraphs, lists;
    or the same words and marks as one line (`one_line`)."""
    words = ("the quick brown fox jumps over a lazy dog while notes pass through murrelet "
             "and every word stays where it was written").split()
    out, length, n = [], 0, 0
    while length < size:
        if n % 40 == 0:
            line = f"## Section {n // 40}"
        elif n % 7 == 0:
            line = f"- item {n} with *emphasis* and `code`"
        else:
            line = " ".join(words[(n + i) % len(words)] for i in range(14)) + "."
        out.append(line)
        length += len(line) + 1
        n += 1
    return (" " if one_line else "\n").join(out)[:size]


def type_keys(p, keys, pause):
    """Presses each key and waits for its time; returns the times in ms."""
    before = p.script("return window.__keyTimes.length;")
    for i, key in enumerate(keys):
        press(p, key)
        p.wait_for("return window.__keyTimes.length > arguments[0];", 120, before + i)
        time.sleep(pause)
    return p.script("return window.__keyTimes.slice(arguments[0]);", before)


def bench_pad(rounds, mib, one_line):
    size = int(mib * 1024 * 1024)
    text = markdown_text(size, one_line)
    what = f"a {mib:g} MiB pad" + (" of one line" if one_line else "")
    root, data, notes = notes_home(text)
    bare_data = tempfile.mkdtemp(prefix="murrelet-page-bench-bare-")
    ours, bare = [], []
    keys = list("murrelet")
    # In a pad of one line, each key leaves either editor's parse unfinished
    # (its one paragraph is parsed whole), and the editor finishes it from a
    # timer half a second after the key (this engine has no idle callbacks),
    # in 0.4 to 0.8 s more. With a short pause that parse falls inside one
    # key's measure or outside it by how the timers happen to line up, so the
    # next key comes only once it has had its time, in both editors alike.
    pause = 2.0 if one_line else 0.15
    try:
        with Program(PROGRAM, data_dir=data, env={"MURRELET_NOTES_DIR": notes}, timeout=300) as p, \
                Program(BARE, data_dir=bare_data, args=["--size", PAD_SIZE], timeout=300) as b:
            p.wait_for(PAGE_READY)
            started = time.monotonic()
            p.invoke("set_mode", {"mode": "expanded"})
            # Editable once the pad's text is in it.
            p.wait_for(f"return !!document.querySelector(\"{EDITOR}[contenteditable='true']\")", 300)
            expand_ms = (time.monotonic() - started) * 1000
            p.script(f"document.querySelector(\"{EDITOR}\").focus(); return true;")
            p.script(KEY_PROBE)

            navigate(b, page_url("bare_editor.html"))
            b.wait_for("return !!window.__bareEditor")
            started = time.monotonic()
            b.script("window.__bareEditor.setText(arguments[0]); return window.__bareEditor.length();", text)
            bare_load_ms = (time.monotonic() - started) * 1000
            b.script(KEY_PROBE)

            for _ in range(rounds):
                ours += type_keys(p, keys, pause)
                bare += type_keys(b, keys, pause)
            typed = rounds * len(keys)
            bare_length = b.script("return window.__bareEditor.length();")
            time.sleep(1.5)  # the pad's autosave after the pause
            pad_length = len(p.invoke("read_pad")["text"])
    finally:
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(bare_data, ignore_errors=True)
    print(f"{what}: expanded and editable in {expand_ms:.0f} ms "
          f"(the bare editor took the text in {bare_load_ms:.0f} ms); "
          f"{typed} keys each, pad saved {pad_length - len(text)} of them, bare editor holds {bare_length - len(text)}")
    row(f"a key typed into {what} (median)", median(ours), "a bare CodeMirror + Markdown editor",
        median(bare), "ms", "<= 1.1")
    row(f"a key typed into {what} (slowest)", max(ours), "a bare CodeMirror + Markdown editor",
        max(bare), "ms", "-")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def descendants(pid):
    children = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if parent == pid:
            children.append(int(entry))
            children += descendants(int(entry))
    return children


def resident_mib(pid):
    total = 0
    for each in [pid] + descendants(pid):
        try:
            with open(f"/proc/{each}/status") as f:
                total += next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
        except (OSError, StopIteration):
            pass
    return total / 1024


def idle_figures(start, is_ready):
    """Starts a process; the ms from exec to its ready line, its main process's CPU seconds at 12 s
    and its resident MiB 10 s after ready."""
    started = time.monotonic()
    process = start()
    try:
        cpu = ready_at = None
        while True:
            now = time.monotonic()
            if cpu is None and now - started >= 12:
                cpu = cpu_seconds(process.pid)
            if ready_at is None and is_ready():
                ready_at = now
            if cpu is not None and ready_at is not None and now - ready_at >= 10:
                return (ready_at - started) * 1000, cpu, resident_mib(process.pid)
            if now - started > 120:
                raise RuntimeError("did not get ready in 120 s")
            # Finely until ready: the ready time is a figure of its own.
            time.sleep(0.05 if ready_at is not None else 0.002)
    finally:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def bench_idle(rounds):
    ours_ready, ours_cpu, ours_mem, bare_ready, bare_cpu, bare_mem = [], [], [], [], [], []
    for _ in range(rounds):
        home = Home()
        notes = os.path.join(home.root, "notes")
        os.makedirs(os.path.join(notes, "history"))
        try:
            ready, cpu, mem = idle_figures(lambda: home.start(extra={"MURRELET_NOTES_DIR": notes}),
                                           lambda: any(m == "murrelet ready" for _, _, m in home.messages()))
        finally:
            home.close()
        ours_ready.append(ready)
        ours_cpu.append(cpu)
        ours_mem.append(mem)

        out = tempfile.NamedTemporaryFile(prefix="murrelet-bare-", suffix=".txt")
        lines = lambda: open(out.name, encoding="utf-8").read()  # noqa: E731
        ready, cpu, mem = idle_figures(
            lambda: subprocess.Popen([BARE, "--size", PILL_SIZE, page_url("bare.html")], stdout=out,
                                     stderr=subprocess.DEVNULL),
            lambda: "bare ready" in lines())
        out.close()
        bare_ready.append(ready)
        bare_cpu.append(cpu)
        bare_mem.append(mem)
    row("exec to 'murrelet ready'", median(ours_ready), "bare GTK + WebKitGTK window ('bare ready')",
        median(bare_ready), "ms", "<= 1.1")
    row("resident memory after 10 s idle (all processes)", median(ours_mem), "bare GTK + WebKitGTK window",
        median(bare_mem), "MiB", "<= 1.0")
    row("CPU of the main process in its first 12 s", median(ours_cpu) * 1000, "bare GTK + WebKitGTK window",
        median(bare_cpu) * 1000, "ms", "<= 1.2")


# Opens History with a click in a task of its own while a chain of zero-delay
# timers notes the longest gap between two of its turns (the longest the main
# thread was held), until a second after the first row of the list is painted.
HISTORY_PROBE = """
    const button = document.querySelector('button[aria-label="History"]');
    if (!button) return false;
    const probe = window.__historyProbe = {longest: 0, shown: null, done: false};
    let last = performance.now(), start = 0;
    const tick = () => {
      const now = performance.now();
      probe.longest = Math.max(probe.longest, now - last);
      last = now;
      if (probe.shown !== null && now - start > probe.shown + 1000) probe.done = true;
      else setTimeout(tick, 0);
    };
    const watch = new MutationObserver(() => {
      if (!document.querySelector('li.history-row')) return;
      watch.disconnect();
      requestAnimationFrame(() => setTimeout(() => { probe.shown = performance.now() - start; }, 0));
    });
    watch.observe(document.body, {childList: true, subtree: true});
    setTimeout(() => {
      start = last = performance.now();
      button.click();
      setTimeout(tick, 0);
    }, 0);
    return true;"""


def write_notes(notes, count):
    """`count` note files as the store writes them, newest last."""
    folder = os.path.join(notes, "history")
    for i in range(count):
        note_id = f"2024-01-01T00-00-00-{10000000 + i}"
        seen = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(1704067200 + i))
        with open(os.path.join(folder, note_id + ".md"), "w", encoding="utf-8") as f:
            f.write(f"---\nid: {note_id}\ncreated: {seen}\nseen: {seen}\n---\n"
                    f"Note number {i}\nSome words to count and a line to preview.\n{'w' * 120}\n")


def open_history(p):
    """One opening of History from the pad; (longest held ms, ms to the list shown)."""
    if p.script("return !!document.querySelector('[data-testid=\"history-screen\"]')"):
        p.script("document.querySelector('button[aria-label=\"Back\"]').click(); return true;")
        p.wait_for("return !document.querySelector('[data-testid=\"history-screen\"]')")
    p.wait_for(f"return !!document.querySelector(\"{EDITOR}\")", 60)
    time.sleep(0.5)  # the pad settles; the figure is History's alone
    p.wait_for(HISTORY_PROBE)
    p.wait_for("return window.__historyProbe.done", 120)
    probe = p.script("return window.__historyProbe;")
    return probe["longest"], probe["shown"]


def bench_history(rounds, count):
    homes = [notes_home(), notes_home()]
    write_notes(homes[0][2], count)
    write_notes(homes[1][2], 100)
    held, shown, anchor_held, anchor_shown = [], [], [], []
    try:
        with Program(PROGRAM, data_dir=homes[0][1], env={"MURRELET_NOTES_DIR": homes[0][2]}, timeout=300) as p, \
                Program(PROGRAM, data_dir=homes[1][1], env={"MURRELET_NOTES_DIR": homes[1][2]}, timeout=300) as a:
            for each in (p, a):  # the first opening reads every note file and writes the index
                each.wait_for(PAGE_READY)
                each.invoke("set_mode", {"mode": "expanded"})
                each.wait_for("return !!document.querySelector('button[aria-label=\"History\"]')")
                open_history(each)
            for _ in range(rounds):
                longest, first = open_history(p)
                held.append(longest)
                shown.append(first)
                longest, first = open_history(a)
                anchor_held.append(longest)
                anchor_shown.append(first)
    finally:
        for root, _, _ in homes:
            shutil.rmtree(root, ignore_errors=True)
    print(f"opening History, longest hold of the page by round: {', '.join(f'{t:.0f}' for t in held)} ms "
          f"(with 100 notes: {', '.join(f'{t:.0f}' for t in anchor_held)} ms)")
    print(f"opening History, list shown by round: {', '.join(f'{t:.0f}' for t in shown)} ms "
          f"(with 100 notes: {', '.join(f'{t:.0f}' for t in anchor_shown)} ms)")
    row(f"History with {count:,} notes: longest hold", median(held), "History with 100 notes", median(anchor_held),
        "ms", "<= 100 ms")
    row(f"History with {count:,} notes: list shown", median(shown), "History with 100 notes", median(anchor_shown),
        "ms", "<= 200 ms")


def bench_vocabulary(rounds, pad_words=3000, dictionary_words=60):
    bare_data = tempfile.mkdtemp(prefix="murrelet-page-bench-bare-")
    ours, anchor = [], []
    try:
        with Program(BARE, data_dir=bare_data, args=["--size", PAD_SIZE]) as b:
            navigate(b, page_url("bare_vocabulary.html"))
            b.wait_for("return !!window.__vocabulary")
            # The first call compiles the code; it is not counted.
            b.script("return window.__vocabulary.select(arguments[0], arguments[1]);", pad_words, dictionary_words)
            for _ in range(rounds):
                picked = b.script("return window.__vocabulary.select(arguments[0], arguments[1]);", pad_words, dictionary_words)
                looked = b.script("return window.__vocabulary.lookUp(arguments[0], arguments[1]);", pad_words, dictionary_words)
                ours.append(picked["ms"])
                anchor.append(looked["ms"])
    finally:
        shutil.rmtree(bare_data, ignore_errors=True)
    print(f"vocabulary: {picked['chosen']} words chosen of {dictionary_words} for a pad of {pad_words} words")
    row(f"vocabulary for {pad_words:,} words, {dictionary_words} in dictionary", median(ours),
        "one lookup pass over the same words", median(anchor), "ms", "a few ms")


def slowest_answer(p, done, timeout=60.0):
    """Asks the page for a script's answer every 50 ms until `done()`; the slowest answer, in ms."""
    slowest, deadline = 0.0, time.monotonic() + timeout
    while not done():
        if time.monotonic() > deadline:
            raise RuntimeError("the page never got there")
        start = time.monotonic()
        p.script("return 1;")
        slowest = max(slowest, (time.monotonic() - start) * 1000)
        time.sleep(0.05)
    return slowest


def heavy_round(text):
    """The slowest script answer while the program starts with `text` as its pad, and while
    keys are typed at its end once it is open: (loading, typing) in ms."""
    root, data, notes = notes_home(text)
    p = Program(PROGRAM, data_dir=data, env={"MURRELET_NOTES_DIR": notes}).start()
    try:
        p.wait_for("return !!window.__murrelet;")
        loading = slowest_answer(p, lambda: p.script(
            "return !!document.querySelector('.frame .idle-pill .pill-text[data-kind=preview]')"
            " && (document.querySelector('.cm-content')?.textContent.length ?? 0) > 0;"))
        p.script("document.querySelector('.frame .idle-pill').click(); return 1;")
        p.wait_for("return document.activeElement?.classList.contains('cm-content');", 30)
        subprocess.run(["xdotool", "windowfocus", "--sync", window_id()], check=True)
        keys = subprocess.Popen(["xdotool", "type", "--delay", "60", " typed at the end"])
        pad = os.path.join(notes, "pad.md")

        # Where the keys land is not this row's business: in a line of megabytes
        # the caret sometimes moves from the end as the pad opens.
        def saved():
            with open(pad, encoding="utf-8") as f:
                return "typed at the end" in f.read()
        typing = slowest_answer(p, lambda: keys.poll() is not None and saved())
        return loading, typing
    finally:
        p.stop()
        shutil.rmtree(root, ignore_errors=True)


def bench_heavy(rounds):
    """Pathological pads against a pad of one sentence, each started fresh."""
    anchor = [heavy_round("A pad of one short sentence.") for _ in range(rounds)]
    for what, make in PADS:
        text = make()
        ours = [heavy_round(text) for _ in range(rounds)]
        for i, phase in enumerate(("loading", "typing")):
            row(f"slowest answer {phase}: {what}", median([o[i] for o in ours]), "a pad of one sentence",
                median([a[i] for a in anchor]), "ms", "<= 200 ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("which", nargs="*", choices=["paint", "pad", "pad-lines", "pad-line", "idle", "history", "vocabulary", "heavy", []], default=[])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--mib", type=float, default=5.0)
    parser.add_argument("--notes", type=int, default=10000)
    args = parser.parse_args()
    which = args.which or ["paint", "pad", "idle", "history", "vocabulary"]
    # The vocabulary page runs in the bare window alone.
    for needed in ([PROGRAM] if set(which) - {"vocabulary"} else []) + [BARE]:
        if not os.path.exists(needed):
            print(f"build it first: {needed}", file=sys.stderr)
            return 2
    build_pages()
    print(f"medians of {args.rounds} rounds (the paint rows {3 * args.rounds}), each figure beside its anchor in turn", flush=True)
    if "paint" in which:
        # A round takes about a second and the engine gives its times in whole
        # milliseconds, against an anchor of 4 to 6: a median of five such
        # figures moves by a fifth from run to run, so this row takes three
        # times the rounds.
        bench_paint(3 * args.rounds)
    # A key's time is given in whole milliseconds, and in the pad of one line
    # either editor's keys spread from 0.4 to 0.9 s: a median of 16 keys moved
    # by more than a tenth between runs, so these rows take 8 keys a round.
    if "pad" in which or "pad-lines" in which:
        bench_pad(args.rounds, args.mib, one_line=False)
    if "pad" in which or "pad-line" in which:
        bench_pad(args.rounds, args.mib, one_line=True)
    if "idle" in which:
        bench_idle(max(1, args.rounds // 2 + 1))
    if "history" in which:
        bench_history(args.rounds, args.notes)
    if "vocabulary" in which:
        bench_vocabulary(args.rounds)
    if "heavy" in which:
        bench_heavy(args.rounds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
