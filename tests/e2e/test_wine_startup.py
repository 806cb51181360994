"""The Windows stub's start-up under Wine: the information switch, the integrity
checks and the refusals, each with its box and its exit status."""
import os
import shutil

import pytest

from conftest import make_package
from test_console_extract import CUTS, cut_download, download_source
from winehost import (STUB, TITLE, pe_header_offset, read_config, rewrite_config, wine, wine_session,  # noqa: F401
                      windows_package, windows_path, zip_tree)

INFO = "Made for the Wine tests: three files, one folder."
HEADER_CORRUPT = "Tessel Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   "
           "If you downloaded this file, try downloading again.")
INCOMPLETE = "This is an incomplete self-extractor;\nplease re-create the file and try again."


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    source = tmp_path_factory.mktemp("source")
    (source / "readme.txt").write_text("read me\n" * 50)
    (source / "data").mkdir()
    (source / "data" / "numbers.bin").write_bytes(bytes(range(256)) * 40)
    (source / "data" / "empty.txt").write_bytes(b"")
    return zip_tree(source, tmp_path_factory.mktemp("zip") / "archive.zip")


def make(tmp_path, archive, name, *options):
    return windows_package(tmp_path / name, archive, "--info", INFO, *options)


def test_info_switch_shows_the_information_text(wine, tmp_path, archive):
    package = make(tmp_path, archive, "info.exe")
    process = wine.start_package(package, "-info")
    assert wine.box_text(INFO) == INFO
    assert any(w["kind"] == "window" and w["text"] == TITLE for w in wine.windows())
    wine.answer(INFO, "IDOK")
    assert wine.finish(process) == 0


def change_info_text(package):
    data = bytearray(package.read_bytes())
    at = bytes(data).find(INFO.encode())
    data[at] ^= 0x20  # one letter's case, inside the checksummed header strings
    package.write_bytes(bytes(data))


def cut_before_end_record(package):
    data = package.read_bytes()
    package.write_bytes(data[:read_config(data)["endRecordOffset"]])


def mark_incomplete(package):
    rewrite_config(package, completeMarker=0)


REFUSALS = [
    ("incomplete", mark_incomplete, INCOMPLETE),
    ("changed-byte", change_info_text, HEADER_CORRUPT),
    ("truncated", cut_before_end_record, DAMAGED),
]


@pytest.mark.parametrize("name,damage,message", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refused_package_shows_its_message_and_fails(wine, tmp_path, archive, name, damage, message):
    package = make(tmp_path, archive, f"{name}.exe")
    damage(package)
    process = wine.start_package(package)
    assert wine.box_text(message.split("\n")[0]) == message
    assert not any(w["text"] == f"{TITLE} - {name}.exe" for w in wine.windows()), "the dialog must not open"
    wine.answer(message.split("\n")[0], "IDOK")
    assert wine.finish(process) == 1


def shows_only(wine, message):
    """Our own box with the message is up, and no dialog: answers it."""
    first_line = message.split("\n")[0]
    assert wine.box_text(first_line) == message
    assert [w["text"] for w in wine.windows() if w["kind"] == "window"] == [TITLE]
    wine.answer(first_line, "IDOK")


@pytest.fixture(scope="module")
def download(tmp_path_factory):
    source = download_source(tmp_path_factory.mktemp("download") / "source")
    package = make_package(tmp_path_factory.mktemp("package") / "download.exe", STUB, paths=[source])
    shutil.rmtree(source)
    return package


@pytest.mark.parametrize("cut", CUTS, ids=list(CUTS))
def test_cut_download_shows_the_damaged_message(wine, tmp_path, download, cut):
    """Windows maps only the stub's image, so a package cut inside its payload
    loads, and the stub says what is wrong."""
    package = tmp_path / "download.exe"
    shutil.copy(download, package)
    cut_download(package, cut)
    process = wine.start_package(package, "/auto", windows_path(tmp_path / "out"))
    shows_only(wine, DAMAGED)
    assert wine.finish(process) == 1
    assert os.listdir(tmp_path) == ["download.exe"], "nothing written"


def test_bare_stub_refuses_as_incomplete(wine, tmp_path):
    """tsfx.exe as built carries its own entry point and nothing else."""
    stub = tmp_path / "bare.exe"
    shutil.copy(STUB, stub)
    process = wine.start_package(stub, "/auto", windows_path(tmp_path / "out"))
    shows_only(wine, INCOMPLETE)
    assert wine.finish(process) == 1
    assert os.listdir(tmp_path) == ["bare.exe"]


def test_incomplete_package_still_answers_info(wine, tmp_path, archive):
    package = make(tmp_path, archive, "incomplete-info.exe")
    mark_incomplete(package)
    process = wine.start_package(package, "-info")
    wine.answer(INFO, "IDOK")
    assert wine.finish(process) == 0


def stamp_time(package, value):
    data = bytearray(package.read_bytes())
    offset = pe_header_offset(data) + 8  # TimeDateStamp of the PE file header
    data[offset:offset + 4] = value.to_bytes(4, "little")
    package.write_bytes(bytes(data))


def test_checksum_after_headers_lets_the_time_stamp_change(wine, tmp_path, archive):
    package = make(tmp_path, archive, "stamped.exe", "--crc-after-headers")
    stamp_time(package, 0x12345678)
    process = wine.start_package(package)
    wine.must("wait-window", "stamped.exe")
    wine.must("click", "stamped.exe", 2)  # Close
    assert wine.finish(process) == 0


def test_time_stamp_is_checksummed_without_the_flag(wine, tmp_path, archive):
    package = make(tmp_path, archive, "whole.exe", "--no-crc-after-headers")
    stamp_time(package, 0x12345678)
    process = wine.start_package(package)
    wine.answer("header corrupt", "IDOK")
    assert wine.finish(process) == 1
