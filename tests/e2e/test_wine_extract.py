"""Extraction by the Windows stub under Wine: unattended runs against Info-ZIP
unzip, the overwrite question, passwords, the abort question and the meter."""
import os
import pathlib
import random
import re
import subprocess
import time

import pytest

from winehost import (read_bmp, snapshot, wine, wine_session, windows_package, windows_path,  # noqa: F401
                      zip_tree)

# A fixed local time well away from any daylight-saving change.
STAMP = time.mktime((2003, 4, 5, 6, 7, 8, 0, 0, -1))
ABORT_QUESTION = "Abort unzip operation?"


def write(path, content, stamp=STAMP):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content)
    os.utime(path, (stamp, stamp))


def unzip_reference(archive, folder):
    subprocess.run(["unzip", "-q", "-o", str(archive), "-d", str(folder)], check=True)
    return snapshot(folder)


@pytest.fixture(scope="module")
def tree_archive(tmp_path_factory):
    source = tmp_path_factory.mktemp("tree")
    generator = random.Random(7)
    write(source / "readme.txt", b"A small tree for the Wine tests.\r\n" * 30)
    write(source / "Folder With Spaces" / "notes.txt", b"notes\n", STAMP + 86400 * 200)
    write(source / "data" / "noise.bin", bytes(generator.getrandbits(8) for _ in range(150_000)))
    write(source / "data" / "empty.txt", b"")
    write(source / "data" / "stored.dat", b"kept as it is " * 500, STAMP - 86400 * 400)
    (source / "empty folder").mkdir()
    # Some entries stored, the rest deflated.
    return zip_tree(source, tmp_path_factory.mktemp("zip") / "tree.zip", "-n", ".dat")


def test_unattended_run_matches_unzip(wine, tmp_path, tree_archive):
    package = windows_package(tmp_path / "tree.exe", tree_archive)
    out = tmp_path / "out"
    assert wine.run_package(package, "/auto", windows_path(out)) == 0
    assert snapshot(out) == unzip_reference(tree_archive, tmp_path / "reference")


# --- Overwrite question -------------------------------------------------------------------

@pytest.fixture(scope="module")
def two_files(tmp_path_factory):
    source = tmp_path_factory.mktemp("two")
    write(source / "first.txt", b"first, from the package\n")
    write(source / "second.txt", b"second, from the package\n")
    archive = tmp_path_factory.mktemp("zip") / "two.zip"
    subprocess.run(["zip", "-q", "-X", str(archive), "first.txt", "second.txt"], cwd=source, check=True)
    return archive


OVERWRITE_CASES = [
    # options, answer, first.txt afterwards, second.txt extracted, exit code
    ((), "IDYES", b"first, from the package\n", True, 0),
    ((), "IDNO", b"old\n", True, 0),
    ((), "IDCANCEL", b"old\n", False, 1),
    (("--overwrite",), None, b"first, from the package\n", True, 0),
]


@pytest.mark.parametrize("options,answer,first,second,status", OVERWRITE_CASES,
                         ids=["yes", "no", "cancel", "ticked"])
def test_overwrite_question(wine, tmp_path, two_files, options, answer, first, second, status):
    package = windows_package(tmp_path / "two.exe", two_files, *options)
    out = tmp_path / "out"
    write(out / "first.txt", b"old\n")
    process = wine.start_package(package, "/auto", windows_path(out))
    if answer:
        text = wine.box_text("already exists")
        assert "first.txt" in text and text.endswith("Overwrite file?")
        wine.answer("already exists", answer)
    assert wine.finish(process) == status
    assert (out / "first.txt").read_bytes() == first
    assert (out / "second.txt").exists() == second


# --- Passwords --------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def encrypted_archive(tmp_path_factory):
    source = tmp_path_factory.mktemp("secret")
    write(source / "secret.txt", b"only with the password\n" * 100)
    write(source / "plain" / "more.txt", b"more hidden text\n" * 10)
    return zip_tree(source, tmp_path_factory.mktemp("zip") / "secret.zip", "-P", "open sesame")


def wrong_password(archive):
    """A wrong password that fails the one-byte check (one in 256 would pass it,
    and then the CRC, not the check, stops the run)."""
    for candidate in (f"wrong guess {n}" for n in range(64)):
        test = subprocess.run(["unzip", "-t", "-P", candidate, str(archive)], capture_output=True, text=True)
        skipped = [line for line in test.stdout.splitlines() if line.strip().startswith("skipping:")]
        if len(skipped) == 2 and all(line.endswith("incorrect password") for line in skipped):  # both files
            return candidate
    raise AssertionError("no wrong password fails the check byte")


@pytest.mark.parametrize("right,status", [(True, 0), (False, 1)], ids=["right", "wrong"])
def test_password_prompt(wine, tmp_path, encrypted_archive, right, status):
    password = "open sesame" if right else wrong_password(encrypted_archive)
    package = windows_package(tmp_path / "secret.exe", encrypted_archive, "--encrypted")
    out = tmp_path / "out"
    process = wine.start_package(package, "/auto", windows_path(out))
    wine.must("type", "- Password", 402, password)
    wine.must("click", "- Password", 1)
    if status:
        assert wine.box_text("Incorrect password") == "Incorrect password specified"
        wine.answer("Incorrect password", "IDOK")
    assert wine.finish(process) == status
    if not status:
        assert snapshot(out) == unzip_reference_with_password(encrypted_archive, tmp_path / "reference")


