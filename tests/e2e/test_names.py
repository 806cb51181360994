"""Names in every script, and names that must not reach the file system.

The builder stores names in UTF-8 and flags them (general-purpose bit 11);
both stubs give them back byte for byte, from its packages and from archives
of other writers. Names without the flag pass as their bytes, as always.
Device names and links already in the unzip folder that lead out of it are
refused on both stubs, and names are printed with their control characters
escaped.
"""
import os
import pathlib
import struct
import subprocess
import zipfile

import pytest

from conftest import BIN, builder
from console import STUB as CONSOLE_STUB, box_icons, boxes, package_of, require_builder, tree_of
from winehost import STUB as WINDOWS_STUB, wine, wine_session, windows_package, windows_path  # noqa: F401

UTF8_FLAG = 0x800
# Latin, Greek, Cyrillic, CJK, a character outside the Basic Multilingual Plane, and
# U+2215, U+FF0F, U+FF3C and U+FF0E, which a best-fit conversion would turn into
# '/', '\' and '.'.
NAMES = ["plain.txt", "café crème.txt", "Ελληνικά.txt", "Кириллица/файл.txt", "日本語/テスト.txt",
         "emoji \U0001F600.txt", "a\u2215b.txt", "c\uFF0Fd.txt", "e\uFF3Cf.txt", "\uFF0E\uFF0E\uFF0F\uFF0E\uFF0Ex.txt"]
DEVICE_NAMES = ["COM1", "aux", "sub/com1.log", "Com1.tar.gz", "COM1:", "LPT1", "PRN.dat", "NUL", "nul.txt",
                "a/NUL", "NUL ", "CONOUT$", "COM\u00b9.txt"]


@pytest.fixture(autouse=True)
def _builder(tmp_path_factory):
    require_builder(tmp_path_factory)


@pytest.fixture(scope="module")
def names_folder(tmp_path_factory):
    root = tmp_path_factory.mktemp("names") / "names"
    for name in NAMES:
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(name.encode() * 3)
    return root


def seven_zip(folder, archive):
    subprocess.run(["7z", "a", "-tzip", "-bd", str(archive), "."], cwd=folder, check=True, capture_output=True)
    return archive


def python_zip(folder, archive):
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as out:
        for path in sorted(folder.rglob("*")):
            if path.is_file():
                out.write(path, path.relative_to(folder).as_posix())
    return archive


SOURCES = {
    "folder": lambda folder, work: ["-q", f"{folder}/."],
    "7-Zip": lambda folder, work: ["-q", "--zip", seven_zip(folder, work / "seven.zip")],
    "zipfile": lambda folder, work: ["-q", "--zip", python_zip(folder, work / "python.zip")],
}


def package(stub, output, *arguments):
    builder("-o", output, "--stub", stub, *arguments)
    pathlib.Path(output).chmod(0o755)
    return pathlib.Path(output)


def build_bytes(*arguments):
    """tsfx-build with its output as bytes: names in it need not be UTF-8."""
    return subprocess.run([BIN / "tsfx-build", *map(str, arguments)], capture_output=True, timeout=60)


def headers(data):
    """(offset of the name, name length, flags) of every local, then every central header."""
    at = data.find(b"PK\x03\x04")
    while data[at:at + 4] == b"PK\x03\x04":
        flags, compressed, name_length, extra_length = struct.unpack_from("<H10xI4xHH", data, at + 6)
        yield at + 30, name_length, flags
        at += 30 + name_length + extra_length + compressed + (16 if flags & 8 else 0)
    while data[at:at + 4] == b"PK\x01\x02":
        flags, = struct.unpack_from("<H", data, at + 8)
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, at + 28)
        yield at + 46, name_length, flags
        at += 46 + name_length + extra_length + comment_length


