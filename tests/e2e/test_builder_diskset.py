"""tsfx-build --span: disk sets laid out as the stub reads them, volume by volume."""
import itertools
import os
import re
import shutil
import struct
import subprocess
import zipfile

import pytest

from conftest import BIN, builder
from disksets import crossing_in, package_size, size_classes, walk_skipping_every_entry, zip_bytes
from test_builder_support import (MARKER, SFXF, Record, build, header_strings, local_entries, run,
                                  stub_checksum, stubs, tree, tree_files)

CHUNK = 2048  # the stub's input buffer: each refill reads at most this much of an entry


@pytest.fixture
def tiny_stub(tmp_path):
    """An ELF stub of a few bytes: enough for the builder, and small disks hold many volumes."""
    header = bytearray(64)
    header[:6] = b"\x7fELF\x02\x01"
    struct.pack_into("<Q", header, 24, 0x401000)
    path = tmp_path / "tiny-stub"
    path.write_bytes(bytes(header) + MARKER + bytes(34) + struct.pack("<HH", 0, 8) + bytes(12))
    return path


def make_set(tmp_path, stub, size, *arguments):
    disk_dir = tmp_path / "disks"
    build(tmp_path / "out" / "setup.exe", stub, "--span", size, "--disk-dir", disk_dir, *arguments)
    return disk_dir


def volume_files(disk_dir, name):
    folders = sorted((folder for folder in disk_dir.iterdir() if folder.is_dir()), key=lambda folder: int(folder.name[4:]))
    assert [folder.name for folder in folders] == [f"disk{i}" for i in range(1, len(folders) + 1)]
    for number, folder in enumerate(folders, 1):
        assert (folder / ".windows-label").read_text() == f"PKBACK# {number:03d}\n"
    return [folder / name for folder in folders]


def archive_stream(files, first_offset):
    """The archive as the stub reads it across the volumes, and where each volume ends in it."""
    parts = [files[0].read_bytes()[first_offset:]] + [path.read_bytes() for path in files[1:]]
    return b"".join(parts), list(itertools.accumulate(len(part) for part in parts))[:-1]


def central_directory(stream, files, first_offset):
    """Each central header's name, its local header's position in the stream (from the disk
    number and offset), and the header's own extent; checks the end record against them."""
    starts = [0] + list(itertools.accumulate(
        len(path.read_bytes()) - (first_offset if i == 0 else 0) for i, path in enumerate(files)))

    def locate(disk, offset):
        return starts[disk] + offset - (first_offset if disk == 0 else 0)

    end = stream.rfind(b"PK\x05\x06")
    this_disk, directory_disk, here, total, size, offset = struct.unpack_from("<HHHHII", stream, end + 4)
    assert this_disk == len(files) - 1
    at, headers = locate(directory_disk, offset), []
    for _ in range(total):
        assert stream[at:at + 4] == b"PK\x01\x02"
        name_length, extra, comment, disk = struct.unpack_from("<HHHH", stream, at + 28)
        local, = struct.unpack_from("<I", stream, at + 42)
        following = at + 46 + name_length + extra + comment
        headers.append((stream[at + 46:at + 46 + name_length], locate(disk, local), at, following))
        at = following
    assert at == end and at - locate(directory_disk, offset) == size
    return headers


def as_split_archive(files, folder):
    """The volumes under the names Info-ZIP and 7-Zip give split archives: .z01, .z02, ..., .zip."""
    folder.mkdir()
    for number, path in enumerate(files, 1):
        shutil.copy(path, folder / ("set.zip" if number == len(files) else f"set.z{number:02d}"))
    return folder / "set.zip"


def assert_set_is_a_valid_split_archive(files, tmp_path, original_tree, password=None):
    joined = as_split_archive(files, tmp_path / "split")
    result = run("7z", "t", *([f"-p{password}"] if password else []), joined)
    assert result.returncode == 0 and "Everything is Ok" in result.stdout, result.stdout
    assert "WARNING" not in result.stdout.upper(), result.stdout
    merged = tmp_path / "merged.zip"
    assert run("zip", "-q", "-s", "0", joined, "--out", merged).returncode == 0
    with zipfile.ZipFile(merged) as archive:
        archive.extractall(tmp_path / "merged", pwd=password.encode() if password else None)
    assert tree_files(tmp_path / "merged" / "tree") == tree_files(original_tree)


def assert_records_stay_on_one_volume(stream, start, boundaries, directory):
    """Local headers with name, extra field and encryption header, data descriptors with the
    data's last byte, central headers and the end record never cross a volume's end."""
    def crosses(first, last):
        return any(first < boundary <= last for boundary in boundaries)

    for at, name, flags, _, _, _, compressed, _, data_at in local_entries(stream, start):
        header_end = data_at + (12 if flags & 1 else 0)
        assert not crosses(at, header_end - 1), name
        if flags & 8:
            assert not crosses(data_at + compressed - 1, data_at + compressed + 15), name
    for name, _, first, following in directory:
        assert not crosses(first, following - 1), name
    end = stream.rfind(b"PK\x05\x06")
    assert not crosses(end, len(stream) - 1)


