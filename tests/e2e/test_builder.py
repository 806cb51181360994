"""tsfx-build: packages from folders and archives, the record, the PE section, refusals, --inspect."""
import os
import shutil
import struct
import subprocess
import time
import zipfile

import pytest

from conftest import BIN, builder
from winehost import rewrite_config, rewrite_header_text
from test_builder_support import (MARKER, SFXF, PeImage, Record, build, extracted_with_zipfile, have,
                                  header_strings, local_entries, package_path, pe_checksum, run, stub_checksum, stubs, tree,
                                  tree_files, zip_tools_accept)

KINDS = ["windows", "elf"]


def elf_entry(data):
    return struct.unpack_from("<I" if data[4] == 1 else "<Q", data, 24)[0]


@pytest.mark.parametrize("kind", KINDS)
def test_folder_package_is_a_clean_archive_that_passes_the_stub_checks(tmp_path, stubs, tree, kind):
    package = package_path(tmp_path, kind)
    build(package, stubs[kind], tree)
    zip_tools_accept(package, kind)
    expected = {"tree": None, **{f"tree/{name}": body for name, body in tree_files(tree).items()}}
    assert extracted_with_zipfile(package, tmp_path / "out") == expected
    inspected = builder("--inspect", package)
    assert inspected.stdout.rstrip().endswith("passes the stub's checks"), inspected.stdout


@pytest.mark.parametrize("kind", KINDS)
def test_record_fields_and_header_strings(tmp_path, stubs, tree, kind):
    package = package_path(tmp_path, kind)
    build(package, stubs[kind], tree, "--folder", "C:\\Target", "--message", "Unpack now?",
          "--caption", "My caption", "--info", "made by the tests")
    data = package.read_bytes()
    record = Record(data)
    stub = stubs[kind].read_bytes()
    assert header_strings(data, record) == [b"C:\\Target", b"", b"Unpack now?", b"My caption", b"made by the tests"]
    block_length = len(b"C:\\Target") + len(b"Unpack now?") + len(b"My caption") + len(b"made by the tests") + 5
    assert record.stub_length == record.header_offset + block_length
    assert data[record.stub_length:record.stub_length + 4] == b"PK\x03\x04"
    assert data[record.end_record_offset:record.end_record_offset + 4] == b"PK\x05\x06"
    with zipfile.ZipFile(package) as archive:
        assert record.total_size == sum(info.file_size for info in archive.infolist())
    assert (record.complete_marker, record.reserved8) == (0xFFFF, 8)
    assert record.entry_point == (PeImage(data).entry_point if kind == "windows" else elf_entry(stub))
    assert record.stub_crc == stub_checksum(data, record)
    assert record.header_offset == len(stub)
    if kind == "windows":
        assert record.has("CRC_AFTER_HEADERS", "CUSTOM_CAPTION")
    else:
        assert data[:record.offset] == stub[:record.offset]
        assert data[record.offset + 58:len(stub)] == stub[record.offset + 58:]
        assert record.flags == SFXF["CUSTOM_CAPTION"]


FLAG_OPTIONS = [
    (["--auto"], ["AUTO"]),
    (["--overwrite"], ["OVERWRITE"]),
    (["--setup-title"], ["SETUP_TITLE"]),
    (["--install-verb"], ["INSTALL_VERB"]),
    (["--encrypted"], ["ENCRYPTED"]),
    (["--spanned"], ["SPANNED"]),
    (["--exe-volumes"], ["EXE_VOLUMES"]),
    (["--prompt", "yesno"], ["PROMPT_CHOICE"]),
    (["--prompt", "okcancel"], ["PROMPT_CHOICE", "PROMPT_OKCANCEL"]),
    (["--caption", "C"], ["CUSTOM_CAPTION"]),
    (["--run", "tree/hello.txt"], ["POST_COMMAND"]),
    (["--auto", "--overwrite", "--setup-title"], ["AUTO", "OVERWRITE", "SETUP_TITLE"]),
]


