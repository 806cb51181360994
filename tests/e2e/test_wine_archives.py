"""Archives from real ZIP writers through the Windows stub under Wine: each
extracts as Info-ZIP unzip extracts it, and entries the stub cannot take or
damaged packages end the run with the system's own message and exit code 1."""
import os
import subprocess
import struct
import time
import zipfile
import zlib

import pytest

from test_console_extract import local_header, python_zip
from test_wine_extract import unzip_reference
from winehost import snapshot, wine, wine_session, windows_package, windows_path  # noqa: F401

# Even seconds at midday: DOS times hold no odd seconds and no daylight-saving doubt.
STAMP = time.mktime((2004, 7, 9, 13, 45, 10, 0, 0, -1))


def stamp_files(root):
    for index, path in enumerate(sorted(p for p in root.rglob("*") if p.is_file())):
        moment = STAMP + 86400 * 5 * index + 2 * index
        os.utime(path, (moment, moment))


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    """Text over several progress steps, random bytes, an empty file, nested
    and empty folders, a name with blanks."""
    root = tmp_path_factory.mktemp("tree")
    (root / "docs" / "deep" / "nested").mkdir(parents=True)
    (root / "empty folder").mkdir()
    (root / "readme.txt").write_bytes(b"Tessel sample\r\nsecond line\r\n")
    (root / "docs" / "guide.txt").write_text("".join(f"line {i} of the guide\n" for i in range(12000)))
    (root / "docs" / "empty.txt").write_bytes(b"")
    (root / "docs" / "deep" / "nested" / "leaf.bin").write_bytes(os.urandom(5000))
    (root / "Folder With Spaces" / "blob.bin").parent.mkdir()
    (root / "Folder With Spaces" / "blob.bin").write_bytes(os.urandom(70000))
    stamp_files(root)
    return root


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    """One 100 MiB file, each mebibyte half random and half text."""
    root = tmp_path_factory.mktemp("large")
    text = b"compressible text " * 29128
    with open(root / "large.dat", "wb") as file:
        for _ in range(100):
            file.write((os.urandom(512 * 1024) + text)[:1024 * 1024])
    stamp_files(root)
    return root


def shell(command, folder):
    subprocess.run(command, shell=True, cwd=folder, check=True, stdout=subprocess.DEVNULL)


WRITERS = {
    # id: (source fixture, maker(source, archive), every file entry has a data descriptor)
    "zip-stored": ("tree", lambda src, out: shell(f"zip -q -r -0 '{out}' .", src), False),
    "zip-deflated": ("tree", lambda src, out: shell(f"zip -q -r '{out}' .", src), False),
    # Output that cannot be rewound: every file entry gets a data descriptor.
    "zip-streamed": ("tree", lambda src, out: shell(f"zip -q -r -fz- - . | cat > '{out}'", src), True),
    # Standard input: one entry named "-".
    "zip-stdin": ("tree", lambda src, out: shell(f"zip -q -fz- - - < docs/guide.txt | cat > '{out}'", src), True),
    "python": ("tree", lambda src, out: python_zip(src, out), False),
    "python-streamed": ("tree", lambda src, out: python_zip(src, out, streamed=True), True),
    "7z-deflate": ("tree", lambda src, out: shell(f"7z a -tzip -mm=Deflate -bd -y '{out}' .", src), False),
    "zip-100MiB": ("large", lambda src, out: shell(f"zip -q -1 '{out}' large.dat", src), False),
}


@pytest.mark.parametrize("source, make, descriptors", WRITERS.values(), ids=WRITERS.keys())
def test_extracts_what_unzip_extracts(wine, request, tmp_path, source, make, descriptors):
    archive = tmp_path / "archive.zip"
    make(request.getfixturevalue(source), archive)
    with zipfile.ZipFile(archive) as z:
        assert all(bool(info.flag_bits & 0x08) == descriptors for info in z.infolist() if not info.is_dir())
    package = windows_package(tmp_path / "setup.exe", archive)
    out = tmp_path / "out"
    assert wine.run_package(package, "/auto", windows_path(out), timeout=300) == 0
    assert snapshot(out) == unzip_reference(archive, tmp_path / "reference")


# --- Refusals ---------------------------------------------------------------------------

FIRST = b"first, extracted before the run ends\r\n" * 20
SECOND = b"".join(b"line %d of the second file\r\n" % i for i in range(800))


def two_files(folder, *commands):
    """first.txt, then second.txt, each added by its own command."""
    (folder / "first.txt").write_bytes(FIRST)
    (folder / "second.txt").write_bytes(SECOND)
    archive = folder / "archive.zip"
    for command, name in zip(commands, ("first.txt", "second.txt")):
        shell(f"{command} '{archive}' {name}", folder)
    return archive


