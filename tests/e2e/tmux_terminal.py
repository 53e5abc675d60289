"""The sysop's terminal for the end-to-end scripts: a private tmux server with one window."""
import os
import subprocess


class Terminal:
    """A private tmux server with one 80x30 window; failed tmux commands raise `error`."""

    def __init__(self, name, error=RuntimeError):
        self.socket = f"vorasin-{name}-{os.getpid()}"
        self.error = error

    def tmux(self, *args, check=True):
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("TMUX", None)
        r = subprocess.run(["tmux", "-u", "-L", self.socket, *args], env=env, capture_output=True, text=True)
        if check and r.returncode != 0:
            raise self.error(f"tmux {' '.join(args)}: {r.stderr.strip()}")
        return r.stdout

    def start(self, command):
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "30", command)

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def type(self, text):
        self.tmux("send-keys", "-l", text)

    def rows(self):
        return self.tmux("capture-pane", "-p", check=False).split("\n")

    def lines(self):
        """The first 25 rows of the pane, as shown, without trailing blanks."""
        rows = self.rows() + [""] * 25
        return [r.rstrip() for r in rows[:25]]

    def stop(self):
        self.tmux("kill-server", check=False)
