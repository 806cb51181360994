"""Helpers for the builder's end-to-end tests: stubs, record and PE parsing, ZIP tools.

Holds no tests itself; test_builder*.py import it.
"""
import os
import pathlib
import shutil
import struct
import subprocess
import zipfile
import zlib

import pytest

from conftest import BIN, builder

MARKER = b"TSX\x01sfx\x02"
RECORD_SIZE = 58

SFXF = {
    "OVERWRITE": 0x2, "CUSTOM_CAPTION": 0x10, "ENCRYPTED": 0x100, "AUTO": 0x200,
    "CRC_AFTER_HEADERS": 0x800, "SPANNED": 0x1000, "EXE_VOLUMES": 0x8000,
    "INSTALL_VERB": 0x20000, "SETUP_TITLE": 0x40000, "PROMPT_CHOICE": 0x80000,
    "PROMPT_OKCANCEL": 0x100000, "POST_COMMAND": 0x1000000,
}


def usable_stub(name, folder):
    """The built stub when it holds the record once; otherwise a copy with a bare record
    appended, enough for tests of the package's structure."""
    built = BIN / name
    data = built.read_bytes()
    if data.count(MARKER) == 1:
        return built
    record = MARKER + bytes(34) + struct.pack("<HH", 0, 8) + bytes(12)
    copy = pathlib.Path(folder) / name
    copy.write_bytes(data.replace(MARKER, b"TSX\x01sfx\x00") + record)
    copy.chmod(0o755)
    return copy


@pytest.fixture(scope="session")
def stubs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("stubs")
    return {"windows": usable_stub("tsfx.exe", folder), "elf": usable_stub("tsfx", folder)}


@pytest.fixture
def tree(tmp_path):
    """A small folder tree: nested folders, an empty folder, an empty file, text and binary."""
    root = tmp_path / "tree"
    (root / "sub" / "deeper").mkdir(parents=True)
    (root / "empty").mkdir()
    (root / "hello.txt").write_text("hello\n")
    (root / "sub" / "numbers.txt").write_text("".join(f"{i}\n" for i in range(5000)))
    (root / "sub" / "deeper" / "empty.dat").write_bytes(b"")
    (root / "random.bin").write_bytes(os.urandom(5000))
    (root / "with space.txt").write_text("spaced\n" * 100)
    return root


class Record:
    """The configuration record of a package, found by its marker."""

    def __init__(self, data):
        at = data.find(MARKER)
        assert at >= 0, "no record"
        self.offset = at
        (self.stub_crc, self.stub_length, self.header_offset, self.end_record_offset,
         self.total_size, self.flags) = struct.unpack_from("<6I", data, at + 8)
        self.complete_marker, self.reserved8 = struct.unpack_from("<HH", data, at + 42)
        (self.entry_point,) = struct.unpack_from("<I", data, at + 54)

    def has(self, *names):
        return all(self.flags & SFXF[name] for name in names)


def header_strings(data, record):
    block = data[record.header_offset:record.stub_length]
    return block.split(b"\0")[:5]


def stub_checksum(data, record):
    """The stub checksum the way the stub computes it."""
    prefix = bytearray(data[:record.stub_length])
    at = prefix.find(MARKER)
    prefix[at + 8:at + 12] = bytes(4)
    start = 0
    if record.has("CRC_AFTER_HEADERS"):
        start = struct.unpack_from("<I", prefix, 0x3C)[0] + 248
    return zlib.crc32(bytes(prefix[start:])) & 0xFFFFFFFF


