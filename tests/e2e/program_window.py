"""The real program's X window and its ordinary exit, for end-to-end tests."""
import subprocess
import time

from murrelet_driver import CommandError, DriverError


def window_id(timeout=20.0):
    """The id of the visible murrelet window, waiting for it to be mapped."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^murrelet$"],
                             capture_output=True, text=True).stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.1)
    raise AssertionError("no visible murrelet window")


def geometry(wid):
    """(x, y, width, height) of the X window as the server has it."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid],
                         capture_output=True, text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def drawn_window_screenshot(p, path, timeout=20.0):
    """A screenshot of the X window once it shows the page's drawing: screens that
    slide or fade in have come to rest and a frame has been drawn since (a window
    just grown is black until the web view paints into it)."""
    deadline = time.monotonic() + timeout
    while True:
        p.script("await Promise.allSettled(document.getAnimations().map((a) => a.finished));"
                 " await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;")
        p.window_screenshot(path)
        colours = subprocess.run(["identify", "-format", "%k", path], capture_output=True, text=True).stdout
        if colours.strip().isdigit() and int(colours) > 16:
            return path
        if time.monotonic() > deadline:
            raise AssertionError(f"the window was not drawn for {path}")
        time.sleep(0.1)


def quit_program(p):
    """Ends the program as the page's quit does: exit requested, then exit."""
    try:
        p.invoke("plugin:process|exit", {"code": 0})
    except (CommandError, DriverError, OSError):
        pass  # the answer may not arrive: the program is gone
    p.wait_for_log("exiting", timeout=20)
    time.sleep(0.5)