CANCEL_ROUTES = {
    "cancel button": lambda wine: wine.must("click", "- Password", 2),
    "escape": lambda wine: wine.must("key", "- Password", "ESCAPE"),
    "close box": lambda wine: wine.must("close", "- Password", "sc-close"),
}


@pytest.mark.parametrize("route", CANCEL_ROUTES)
def test_password_prompt_cancelled_under_auto_ends_unfinished(wine, tmp_path, encrypted_archive, route):
    package = windows_package(tmp_path / "secret.exe", encrypted_archive, "--encrypted")
    out = tmp_path / "out"
    process = wine.start_package(package, "/auto", windows_path(out))
    wine.must("wait-window", "- Password")
    CANCEL_ROUTES[route](wine)
    assert wine.finish(process) == 1
    assert not out.exists()


def test_password_prompt_cancelled_keeps_the_dialog(wine, tmp_path, encrypted_archive):
    package = windows_package(tmp_path / "secret.exe", encrypted_archive, "--encrypted", "--folder",
                              windows_path(tmp_path / "out"))
    process = wine.start_package(package)
    wine.must("click", "secret.exe", 1)
    wine.must("click", "- Password", 2)
    wine.must("wait-gone", "- Password")
    assert wine.controls("secret.exe")[1]["enabled"] == 1
    wine.must("click", "secret.exe", 2)
    assert wine.finish(process) == 0
    assert not (tmp_path / "out").exists()


def unzip_reference_with_password(archive, folder):
    subprocess.run(["unzip", "-q", "-P", "open sesame", str(archive), "-d", str(folder)], check=True)
    return snapshot(folder)


# --- A large package: the meter and the abort question -------------------------------------

@pytest.fixture(scope="module")
def large_package(tmp_path_factory):
    """About 100 MB of text in two files: long enough a run to act during it."""
    source = tmp_path_factory.mktemp("large")
    generator = random.Random(11)
    words = [bytes(generator.choices(b"abcdefghijklmnopqrstuvwxyz", k=generator.randint(2, 9)))
             for _ in range(4000)]
    text = b" ".join(generator.choices(words, k=8_000_000))
    write(source / "large1.txt", text)
    write(source / "large2.txt", text[::-1])
    archive = zip_tree(source, tmp_path_factory.mktemp("zip") / "large.zip", "-1")
    package = windows_package(tmp_path_factory.mktemp("package") / "large.exe", archive)
    return package, len(text)


def meter_positions(output):
    return [int(n) for n in re.findall(r"^position (\d+)$", output, re.M)]


def wait_for_progress(wine, name, at_least):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        reading = wine.must("meter", name)
        if int(re.search(r"^position (\d+)$", reading, re.M).group(1)) >= at_least and "visible 1" in reading:
            return
    raise AssertionError("the run made no progress")


def test_meter_climbs_and_paints_the_bar(wine, tmp_path, large_package):
    package, _ = large_package
    shot = tmp_path / "meter.bmp"
    process = wine.start_package(package)
    wine.must("type", "large.exe", 106, windows_path(tmp_path / "out"))
    colours = wine.must("meter", "large.exe")
    watch = wine.drive_in_background("meter", "large.exe", "--watch", 120, "--shot", windows_path(shot))
    wine.must("click", "large.exe", 1)
    positions_seen = watch()
    wine.answer("2 file(s) unzipped successfully", "IDOK")
    after = wine.must("meter", "large.exe")
    wine.must("click", "large.exe", 2)
    assert wine.finish(process) == 0

    positions = meter_positions(positions_seen)
    assert positions[0] <= 5 and positions[-1] >= 95
    assert positions == sorted(positions)
    assert meter_positions(after) == [100] and "visible 0" in after
    low, high = map(int, re.search(r"^shot (\d+) (\d+)$", positions_seen, re.M).groups())
    highlight = bytes.fromhex(re.search(r"^highlight (\w+)$", colours, re.M).group(1))
    background = bytes.fromhex(re.search(r"^highlight-text (\w+)$", colours, re.M).group(1))
    check_bar(shot, low, high, tuple(highlight), tuple(background))


def check_bar(shot, low, high, highlight, background):
    """Rows the text does not cross are the highlight colour up to the filled
    width and the background colour after it."""
    width, _, rows = read_bmp(shot)
    edges = set()
    for row in rows:
        filled = next((x for x, pixel in enumerate(row) if pixel != highlight), width)
        if all(pixel == background for pixel in row[filled:]):
            edges.add(filled)
    assert len(edges) == 1, f"no clean row or rows disagree: {sorted(edges)}"
    edge = edges.pop()
    # Wine hands the painting to the X server, which may not have drawn the
    # step just taken when the screen is read: the bar may lag by that step.
    assert width * (low - 1) // 100 <= edge <= width * high // 100


