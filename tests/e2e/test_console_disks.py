"""Disk sets on the console: the package's folder is the drive, its
.windows-label the disk's label. The test swaps the folder's contents while a
disk prompt is up, then answers the prompt on standard input."""
import os
import re
import shutil
import zipfile

import pytest

from conftest import builder
from console import STUB, Session, require_builder, tree_of, unzip_reference
from disksets import crossing_set, package_size

PACKAGE = "SETUP.EXE"
INSERT_DISK = re.compile(r"^Please insert disk (\d+) in drive .*\.$")
OVERWRITE = re.compile(r"^File .* already exists\.  Overwrite file\?$")
MISSING_LABEL = "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number {}."


@pytest.fixture(autouse=True)
def _builder(tmp_path_factory):
    require_builder(tmp_path_factory)


def make_disk_set(tmp_path, *options):
    """About 200 KiB of archive on 64 KiB disks (after the stub on disk 1 with
    .EXE volumes): entries cross disk boundaries."""
    archive = tmp_path / "set.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("first.txt", "first\n")
        z.writestr("data/random.bin", os.urandom(150000), compress_type=zipfile.ZIP_STORED)
        z.writestr("data/text.txt", "".join(f"line {i}\n" for i in range(20000)), compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("last.txt", "last\n")
    span = 64 * 1024 + (STUB.stat().st_size + 4096 if "--exe-volumes" in options else package_size(STUB, tmp_path))
    builder("-o", tmp_path / PACKAGE, "--stub", STUB, "--zip", archive, "--span", span,
            "--disk-dir", tmp_path / "disks", *options)
    disks = sorted((tmp_path / "disks").glob("disk*"), key=lambda disk: int(disk.name[4:]))
    assert len(disks) >= 2
    return archive, disks


def insert(drive, disk, label=True):
    """Takes the disk in the drive out and puts another one in."""
    for old in drive.iterdir():
        old.unlink()
    for new in disk.iterdir():
        if label or new.name != ".windows-label":
            shutil.copy2(new, drive / new.name)
    if (drive / PACKAGE).exists():
        (drive / PACKAGE).chmod(0o755)


class Operator:
    """Answers the disk prompts: inserts what is asked for, with the given exceptions."""

    def __init__(self, drive, disks):
        self.drive, self.disks = drive, disks
        self.prompts = []

    def answer(self, text):
        """Default behaviour: No to an overwrite question; insert the disk asked for and press OK."""
        if OVERWRITE.match(text):
            return "N"
        wanted = INSERT_DISK.match(text)
        assert wanted, f"unexpected box: {text}"
        insert(self.drive, self.disks[int(wanted.group(1)) - 1])
        return "O"

    def run(self, out):
        drive = self.drive
        drive.mkdir()
        insert(drive, self.disks[0])
        session = Session(drive / PACKAGE, "/auto", out)
        while (text := session.next_box()) is not None:
            self.prompts.append(text)
            session.send(self.answer(text))
        return session.finish(), session.output


@pytest.mark.parametrize("options", [[], ["--exe-volumes"]], ids=["zip-volumes", "exe-volumes"])
def test_disk_set_extracts_whole(options, tmp_path):
    archive, disks = make_disk_set(tmp_path, *options)
    operator = Operator(tmp_path / "drive", disks)
    code, output = operator.run(tmp_path / "out")
    assert code == 0, output
    assert [int(INSERT_DISK.match(p).group(1)) for p in operator.prompts] == list(range(2, len(disks) + 1))
    assert tree_of(tmp_path / "out") == tree_of(unzip_reference(archive, tmp_path / "reference"))


class WrongDiskFirst(Operator):
    """Presses OK once with the old disk still in: the prompt comes again."""

    def answer(self, text):
        if len(self.prompts) == 1:
            return "O"
        return super().answer(text)


def test_wrong_disk_asks_again(tmp_path):
    archive, disks = make_disk_set(tmp_path)
    operator = WrongDiskFirst(tmp_path / "drive", disks)
    code, output = operator.run(tmp_path / "out")
    assert code == 0, output
    assert operator.prompts[0] == operator.prompts[1]
    assert INSERT_DISK.match(operator.prompts[0]).group(1) == "2"
    assert tree_of(tmp_path / "out") == tree_of(unzip_reference(archive, tmp_path / "reference"))


class UnlabelledDisk(Operator):
    """Puts disk 2 in without its label and answers the label box; later
    label boxes (the unlabelled disk is still in) get the right disk and Retry."""

    def __init__(self, drive, disks, label_answer):
        super().__init__(drive, disks)
        self.label_answer = label_answer

    def answer(self, text):
        if text == MISSING_LABEL.format(2):
            return self.label_answer
        for number in range(3, len(self.disks) + 1):
            if text == MISSING_LABEL.format(number):
                insert(self.drive, self.disks[number - 1])
                return "R"
        wanted = INSERT_DISK.match(text)
        if wanted and wanted.group(1) == "2":
            insert(self.drive, self.disks[1], label=False)
            return "O"
        return super().answer(text)


@pytest.mark.parametrize("label_answer, code", [("I", 0), ("A", 1)], ids=["ignore", "abort"])
def test_unlabelled_disk(label_answer, code, tmp_path):
    archive, disks = make_disk_set(tmp_path)
    operator = UnlabelledDisk(tmp_path / "drive", disks, label_answer)
    code_seen, output = operator.run(tmp_path / "out")
    assert code_seen == code, output
    assert MISSING_LABEL.format(2) in operator.prompts
    assert "Answer (question) [A]bort [R]etry [I]gnore" in output
    complete = tree_of(tmp_path / "out") == tree_of(unzip_reference(archive, tmp_path / "reference"))
    assert complete == (code == 0)


class CancelAtDiskTwo(Operator):
    def answer(self, text):
        return "C"


def test_cancel_at_the_disk_prompt_ends_the_run(tmp_path):
    _, disks = make_disk_set(tmp_path)
    operator = CancelAtDiskTwo(tmp_path / "drive", disks)
    code, output = operator.run(tmp_path / "out")
    assert code == 1
    assert len(operator.prompts) == 1 and INSERT_DISK.match(operator.prompts[0])
    assert (tmp_path / "out" / "first.txt").read_text() == "first\n"
    assert not (tmp_path / "out" / "last.txt").exists()


def disk_prompts(operator):
    return [int(INSERT_DISK.match(text).group(1)) for text in operator.prompts if INSERT_DISK.match(text)]


def skip_and_extract(tmp_path, disks, skipped):
    """Runs the set with the skipped files already in the unzip folder, No answered for each."""
    out = tmp_path / "out"
    out.mkdir()
    for name in skipped:
        (out / name).write_bytes(b"kept\n")
    operator = Operator(tmp_path / "drive", disks)
    code, output = operator.run(out)
    assert code == 0, output
    assert disk_prompts(operator) == list(range(2, len(disks) + 1)), output
    assert sum(bool(OVERWRITE.match(text)) for text in operator.prompts) == len(skipped)
    return out


@pytest.mark.parametrize("room", [4096, 4097, 4098, 4099])
@pytest.mark.parametrize("options", [[], ["--exe-volumes"]], ids=["zip-volumes", "exe-volumes"])
def test_a_skipped_entry_across_disks_leaves_the_later_files_whole(tmp_path, options, room):
    """A 6,002-byte file crossing from disk 1 to disk 2, skipped at the overwrite question:
    the walk finds the files after it on disk 2 and asks for no disk the set lacks."""
    source = tmp_path / "source"
    source.mkdir()
    (source / "big.bin").write_bytes(os.urandom(6002))
    (source / "one.txt").write_text("one\n")
    (source / "two.txt").write_text("two\n")
    builder("-q", "-o", tmp_path / PACKAGE, "--stub", STUB, "--level", "0", "--span", package_size(STUB, tmp_path) + room,
            "--disk-dir", tmp_path / "disks", *options, source / "big.bin", source / "one.txt", source / "two.txt")
    disks = sorted((tmp_path / "disks").glob("disk*"), key=lambda disk: int(disk.name[4:]))
    assert len(disks) == 2
    out = skip_and_extract(tmp_path, disks, ["big.bin"])
    assert tree_of(out) == {"big.bin": b"kept\n", "one.txt": b"one\n", "two.txt": b"two\n"}


def test_entries_of_every_size_class_skipped_across_disks(tmp_path):
    """Stored entries of a few bytes, within one refill, of several refills, longer than a
    disk, one with a data descriptor and a deflated one, each crossing a disk and skipped:
    every other file comes out whole."""
    disks, entries, crossing = crossing_set(tmp_path, STUB)
    out = skip_and_extract(tmp_path, disks, crossing)
    expected = {name: data for name, data, *_ in entries}
    expected.update({name: b"kept\n" for name in crossing})
    assert tree_of(out) == expected
