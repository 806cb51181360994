"""tsfx-build --zip over the third-party corpus: the builder refuses an archive, naming
what it refuses, or makes a package that the console stub extracts whole, with every
entry the archive's central directory holds, as the corpus lists it."""
import csv
import re
import subprocess
import zipfile
import zlib

import pytest

from conftest import BIN, CORPUS

STUB = BIN / "tsfx"
LISTED = re.compile(r"([^;]*?) \((?:(dir)|(\d+) B, crc ([0-9a-f]{8}))\)(?:; |$)")


def manifest():
    with open(CORPUS / "MANIFEST.tsv", newline="") as table:
        return [row for row in csv.DictReader(table, delimiter="\t") if row["kind"] == "zip"]


def listed_entries(row):
    """(name, size, crc) of each file the row says an extraction gives, or None."""
    detail = row["expected_detail"]
    marker = {"extract": "extract ", "either": "if extracted: "}.get(row["expected"])
    if marker is None or marker not in detail:
        return None
    listing = detail[detail.index(marker) + len(marker):].split(": ", 1)[1].split(" || ")[0]
    return [(name.split(" [")[0], int(size), int(crc, 16))
            for name, folder, size, crc in LISTED.findall(listing) if not folder]


def extracted_files(folder):
    return {path.relative_to(folder).as_posix(): path.read_bytes() for path in folder.rglob("*") if path.is_file()}


def package_and_run(row, tmp_path):
    """Builds a console package of the row's archive; runs it when built and its password,
    if it needs one, is known. Returns the build and the run and the files it extracted."""
    package, out = tmp_path / "pkg", tmp_path / "out"
    archive = CORPUS / row["file"]
    password = row["password"]
    built = subprocess.run([str(BIN / "tsfx-build"), "-o", str(package), "--stub", str(STUB), "--zip", str(archive),
                            *(["--encrypted"] if password else [])],
                           capture_output=True, text=True, errors="replace", timeout=120)
    if built.returncode != 0 or (not password and "encrypted entr" in built.stderr):
        return built, None, None
    out.mkdir()
    ran = subprocess.run([str(package), "/auto", str(out)], input=password + "\n" if password else "",
                         capture_output=True, text=True, errors="replace", timeout=120)
    return built, ran, extracted_files(out)


@pytest.mark.parametrize("row", manifest(), ids=lambda row: row["file"][4:-4])
def test_every_archive_is_refused_by_name_or_packaged_whole(row, tmp_path):
    built, ran, files = package_and_run(row, tmp_path)
    if built.returncode != 0:
        assert built.returncode == 2, built.stderr
        refusal = built.stderr.splitlines()[-1]
        assert re.match(r'tsfx-build: (entry "|an entry |nothing to package|\S+\.zip: )', refusal), built.stderr
        assert not (tmp_path / "pkg").exists()
        return
    if ran is None:
        return  # encrypted, with no password to give
    assert ran.returncode == 0, ran.stdout
    found = sorted((len(data), zlib.crc32(data)) for data in files.values())
    with zipfile.ZipFile(tmp_path / "pkg") as packaged:
        assert found == sorted((info.file_size, info.CRC) for info in packaged.infolist() if not info.is_dir())
    listed = listed_entries(row) if row["expected"] == "extract" else None
    if listed is not None:
        assert found == sorted((size, crc) for _, size, crc in listed)
        plain = [name.replace("\\", "/") for name, _, _ in listed if name.isascii() and name.isprintable()]
        assert set(plain) <= set(files)


def corpus_row(name):
    return next(row for row in manifest() if row["file"] == f"zip/{name}.zip")


@pytest.mark.parametrize("name,warning,files", [
    ("libzip-incons-file-count-low", "the end record counts 2 entries, its central directory holds 3",
     {"file1", "file2", "file3"}),
    ("libzip-incons-central-crc", 'entry "a": the central directory says CRC-32 0xf8b7be43, the data 0xe8b7be43',
     {"a"}),
    ("libzip-incons-central-compsize-smaller",
     'entry "aaaaaaaaa": the central directory says compressed size 3, the data 5', {"aaaaaaaaa"}),
    ("libzip-zip-in-archive-comment", "the archive's comment holds another ZIP archive", {"test"}),
    ("libzip-encrypt", "encrypted entry", {"encrypted", "plain"}),
], ids=lambda value: value if isinstance(value, str) and value.startswith("lib") else "")
def test_what_the_builder_settles_it_says(name, warning, files, tmp_path):
    """Headers that disagree, a wrong count in the end record, an archive in the comment:
    the package holds what the data proves, and a warning names what was wrong."""
    built, ran, extracted = package_and_run(corpus_row(name), tmp_path)
    assert built.returncode == 0 and warning in built.stderr, built.stderr
    assert ran.returncode == 0, ran.stdout
    assert set(extracted) == files


@pytest.mark.parametrize("name,refusal", [
    ("libzip-broken", 'entry "storedcrcerror": its data is damaged: its CRC-32 is 0xb71a694c'),
    ("libarchive-test_read_format_zip_size_exceeds_declared_deflate",
     'entry "first": its data is damaged: its uncompressed size is 262150'),
    ("go-dupdir", 'entry "a/b/": needs a folder where the entry "a/b" is a file'),
    ("libzip-incons-local-compression-method", 'entry "a": the local header and the central directory disagree'),
], ids=lambda value: value if value.startswith(("lib", "go")) else "")
def test_what_nothing_settles_is_refused_by_name(name, refusal, tmp_path):
    built, ran, _ = package_and_run(corpus_row(name), tmp_path)
    assert ran is None and built.returncode == 2 and refusal in built.stderr, built.stderr