@pytest.fixture
def big_tree(tree):
    (tree / "big.bin").write_bytes(os.urandom(20000))
    return tree


@pytest.mark.parametrize("kind", ["windows", "elf"])
def test_zip_volumes_layout(tmp_path, stubs, big_tree, kind):
    span = package_size(stubs[kind], tmp_path) + len("disk set") + 8192
    disk_dir = make_set(tmp_path, stubs[kind], str(span), "--info", "disk set", big_tree)
    assert not (tmp_path / "out" / "setup.exe").exists()
    files = volume_files(disk_dir, "setup.ZIP")
    assert sorted(os.listdir(disk_dir / "disk1")) == [".windows-label", "setup.EXE", "setup.ZIP"]
    assert all(sorted(os.listdir(path.parent)) == [".windows-label", "setup.ZIP"] for path in files[1:])
    # Disk 1 holds the package and volume 1 within the span.
    assert (disk_dir / "disk1" / "setup.EXE").stat().st_size + files[0].stat().st_size <= span
    assert len(files) >= 2 and all(path.stat().st_size <= span for path in files)

    package = (disk_dir / "disk1" / "setup.EXE").read_bytes()
    record = Record(package)
    assert record.has("SPANNED") and not record.has("EXE_VOLUMES") and record.end_record_offset == 0
    assert header_strings(package, record)[4] == b"disk set"
    assert record.stub_length == record.header_offset + len(b"disk set") + 5
    assert record.stub_crc == stub_checksum(package, record)
    assert record.header_offset == stubs[kind].stat().st_size and len(package) == record.stub_length

    stream, boundaries = archive_stream(files, 0)
    assert stream[:8] == b"PK\x07\x08PK\x03\x04"
    directory = central_directory(stream, files, 0)
    assert [local for _, local, _, _ in directory] == [entry[0] for entry in local_entries(stream, 4)]
    assert_records_stay_on_one_volume(stream, 4, boundaries, directory)
    assert_set_is_a_valid_split_archive(files, tmp_path, big_tree)
    inspected = builder("--inspect", disk_dir / "disk1" / "setup.EXE")
    assert '"tree/big.bin"' in inspected.stdout and inspected.stdout.endswith("passes the stub's checks\n")


@pytest.mark.parametrize("kind", ["windows", "elf"])
def test_exe_volumes_layout(tmp_path, stubs, big_tree, kind):
    stub_size = stubs[kind].stat().st_size
    disk_dir = make_set(tmp_path, stubs[kind], str(stub_size + 12000), "--exe-volumes", big_tree)
    files = volume_files(disk_dir, "setup.EXE")
    assert all(sorted(os.listdir(path.parent)) == [".windows-label", "setup.EXE"] for path in files)
    package = files[0].read_bytes()
    record = Record(package)
    assert record.has("SPANNED", "EXE_VOLUMES") and record.end_record_offset == 0
    assert package[record.stub_length:record.stub_length + 4] == b"PK\x03\x04"
    assert record.header_offset == stub_size
    stream, boundaries = archive_stream(files, record.stub_length)
    directory = central_directory(stream, files, record.stub_length)
    assert [local for _, local, _, _ in directory] == [entry[0] for entry in local_entries(stream, 0)]
    assert_records_stay_on_one_volume(stream, 0, boundaries, directory)
    assert_set_is_a_valid_split_archive(files, tmp_path, big_tree)
    assert builder("--inspect", files[0]).returncode == 0


@pytest.mark.parametrize("exe_volumes", [False, True], ids=["zip volumes", "exe volumes"])
def test_entry_data_crosses_disks_at_a_chunk_end_and_inside_a_chunk(tmp_path, stubs, exe_volumes):
    stub = stubs["windows"]
    stub_length = stub.stat().st_size + 5  # the stub, then five empty header strings
    data_start = 30 + len("f.bin") + (0 if exe_volumes else 4)
    size = data_start + CHUNK + (stub_length if exe_volumes else package_size(stub, tmp_path))
    data_file = tmp_path / "f.bin"
    data_file.write_bytes(os.urandom(2 * size + 5000))
    disk_dir = make_set(tmp_path, stub, str(size), "--level", "0", *(["--exe-volumes"] if exe_volumes else []),
                        data_file)
    files = volume_files(disk_dir, "setup.EXE" if exe_volumes else "setup.ZIP")
    stream, boundaries = archive_stream(files, stub_length if exe_volumes else 0)
    (_, name, _, method, _, _, compressed, _, data_at), = local_entries(stream, 0 if exe_volumes else 4)
    assert (name, method, data_at) == (b"f.bin", 0, data_start)
    assert stream[data_at:data_at + compressed] == data_file.read_bytes()
    crossings = [boundary - data_at for boundary in boundaries if data_at < boundary < data_at + compressed]
    assert crossings[0] == CHUNK, "the first volume ends exactly where a refill's chunk ends"
    assert any(offset % CHUNK for offset in crossings), "a later volume ends inside a chunk"