@pytest.mark.parametrize("options,flags", FLAG_OPTIONS, ids=lambda value: " ".join(value))
def test_each_option_sets_its_flags(tmp_path, stubs, tree, options, flags):
    package = tmp_path / "pkg"
    build(package, stubs["elf"], tree, *options)
    assert Record(package.read_bytes()).flags == sum(SFXF[name] for name in flags)


@pytest.mark.parametrize("option,holds", [
    ("--no-header-strings", lambda record, data: record.header_offset == 0
     and data[record.stub_length:record.stub_length + 4] == b"PK\x03\x04"),
    ("--no-stub-crc", lambda record, data: record.stub_crc == 0),
    ("--no-end-check", lambda record, data: record.end_record_offset == 0),
])
@pytest.mark.parametrize("kind", KINDS)
def test_switching_parts_of_the_record_off(tmp_path, stubs, tree, kind, option, holds):
    package = package_path(tmp_path, kind)
    build(package, stubs[kind], tree, option)
    data = package.read_bytes()
    assert holds(Record(data), data)
    zip_tools_accept(package, kind)
    assert builder("--inspect", package).returncode == 0


def test_windows_payload_lies_after_the_image(tmp_path, stubs, tree):
    stub = stubs["windows"].read_bytes()
    package = tmp_path / "pkg.exe"
    build(package, stubs["windows"], tree)
    data = package.read_bytes()
    pe, record = PeImage(data), Record(data)
    # No section describes the payload: Windows maps the stub's image alone, so a package
    # cut short still loads and the stub can say what is wrong.
    assert pe.sections == PeImage(stub).sections and pe.size_of_image == PeImage(stub).size_of_image
    assert record.header_offset == len(stub) == pe.image_file_end
    # Only the record and the PE checksum differ from the stub.
    changed = [at for at in range(len(stub)) if data[at] != stub[at]]
    record_bytes = range(record.offset, record.offset + 58)
    checksum_bytes = range(pe.checksum_offset, pe.checksum_offset + 4)
    assert changed and all(at in record_bytes or at in checksum_bytes for at in changed)
    assert pe.checksum == pe_checksum(data, pe.checksum_offset)
    assert builder("--inspect", package).stdout.count(", after the image") == 2


def test_checksum_from_offset_zero_leaves_the_pe_checksum_empty(tmp_path, stubs, tree):
    package = tmp_path / "pkg.exe"
    build(package, stubs["windows"], tree, "--no-crc-after-headers")
    data = package.read_bytes()
    record = Record(data)
    assert not record.has("CRC_AFTER_HEADERS") and PeImage(data).checksum == 0
    assert record.stub_crc == stub_checksum(data, record)
    zip_tools_accept(package, "windows")


@pytest.mark.parametrize("prefix", ["none", "counted", "uncounted", "descriptors"])
def test_zip_input_is_moved_behind_the_stub_with_its_offsets_rewritten(tmp_path, stubs, tree, prefix):
    source = tmp_path / "input.zip"
    run("zip", "-q", "-r", source, tree.name, cwd=tree.parent)
    if prefix == "descriptors":  # zip writing to a pipe leaves the local headers' sizes to descriptors
        run("sh", "-c", f"zip -q -r -fz- - {tree.name} | cat > {source}", cwd=tree.parent)
        assert any(info.flag_bits & 8 for info in zipfile.ZipFile(source).infolist())
    elif prefix != "none":
        source.write_bytes(b"leading data " * 50 + source.read_bytes())
        if prefix == "counted":
            run("zip", "-q", "-A", source)
    package = tmp_path / "pkg.exe"
    build(package, stubs["windows"], "--zip", source)
    zip_tools_accept(package, "windows")
    data = package.read_bytes()
    record = Record(data)
    entries = local_entries(data, record.stub_length)
    with zipfile.ZipFile(source) as original, zipfile.ZipFile(package) as packaged:
        assert [e[1].decode() for e in entries] == original.namelist() == packaged.namelist()
        for info in original.infolist():
            assert packaged.read(info.filename) == original.read(info.filename)
            assert packaged.getinfo(info.filename).compress_type == info.compress_type
        # The stub reads only local headers: they must hold the CRC and sizes, and a
        # descriptor must carry its signature, as the stub skips 16 bytes.
        for _, name, flags, _, _, crc, compressed, uncompressed, data_at in entries:
            info = packaged.getinfo(name.decode())
            assert (crc, compressed, uncompressed) == (info.CRC, info.compress_size, info.file_size)
            if flags & 8:
                assert data[data_at + compressed:data_at + compressed + 4] == b"PK\x07\x08"
    assert builder("--inspect", package).returncode == 0


