"""The tray host's side of program tests: a stand-in watcher on a private bus."""
import os
import subprocess

from murrelet_process import PROGRAM

WATCHER = os.environ.get("MURRELET_TRAY_WATCHER", os.path.join(os.path.dirname(PROGRAM), "murrelet-tray-watcher"))


class Watcher:
    """The tray stand-in on `bus`; its lines name the items that register."""

    def __init__(self, bus):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address)
        self.process = subprocess.Popen([WATCHER], env=env, stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline().strip() == "owned"

    def item(self):
        line = self.process.stdout.readline().split()
        assert line[0] == "item", line
        return line[1], line[2]

    def close(self):
        self.process.terminate()
        self.process.wait(10)
