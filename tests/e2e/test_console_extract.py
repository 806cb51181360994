"""Console packages extract what real ZIP writers make, and refuse the rest with
the system's own message and exit code 1."""
import os
import shutil
import struct
import subprocess
import time
import zipfile

import pytest

from conftest import make_package
from console import (STUB, TITLE, boxes, box_icons, meter_percentages, mtimes_of, package_of,
                     require_builder, run, status_line_shows, tree_of, unzip_reference)

HEADER_CORRUPT = ("Tessel Self-Extractor header corrupt.  Possible cause:  "
                  "bad disk or file transfer error")
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   "
           "If you downloaded this file, try downloading again.")
MARKER = b"TSX\x01sfx\x02"
COMPLETE_MARKER_AT = 42
# Even seconds: DOS times hold no odd ones, so every writer stores them exactly.
SOURCE_TIME = time.mktime((2004, 7, 9, 13, 45, 10, 0, 0, -1))


@pytest.fixture(autouse=True)
def _builder(tmp_path_factory):
    require_builder(tmp_path_factory)


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    """Text, a larger text that crosses several progress steps, random bytes,
    an empty file, nested and empty folders; times set apart from today."""
    root = tmp_path_factory.mktemp("source")
    (root / "docs" / "deep" / "nested").mkdir(parents=True)
    (root / "emptydir").mkdir()
    (root / "readme.txt").write_text("Tessel sample\nsecond line\n")
    (root / "docs" / "guide.txt").write_text("".join(f"line {i} of the guide\n" for i in range(12000)))
    (root / "docs" / "empty.txt").write_bytes(b"")
    (root / "docs" / "deep" / "nested" / "leaf.bin").write_bytes(os.urandom(5000))
    (root / "blob.bin").write_bytes(os.urandom(70000))
    for index, path in enumerate(sorted(p for p in root.rglob("*") if p.is_file())):
        stamp = SOURCE_TIME + 86400 * 31 * index
        os.utime(path, (stamp, stamp))
    return root


def python_zip(source, archive, streamed=False):
    """Python's zipfile, stored and deflated entries and folder entries; when
    streamed, to an unseekable file, which brings data descriptors."""
    def write(target):
        with zipfile.ZipFile(target, "w") as z:
            for path in sorted(source.rglob("*")):
                name = path.relative_to(source).as_posix()
                method = zipfile.ZIP_STORED if path.suffix == ".bin" else zipfile.ZIP_DEFLATED
                z.write(path, name + ("/" if path.is_dir() else ""), compress_type=method)
    if not streamed:
        write(archive)
        return
    with open(archive, "wb") as file:
        class Unseekable:
            def write(self, data):
                return file.write(data)

            def flush(self):
                file.flush()
        write(Unseekable())


WRITERS = {
    "zip-deflated": lambda src, out: subprocess.run(["zip", "-q", "-r", out, "."], cwd=src, check=True),
    "zip-stored": lambda src, out: subprocess.run(["zip", "-q", "-r", "-0", out, "."], cwd=src, check=True),
    # Streamed output cannot be rewound, so every entry gets a data descriptor.
    "zip-streamed": lambda src, out: subprocess.run(f"zip -q -r -fz- - . | cat > '{out}'", shell=True,
                                                    cwd=src, check=True),
    "python": lambda src, out: python_zip(src, out),
    "python-streamed": lambda src, out: python_zip(src, out, streamed=True),
    "7z": lambda src, out: subprocess.run(["7z", "a", "-tzip", "-bd", "-y", out, "."], cwd=src, check=True,
                                          stdout=subprocess.DEVNULL),
}


def extract(package, folder):
    return run(package, "/auto", folder)


@pytest.mark.parametrize("writer", WRITERS)
def test_extracts_what_unzip_extracts(writer, source, tmp_path):
    archive = tmp_path / "archive.zip"
    WRITERS[writer](source, archive)
    package = package_of(archive, tmp_path / "setup")
    result = extract(package, tmp_path / "out")
    assert result.returncode == 0, result.stdout
    assert boxes(result.stdout) == []
    reference = unzip_reference(archive, tmp_path / "reference")
    assert tree_of(tmp_path / "out") == tree_of(reference)
    assert mtimes_of(tmp_path / "out") == mtimes_of(reference)


def test_data_from_standard_input(tmp_path):
    """zip reading standard input names the entry "-"."""
    archive = tmp_path / "stdin.zip"
    data = b"".join(b"record %d\n" % i for i in range(50000))
    subprocess.run(f"zip -q -fz- - - | cat > '{archive}'", shell=True, input=data, check=True)
    package = package_of(archive, tmp_path / "setup")
    result = extract(package, tmp_path / "out")
    assert result.returncode == 0, result.stdout
    assert (tmp_path / "out" / "-").read_bytes() == data


