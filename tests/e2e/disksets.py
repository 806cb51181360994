"""Disk sets for the end-to-end tests: archives written record by record, sets in which
chosen entries cross disk boundaries, and a model of the stub's walk over a set.

Holds no tests itself.
"""
import pathlib
import random
import struct
import zlib

from conftest import builder

LOCAL, CENTRAL, END, SPLIT = b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK\x07\x08"


def deflate(data):
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def zip_bytes(entries):
    """An archive of (name, data, deflated, descriptor) entries: local records one after
    the other, a descriptor (with its signature) after the data where asked for."""
    records, directory = bytearray(), bytearray()
    for name, data, deflated, descriptor in entries:
        encoded, payload, crc = name.encode(), deflate(data) if deflated else data, zlib.crc32(data)
        flags, method = (8 if descriptor else 0), (8 if deflated else 0)
        fields = (0, 0, 0) if descriptor else (crc, len(payload), len(data))
        offset = len(records)
        records += struct.pack("<4sHHHHHIIIHH", LOCAL, 20, flags, method, 0, 0x21, *fields, len(encoded), 0)
        records += encoded + payload
        if descriptor:
            records += struct.pack("<4sIII", SPLIT, crc, len(payload), len(data))
        directory += struct.pack("<4sHHHHHHIIIHHHHHII", CENTRAL, 20, 20, flags, method, 0, 0x21, crc, len(payload),
                                 len(data), len(encoded), 0, 0, 0, 0, 0, offset) + encoded
    end = struct.pack("<4sHHHHIIH", END, 0, 0, len(entries), len(entries), len(directory), len(records), 0)
    return bytes(records + directory + end)


def record_length(name, data, deflated, descriptor):
    return 30 + len(name.encode()) + len(deflate(data) if deflated else data) + (16 if descriptor else 0)


