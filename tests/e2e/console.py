"""Running packages of the console stub (tsfx) and talking to them.

What the console prints (src/platform/posix/ConsoleBox.h, ConsoleDialog.h):

A message box is its caption and text, then the answer prompt on a line of its
own (no line break after it):

    Tessel Self-Extractor: Abort unzip operation?
    Answer (question) [Y]es [N]o, Enter = No: y

The icon word is error, question, warning or information, and is missing for a
box without one. An answer is a button's first letter (either case) or an empty
line for the default button. When the input is not a terminal the answer read
is echoed after the prompt; at the end of input the box takes its Cancel or
Abort answer where it has one, otherwise its default, and prints
"<end of input: BUTTON>".

The main dialog prints "== TITLE ==", its texts, "Unzip to [f]older: FOLDER",
"[ ] [O]verwrite files without prompting" and "Buttons:  [U]nzip  ...", then
asks "Command (a letter; Enter = Unzip): ". "F FOLDER" (or "F" and the folder
on the next line) sets the folder, "O" toggles the check box, the other letters
press buttons. The status line is printed as it changes; the meter is a line
"[####----]  40% Unzipping NAME", once per percent when not on a terminal.

The password prompt is "Tessel Self-Extractor - Password: <text> " and reads
one line; the password is never printed.
"""
import os
import pathlib
import re
import select
import signal
import subprocess
import time

import pytest

from conftest import BIN, builder, make_package

TITLE = "Tessel Self-Extractor"
STUB = BIN / "tsfx"


def box_pattern(caption=TITLE):
    """A box with this caption, up to its answer prompt."""
    return re.compile(
        "^" + re.escape(caption) + r": (?P<text>.*?)\nAnswer(?: \((?P<icon>\w+)\))? (?P<buttons>[^\n]*?), "
        r"Enter = (?P<default>\w+): ",
        re.M | re.S)


COMMAND_PROMPT = re.compile(r"Command \(a letter[^\n]*\): ")
METER = re.compile(r"^\[[#-]+\] +(\d+)% Unzipping (.*)$", re.M)


def boxes(output, caption=TITLE):
    """The texts of the message boxes with this caption, in order."""
    return [m.group("text") for m in box_pattern(caption).finditer(output)]


def box_icons(output, caption=TITLE):
    return [m.group("icon") for m in box_pattern(caption).finditer(output)]


def meter_percentages(output):
    return [int(m.group(1)) for m in METER.finditer(output)]


_builder_ready = None


def require_builder(tmp_path_factory):
    """Skips when tsfx-build cannot make a console package yet."""
    global _builder_ready
    if _builder_ready is None:
        work = tmp_path_factory.mktemp("builder-probe")
        (work / "a.txt").write_text("probe\n")
        subprocess.run(["zip", "-q", "-X", str(work / "a.zip"), "a.txt"], cwd=work, check=True)
        package = work / "probe"
        result = builder("-o", package, "--stub", STUB, "--zip", work / "a.zip", check=False)
        _builder_ready = (result.returncode == 0 and package.exists()
                          and package.stat().st_size > STUB.stat().st_size)
    if not STUB.exists():
        pytest.skip(f"no console stub at {STUB}")
    if not _builder_ready:
        pytest.skip("tsfx-build cannot make console packages yet")


def package_of(archive, output, *options):
    """A console package made from an archive; executable."""
    package = make_package(output, STUB, zip=archive, options=[str(o) for o in options])
    package.chmod(0o755)
    return package


def status_line_shows(package):
    """False for a package that shows the meter at once (its end record at
    0x80000 or later): the meter then hides the status line for the run."""
    return package.stat().st_size - 22 < 0x80000


def run(package, *args, input="", timeout=600, env=None, cwd=None):
    """Runs a package to its end with the given standard input."""
    return subprocess.run([str(package), *map(str, args)], input=input, capture_output=True,
                          text=True, timeout=timeout, env=env, cwd=cwd)


class Session:
    """A package running with pipes: read its output as it comes, answer its prompts."""

    def __init__(self, package, *args, env=None, cwd=None):
        self.process = subprocess.Popen([str(package), *map(str, args)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        env=env, cwd=cwd)
        self.output = ""
        self.seen = 0  # expect() looks at the output after this point

    def _read_some(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        ready, _, _ = select.select([self.process.stdout], [], [], remaining)
        if not ready:
            return False
        chunk = os.read(self.process.stdout.fileno(), 65536)
        if not chunk:
            return False
        self.output += chunk.decode("latin-1")
        return True

    def expect(self, pattern, timeout=120):
        """Waits for the pattern in the output not yet looked at; returns the match."""
        regex = re.compile(pattern) if isinstance(pattern, str) else pattern
        deadline = time.monotonic() + timeout
        while True:
            match = regex.search(self.output, self.seen)
            if match:
                self.seen = match.end()
                return match
            if not self._read_some(deadline):
                raise AssertionError(f"waited for {regex.pattern!r}; output was:\n{self.output}")

    def expect_box(self, text, timeout=120):
        """Waits for a box whose text holds the given text, up to its answer prompt."""
        return self.expect(re.compile(re.escape(text) + r".*?\nAnswer[^\n]*, Enter = \w+: ", re.S), timeout)

    def next_box(self, timeout=120):
        """The text of the next box once its answer prompt is up; None when the program ended."""
        deadline = time.monotonic() + timeout
        pattern = box_pattern()
        while True:
            match = pattern.search(self.output, self.seen)
            if match:
                self.seen = match.end()
                return match.group("text")
            if self._read_some(deadline):
                continue
            if time.monotonic() >= deadline:
                raise AssertionError(f"no box and no end; output was:\n{self.output}")
            if self.process.poll() is not None:
                return None
            time.sleep(0.01)

    def send(self, line):
        self.process.stdin.write((line + "\n").encode("latin-1"))
        self.process.stdin.flush()

    def interrupt(self):
        self.process.send_signal(signal.SIGINT)

    def finish(self, timeout=600):
        """Ends the input, collects the rest of the output and the exit code."""
        rest, _ = self.process.communicate(timeout=timeout)
        self.output += rest.decode("latin-1")
        return self.process.returncode


def tree_of(folder):
    """Every file and folder under a folder: relative path to bytes (None for a folder)."""
    folder = pathlib.Path(folder)
    tree = {}
    for path in sorted(folder.rglob("*")):
        relative = path.relative_to(folder).as_posix()
        tree[relative] = None if path.is_dir() else path.read_bytes()
    return tree


def mtimes_of(folder):
    folder = pathlib.Path(folder)
    return {p.relative_to(folder).as_posix(): int(p.stat().st_mtime)
            for p in folder.rglob("*") if p.is_file()}


def unzip_reference(archive, folder):
    """What Info-ZIP unzip extracts from the archive."""
    subprocess.run(["unzip", "-q", "-o", str(archive), "-d", str(folder)], check=True)
    return pathlib.Path(folder)