def test_hundred_mebibytes_with_the_meter(tmp_path):
    """A large package shows the meter at once; it climbs to 100%."""
    chunk = os.urandom(512 * 1024) + b"compressible text " * 29128
    big = tmp_path / "src" / "big.dat"
    big.parent.mkdir()
    with open(big, "wb") as file:
        for _ in range(100):
            file.write(chunk[:1024 * 1024])
    archive = tmp_path / "big.zip"
    subprocess.run(["zip", "-q", "-1", archive, "big.dat"], cwd=big.parent, check=True)
    package = package_of(archive, tmp_path / "setup")
    result = extract(package, tmp_path / "out")
    assert result.returncode == 0, result.stdout[-2000:]
    out = tmp_path / "out" / "big.dat"
    assert out.stat().st_size == 100 * 1024 * 1024
    assert subprocess.run(["cmp", big, out]).returncode == 0
    percentages = meter_percentages(result.stdout)
    assert percentages == sorted(percentages) and percentages[-1] == 100
    assert len(percentages) == len(set(percentages)), "one line per percentage when not on a terminal"
    assert "Unzipping big.dat" in result.stdout


def local_header(raw, name):
    """Offset of the entry's local header in the package: the first header that names it."""
    at = raw.index(b"PK\x03\x04")  # the stub holds no signature
    while True:
        name_length = int.from_bytes(raw[at + 26:at + 28], "little")
        if raw[at + 30:at + 30 + name_length] == name:
            return at
        at = raw.index(b"PK\x03\x04", at + 4)


def package_with(source, tmp_path, edit):
    """A package of two entries whose second entry's local header is then edited in place."""
    archive = tmp_path / "archive.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("first.txt", "first\n")
        z.writestr("xx/second.txt", (source / "readme.txt").read_text())
    package = package_of(archive, tmp_path / "setup")
    raw = bytearray(package.read_bytes())
    edit(raw, local_header(raw, b"xx/second.txt"))
    package.write_bytes(raw)
    return package


def method(number):
    def edit(raw, at):
        raw[at + 8:at + 10] = number.to_bytes(2, "little")
    return edit


def escaping_name(raw, at):
    raw[at + 30:at + 33] = b"../"


@pytest.mark.parametrize("edit, message", [
    (method(9), "Unsupported compression method"),   # Deflate64
    (method(12), "Unsupported compression method"),  # bzip2
    (method(14), "Unsupported compression method"),  # LZMA
    (escaping_name, '"../second.txt" would be written outside the unzip folder'),
], ids=["deflate64", "bzip2", "lzma", "escaping-name"])
def test_refused_entries(edit, message, source, tmp_path):
    """Entries the builder would not take, put into a package afterwards: the
    entries before stay, the run ends at the refused one."""
    package = package_with(source, tmp_path, edit)
    result = extract(package, tmp_path / "out")
    assert result.returncode == 1
    shown = boxes(result.stdout)
    assert len(shown) == 1 and message in shown[0], result.stdout
    assert box_icons(result.stdout) == ["error"]
    assert "Unzip Aborted" in result.stdout or not status_line_shows(package)
    assert (tmp_path / "out" / "first.txt").read_text() == "first\n"
    assert not (tmp_path / "second.txt").exists()


def test_flipped_data_byte_is_a_bad_crc(tmp_path):
    (tmp_path / "data.txt").write_bytes(b"0123456789" * 100)
    archive = tmp_path / "archive.zip"
    subprocess.run(["zip", "-q", "-0", "-X", archive, "data.txt"], cwd=tmp_path, check=True)
    package = package_of(archive, tmp_path / "setup")
    raw = bytearray(package.read_bytes())
    at = raw.rindex(b"0123456789" * 10) + 5
    raw[at] ^= 0x01
    package.write_bytes(raw)
    crc = zipfile.ZipFile(archive).getinfo("data.txt").CRC
    result = extract(package, tmp_path / "out")
    assert result.returncode == 1
    shown = boxes(result.stdout)
    assert len(shown) == 1 and "data.txt: Bad CRC" in shown[0] and f"(should be {crc:08x})" in shown[0]


@pytest.fixture
def small_package(source, tmp_path):
    archive = tmp_path / "archive.zip"
    WRITERS["zip-deflated"](source, archive)
    return archive


def test_truncated_archive_is_a_read_error(small_package, tmp_path):
    """Without the end-record check, a cut inside an entry's data is read error 2."""
    package = package_of(small_package, tmp_path / "setup", "--no-end-check")
    raw = package.read_bytes()
    at = raw.index(b"docs/guide.txt") + 2000  # the first is the local header
    package.write_bytes(raw[:at])
    result = extract(package, tmp_path / "out")
    assert result.returncode == 1
    shown = boxes(result.stdout)
    assert len(shown) == 1 and shown[0].startswith("Error reading ") and shown[0].endswith(" <2>"), result.stdout
    assert str(package) in shown[0]