def test_same_inputs_give_identical_packages(tmp_path, stubs, tree):
    for kind in KINDS:
        first, second = tmp_path / f"first-{kind}", tmp_path / f"second-{kind}"
        build(first, stubs[kind], tree, "--info", "same")
        time.sleep(1.1)
        build(second, stubs[kind], tree, "--info", "same")
        assert first.read_bytes() == second.read_bytes()


def test_folder_entries_names_times_and_order(tmp_path, stubs):
    root = tmp_path / "tree"
    (root / "b folder" / "empty").mkdir(parents=True)
    (root / "a.txt").write_text("a")
    (root / "b folder" / "nothing").write_bytes(b"")
    high = os.path.join(os.fsencode(root), "café.txt".encode())
    with open(high, "wb") as file:
        file.write(b"bytes above 127 in the name")
    stamp = time.mktime((2001, 2, 3, 4, 5, 7, 0, 0, -1))
    for path in [root / "a.txt", root / "b folder", os.fsdecode(high)]:
        os.utime(path, (stamp, stamp))
    package = tmp_path / "pkg"
    build(package, stubs["elf"], "--quiet", root)
    data = package.read_bytes()
    entries = local_entries(data, Record(data).stub_length)
    assert [e[1] for e in entries] == [b"tree/", b"tree/a.txt", b"tree/b folder/", b"tree/b folder/empty/",
                                       b"tree/b folder/nothing", "tree/café.txt".encode()]
    with zipfile.ZipFile(package) as archive:
        infos = {info.filename.encode(): info for info in archive.infolist()}
    for name in [b"tree/a.txt", b"tree/b folder/", "tree/café.txt".encode()]:
        assert infos[name].date_time == (2001, 2, 3, 4, 5, 6)
    assert infos[b"tree/b folder/nothing"].file_size == 0
    assert infos[b"tree/b folder/empty/"].is_dir()


@pytest.mark.parametrize("arguments,names", [
    (lambda t: [f"{t}/."], ["empty/", "hello.txt", "random.bin", "sub/", "sub/deeper/", "sub/deeper/empty.dat",
                           "sub/numbers.txt", "with space.txt"]),
    (lambda t: ["--junk-paths", t], ["hello.txt", "random.bin", "empty.dat", "numbers.txt", "with space.txt"]),
    (lambda t: ["--exclude", "*.bin", "--exclude", "tree/sub", "--exclude", "*/empty", t],
     ["tree/", "tree/hello.txt", "tree/with space.txt"]),
    (lambda t: [t / "hello.txt", t / "sub"], ["hello.txt", "sub/", "sub/deeper/", "sub/deeper/empty.dat",
                                              "sub/numbers.txt"]),
], ids=["contents", "junk-paths", "exclude", "file and folder"])
def test_what_paths_store(tmp_path, stubs, tree, arguments, names):
    package = tmp_path / "pkg"
    build(package, stubs["elf"], *arguments(tree))
    with zipfile.ZipFile(package) as archive:
        assert archive.namelist() == names


@pytest.mark.parametrize("level,methods", [
    ("0", {"numbers.txt": 0, "random.bin": 0, "hello.txt": 0}),
    ("9", {"numbers.txt": 8, "random.bin": 0, "hello.txt": 0}),
    ("1", {"numbers.txt": 8, "random.bin": 0, "hello.txt": 0}),
])
def test_deflate_only_where_it_shrinks(tmp_path, stubs, tree, level, methods):
    package = tmp_path / "pkg"
    build(package, stubs["elf"], "--level", level, tree)
    with zipfile.ZipFile(package) as archive:
        found = {info.filename.rsplit("/", 1)[-1]: info.compress_type for info in archive.infolist()}
        assert archive.testzip() is None
    assert {name: found[name] for name in methods} == methods