def test_encrypted_entries_with_descriptors_keep_their_headers_on_one_volume(tmp_path, tiny_stub, big_tree):
    source = tmp_path / "piped.zip"
    run("sh", "-c", f"zip -q -r -fz- - {big_tree.name} | cat > {source}", cwd=big_tree.parent)
    password = tmp_path / "password"
    password.write_text("pw\n")
    disk_dir = make_set(tmp_path, tiny_stub, "900", "--password-file", password, "--zip", source)
    files = volume_files(disk_dir, "setup.ZIP")
    stream, boundaries = archive_stream(files, 0)
    entries = local_entries(stream, 4)
    assert any(flags & 9 == 9 for _, _, flags, *_ in entries)
    directory = central_directory(stream, files, 0)
    assert_records_stay_on_one_volume(stream, 4, boundaries, directory)
    assert_set_is_a_valid_split_archive(files, tmp_path, big_tree, password="pw")


@pytest.mark.parametrize("arguments,message", [
    (lambda t: ["--span", "100k", "--disk-dir", t / "d"], "disk 1 holds the package setup.EXE"),
    (lambda t: ["--span", "1k", "--exe-volumes", "--disk-dir", t / "d"], "disk 1 holds the package setup.EXE"),
    (lambda t: ["--stub", tiny(t), "--span", "200", "--disk-dir", t / "d", long_name(t)], "needs"),
    (lambda t: ["--span", "1m", "--disk-dir", not_empty(t)], "not an empty folder"),
    (lambda t: ["--span", "1x", "--disk-dir", t / "d"], "--span: expected a size"),
    (lambda t: ["--span", "1m", "--disk-images", "--disk-dir", t / "d"], "--disk-images: give --span as a floppy size"),
], ids=["package larger than a disk", "exe volume smaller than the stub", "header larger than a volume",
        "used disk folder", "bad size", "images of no floppy format"])
def test_disk_set_refusals(tmp_path, stubs, tree, arguments, message):
    result = build(tmp_path / "setup.exe", stubs["windows"], *arguments(tmp_path), tree, check=False)
    assert result.returncode == 2 and message in result.stderr, result.stderr
    assert not (tmp_path / "d").exists()
    if (tmp_path / "used").exists():
        assert os.listdir(tmp_path / "used") == ["file"]


def tiny(folder):
    header = bytearray(64)
    header[:6] = b"\x7fELF\x02\x01"
    (folder / "tiny").write_bytes(bytes(header) + MARKER + bytes(34) + struct.pack("<HH", 0, 8) + bytes(12))
    return folder / "tiny"


def long_name(folder):
    path = folder / ("n" * 180)
    path.write_bytes(b"x")
    return path


def not_empty(folder):
    (folder / "used").mkdir()
    (folder / "used" / "file").write_text("keep me")
    return folder / "used"


def walk_volumes(disk_dir, exe_volumes):
    """The volumes as the stub walks them: volume 1 from its first record."""
    name = "setup.EXE" if exe_volumes else "setup.ZIP"
    files = volume_files(disk_dir, name)
    volumes = [path.read_bytes() for path in files]
    if exe_volumes:
        volumes[0] = volumes[0][Record(volumes[0]).stub_length:]
    return volumes


@pytest.mark.parametrize("exe_volumes", [False, True], ids=["zip volumes", "exe volumes"])
def test_a_walk_that_skips_every_entry_meets_every_record(tmp_path, tiny_stub, exe_volumes):
    """Entries of every size class, stored, deflated and with descriptors, crossing disks at
    every offset modulo four: a walk that skips each entry (No at every overwrite question)
    still meets every local header and ends at the central directory."""
    entries = [(f"{label}-{copy}", data, deflated, descriptor)
               for copy in range(3) for label, data, deflated, descriptor in size_classes(5000)]
    entries += [(f"bytes{n}-{copy}", bytes([n]) * n, False, n % 2 == 0) for copy in range(25) for n in range(1, 8)]
    source = tmp_path / "classes.zip"
    source.write_bytes(zip_bytes(entries))
    names = [name for name, *_ in entries]
    crossed = set()
    for span in range(1000, 1016):
        disk_dir = tmp_path / f"disks{span}"
        builder("-q", "-o", tmp_path / "setup.exe", "--stub", tiny_stub, "--zip", source, "--span", span,
                "--disk-dir", disk_dir, *(["--exe-volumes"] if exe_volumes else []))
        volumes = walk_volumes(disk_dir, exe_volumes)
        assert walk_skipping_every_entry(volumes) == names, f"--span {span}"
        crossed.update(crossing_in(volumes))
    # Data of fewer than four bytes never crosses: after the cut the walk reads a whole word.
    classes = {name.split("-")[0] for name in names} - {"bytes1", "bytes2", "bytes3"}
    assert {name.split("-")[0] for name in crossed} == classes


