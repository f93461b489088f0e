"""What the benchmarks that run Quilby and its peers in pseudo-terminals share: the Release build,
starting a program in a terminal of a given size, reading what it writes as it comes, and medians.

A program is found to show a screen when texts it must send whole for that screen (the rows' marks)
have all arrived in what it wrote since a given offset.
"""
import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import termios
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build_quilby():
    """The program of an optimised build of its own (build-bench/, tests off); its path."""
    build = os.path.join(ROOT, "build-bench")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DQUILBY_BUILD_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j%d" % os.cpu_count(), "--target", "quilby", "quilby_window"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, "quilby")


def spawn(argv, columns, rows, work):
    """argv in a new pseudo-terminal of columns x rows, with no display (so Quilby takes the
    terminal) and no settings of less's own; its pid and the terminal's fd."""
    pid, fd = pty.fork()
    if pid == 0:
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "LESS", "LESSOPEN", "LESSCLOSE"):
            env.pop(name, None)
        env.update(TERM="xterm", LESSHISTFILE="-", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        os.chdir(work)
        # The size is the terminal's before the program starts.
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        os.execvpe(argv[0], argv, env)
    return pid, fd


class Output:
    """What a program has written to its terminal, read as it comes."""

    def __init__(self, fd):
        self.fd = fd
        self.data = bytearray()
        self.reads = []  # (the output's length after a read, its monotonic time)

    def read_some(self, seconds):
        """Waits up to seconds for output and takes what there is; False once the program ended."""
        ready, _, _ = select.select([self.fd], [], [], max(0, seconds))
        if not ready:
            return True
        try:
            chunk = os.read(self.fd, 1 << 16)
        except OSError:
            chunk = b""
        if not chunk:
            return False
        self.data += chunk
        self.reads.append((len(self.data), time.monotonic()))
        return True

    def wait_for_all(self, texts, since, limit=60.0):
        """The monotonic time at which the last of texts had arrived after offset since."""
        needles = [t.encode() if isinstance(t, str) else t for t in texts]
        deadline = time.monotonic() + limit
        while True:
            needles = [n for n in needles if self.data.find(n, since) < 0]
            if not needles:
                return time.monotonic()
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("timed out waiting for %r" % needles[0][:40])
            if not self.read_some(left):
                raise RuntimeError("the program ended while waiting for %r" % needles[0][:40])

    def wait_for(self, text, since, limit=60.0):
        return self.wait_for_all([text], since, limit)

    def drain(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if not self.read_some(end - time.monotonic()):
                return


# What a program that draws by cell sends: cursor moves, colours, modes, titles, text.
TOKEN = re.compile(rb"\x1b\[([0-9;?]*)([@-~])|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[^\[\]]|\r|\n|[^\x1b\r\n]+")


class Screen:
    """The text a terminal of columns x rows shows after some output: enough of a terminal for a
    program that moves the cursor (H, C, CR LF), writes cells with autowrap off, and moves a band of
    rows (a scroll region, r, with lines inserted or deleted in it, L and M)."""

    def __init__(self, columns, rows):
        self.columns, self.rows = columns, rows
        self.cells = [[" "] * columns for _ in range(rows)]
        self.row = self.col = 0
        self.top, self.bottom = 0, rows - 1

    def apply(self, token):
        text = token.group(0)
        if token.group(2) is not None:
            final, params = token.group(2), token.group(1).decode()
            numbers = [int(p) if p else 0 for p in params.lstrip("?").split(";")] if params else []
            if final == b"H":
                self.row = max(1, numbers[0] if numbers else 1) - 1
                self.col = max(1, numbers[1] if len(numbers) > 1 else 1) - 1
            elif final == b"C":
                self.col = min(self.columns - 1, self.col + max(1, numbers[0] if numbers else 1))
            elif final == b"J" and numbers[:1] == [2]:
                self.cells = [[" "] * self.columns for _ in range(self.rows)]
            elif final == b"K":
                for c in range(self.col, self.columns):
                    self.cells[self.row][c] = " "
            elif final == b"r":
                self.top = (numbers[0] if numbers and numbers[0] else 1) - 1
                self.bottom = (numbers[1] if len(numbers) > 1 and numbers[1] else self.rows) - 1
                self.row = self.col = 0
            elif final in (b"L", b"M") and self.top <= self.row <= self.bottom:
                for _ in range(max(1, numbers[0] if numbers else 1)):
                    blank = [" "] * self.columns
                    if final == b"L":
                        self.cells.insert(self.row, blank)
                        del self.cells[self.bottom + 1]
                    else:
                        del self.cells[self.row]
                        self.cells.insert(self.bottom, blank)
                self.col = 0
        elif text == b"\r":
            self.col = 0
        elif text == b"\n":
            self.row = min(self.rows - 1, self.row + 1)
        elif not text.startswith(b"\x1b"):
            for ch in text.decode("utf-8", "replace"):
                self.cells[self.row][self.col] = ch
                self.col = min(self.columns - 1, self.col + 1)  # at the last column the cursor stays

    def text(self, row):
        return "".join(self.cells[row][:self.columns]).rstrip()


def first_showing(out, columns, rows, since, shows):
    """The monotonic time of the first read after offset since with which the terminal shows what
    shows(screen) accepts, or None; the whole output is played through a Screen from its start."""
    screen = Screen(columns, rows)
    reads = [(end, t) for end, t in out.reads if end > since]
    at = 0
    for token in TOKEN.finditer(bytes(out.data)):
        while at < len(reads) and token.end() > reads[at][0]:
            if shows(screen):
                return reads[at][1]
            at += 1
        screen.apply(token)
    while at < len(reads):
        if shows(screen):
            return reads[at][1]
        at += 1
    return None


def median(values):
    v = sorted(values)
    half = len(v) // 2
    return v[half] if len(v) % 2 else (v[half - 1] + v[half]) / 2