def set_method(path, name, method):
    """Writes the method into every local and central header that names the entry."""
    raw = bytearray(path.read_bytes())
    at = raw.find(name)
    while at >= 0:
        for header, signature, field in ((at - 30, b"PK\x03\x04", 8), (at - 46, b"PK\x01\x02", 10)):
            if raw[header:header + 4] == signature:
                raw[header + field:header + field + 2] = method.to_bytes(2, "little")
        at = raw.find(name, at + 1)
    path.write_bytes(raw)


def data_start(raw):
    at = local_header(raw, b"second.txt")
    return at + 30 + int.from_bytes(raw[at + 26:at + 28], "little") + int.from_bytes(raw[at + 28:at + 30], "little")


def disguise_as_stored(path, name):
    """Makes the entry's headers say its data is stored as it stands, as the builder
    checks: method 0, the CRC-32 of the data, the uncompressed size its length."""
    set_method(path, name, 0)
    raw = bytearray(path.read_bytes())
    at = local_header(raw, name)
    compressed = int.from_bytes(raw[at + 18:at + 22], "little")
    start = at + 30 + int.from_bytes(raw[at + 26:at + 28], "little") + int.from_bytes(raw[at + 28:at + 30], "little")
    fields = struct.pack("<III", zlib.crc32(raw[start:start + compressed]), compressed, compressed)
    raw[at + 14:at + 26] = fields
    central = raw.find(b"PK\x01\x02")
    while raw[central + 46:central + 46 + len(name)] != name:
        central = raw.find(b"PK\x01\x02", central + 1)
    raw[central + 16:central + 28] = fields
    path.write_bytes(raw)


def unsupported(method, first, second):
    """An entry packed by a real writer with a method the builder refuses: it
    goes in disguised as stored, and the package then gets the true method."""
    def make(folder):
        archive = two_files(folder, first, second)
        with zipfile.ZipFile(archive) as z:
            assert [i.compress_type for i in z.infolist()] == [zipfile.ZIP_DEFLATED, method]
        disguise_as_stored(archive, b"second.txt")
        package = windows_package(folder / "setup.exe", archive)
        set_method(package, b"second.txt", method)
        return package, "Unsupported compression method"
    return make


def flipped_byte(folder):
    package = windows_package(folder / "setup.exe", two_files(folder, "zip -q -X -0", "zip -q -X -0"))
    raw = bytearray(package.read_bytes())
    start = data_start(raw)
    raw[start + 1000] ^= 0x20
    package.write_bytes(raw)
    crc = zlib.crc32(raw[start:start + len(SECOND)])
    return package, (f"ZIP damaged: file {windows_path(folder / 'out' / 'second.txt')}: "
                     f"Bad CRC {crc:08x} (should be {zlib.crc32(SECOND):08x}).  Possible cause: file transfer error.")


def truncated(folder):
    """Cut inside the second entry's data; with the end-record check off, only
    the extraction can notice."""
    package = windows_package(folder / "setup.exe", two_files(folder, "zip -q -X", "zip -q -X"), "--no-end-check")
    raw = package.read_bytes()
    package.write_bytes(raw[:data_start(raw) + 100])
    return package, f"Error reading {windows_path(package)}.  Possible cause: bad disk or file transfer error. <2>"


REFUSALS = {
    # id: (package maker, a piece of the box text to find the box by)
    "bzip2": (unsupported(12, "zip -q -X", "zip -q -X -Z bzip2"), "compression method"),
    "lzma": (unsupported(14, "7z a -tzip -bd -mm=Deflate", "7z a -tzip -bd -mm=LZMA"), "compression method"),
    "deflate64": (unsupported(9, "7z a -tzip -bd -mm=Deflate", "7z a -tzip -bd -mm=Deflate64"),
                  "compression method"),
    "flipped-byte": (flipped_byte, "Bad CRC"),
    "truncated": (truncated, "Error reading"),
}


@pytest.mark.parametrize("make, key", REFUSALS.values(), ids=REFUSALS.keys())
def test_refusal_ends_the_run_keeping_earlier_entries(wine, tmp_path, make, key):
    package, message = make(tmp_path)
    out = tmp_path / "out"
    process = wine.start_package(package, "/auto", windows_path(out))
    assert wine.box_text(key) == message
    wine.answer(key, "IDOK")
    assert wine.finish(process) == 1
    assert (out / "first.txt").read_bytes() == FIRST
