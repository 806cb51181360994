"""Disk sets under Wine, disk by disk in drive A:: entries skipped across disks, and sets
taken from the floppy images the builder writes."""
import os
import re
import subprocess
import time

import pytest

from disksets import crossing_set, package_size
from conftest import builder
from winehost import STUB, snapshot, wine, wine_session, windows_path  # noqa: F401

MESSAGE_TEXT_ID = 65535
INSERT_DISK = re.compile(r"^Please insert disk (\d+) in drive A:\.$")
OVERWRITE = "already exists.  Overwrite file?"


@pytest.fixture
def floppy(wine):
    yield wine
    wine.unmap_floppy()


def open_box(wine):
    """The text of the message box on the screen, if there is one."""
    for item in wine.windows():
        if item["kind"] == "control" and item.get("id") == MESSAGE_TEXT_ID and item.get("visible"):
            return item["text"]
    return None


def run_set(wine, disks, out, timeout=240):
    """Runs SETUP.EXE from disk 1 in drive A: with /auto: each disk asked for is put in
    the drive, each overwrite question answered No. Returns the exit code, the numbers
    of the disks asked for and the number of overwrite questions."""
    wine.map_floppy(disks[0])
    process = wine.start_package("A:\\SETUP.EXE", "/auto", windows_path(out), cwd=out.parent)
    asked, declined = [], 0
    deadline = time.monotonic() + timeout
    while process.poll() is None and time.monotonic() < deadline:
        text = open_box(wine)
        if text is None:
            time.sleep(0.2)
        elif OVERWRITE in text:
            wine.answer(OVERWRITE, "IDNO")
            declined += 1
        else:
            wanted = INSERT_DISK.match(text)
            assert wanted, f"unexpected box: {text}"
            asked.append(int(wanted.group(1)))
            wine.swap_floppy(disks[asked[-1] - 1])
            wine.answer("Please insert disk", "IDOK")
    return wine.finish(process, 5), asked, declined


def disks_of(folder):
    return sorted((disk for disk in folder.glob("disk*") if disk.is_dir()), key=lambda disk: int(disk.name[4:]))


def test_a_skipped_entry_across_disks_leaves_the_later_files_whole(floppy, tmp_path):
    source = tmp_path / "source"
    source.mkdir()
    (source / "big.bin").write_bytes(os.urandom(6002))
    (source / "one.txt").write_text("one\n")
    (source / "two.txt").write_text("two\n")
    builder("-q", "-o", tmp_path / "SETUP.EXE", "--stub", STUB, "--level", "0", "--span",
            package_size(STUB, tmp_path) + 4098, "--disk-dir", tmp_path / "disks",
            source / "big.bin", source / "one.txt", source / "two.txt")
    disks = disks_of(tmp_path / "disks")
    out = tmp_path / "out"
    out.mkdir()
    (out / "big.bin").write_bytes(b"kept\n")
    code, asked, declined = run_set(floppy, disks, out)
    assert (code, asked, declined) == (0, [2], 1)
    assert {name: content for name, (content, _) in snapshot(out).items()} == {
        "big.bin": b"kept\n", "one.txt": b"one\n", "two.txt": b"two\n"}


def test_entries_of_every_size_class_skipped_across_disks(floppy, tmp_path):
    disks, entries, crossing = crossing_set(tmp_path, STUB)
    out = tmp_path / "out"
    out.mkdir()
    for name in crossing:
        (out / name).write_bytes(b"kept\n")
    code, asked, declined = run_set(floppy, disks, out)
    assert (code, asked, declined) == (0, list(range(2, len(disks) + 1)), len(crossing))
    expected = {name: data for name, data, *_ in entries}
    expected.update({name: b"kept\n" for name in crossing})
    assert {name: content for name, (content, _) in snapshot(out).items()} == expected


def test_a_set_from_floppy_images(floppy, tmp_path):
    """The images' files, copied out with mcopy, under the label mlabel reads: what a
    floppy emulator would show the package."""
    data = os.urandom(1_100_000)
    (tmp_path / "data.bin").write_bytes(data)
    builder("-q", "-o", tmp_path / "SETUP.EXE", "--stub", STUB, "--level", "0", "--span", "720k", "--disk-images",
            "--disk-dir", tmp_path / "disks", tmp_path / "data.bin")
    images = sorted((tmp_path / "disks").glob("*.img"))
    assert [image.name for image in images] == ["disk1.img", "disk2.img"]
    disks = []
    for image in images:
        disk = tmp_path / "from-images" / image.stem
        disk.mkdir(parents=True)
        subprocess.run(["mcopy", "-i", image, "::*", disk], check=True)
        label = subprocess.run(["mlabel", "-s", "-i", image, "::"], capture_output=True, text=True).stdout
        (disk / ".windows-label").write_text(label.strip().removeprefix("Volume label is ") + "\n")
        disks.append(disk)
    out = tmp_path / "out"
    out.mkdir()
    code, asked, declined = run_set(floppy, disks, out)
    assert (code, asked, declined) == (0, [2], 0)
    assert (out / "data.bin").read_bytes() == data