def crafted_zip(path, name, data=b"data", compression=zipfile.ZIP_STORED, **open_options):
    """An archive with one entry named exactly `name` (zipfile keeps ZipInfo names as given)."""
    info = zipfile.ZipInfo(name)
    info.compress_type = compression
    with zipfile.ZipFile(path, "w") as archive:
        if open_options:
            with archive.open(info, "w", **open_options) as entry:
                entry.write(data)
        else:
            archive.writestr(info, data)
    return path


def entry_refusal(name, message):
    return lambda t: ["--zip", crafted_zip(t / "in.zip", name)], message


REFUSALS = {
    "name of 201 bytes": entry_refusal("n" * 201, "the name is 201 bytes, at most 200"),
    "parent component": entry_refusal("../evil.txt", "would leave the unzip folder"),
    "nested parent": entry_refusal("a/../../b.txt", "would leave the unzip folder"),
    "backslash parent": entry_refusal("a\\..\\..\\b.txt", "would leave the unzip folder"),
    "parent with trailing dots": entry_refusal("a/.../b.txt", "would leave the unzip folder"),
    "parent with a trailing blank": entry_refusal("a/.. /b.txt", "would leave the unzip folder"),
    "absolute name": entry_refusal("/etc/evil", "absolute name"),
    "drive letter": entry_refusal("C:/evil.txt", "drive letter"),
    "digit before the colon": entry_refusal("1:evil.txt", "drive letter"),
    "bzip2": (lambda t: ["--zip", crafted_zip(t / "in.zip", "b.txt", b"x" * 100, zipfile.ZIP_BZIP2)],
              "compression method 12"),
    "lzma": (lambda t: ["--zip", crafted_zip(t / "in.zip", "l.txt", b"x" * 100, zipfile.ZIP_LZMA)],
             "compression method 14"),
    "zip64 entry": (lambda t: ["--zip", crafted_zip(t / "in.zip", "z.txt", force_zip64=True)], "ZIP64"),
    "file of 4 GiB": (lambda t: [sparse_file(t / "huge.bin", 4 << 30)], "4 GiB or more"),
    "names twice": (lambda t: ["--junk-paths", same_names(t)], "occurs twice"),
    "folder text": (lambda t: ["--folder", "f" * 261, t / "in"], "--folder: 261 bytes, at most 260"),
    "message text": (lambda t: ["--message", "m" * 514, t / "in"], "--message: 514 bytes, at most 513"),
    "caption text": (lambda t: ["--caption", "c" * 65, t / "in"], "--caption: 65 bytes, at most 64"),
    "info text": (lambda t: ["--info", "i" * 512, t / "in"], "--info: 512 bytes, at most 511"),
    "whole block": (lambda t: ["--folder", "f" * 260, "--message", "m" * 513, "--info", "i" * 490, t / "in"],
                    "at most 1256"),
    "encrypted input with a password": (lambda t: ["--password-file", password_file(t), "--zip", encrypted_zip(t)],
                                        "already encrypted"),
    "no archive": (lambda t: [], "give either --zip ARCHIVE or files"),
    "archive and paths": (lambda t: ["--zip", "a.zip", t / "in"], "not both"),
    "unknown option": (lambda t: ["--frobnicate", t / "in"], "unknown option '--frobnicate'"),
    "level 10": (lambda t: ["--level", "10", t / "in"], "--level: expected a digit"),
    "prompt": (lambda t: ["--prompt", "maybe", t / "in"], "--prompt: expected yesno or okcancel"),
    "span alone": (lambda t: ["--span", "100k", t / "in"], "--span and --disk-dir go together"),
    "level with zip": (lambda t: ["--level", "3", "--zip", "a.zip"], "not to --zip input"),
    "no header strings with a text": (lambda t: ["--no-header-strings", "--info", "x", t / "in"],
                                      "--no-header-strings cannot go with"),
    "two passwords": (lambda t: ["--password", "a", "--encrypt", t / "in"], "only one of"),
    "missing input": (lambda t: [t / "missing"], "cannot read"),
    "empty archive": (lambda t: ["--zip", empty_zip(t)], "nothing to package"),
    "empty folder contents": (lambda t: [f"{empty_folder(t)}/."], "nothing to package"),
    "file where a folder is needed": (lambda t: ["--zip", names_zip(t, "a/b", "a/b/c")],
                                      'entry "a/b/c": needs a folder where the entry "a/b" is a file'),
    "folder where a file is": (lambda t: ["--zip", names_zip(t, "a/", "A")],
                               'entry "A": a file where the entry "a/" needs a folder'),
    "names apart only in case": (lambda t: ["--zip", names_zip(t, "Read.me", "READ.ME")],
                                 'entry "READ.ME": names the same file as "Read.me" on Windows'),
    "FIFO as the archive": (lambda t: ["--zip", fifo(t)], "fifo: not a regular file"),
    "FIFO as the stub": (lambda t: ["--stub", fifo(t), t / "in"], "fifo: not a regular file"),
    "control character in a password": (lambda t: ["--password", "one\ntwo", t / "in"], "a control character"),
    "run: no such entry": (lambda t: ["--run", "in/missing.exe", t / "in"], "no file of the package has this name"),
    "run: a folder": (lambda t: ["--run", "in", t / "in"], "no file of the package has this name"),
    "run: absolute": (lambda t: ["--run", "/in/file.txt", t / "in"], "not a file's relative path"),
    "run: parent": (lambda t: ["--run", "in/../in/file.txt", t / "in"], "not a file's relative path"),
    "run: drive": (lambda t: ["--run", "C:in/file.txt", t / "in"], "not a file's relative path"),
    "run: 257 bytes": (lambda t: ["--run", "r" * 257, t / "in"], "--run: 257 bytes, at most 256"),
    "run-args: 257 bytes": (lambda t: ["--run", "in/file.txt", "--run-args", "a" * 257, t / "in"],
                            "--run-args: 257 bytes, at most 256"),
    "run-args alone": (lambda t: ["--run-args", "-x", t / "in"], "--run-args needs --run"),
    "run: UTF-8 name": (lambda t: ["--run", "in/d\u00e9j\u00e0.exe", utf8_named(t)], "must be ASCII"),
    "run without header strings": (lambda t: ["--run", "in/file.txt", "--no-header-strings", t / "in"],
                                   "--no-header-strings cannot go with"),
}