def central_names(data):
    """(name, flags) of every entry, from its central directory header."""
    entries = [(data[at:at + length], flags) for at, length, flags in headers(data)]
    return entries[len(entries) // 2:]


def renamed(archive, output, renames):
    """The archive (or package) with names replaced by others of the same length in
    both headers: names the builder refuses, put into a package afterwards."""
    data = bytearray(pathlib.Path(archive).read_bytes())
    for at, length, _ in list(headers(data)):
        new = renames.get(bytes(data[at:at + length]))
        if new is not None:
            assert len(new) == length
            data[at:at + length] = new
    pathlib.Path(output).write_bytes(data)
    return pathlib.Path(output)


def one_entry_package(stub, work, name, flags=0):
    """A package of first.txt, then an entry under the given name (bytes)."""
    stand_in = b"x" * len(name)
    archive = work / "in.zip"
    with zipfile.ZipFile(archive, "w") as out:
        out.writestr("first.txt", "first\n")
        info = zipfile.ZipInfo(stand_in.decode())
        info.flag_bits |= flags
        out.writestr(info, "the entry's data\n")
    built = package(stub, work / ("pkg.exe" if stub == WINDOWS_STUB else "pkg"), "-q", "--zip", archive)
    return renamed(built, built, {stand_in: name})


# --- The builder ----------------------------------------------------------------------------

def test_builder_flags_exactly_the_names_beyond_ascii(tmp_path, names_folder):
    built = package(CONSOLE_STUB, tmp_path / "pkg", "-q", f"{names_folder}/.")
    entries = central_names(built.read_bytes())
    assert sorted(name.decode() for name, _ in entries if not name.endswith(b"/")) == sorted(NAMES)
    for name, flags in entries:
        assert bool(flags & UTF8_FLAG) == any(byte >= 0x80 for byte in name), name
    with zipfile.ZipFile(built) as archive:  # another reader sees the same names
        assert archive.read("日本語/テスト.txt") == "日本語/テスト.txt".encode() * 3


def test_builder_refuses_a_file_name_that_is_no_utf8(tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    (folder / "fine.txt").write_text("fine")
    latin = os.path.join(os.fsencode(folder), b"caf\xe9.txt")
    with open(latin, "wb") as file:
        file.write(b"Latin-1 name")
    result = build_bytes("-o", tmp_path / "pkg", "--stub", CONSOLE_STUB, f"{folder}/.")
    assert result.returncode == 2
    assert b"/caf\xe9.txt\": the name is not valid UTF-8" in result.stderr
    assert not (tmp_path / "pkg").exists()


def test_zip_input_keeps_names_and_their_flag(tmp_path, names_folder):
    latin = renamed(python_zip(names_folder, tmp_path / "plain.zip"), tmp_path / "latin.zip",
                    {b"plain.txt": b"pl\xe9in.txt"})
    for archive in (seven_zip(names_folder, tmp_path / "seven.zip"), python_zip(names_folder, tmp_path / "py.zip"),
                    latin):
        built = package(CONSOLE_STUB, tmp_path / "pkg", "-q", "--zip", archive)
        assert central_names(built.read_bytes()) == central_names(archive.read_bytes()), archive.name
    assert (b"pl\xe9in.txt", 0) in central_names(latin.read_bytes())


@pytest.mark.parametrize("name", DEVICE_NAMES)
def test_builder_refuses_device_names(tmp_path, name):
    archive = tmp_path / "in.zip"
    with zipfile.ZipFile(archive, "w") as out:
        out.writestr(name, "data")
    result = builder("-o", tmp_path / "pkg", "--stub", CONSOLE_STUB, "--zip", archive, check=False)
    assert result.returncode == 2 and "for a device" in result.stderr, result.stderr


def test_builder_refuses_a_flagged_name_that_is_no_utf8(tmp_path):
    archive = tmp_path / "in.zip"
    with zipfile.ZipFile(archive, "w") as out:
        out.writestr("caf\u00e9.txt", "data")  # flagged by zipfile
    bad = renamed(archive, tmp_path / "bad.zip", {"caf\u00e9.txt".encode(): b"cafe\xe9.txt"})
    result = build_bytes("-o", tmp_path / "pkg", "--stub", CONSOLE_STUB, "--zip", bad)
    assert result.returncode == 2 and b"flagged as UTF-8, but the name is not valid UTF-8" in result.stderr


# --- Console stub -----------------------------------------------------------------------------

def test_console_round_trip(tmp_path, names_folder):
    built = package(CONSOLE_STUB, tmp_path / "pkg", "-q", f"{names_folder}/.")
    out = tmp_path / "out"
    result = subprocess.run([built, "/auto", out], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    assert result.returncode == 0, result.stdout
    assert "Unzipping テスト.txt".encode() in result.stdout
    assert tree_of(out) == tree_of(names_folder)
    assert sorted(os.listdir(tmp_path)) == ["out", "pkg"]


# Control characters in names: an ANSI escape, a line of its own, a C1 control
# (U+009B, CSI) in a UTF-8 name and the byte 0x9B in a name that is no UTF-8.
HOSTILE = {b"evil\x1b[2J\n1 file(s) unzipped successfully.txt": b"evil\\x1b[2J\\x0a1 file(s) unzipped successfully.txt",
           "csi \u009b2J.txt".encode(): b"csi \\xc2\\x9b2J.txt",
           b"raw \x9b2J.txt": b"raw \\x9b2J.txt"}


def test_console_and_inspect_escape_control_characters(tmp_path):
    archive = tmp_path / "in.zip"
    with zipfile.ZipFile(archive, "w") as out:
        for name in list(HOSTILE)[:2] + [b"raw X2J.txt"]:
            out.writestr(name.decode(), "hostile name\n")
    archive = renamed(archive, tmp_path / "hostile.zip", {b"raw X2J.txt": b"raw \x9b2J.txt"})
    built = package(CONSOLE_STUB, tmp_path / "pkg", "-q", "--zip", archive)
    out = tmp_path / "out"
    run = subprocess.run([built, "/auto", out], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    inspect = build_bytes("--inspect", built)
    assert run.returncode == 0 and inspect.returncode == 0
    for output in (run.stdout, inspect.stdout):
        assert b"\x1b" not in output and b"\x9b" not in output and b"\n1 file(s)" not in output
        for shown in HOSTILE.values():
            assert shown in output, (shown, output)
    assert sorted(os.fsencode(name) for name in os.listdir(out)) == sorted(HOSTILE)


@pytest.mark.parametrize("name", DEVICE_NAMES)
def test_console_refuses_device_names(tmp_path, name):
    built = one_entry_package(CONSOLE_STUB, tmp_path, name.encode(), UTF8_FLAG if not name.isascii() else 0)
    out = tmp_path / "out"
    result = subprocess.run([built, "/auto", out], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 1
    assert boxes(result.stdout) == [f'Entry "{name}" names a device, not a file - unzip operation cancelled.']
    assert box_icons(result.stdout) == ["error"]
    assert tree_of(out) == {"first.txt": b"first\n"}


def links_and_package(stub, tmp_path):
    """The unzip folder holding a link that stays inside and one that leads out,
    and a package that writes through both, in that order."""
    out, outside = tmp_path / "out", tmp_path / "outside"
    (out / "sub").mkdir(parents=True)
    outside.mkdir()
    (out / "inlink").symlink_to("sub")
    (out / "link").symlink_to("../outside")
    archive = tmp_path / "in.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("inlink/inside.txt", "inside\n")
        z.writestr("link/escaped.txt", "must not be written\n")
    return out, outside, package(stub, tmp_path / ("links.exe" if stub == WINDOWS_STUB else "links"),
                                 "-q", "--zip", archive, "--overwrite")


LINK_REFUSAL = 'Entry "link/escaped.txt" would be written outside the unzip folder - unzip operation cancelled.'


def test_console_refuses_a_link_leading_out(tmp_path):
    out, outside, built = links_and_package(CONSOLE_STUB, tmp_path)
    result = subprocess.run([built, "/auto", out], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 1
    assert boxes(result.stdout) == [LINK_REFUSAL]
    assert (out / "sub" / "inside.txt").read_text() == "inside\n"
    assert list(outside.iterdir()) == []


# --- Windows stub under Wine ---------------------------------------------------------------------

@pytest.mark.parametrize("source", SOURCES, ids=list(SOURCES))
def test_windows_round_trip(wine, tmp_path, names_folder, source):
    built = package(WINDOWS_STUB, tmp_path / "names.exe", *SOURCES[source](names_folder, tmp_path))
    out = tmp_path / "out"
    assert wine.run_package(built, "/auto", windows_path(out)) == 0
    assert tree_of(out) == tree_of(names_folder)
    assert not [p for p in tmp_path.iterdir() if p.name not in ("out", "names.exe", "seven.zip", "python.zip")]


def test_windows_names_without_the_flag_stay_ansi(wine, tmp_path):
    archive = tmp_path / "in.zip"
    with zipfile.ZipFile(archive, "w") as out:
        out.writestr("cafX.txt", "ANSI name\n")
    latin = renamed(archive, tmp_path / "latin.zip", {b"cafX.txt": b"caf\xe9.txt"})
    built = package(WINDOWS_STUB, tmp_path / "latin.exe", "-q", "--zip", latin)
    out = tmp_path / "out"
    assert wine.run_package(built, "/auto", windows_path(out)) == 0
    # 0xE9 is é in the ANSI code page, which Wine writes to Linux in UTF-8.
    assert tree_of(out) == {"café.txt": b"ANSI name\n"}


def test_windows_shows_a_cjk_name_on_the_status_line_and_in_the_question(wine, tmp_path):
    folder = tmp_path / "in"
    (folder / "日本語").mkdir(parents=True)
    (folder / "日本語" / "一.txt").write_text("one\n")
    (folder / "日本語" / "二.txt").write_text("two\n")
    built = package(WINDOWS_STUB, tmp_path / "cjk.exe", "-q", f"{folder}/.")
    out = tmp_path / "out"
    (out / "日本語").mkdir(parents=True)
    (out / "日本語" / "二.txt").write_text("old\n")
    process = wine.start_package(built, "/auto", windows_path(out))
    question = wine.box_text("already exists")
    assert question == f"File {windows_path(out)}\\日本語\\二.txt already exists.  Overwrite file?"
    assert wine.controls("cjk.exe")[109]["text"] == "Unzipping 一.txt"
    wine.answer("already exists", "IDYES")
    assert wine.finish(process) == 0
    assert (out / "日本語" / "二.txt").read_text() == "two\n"


def test_windows_9x_converts_names_exactly_or_refuses_them(wine, tmp_path):
    """Windows 98 (as Wine reports it for this program name) has no wide file
    functions: names go through the ANSI code page, and a best-fit form of
    U+2215 would be a separator."""
    key = r"HKCU\Software\Wine\AppDefaults\names98.exe"
    wine.registry("add", key, "/v", "Version", "/d", "win98", "/f")
    try:
        archive = tmp_path / "in.zip"
        with zipfile.ZipFile(archive, "w") as out:
            out.writestr("café.txt", "converted\n")
            out.writestr("a\u2215b.txt", "no exact ANSI form\n")
        built = package(WINDOWS_STUB, tmp_path / "names98.exe", "-q", "--zip", archive)
        out = tmp_path / "out"
        process = wine.start_package(built, "/auto", windows_path(out))
        assert wine.box_text("cannot be written") == (
            "Entry \"a\u2215b.txt\" has a name that cannot be written on this system - unzip operation cancelled.")
        wine.answer("cannot be written", "IDOK")
        assert wine.finish(process) == 1
    finally:
        wine.registry("delete", key, "/f", check=False)
    assert tree_of(out) == {"café.txt": b"converted\n"}


@pytest.mark.parametrize("name", ["COM1:", "sub/com1.log", "NUL ", "aux"])
def test_windows_refuses_device_names(wine, tmp_path, name):
    built = one_entry_package(WINDOWS_STUB, tmp_path, name.encode())
    out = tmp_path / "out"
    process = wine.start_package(built, "/auto", windows_path(out))
    assert wine.box_text("names a device") == f'Entry "{name}" names a device, not a file - unzip operation cancelled.'
    wine.answer("names a device", "IDOK")
    assert wine.finish(process) == 1
    assert tree_of(out) == {"first.txt": b"first\n"}


def test_windows_refuses_a_link_leading_out(wine, tmp_path):
    out, outside, built = links_and_package(WINDOWS_STUB, tmp_path)
    process = wine.start_package(built, "/auto", windows_path(out))
    assert wine.box_text("outside the unzip folder") == LINK_REFUSAL
    wine.answer("outside the unzip folder", "IDOK")
    assert wine.finish(process) == 1
    assert (out / "sub" / "inside.txt").read_text() == "inside\n"
    assert list(outside.iterdir()) == []