def test_abort_question_no_resumes_the_run(wine, tmp_path, large_package):
    package, size = large_package
    out = tmp_path / "out"
    process = wine.start_package(package, "/auto", windows_path(out))
    wait_for_progress(wine, "large.exe", 5)
    wine.must("mouse", "large.exe", 106)  # a click on the folder box
    wine.answer(ABORT_QUESTION, "IDNO")
    assert wine.finish(process, timeout=120) == 0
    assert (out / "large1.txt").stat().st_size == size
    assert (out / "large2.txt").stat().st_size == size


def test_abort_question_yes_ends_the_run(wine, tmp_path, large_package):
    package, size = large_package
    out = tmp_path / "out"
    process = wine.start_package(package, "/auto", windows_path(out))
    wait_for_progress(wine, "large.exe", 5)
    wine.must("mouse", "large.exe", 0)  # a click on the dialog itself
    wine.answer(ABORT_QUESTION, "IDYES")
    assert wine.finish(process) == 1
    partial = sorted(out.iterdir())
    assert partial, "the file being written stays"
    assert sum(path.stat().st_size for path in partial) < 2 * size


@pytest.mark.parametrize("route", ["alt-f4", "wm-close", "sc-close"])
def test_close_during_a_run_asks_the_abort_question(wine, tmp_path, large_package, route):
    """Alt+F4, WM_CLOSE and the system menu's Close used to end the dialog under the
    run: the window went, the run went on unseen. Now they ask; Yes ends the run."""
    package, size = large_package
    out = tmp_path / "out"
    process = wine.start_package(package, "/auto", windows_path(out))
    wait_for_progress(wine, "large.exe", 5)
    wine.must("close", "large.exe", route)
    wine.answer(ABORT_QUESTION, "IDYES")
    assert wine.finish(process) == 1
    assert sum(path.stat().st_size for path in out.iterdir()) < 2 * size


def test_alt_f4_no_resumes_the_run_and_closes_the_dialog_after_it(wine, tmp_path, large_package):
    package, size = large_package
    out = tmp_path / "out"
    process = wine.start_package(package)
    wine.must("type", "large.exe", 106, windows_path(out))
    wine.must("click", "large.exe", 1)
    wait_for_progress(wine, "large.exe", 5)
    wine.must("close", "large.exe", "alt-f4")
    wine.answer(ABORT_QUESTION, "IDNO")
    wine.answer("2 file(s) unzipped successfully", "IDOK", 120)
    assert (out / "large1.txt").stat().st_size == (out / "large2.txt").stat().st_size == size
    assert wine.controls("large.exe"), "the dialog stays after the run"
    wine.must("close", "large.exe", "alt-f4")  # outside a run, Alt+F4 closes it as before
    assert wine.finish(process) == 0


# --- Disk sets in drive A: ---------------------------------------------------------------------

@pytest.fixture
def floppy(wine):
    yield wine
    wine.unmap_floppy()


DISK_SETS = [
    # builder options, span, bytes of data: three disks either way; disk 1 holds the package
    ((), "200k", 300_000),
    (("--exe-volumes",), "200k", 300_000),
]


@pytest.mark.parametrize("volumes,span,size", DISK_SETS, ids=["zip-volumes", "exe-volumes"])
def test_disk_set_asks_for_each_disk(floppy, tmp_path, volumes, span, size):
    wine = floppy
    source = tmp_path / "source"
    generator = random.Random(5)
    write(source / "spread.bin", bytes(generator.getrandbits(8) for _ in range(size)))
    write(source / "after.txt", b"on the last disk\n")
    archive = tmp_path / "set.zip"
    subprocess.run(["zip", "-q", "-X", str(archive), "spread.bin", "after.txt"], cwd=source, check=True)
    disks = tmp_path / "disks"
    windows_package(tmp_path / "set.exe", archive, "--span", span, "--disk-dir", disks, *volumes)
    assert sorted(d.name for d in disks.iterdir()) == ["disk1", "disk2", "disk3"]
    blank = tmp_path / "blank"
    blank.mkdir()
    out = tmp_path / "out"

    wine.map_floppy(disks / "disk1")
    process = wine.start_package("A:\\SET.EXE", "/auto", windows_path(out), cwd=tmp_path)
    # Disk 2 asked for: first a disk without a label, which is refused, then disk 2.
    wine.box_text("Please insert disk 2 in drive A:")
    wine.swap_floppy(blank)
    wine.answer("Please insert disk 2", "IDOK")
    assert "Insert disk number 2." in wine.box_text("incorrect label")
    wine.swap_floppy(disks / "disk2")
    wine.answer("incorrect label", "IDRETRY")
    wine.box_text("Please insert disk 3 in drive A:")
    wine.swap_floppy(disks / "disk3")
    wine.answer("Please insert disk 3", "IDOK")
    assert wine.finish(process) == 0
    assert snapshot(out) == unzip_reference(archive, tmp_path / "reference")