WINDOWS_NAMES = ["a\x01b.txt", "a*b", "what?", "a<b", "a>b", "a|b", 'say"so', "a.txt:evil", "folder./a.txt",
                 "blank /a.txt", "dots..."]
REFUSALS.update({f"Windows cannot create {name!r}": entry_refusal(name, "Windows cannot create this name")
                 for name in WINDOWS_NAMES})


def names_zip(folder, *names):
    path = folder / "names.zip"
    with zipfile.ZipFile(path, "w") as archive:
        for name in names:
            archive.writestr(zipfile.ZipInfo(name), b"" if name.endswith("/") else b"data")
    return path


def fifo(folder):
    os.mkfifo(folder / "fifo")
    return folder / "fifo"


def utf8_named(folder):
    (folder / "in" / "d\u00e9j\u00e0.exe").write_text("program")
    return folder / "in"


def empty_zip(folder):
    zipfile.ZipFile(folder / "empty.zip", "w").close()
    return folder / "empty.zip"


def empty_folder(folder):
    (folder / "nothing").mkdir()
    return folder / "nothing"


def sparse_file(path, size):
    with open(path, "wb") as file:
        file.truncate(size)
    return path


def same_names(folder):
    for sub in ["one", "two"]:
        (folder / "same" / sub).mkdir(parents=True)
        (folder / "same" / sub / "x.txt").write_text(sub)
    return folder / "same"


def password_file(folder):
    path = folder / "password"
    path.write_text("secret\n")
    return path


