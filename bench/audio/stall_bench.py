"""Audio lost across a stall of the program, in the real program with the
null-sink microphone (goal: 0 ms every time).

    bench/audio/stall_run.sh [stall seconds ...]      (default 1 3 6)

One program start; for each stall a dictation of speech, the program stopped
(SIGSTOP) in the middle of its first word for that long, then let go. Printed
per stall: the audio the program logged as lost, and how far the recording fell
behind the clock across the stall (from the level events: the page's clock
minus the audio time, at its least, after the stall against before it; a few
tens of ms either way is event delivery)."""
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "tests", "program")
sys.path.insert(0, os.path.join(TESTS, "..", "e2e"))
sys.path.insert(0, TESTS)
os.environ.setdefault("MURRELET_PROGRAM", os.path.join(HERE, "..", "..", "build", "stage", "bin", "murrelet"))
from murrelet_driver import Program  # noqa: E402
from murrelet_process import PROGRAM  # noqa: E402
from dictation_test import PHASE_IS, prepare  # noqa: E402
from dictation_recovery_test import dictate, program_pid  # noqa: E402
from dictation_stall_test import drift_ms, listen, stall_mid_word  # noqa: E402


def main():
    stalls = [float(a) for a in sys.argv[1:]] or [1.0, 3.0, 6.0]
    rows = []
    with tempfile.TemporaryDirectory() as work:
        data, pulse, env, second_env = prepare(work, False)
        try:
            with Program(PROGRAM, data_dir=data, env=env, timeout=120) as p:
                p.wait_for("return !!window.__murrelet && document.readyState === 'complete'", 60)
                for stall in stalls:
                    listen(p)
                    logged_before = len(p.log_text())
                    dictate(PROGRAM, second_env)
                    p.wait_for(f"return window.__levels.length > 0 && {PHASE_IS}('listening');", 60)
                    heard, stalled_at = stall_mid_word(p, pulse, program_pid(data), second_env, stall)
                    words = [payload["text"] for name, payload in heard if name == "dictation-text"]
                    log = p.log_text()[logged_before:]
                    lost = sum(int(m) for m in re.findall(r"lost (\d+) ms of audio", log))
                    rows.append((stall, lost, drift_ms(p.script("return window.__levels;"), stalled_at, stall), words))
        finally:
            pulse.close()
    print(f"{'program stall':>14} {'audio lost':>11} {'fell behind':>12}  words")
    for stall, lost, behind, words in rows:
        print(f"{stall:>12.0f} s {lost:>8} ms {behind:>9.0f} ms  {' '.join(words)}")


if __name__ == "__main__":
    main()