class PeImage:
    IMPORT_DIRECTORY, RESOURCE_DIRECTORY = 1, 2
    RT_MANIFEST = 24

    def __init__(self, data):
        self.data = bytes(data)
        self.pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[self.pe:self.pe + 4] == b"PE\0\0"
        self.section_count, = struct.unpack_from("<H", data, self.pe + 6)
        optional = self.pe + 24
        self.entry_point, self.image_base = struct.unpack_from("<I8xI", data, optional + 16)
        self.section_alignment, self.file_alignment = struct.unpack_from("<II", data, optional + 32)
        self.size_of_image, self.size_of_headers, self.checksum = struct.unpack_from("<III", data, optional + 56)
        self.checksum_offset = optional + 64
        self.sections = []
        for i in range(self.section_count):
            at = optional + 224 + 40 * i
            name = data[at:at + 8].rstrip(b"\0")
            vsize, va, raw_size, raw_pointer = struct.unpack_from("<IIII", data, at + 8)
            characteristics, = struct.unpack_from("<I", data, at + 36)
            self.sections.append((name, vsize, va, raw_size, raw_pointer, characteristics))
        self.image_file_end = max([self.size_of_headers] + [raw + size for _, _, _, size, raw, _ in self.sections])
        self.directories = optional + 96

    def offset_of(self, rva):
        """The file offset of a relative virtual address."""
        for _, virtual_size, address, raw_size, raw_pointer, _ in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_pointer + rva - address
        raise AssertionError(f"no section holds RVA {rva:#x}")

    def directory(self, index):
        """(file offset, size) of a data directory."""
        rva, size = struct.unpack_from("<II", self.data, self.directories + 8 * index)
        return (self.offset_of(rva) if rva else 0), size

    def imported_dlls(self):
        at, _ = self.directory(self.IMPORT_DIRECTORY)
        names = []
        while any(self.data[at:at + 20]):
            name = self.offset_of(struct.unpack_from("<I", self.data, at + 12)[0])
            names.append(self.data[name:self.data.index(b"\0", name)].decode())
            at += 20
        return names

    def resource_entries(self, directory):
        """(offset of the entry, id or name offset, target) of a resource directory's entries."""
        named, ids = struct.unpack_from("<HH", self.data, directory + 12)
        return [(directory + 16 + 8 * i, *struct.unpack_from("<II", self.data, directory + 16 + 8 * i))
                for i in range(named + ids)]

    def resource(self, type_id):
        """{name id: bytes} of the resources of a type, first language each."""
        root, _ = self.directory(self.RESOURCE_DIRECTORY)
        found = {}
        for _, ident, names in self.resource_entries(root) if root else []:
            if ident != type_id:
                continue
            for _, name, languages in self.resource_entries(root + (names & 0x7FFFFFFF)):
                _, _, leaf = self.resource_entries(root + (languages & 0x7FFFFFFF))[0]
                rva, size = struct.unpack_from("<II", self.data, root + leaf)
                found[name] = self.data[self.offset_of(rva):self.offset_of(rva) + size]
        return found

    def without_resource_type(self, type_id):
        """The file with that resource type renumbered, so that the loader finds none of it:
        the same program, built as if without those resources."""
        root, _ = self.directory(self.RESOURCE_DIRECTORY)
        data = bytearray(self.data)
        for entry, ident, _ in self.resource_entries(root):
            if ident == type_id:
                struct.pack_into("<I", data, entry, 0x7FFF)
        return bytes(data)


def pe_checksum(data, checksum_offset):
    padded = bytearray(data) + (b"\0" if len(data) % 2 else b"")
    padded[checksum_offset:checksum_offset + 4] = bytes(4)
    total = 0
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return ((total & 0xFFFF) + (total >> 16) + len(data)) & 0xFFFFFFFF


def run(*args, **kwargs):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=300, **kwargs)


def assert_unzip_clean(package, password=None):
    result = run("unzip", *(["-P", password] if password else []), "-t", package)
    output = result.stdout + result.stderr
    assert result.returncode == 0, output
    assert "No errors detected" in output and "warning" not in output.lower(), output


def assert_7z_clean(package, password=None, *types):
    """7z t with each type given ("" for its own detection); no warning, no error."""
    for kind in types or ("",):
        args = ["7z", "t", *([f"-t{kind}"] if kind else []), *([f"-p{password}"] if password else []), package]
        result = run(*args)
        output = result.stdout + result.stderr
        assert result.returncode == 0 and "Everything is Ok" in output, output
        assert "WARNING" not in output.upper(), output


def zip_tools_accept(package, kind, password=None):
    assert_unzip_clean(package, password)
    # 7z takes a Windows package for a ZIP archive with a stub before it; -tzip says so.
    assert_7z_clean(package, password, *(["", "zip"] if kind == "windows" else [""]))
    with zipfile.ZipFile(package) as archive:
        if password:
            archive.setpassword(password.encode())
        assert archive.testzip() is None


def local_entries(data, start, stop_at_central=True):
    """(offset, name, flags, method, time, crc, compressed, uncompressed, data offset) of the
    local headers from `start`, walked like the stub walks them."""
    entries, at = [], start
    while data[at:at + 4] == b"PK\x03\x04":
        (flags, method, time, date, crc, compressed, uncompressed, name_length,
         extra_length) = struct.unpack_from("<HHHHIIIHH", data, at + 6)
        name = data[at + 30:at + 30 + name_length]
        data_at = at + 30 + name_length + extra_length
        entries.append((at, name, flags, method, time, crc, compressed, uncompressed, data_at))
        at = data_at + compressed + (16 if flags & 8 else 0)
    return entries


def tree_files(root):
    """Relative path -> bytes (None for a folder) of everything under root."""
    files = {}
    for path in sorted(pathlib.Path(root).rglob("*")):
        files[path.relative_to(root).as_posix()] = None if path.is_dir() else path.read_bytes()
    return files


def extracted_with_zipfile(package, destination, password=None):
    with zipfile.ZipFile(package) as archive:
        archive.extractall(destination, pwd=password.encode() if password else None)
    return tree_files(destination)


def package_path(folder, kind):
    """Windows packages end in .exe; 7z would take an ELF package with that name for a PE file."""
    return pathlib.Path(folder) / ("pkg.exe" if kind == "windows" else "pkg")


def build(output, stub, *args, check=True):
    return builder("-o", output, "--stub", stub, *args, check=check)


def have(tool):
    return shutil.which(tool) is not None