def encrypted_zip(folder):
    (folder / "plain.txt").write_text("plain")
    run("zip", "-q", "-P", "other", folder / "enc.zip", "plain.txt", cwd=folder)
    return folder / "enc.zip"


@pytest.mark.parametrize("case", REFUSALS, ids=list(REFUSALS))
def test_refusals_name_the_offender_and_write_nothing(tmp_path, stubs, case):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "file.txt").write_text("file")
    arguments, message = REFUSALS[case]
    output = tmp_path / "pkg.exe"
    result = build(output, stubs["windows"], *arguments(tmp_path), check=False)
    assert result.returncode == 2, result.stdout + result.stderr
    assert message in result.stderr, result.stderr
    assert not output.exists() and not list(tmp_path.glob("pkg.exe.*"))


def test_stubs_as_built_are_bare_with_their_entry_point():
    """Every field 0 but the marker, the reserved 8 and the executable's own entry
    point: the stub passes its checks and refuses only as incomplete."""
    for kind, entry_point in [("windows", lambda data: PeImage(data).entry_point), ("elf", elf_entry)]:
        data = (BIN / ("tsfx.exe" if kind == "windows" else "tsfx")).read_bytes()
        record = Record(data)
        assert (record.stub_crc, record.stub_length, record.header_offset, record.end_record_offset,
                record.total_size, record.flags, record.complete_marker) == (0,) * 7, kind
        assert (record.reserved8, record.entry_point) == (8, entry_point(data)), kind


@pytest.mark.parametrize("arguments,message", [
    (lambda s, t: ["--crc-after-headers", "--stub", s["elf"]], "only for Windows stubs"),
    (lambda s, t: ["--stub", twice_marked(s["windows"], t)], "occurs 2 times"),
    (lambda s, t: ["--stub", t / "in" / "file.txt"], "not a Windows (MZ) or ELF executable"),
    (lambda s, t: ["--stub", signed_stub(s["windows"], t)], "signed already"),
    (lambda s, t: ["--stub", cut_stub(s["windows"], t)], "inside its image"),
], ids=["crc after headers on ELF", "marker twice", "not an executable", "signed stub", "stub cut short"])
def test_stub_refusals(tmp_path, stubs, arguments, message):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "file.txt").write_text("file")
    result = builder("-o", tmp_path / "pkg", *arguments(stubs, tmp_path), tmp_path / "in", check=False)
    assert result.returncode == 2 and message in result.stderr, result.stderr


def twice_marked(stub, folder):
    copy = folder / "twice.exe"
    data = stub.read_bytes()
    copy.write_bytes(data + MARKER + bytes(50))
    return copy


def signed_stub(stub, folder):
    data = bytearray(stub.read_bytes())
    security_size = PeImage(data).pe + 24 + 96 + 4 * 8 + 4
    data[security_size:security_size + 4] = struct.pack("<I", 16)
    copy = folder / "signed.exe"
    copy.write_bytes(data)
    return copy


def cut_stub(stub, folder):
    copy = folder / "cut.exe"
    copy.write_bytes(stub.read_bytes()[:-100])
    return copy


def test_names_only_windows_refuses_make_console_packages(tmp_path, stubs):
    source = names_zip(tmp_path, *WINDOWS_NAMES, "Read.me", "READ.ME")
    build(tmp_path / "pkg", stubs["elf"], "--zip", source)
    with zipfile.ZipFile(tmp_path / "pkg") as archive:
        assert archive.namelist() == [*WINDOWS_NAMES, "Read.me", "READ.ME"]