def test_a_signature_where_a_skipping_walk_reads_is_named(tmp_path, tiny_stub):
    """No layout can move a word of the data: a stored archive within an entry may put a
    record signature where the walk that skipped the entry looks for the next record."""
    inner, after = tmp_path / "inner.zip", tmp_path / "after.txt"
    inner.write_bytes(b"PK\x01\x02" * 1000)
    after.write_text("after\n")
    result = builder("-q", "-o", tmp_path / "setup.exe", "--stub", tiny_stub, "--level", "0", "--span", "1000",
                     "--disk-dir", tmp_path / "disks", inner, after)
    assert re.search(r'warning: entry "inner.zip": its data on disk \d+ holds a ZIP record signature', result.stderr)
    assert walk_skipping_every_entry(walk_volumes(tmp_path / "disks", False)) == ["inner.zip"]


def test_images_without_mtools_are_refused_before_anything_is_written(tmp_path, stubs, tree):
    result = subprocess.run([str(BIN / "tsfx-build"), "-o", str(tmp_path / "setup.exe"), "--stub", str(stubs["elf"]),
                             "--span", "1.44m", "--disk-images", "--disk-dir", str(tmp_path / "d"), str(tree)],
                            capture_output=True, text=True, env={"PATH": str(tmp_path / "nothing")})
    assert result.returncode == 2 and "--disk-images: mformat is not on the PATH" in result.stderr, result.stderr
    assert not (tmp_path / "d").exists()


FLOPPIES = [("720k", 720, 730112), ("1.2m", 1200, 1213952), ("1.44m", 1440, 1457664), ("2.88m", 2880, 2915328)]


@pytest.mark.parametrize("name,kilobytes,room", FLOPPIES, ids=[floppy[0] for floppy in FLOPPIES])
def test_floppy_sizes_are_the_free_bytes_of_a_formatted_floppy(tmp_path, name, kilobytes, room):
    image = tmp_path / "disk.img"
    assert run("mformat", "-C", "-i", image, "-f", kilobytes, "::").returncode == 0
    listing = run("mdir", "-i", image, "::").stdout
    free = int(re.search(r"([\d ]+) bytes free", listing).group(1).replace(" ", ""))
    # mtools gives a 2.88 MB floppy 16 KiB more than DOS does; the smaller count fits both.
    assert free == room or (name == "2.88m" and room == 2915328 < free)


@pytest.mark.parametrize("exe_volumes", [False, True], ids=["zip volumes", "exe volumes"])
def test_disk_images_hold_each_disk_under_its_label(tmp_path, stubs, exe_volumes):
    data = tmp_path / "data.bin"
    data.write_bytes(os.urandom(1_600_000))
    disk_dir = make_set(tmp_path, stubs["windows"], "720k", "--disk-images", "--level", "0", data,
                        *(["--exe-volumes"] if exe_volumes else []))
    folders = sorted((folder for folder in disk_dir.iterdir() if folder.is_dir()), key=lambda f: int(f.name[4:]))
    assert len(folders) == 3
    assert sorted(path.name for path in disk_dir.glob("*.img")) == ["disk1.img", "disk2.img", "disk3.img"]
    for number, folder in enumerate(folders, 1):
        image = disk_dir / f"disk{number}.img"
        assert image.stat().st_size == 737280
        label = run("mlabel", "-s", "-i", image, "::").stdout
        assert label.strip() == f"Volume label is PKBACK# {number:03d}"
        files = sorted(path.name for path in folder.iterdir() if path.name != ".windows-label")
        assert sorted(run("mdir", "-b", "-i", image, "::").stdout.split()) == [f"::/{name}" for name in files]
        on_disk = sum((folder / name).stat().st_size + 1023 & ~1023 for name in files)
        assert on_disk <= 730112
        for name in files:
            copied = tmp_path / f"copied-{number}-{name}"
            assert run("mcopy", "-i", image, f"::{name}", copied).returncode == 0
            assert copied.read_bytes() == (folder / name).read_bytes()
    volumes = walk_volumes(disk_dir, exe_volumes)
    assert walk_skipping_every_entry(volumes) == ["data.bin"]