def crossing_entries(first_room, span, classes, seed=11):
    """Entries for a .ZIP-volume set whose volume 1 has `first_room` bytes and every later
    volume `span`, in which the data of each (label, data, deflated, descriptor) of
    `classes` crosses a disk boundary: a filler before each moves it there, with a margin
    for the few bytes by which each cut may move. Returns the entries and the names of
    the crossing ones; the last entry is after.txt."""
    rng = random.Random(seed)
    position, boundary = len(SPLIT), first_room
    entries, crossing = [], []
    for number, (label, data, deflated, descriptor) in enumerate(classes):
        name, filler = f"{number}-{label}.bin", f"{number}-filler.bin"
        payload = len(deflate(data)) if deflated else len(data)
        lead = min(payload // 2, 4096)  # of its data before the boundary
        while (size := boundary - lead - position - record_length(filler, b"", False, False)
               - record_length(name, b"", False, False)) < 0:
            boundary += span
        entries += [(filler, rng.randbytes(size), False, False), (name, data, deflated, descriptor)]
        crossing.append(name)
        position = boundary - lead + payload + (16 if descriptor else 0)
        while boundary <= position:
            boundary += span
    entries.append(("after.txt", b"on the disk after the last crossing\n", False, False))
    return entries, crossing


def size_classes(span, seed=12):
    """An entry of each size class a disk boundary can fall in."""
    rng = random.Random(seed)
    text = b"".join(b"line %d of a deflated entry\n" % i for i in range(6000))
    return [
        ("tiny", rng.randbytes(80), False, False),
        ("within_a_refill", rng.randbytes(1500), False, False),
        ("several_refills", rng.randbytes(9001), False, False),
        ("over_a_disk", rng.randbytes(span + 3003), False, False),
        ("with_descriptor", rng.randbytes(3002), False, True),
        ("deflated", text, True, False),
    ]


def package_size(stub, folder):
    """What the package (stub and header strings) takes on disk 1 of a .ZIP-volume set."""
    probe = pathlib.Path(folder) / "probe"
    (probe / "in").mkdir(parents=True)
    (probe / "in" / "a.txt").write_bytes(b"a")
    builder("-q", "-o", probe / "SETUP.EXE", "--stub", stub, "--span", "4m", "--disk-dir", probe / "disks",
            probe / "in" / "a.txt")
    return (probe / "disks" / "disk1" / "SETUP.EXE").stat().st_size


def crossing_set(folder, stub, room=8192, classes=None, *options):
    """A .ZIP-volume set (span: the package plus `room` bytes) in which an entry of each size
    class crosses a disk. Returns the disk folders, the source entries and the names of
    the crossing entries."""
    folder = pathlib.Path(folder)
    span = package_size(stub, folder) + room
    entries, crossing = crossing_entries(room, span, classes or size_classes(span))
    source = folder / "crossing.zip"
    source.write_bytes(zip_bytes(entries))
    builder("-q", "-o", folder / "SETUP.EXE", "--stub", stub, "--zip", source, "--span", span,
            "--disk-dir", folder / "disks", *options)
    disks = sorted((folder / "disks").glob("disk*"), key=lambda disk: int(disk.name[4:]))
    assert set(crossing) <= set(crossing_names(disks)), "an entry of a size class does not cross a disk"
    return disks, entries, crossing


def volumes_of(disks, name="SETUP.ZIP"):
    return [(disk / name).read_bytes() for disk in disks]


def local_records(stream):
    """(name, data start, data end, record end) of the local records from the stream's start."""
    at, records = 0, []
    while True:
        if stream[at:at + 4] == SPLIT:
            at += 4
            continue
        if stream[at:at + 4] != LOCAL:
            return records
        flags, compressed, name_length, extra_length = (struct.unpack_from("<H", stream, at + 6)[0],
                                                        *struct.unpack_from("<I", stream, at + 18),
                                                        *struct.unpack_from("<HH", stream, at + 26))
        start = at + 30 + name_length + extra_length
        end = start + compressed + (16 if flags & 8 else 0)
        records.append((stream[at + 30:at + 30 + name_length].decode(), start, start + compressed, end))
        at = end


def crossing_names(disks, name="SETUP.ZIP"):
    """The entries of a .ZIP-volume set whose data crosses a disk boundary."""
    return crossing_in(volumes_of(disks, name))


def crossing_in(volumes):
    """The entries whose data crosses a boundary between the volumes (volume 1 from its first record)."""
    boundaries, total = [], 0
    for volume in volumes[:-1]:
        total += len(volume)
        boundaries.append(total)
    return [entry for entry, start, data_end, _ in local_records(b"".join(volumes))
            if any(start <= boundary < data_end for boundary in boundaries)]


def walk_skipping_every_entry(volumes):
    """The stub's record walk over a disk set (volume 1 from its first record) when every
    entry is skipped, as at No to each overwrite question: the names of the local headers
    it meets, up to the first central directory header that ends it."""
    state = {"volume": 0, "at": 0}

    def read(count, switch=True):
        volume, at = volumes[state["volume"]], state["at"]
        data = volume[at:at + count] if at <= len(volume) else b""
        if len(data) < count and switch:  # the stub drops a short read and takes the next disk
            state["volume"] += 1
            assert state["volume"] < len(volumes), "the walk asks for a disk the set does not have"
            state["at"], data = 0, volumes[state["volume"]][:count]
        assert len(data) == count, "a record comes short"
        state["at"] += count
        return data

    names = []
    while (signature := read(4)) != CENTRAL:
        assert signature != END, "the walk meets an end record before the central directory"
        if signature != LOCAL:
            continue  # in a disk set, four bytes at a time until a record
        _, flags, _, _, _, _, compressed, _, name_length, extra_length = struct.unpack("<HHHHHIIIHH", read(26))
        names.append(read(name_length, switch=False).decode())
        state["at"] += extra_length + compressed + (16 if flags & 8 else 0)  # seeks stay within the volume file
    return names