@pytest.mark.parametrize("arguments,output,named", [
    (lambda t: ["--zip", t / "in.zip"], "in.zip", "--zip"),
    (lambda t: [t / "in" / "file.txt"], "in/file.txt", "the input"),
    (lambda t: [t / "in"], "in/file.txt", "the input"),
    (lambda t: ["--password-file", t / "password", t / "in"], "password", "--password-file"),
    (lambda t: ["--stub", t / "stub.exe", t / "in"], "stub.exe", "--stub"),
], ids=["archive", "file", "file in a folder", "password file", "stub"])
def test_the_package_never_replaces_what_it_is_made_from(tmp_path, stubs, arguments, output, named):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "file.txt").write_text("file")
    (tmp_path / "password").write_text("secret\n")
    shutil.copy(stubs["windows"], tmp_path / "stub.exe")
    names_zip(tmp_path, "x.txt").rename(tmp_path / "in.zip")
    before = (tmp_path / output).read_bytes()
    result = builder("-o", tmp_path / output, "--stub", stubs["windows"], *arguments(tmp_path), check=False)
    assert result.returncode == 2 and f"that is {named}" in result.stderr, result.stderr
    assert (tmp_path / output).read_bytes() == before


def test_links_out_of_an_input_folder_are_named(tmp_path, stubs):
    root = tmp_path / "tree"
    (root / "inside").mkdir(parents=True)
    (root / "inside" / "file.txt").write_text("inside")
    (tmp_path / "secret.txt").write_text("outside")
    (root / "near").symlink_to("inside/file.txt")
    (root / "far").symlink_to(tmp_path / "secret.txt")
    (root / "far folder").symlink_to(tmp_path / "elsewhere", target_is_directory=True)
    (tmp_path / "elsewhere").mkdir()
    (tmp_path / "elsewhere" / "link back").symlink_to(tmp_path / "secret.txt")
    result = build(tmp_path / "pkg", stubs["elf"], root)
    warnings = [line for line in result.stderr.splitlines() if "symbolic link" in line]
    assert len(warnings) == 2 and all("--exclude" in line for line in warnings), result.stderr
    assert '"tree/far"' in warnings[0] and '"tree/far folder"' in warnings[1]
    with zipfile.ZipFile(tmp_path / "pkg") as archive:
        assert archive.read("tree/far") == b"outside"
    quiet = build(tmp_path / "pkg", stubs["elf"], "--exclude", "tree/far*", root)
    assert "symbolic link" not in quiet.stderr
    with zipfile.ZipFile(tmp_path / "pkg") as archive:
        assert "tree/far" not in archive.namelist() and "tree/near" in archive.namelist()


def test_refused_build_leaves_an_existing_package_alone(tmp_path, stubs):
    output = tmp_path / "pkg.exe"
    output.write_bytes(b"earlier package")
    result = build(output, stubs["windows"], "--zip", tmp_path / "missing.zip", check=False)
    assert result.returncode == 2 and output.read_bytes() == b"earlier package"


def patch_pe_field(offset_of):
    def mutate(data, record):
        at = offset_of(PeImage(data), record)
        data[at] ^= 0x01
    return mutate


DAMAGE = [
    ("time stamp after headers", patch_pe_field(lambda pe, r: pe.pe + 8), None),
    ("byte of the header strings", patch_pe_field(lambda pe, r: r.header_offset), "stub CRC"),
    ("section table", patch_pe_field(lambda pe, r: pe.pe + 24 + 224 + 2), "stub CRC"),
    ("entry point", patch_pe_field(lambda pe, r: pe.pe + 24 + 16), "entry point"),
    ("cut before the end record", lambda data, r: data.__delitem__(slice(r.end_record_offset, None)), "end record"),
    ("complete marker", lambda data, r: data.__setitem__(slice(r.offset + 42, r.offset + 44), bytes(2)),
     "complete marker"),
]


@pytest.mark.parametrize("name,mutate,failing", DAMAGE, ids=[case[0] for case in DAMAGE])
def test_inspect_checks_as_the_stub_does(tmp_path, stubs, tree, name, mutate, failing):
    package = tmp_path / "pkg.exe"
    build(package, stubs["windows"], tree)
    data = bytearray(package.read_bytes())
    mutate(data, Record(data))
    package.write_bytes(data)
    result = builder("--inspect", package, check=False)
    verdict = result.stdout.splitlines()[-1]
    if failing is None:
        assert result.returncode == 0 and verdict == "passes the stub's checks", result.stdout
    else:
        assert result.returncode == 1 and verdict.startswith("fails the stub's checks:"), result.stdout
        assert failing in verdict.split(": ", 1)[1].split(", "), result.stdout