def patch(package, at, value):
    raw = bytearray(package.read_bytes())
    raw[at:at + len(value)] = value
    package.write_bytes(raw)


@pytest.mark.parametrize("case", ["truncated", "stub-changed", "incomplete"])
def test_start_up_refusals(case, small_package, tmp_path):
    """Each ends before the dialog with its message and exit code 1, nothing extracted."""
    options = ["--no-stub-crc"] if case == "incomplete" else []
    package = package_of(small_package, tmp_path / "setup", *options)
    raw = package.read_bytes()
    if case == "truncated":
        package.write_bytes(raw[:-30])
        expected = DAMAGED
    elif case == "stub-changed":
        at = raw.index(b"GCC: (") + 1  # a byte the program never looks at
        patch(package, at, bytes([raw[at] ^ 0xFF]))
        expected = HEADER_CORRUPT
    else:
        patch(package, raw.index(MARKER) + COMPLETE_MARKER_AT, b"\0\0")
        expected = "This is an incomplete self-extractor;\nplease re-create the file and try again."
    result = extract(package, tmp_path / "out")
    assert result.returncode == 1
    assert boxes(result.stdout) == [expected]
    assert box_icons(result.stdout) == ["error"]
    assert "==" not in result.stdout, "no dialog"
    assert not (tmp_path / "out").exists()


# A download that stopped early: where the package is cut, as a share of its length,
# or one byte into its end record. Every cut lies past the header strings (the
# package needs more payload than stub for the 10 % cut to), so the stub starts and
# its end-record check finds the damage.
CUTS = {
    "10 %": lambda data, end_record: len(data) // 10,
    "50 %": lambda data, end_record: len(data) // 2,
    "90 %": lambda data, end_record: len(data) * 9 // 10,
    "one byte into the end record": lambda data, end_record: end_record + 1,
}


def download_source(folder):
    """Random bytes that stay stored, ten times the stub's size, and a small text."""
    folder.mkdir()
    (folder / "big.bin").write_bytes(os.urandom(3 << 20))
    (folder / "readme.txt").write_text("read me\n")
    return folder


def cut_download(package, cut):
    """Cuts the package as the named download would; returns where."""
    raw = package.read_bytes()
    at = raw.index(MARKER)
    stub_length, _, end_record = struct.unpack_from("<III", raw, at + 12)
    length = CUTS[cut](raw, end_record)
    assert stub_length < length < len(raw)
    package.write_bytes(raw[:length])
    return length


@pytest.mark.parametrize("cut", CUTS, ids=list(CUTS))
def test_cut_download_is_damaged(tmp_path, cut):
    package = make_package(tmp_path / "download", STUB, paths=[download_source(tmp_path / "source")])
    shutil.rmtree(tmp_path / "source")
    cut_download(package, cut)
    result = run(package, "/auto", tmp_path / "out")
    assert result.returncode == 1
    assert boxes(result.stdout) == [DAMAGED] and box_icons(result.stdout) == ["error"]
    assert os.listdir(tmp_path) == ["download"], "nothing written"


def test_bare_stub_refuses_as_incomplete(tmp_path):
    """The stub as built carries its own entry point and nothing else."""
    result = run(STUB, "/auto", tmp_path / "out")
    assert result.returncode == 1
    assert boxes(result.stdout) == ["This is an incomplete self-extractor;\nplease re-create the file and try again."]
    assert box_icons(result.stdout) == ["error"]
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("complete", [True, False])
def test_info_switch(complete, small_package, tmp_path):
    """-info answers with the information text, also beside /auto and from an
    incomplete package, and ends with 0."""
    package = package_of(small_package, tmp_path / "setup", "--info", "Sample package, version 2", "--no-stub-crc")
    if not complete:
        raw = package.read_bytes()
        patch(package, raw.index(MARKER) + COMPLETE_MARKER_AT, b"\0\0")
    result = run(package, "/auto", tmp_path / "out", "-info")
    assert result.returncode == 0
    assert boxes(result.stdout) == ["Sample package, version 2"]
    assert not (tmp_path / "out").exists()


def test_relative_folder_is_taken_from_the_package_folder(small_package, tmp_path):
    (tmp_path / "pkg").mkdir()
    package = package_of(small_package, tmp_path / "pkg" / "setup")
    result = run(package, "/auto", "unpacked", cwd="/")
    assert result.returncode == 0, result.stdout
    assert (tmp_path / "pkg" / "unpacked" / "readme.txt").exists()


def test_package_in_a_folder_with_blanks(small_package, tmp_path):
    """The rebuilt command line quotes a program path that holds a blank."""
    (tmp_path / "my packages").mkdir()
    package = package_of(small_package, tmp_path / "my packages" / "setup")
    result = run(package, "/auto", tmp_path / "out")
    assert result.returncode == 0, result.stdout
    assert (tmp_path / "out" / "readme.txt").exists()
    assert f"{TITLE} - setup" in result.stdout
