"""One Wine session for the Windows end-to-end tests: a private X screen, the
project's Wine prefix, and the helpers that run packages and drive them.

The prefix is made once in build/wineprefix (TSFX_WINEPREFIX overrides it) and
reused by later runs. Each test run gets its own Xvfb display. Packages run as
`wine PACKAGE.exe ARGS`; their windows are read and driven with tsfx-drive.exe
(tools/drive), a console program that runs in the same prefix.
"""
import os
import pathlib
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib

import pytest

from conftest import BIN, builder

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEFAULT_PREFIX = ROOT / "build" / "wineprefix"
TITLE = "Tessel Self-Extractor"
STUB = BIN / "tsfx.exe"
DRIVE_TOOL = BIN / "tsfx-drive.exe"
RECORDER = BIN / "tsfx-recorder.exe"


def wine_available():
    return all(shutil.which(tool) for tool in ("wine", "wineboot", "wineserver", "Xvfb"))


def windows_path(path):
    """The path as Windows programs see it through Wine's Z: drive."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def _free_display():
    for number in range(90, 200):
        if not (pathlib.Path(f"/tmp/.X{number}-lock").exists()
                or pathlib.Path(f"/tmp/.X11-unix/X{number}").exists()):
            return number
    raise RuntimeError("no free X display number")


class WineSession:
    def __init__(self, drive_tool, prefix=None):
        self.drive_tool = pathlib.Path(drive_tool)
        self.prefix = pathlib.Path(prefix or os.environ.get("TSFX_WINEPREFIX", DEFAULT_PREFIX))
        self.display = None
        self.xvfb = None
        self.env = None
        self.packages = []

    # --- Session -------------------------------------------------------------------

    def start(self):
        number = _free_display()
        self.xvfb = subprocess.Popen(
            ["Xvfb", f":{number}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        socket = pathlib.Path(f"/tmp/.X11-unix/X{number}")
        deadline = time.monotonic() + 10
        while not socket.exists():
            if self.xvfb.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"Xvfb :{number} did not start")
            time.sleep(0.05)
        self.display = f":{number}"
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        DISPLAY=self.display, WINEDLLOVERRIDES="mscoree,mshtml=")
        self._make_prefix()
        self.unmap_floppy()
        self._start_server()
        return self

    def _start_server(self):
        """One persistent wineserver, and the desktop, for the whole session.
        Started with no pipes of ours: a Wine process that outlives a command
        must not hold that command's output open."""
        subprocess.run(["wineserver", "-p"], env=self.env, timeout=60,  # fails when one is running already
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wine", str(self.drive_tool), "list"], env=self.env, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # With no window manager on the display, Wine waits two seconds for one to
        # withdraw every managed window that closes; unmanaged windows close at once.
        self.registry("add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f")

    def _make_prefix(self):
        if (self.prefix / "system.reg").exists():
            return
        self.prefix.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["wineboot", "-i"], env=self.env, check=True, timeout=180,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_server()

    def wait_server(self):
        """Waits until the prefix's wineserver has ended (and saved the registry)."""
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=60)

    def kill_server(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)
        self.wait_server()

    def close(self):
        try:
            if self.env is not None:
                self.unmap_floppy()
                self.kill_server()
        finally:
            self.stop_display()

    def stop_display(self):
        if self.xvfb is not None:
            self.xvfb.send_signal(signal.SIGTERM)
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()

    # --- Packages ----------------------------------------------------------------------

    def start_package(self, package, *args, cwd=None, winedebug=None, log=None):
        """Starts a package (a Unix path, or a Windows one such as A:\\SET.EXE);
        returns its Popen. A GUI program has nothing to say on its output; with
        winedebug (channels such as "+loaddll"), Wine's trace goes to the file log."""
        if cwd is None and pathlib.Path(package).exists():
            cwd = pathlib.Path(package).parent
        env = dict(self.env, WINEDEBUG=winedebug) if winedebug else self.env
        with open(log or os.devnull, "wb") as trace:
            process = subprocess.Popen(["wine", str(package), *map(str, args)], env=env, cwd=cwd,
                                       stdout=subprocess.DEVNULL, stderr=trace)
        self.packages.append(process)
        return process

    def end_packages(self):
        for process in self.packages:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.packages.clear()

    def finish(self, process, timeout=60):
        """The package's exit code once it has ended; kills it after the timeout."""
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise AssertionError(f"package did not end within {timeout} s:\n{self.drive('list').stdout}")
        return process.returncode

    def run_package(self, package, *args, timeout=60, cwd=None):
        return self.finish(self.start_package(package, *args, cwd=cwd), timeout)

    # --- Driving -------------------------------------------------------------------------

    def drive(self, *args, timeout=60):
        """Runs tsfx-drive.exe with the arguments; returns the completed process.
        Its output goes through a file, which only the command itself holds."""
        with tempfile.TemporaryFile() as output:
            result = subprocess.run(["wine", str(self.drive_tool), *map(str, args)], env=self.env,
                                    stdout=output, stderr=subprocess.STDOUT, timeout=timeout)
            output.seek(0)
            result.stdout = output.read().decode("utf-8", "replace").replace("\r\n", "\n")
            result.stderr = ""
        return result

    def drive_in_background(self, *args):
        """Starts a long tsfx-drive command (a meter watch); call the result
        for its output once it has ended."""
        output = tempfile.TemporaryFile()
        process = subprocess.Popen(["wine", str(self.drive_tool), *map(str, args)], env=self.env,
                                   stdout=output, stderr=subprocess.STDOUT)

        def result(timeout=120):
            try:
                process.wait(timeout=timeout)
            finally:
                process.kill()
            output.seek(0)
            text = output.read().decode("utf-8", "replace").replace("\r\n", "\n")
            output.close()
            return text
        return result

    def must(self, *args, timeout=60):
        """Runs a tsfx-drive command that has to succeed; returns its output."""
        result = self.drive(*args, timeout=timeout)
        if result.returncode != 0:
            listing = self.drive("list").stdout
            raise AssertionError(f"tsfx-drive {args} failed ({result.returncode}):\n"
                                 f"{result.stdout}{result.stderr}\nwindows:\n{listing}")
        return result.stdout

    def registry(self, *args, check=True):
        """Runs Wine's reg.exe with the arguments (add, delete ...)."""
        return subprocess.run(["wine", "reg", *args], env=self.env, check=check, timeout=60,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def answer(self, text, button, seconds=20):
        return self.must("answer", text, button, seconds)

    def box_text(self, text, seconds=20):
        """The whole text of the message box whose text holds the given text."""
        line = self.must("wait-text", text, seconds)
        return _decode(line.split(" text=", 1)[1].strip())

    def windows(self):
        """The visible windows and their controls: a list of dicts."""
        return [_parse_window(line) for line in self.drive("list").stdout.splitlines() if line.strip()]

    def controls(self, title):
        """{id: control} of the first window whose title holds the text."""
        found, result = False, {}
        for item in self.windows():
            if item["kind"] == "window":
                if found:
                    break
                found = title in item["text"]
            elif found:
                result[item["id"]] = item
        return result

    # --- Drive A: as a floppy ---------------------------------------------------------

    def map_floppy(self, folder):
        """Makes drive A: a floppy drive whose disk is the folder; its label is
        the first line of the folder's .windows-label. Also the way to swap
        disks while a package runs: Wine reads a drive's label only when the
        drive is defined, so a new label needs a new definition."""
        self.must("floppy", "a", pathlib.Path(folder).resolve())

    swap_floppy = map_floppy

    def unmap_floppy(self):
        link = self.prefix / "dosdevices" / "a:"
        if link.is_symlink():
            link.unlink()


def _decode(quoted):
    """Undoes tsfx-drive's quoting of a text."""
    text = quoted[1:-1] if quoted.startswith('"') else quoted
    out, escaped = [], False
    for c in text:
        if escaped:
            out.append({"n": "\n", "r": "\r"}.get(c, c))
            escaped = False
        elif c == "\\":
            escaped = True
        else:
            out.append(c)
    return "".join(out)


def _parse_window(line):
    kind, handle, rest = line.strip().split(" ", 2)
    fields, text = rest.split(" text=", 1)
    item = {"kind": kind, "handle": handle, "text": _decode(text)}
    for field in fields.split():
        key, value = field.split("=", 1)
        item[key] = int(value) if key in ("id", "visible", "enabled", "checked") else value
    return item


# --- The session fixture --------------------------------------------------------------

_session = None


def _builder_makes_windows_packages(work):
    (work / "a.txt").write_text("probe\n")
    subprocess.run(["zip", "-q", "-X", str(work / "a.zip"), "a.txt"], cwd=work, check=True)
    package = work / "probe.exe"
    result = builder("-o", package, "--stub", STUB, "--zip", work / "a.zip", check=False)
    return result.returncode == 0 and package.exists() and package.stat().st_size > STUB.stat().st_size


@pytest.fixture(scope="session")
def wine_session(tmp_path_factory):
    """The one Wine session of the test run (shared by every test_wine module)."""
    global _session
    if not wine_available():
        pytest.skip("wine or Xvfb is not installed")
    for program in (STUB, DRIVE_TOOL, RECORDER, BIN / "tsfx-build"):
        if not program.exists():
            pytest.skip(f"{program} has not been built")
    if not _builder_makes_windows_packages(tmp_path_factory.mktemp("probe")):
        pytest.skip("tsfx-build does not make Windows packages yet")
    owner = _session is None
    if owner:
        session = WineSession(DRIVE_TOOL)
        try:
            _session = session.start()
        except BaseException:
            session.close()
            raise
    yield _session
    if owner:
        _session.close()
        _session = None


@pytest.fixture
def wine(wine_session):
    """The session for one test; packages the test left running are ended
    afterwards, so that their boxes cannot answer for the next test."""
    yield wine_session
    wine_session.end_packages()


# --- Packages ----------------------------------------------------------------------------

def zip_tree(source, archive, *zip_options):
    """An archive of the folder's contents made by Info-ZIP zip."""
    subprocess.run(["zip", "-q", "-r", "-X", *zip_options, str(archive), "."], cwd=source, check=True)
    return pathlib.Path(archive)


def windows_package(output, archive, *options):
    builder("-o", output, "--stub", STUB, "--zip", archive, *options)
    return pathlib.Path(output)


def snapshot(folder):
    """{relative path: (bytes, mtime)} of every file under the folder, and its folders."""
    folder = pathlib.Path(folder)
    result = {}
    for path in sorted(folder.rglob("*")):
        relative = path.relative_to(folder).as_posix()
        result[relative] = "folder" if path.is_dir() else (path.read_bytes(), int(path.stat().st_mtime))
    return result


def recorded(recorder, timeout=30):
    """(command line, working folder) that a copy of tsfx-recorder.exe was
    started with; waits for its record."""
    record = pathlib.Path(f"{recorder}.cmdline")
    deadline = time.monotonic() + timeout
    while not record.exists():
        if time.monotonic() > deadline:
            raise AssertionError(f"{recorder} was not started")
        time.sleep(0.1)
    command_line, folder = record.read_text().splitlines()
    return command_line, folder


# --- The configuration record ------------------------------------------------------------

MARKER = b"TSX\x01sfx\x02"
CONFIG_FIELDS = {"stubCrc": (8, "<I"), "stubLength": (12, "<I"), "headerOffset": (16, "<I"),
                 "endRecordOffset": (20, "<I"), "totalSize": (24, "<I"), "flags": (28, "<I"),
                 "completeMarker": (42, "<H"), "entryPoint": (54, "<I")}
SFXF_CRC_AFTER_HEADERS = 0x800


def read_config(data):
    at = bytes(data).find(MARKER)
    assert at >= 0, "no configuration record"
    return {name: struct.unpack_from(form, data, at + offset)[0]
            for name, (offset, form) in CONFIG_FIELDS.items()}


def pe_header_offset(data):
    return struct.unpack_from("<I", data, 60)[0]


def rewrite_config(package, **fields):
    """Changes fields of a package's record and makes its stub checksum match again."""
    data = bytearray(pathlib.Path(package).read_bytes())
    at = bytes(data).find(MARKER)
    for name, value in fields.items():
        offset, form = CONFIG_FIELDS[name]
        struct.pack_into(form, data, at + offset, value)
    config = read_config(data)
    if config["stubCrc"] != 0:
        struct.pack_into("<I", data, at + 8, 0)
        start = pe_header_offset(data) + 248 if config["flags"] & SFXF_CRC_AFTER_HEADERS else 0
        struct.pack_into("<I", data, at + 8, zlib.crc32(bytes(data[start:config["stubLength"]])))
    pathlib.Path(package).write_bytes(bytes(data))


def rewrite_header_text(package, old, new):
    """Replaces a text of a package's header strings by one of the same length
    and makes its stub checksum match again: a package damaged where the stub's
    checks cannot see it."""
    assert len(old) == len(new)
    data = pathlib.Path(package).read_bytes()
    at = data.find(old, read_config(data)["headerOffset"])
    assert at >= 0
    pathlib.Path(package).write_bytes(data[:at] + new + data[at + len(old):])
    rewrite_config(package)


# --- Screenshots ---------------------------------------------------------------------------

def read_bmp(path):
    """(width, height, rows) of a 24-bit BMP; rows top first, each a list of (r, g, b)."""
    data = pathlib.Path(path).read_bytes()
    assert data[:2] == b"BM"
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    assert bits == 24
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        start = offset + y * stride
        rows.append([(data[start + 3 * x + 2], data[start + 3 * x + 1], data[start + 3 * x])
                     for x in range(width)])
    if height > 0:
        rows.reverse()  # stored bottom-up
    return width, abs(height), rows