def test_inspect_lists_flags_strings_and_entries(tmp_path, stubs, tree):
    package = tmp_path / "pkg.exe"
    build(package, stubs["windows"], tree, "--overwrite", "--info", "about this")
    output = builder("--inspect", package).stdout
    assert "SFXF_OVERWRITE SFXF_CRC_AFTER_HEADERS" in output
    assert '5 info       "about this"' in output
    assert 'deflated' in output and '"tree/sub/numbers.txt"' in output
    for check in ["stub CRC", "entry point", "end record"]:
        assert any(line.split()[:len(check.split())] == check.split() and line.endswith("pass")
                   for line in output.splitlines()), output


COMMAND_TEXT = '2 command    "tree/hello.txt\\x09/S \\"a b\\""'


@pytest.mark.parametrize("damage,shown", [
    (None, [COMMAND_TEXT, 'runs after unzipping: "tree/hello.txt" with arguments "/S \\"a b\\""',
            "run command      pass"]),
    (lambda p: rewrite_header_text(p, b"tree/", b"/ree/"), ["run command      FAIL: text 2 breaks the rules"]),
    (lambda p: rewrite_config(p, flags=Record(p.read_bytes()).flags & ~SFXF["POST_COMMAND"]),
     [COMMAND_TEXT + " (skipped: no SFXF_POST_COMMAND)"]),
], ids=["marked", "marked and damaged", "unmarked"])
def test_inspect_shows_the_program_to_start(tmp_path, stubs, tree, damage, shown):
    package = tmp_path / "pkg"
    build(package, stubs["elf"], tree, "--run", "tree/hello.txt", "--run-args", '/S "a b"')
    if damage:
        damage(package)
    output = builder("--inspect", package, check=False).stdout
    for text in shown:
        assert text in output, output
    assert ("run command" in output) == ("SFXF_POST_COMMAND" in output.split("header strings")[0])


def test_inspect_refuses_what_is_not_a_package(tmp_path):
    other = tmp_path / "other.bin"
    other.write_bytes(b"MZ" + bytes(200))
    result = builder("--inspect", other, check=False)
    assert result.returncode == 2 and "not a package" in result.stderr


def test_help_names_every_option():
    result = builder("--help")
    for option in ["--stub", "--zip", "--folder", "--message", "--caption", "--info", "--auto", "--overwrite",
                   "--setup-title", "--prompt", "--install-verb", "--crc-after-headers", "--no-crc-after-headers",
                   "--encrypted", "--no-stub-crc", "--no-end-check", "--spanned", "--exe-volumes", "--span",
                   "--disk-dir", "--password-file", "--password", "--encrypt", "--level", "--exclude",
                   "--junk-paths", "--quiet", "--verbose", "--inspect", "--bare-stub", "--no-header-strings",
                   "--disk-images", "--run", "--run-args"]:
        assert option in result.stdout, option


def test_default_stub_is_tsfx_exe_beside_the_builder(tmp_path, stubs, tree):
    folder = tmp_path / "bin"
    folder.mkdir()
    shutil.copy(BIN / "tsfx-build", folder / "tsfx-build")
    shutil.copy(stubs["windows"], folder / "tsfx.exe")
    package = tmp_path / "pkg.exe"
    result = run(folder / "tsfx-build", "-o", package, tree)
    assert result.returncode == 0, result.stderr
    data, stub = package.read_bytes(), stubs["windows"].read_bytes()
    assert Record(data).header_offset == len(stub) and data[:0x3C] == stub[:0x3C]


@pytest.mark.parametrize("option,expected", [
    ("--quiet", lambda out: out == ""),
    (None, lambda out: "  adding: tree/sub/numbers.txt (deflated" in out and "record at" not in out),
    ("--verbose", lambda out: "  adding: tree/hello.txt (stored 0%)" in out and "record at" in out),
])
def test_how_much_the_builder_says(tmp_path, stubs, tree, option, expected):
    result = build(tmp_path / "pkg", stubs["elf"], *([option] if option else []), tree)
    assert expected(result.stdout), result.stdout
