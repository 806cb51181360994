"""tsfx-build: encrypted packages (traditional ZIP encryption) and where the password comes from."""
import os
import pty
import select
import subprocess
import zipfile
import zlib

import pytest

from conftest import BIN, builder
from test_builder_support import (Record, build, local_entries, package_path, run, stubs, tree, tree_files,
                                  zip_tools_accept)

PASSWORD = "s3cret pass"


class ZipKeys:
    """The traditional decryption, written from the application note, to check the builder's headers."""

    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for byte in password:
            self.update(byte)

    @staticmethod
    def crc_step(value, byte):
        return ~zlib.crc32(bytes([byte]), ~value & 0xFFFFFFFF) & 0xFFFFFFFF

    def update(self, byte):
        k0, k1, k2 = self.keys
        k0 = self.crc_step(k0, byte)
        k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k2 = self.crc_step(k2, k1 >> 24)
        self.keys = [k0, k1, k2]

    def decrypt(self, data):
        plain = bytearray()
        for byte in data:
            t = (self.keys[2] & 0xFFFF) | 2
            plain.append(byte ^ ((t * (t ^ 1)) >> 8) & 0xFF)
            self.update(plain[-1])
        return bytes(plain)


def encryption_headers(package, password):
    """(entry name, flags, decrypted 12-byte header, expected check byte) of each encrypted entry."""
    data = package.read_bytes()
    headers = []
    for _, name, flags, _, time, crc, _, _, data_at in local_entries(data, Record(data).stub_length):
        if flags & 1:
            header = ZipKeys(password.encode()).decrypt(data[data_at:data_at + 12])
            headers.append((name, flags, header, (time >> 8) if flags & 8 else crc >> 24))
    return headers


def password_file(folder, text=PASSWORD + "\n"):
    path = folder / "password.txt"
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return path


@pytest.mark.parametrize("kind", ["windows", "elf"])
def test_password_file_package_opens_with_unzip_7z_and_zipfile(tmp_path, stubs, tree, kind):
    package = package_path(tmp_path, kind)
    build(package, stubs[kind], "--password-file", password_file(tmp_path), tree)
    assert Record(package.read_bytes()).has("ENCRYPTED")
    zip_tools_accept(package, kind, PASSWORD)
    extracted = tmp_path / "7z-out"
    result = run("7z", "x", "-tzip", f"-p{PASSWORD}", f"-o{extracted}", package)
    assert result.returncode == 0, result.stdout
    assert tree_files(extracted / "tree") == tree_files(tree)
    with zipfile.ZipFile(package) as archive:
        assert {info.filename: bool(info.flag_bits & 1) for info in archive.infolist()} == {
            info.filename: not info.is_dir() for info in archive.infolist()}
    wrong = run("unzip", "-P", "wrong", "-t", package)
    assert wrong.returncode != 0 and "incorrect password" in wrong.stdout + wrong.stderr


def test_encryption_headers_are_random_and_carry_the_check_byte(tmp_path, stubs, tree):
    packages = [tmp_path / "first", tmp_path / "second"]
    for package in packages:
        build(package, stubs["elf"], "--password-file", password_file(tmp_path), tree)
    first, second = (encryption_headers(package, PASSWORD) for package in packages)
    assert len(first) == 5
    for name, flags, header, check_byte in first + second:
        assert header[11] == check_byte, name
    assert [header[:11] for _, _, header, _ in first] != [header[:11] for _, _, header, _ in second]
    assert len({header[:11] for _, _, header, _ in first}) == len(first)


def test_encrypting_zip_input_with_data_descriptors_checks_against_the_time(tmp_path, stubs, tree):
    source = tmp_path / "piped.zip"
    run("sh", "-c", f"zip -q -r -fz- - {tree.name} | cat > {source}", cwd=tree.parent)
    package = tmp_path / "pkg.exe"
    build(package, stubs["windows"], "--password-file", password_file(tmp_path), "--zip", source)
    headers = encryption_headers(package, PASSWORD)
    assert headers and all(flags & 8 for _, flags, _, _ in headers)
    for name, _, header, check_byte in headers:
        assert header[11] == check_byte, name
    zip_tools_accept(package, "windows", PASSWORD)


@pytest.mark.parametrize("source,password,warning", [
    (lambda t: ["--password", "typed here"], "typed here", True),
    (lambda t: ["--password-file", password_file(t, b"crlf line\r\nsecond line\n")], "crlf line", False),
    (lambda t: ["--password-file", password_file(t, "x" * 254)], "x" * 254, False),
], ids=["command line", "first line of a CRLF file", "254 bytes"])
def test_password_sources(tmp_path, stubs, tree, source, password, warning):
    package = tmp_path / "pkg"
    result = build(package, stubs["elf"], *source(tmp_path), tree)
    assert ("insecure" in result.stderr) == warning, result.stderr
    assert all(header[11] == check for _, _, header, check in encryption_headers(package, password))


@pytest.mark.parametrize("source,message", [
    (lambda t: ["--password-file", password_file(t, "\n")], "the password is empty"),
    (lambda t: ["--password-file", password_file(t, "x" * 255)], "the password is 255 bytes"),
    (lambda t: ["--password-file", t / "missing"], "cannot open"),
    (lambda t: ["--password", "a", "--password-file", password_file(t)], "only one of"),
    (lambda t: ["--password", "two\nlines"], "control character"),
    (lambda t: ["--password-file", password_file(t, "tab\there\n")], "control character"),
], ids=["empty", "255 bytes", "missing file", "two sources", "line break", "tab"])
def test_password_refusals(tmp_path, stubs, tree, source, message):
    result = build(tmp_path / "pkg", stubs["elf"], *source(tmp_path), tree, check=False)
    assert result.returncode == 2 and message in result.stderr, result.stderr
    assert not (tmp_path / "pkg").exists()


def run_on_terminal(arguments, answers):
    """Runs the builder with a terminal of its own; answers each password prompt in turn."""
    pid, terminal = pty.fork()
    if pid == 0:
        os.execv(arguments[0], arguments)
    output = b""
    for answer in answers:
        while not output.endswith(b"password: "):
            ready, _, _ = select.select([terminal], [], [], 30)
            assert ready, output
            output += os.read(terminal, 1024)
        os.write(terminal, answer + b"\n")
        output += b"<answered>"
    while True:
        ready, _, _ = select.select([terminal], [], [], 30)
        try:
            piece = os.read(terminal, 1024) if ready else b""
        except OSError:
            piece = b""
        if not piece:
            break
        output += piece
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), output


@pytest.mark.parametrize("answers,exit_code", [
    ([b"typed secret", b"typed secret"], 0),
    ([b"typed secret", b"other"], 2),
], ids=["same twice", "different"])
def test_encrypt_asks_twice_on_the_terminal_without_echo(tmp_path, stubs, tree, answers, exit_code):
    package = tmp_path / "pkg"
    arguments = [str(BIN / "tsfx-build"), "-o", str(package), "--stub", str(stubs["elf"]), "--encrypt", str(tree)]
    code, output = run_on_terminal(arguments, answers)
    assert code == exit_code, output
    assert b"typed secret" not in output and output.count(b"password: ") == 2
    if exit_code == 0:
        assert all(header[11] == check for _, _, header, check in encryption_headers(package, "typed secret"))
    else:
        assert b"the passwords differ" in output and not package.exists()


def test_encrypt_without_a_terminal_is_refused(tmp_path, stubs, tree):
    result = subprocess.run([str(BIN / "tsfx-build"), "-o", str(tmp_path / "pkg"), "--stub", str(stubs["elf"]),
                             "--encrypt", str(tree)], capture_output=True, text=True, start_new_session=True,
                            stdin=subprocess.DEVNULL, timeout=60)
    assert result.returncode == 2 and "no terminal" in result.stderr


@pytest.mark.parametrize("options,flagged,warned", [([], False, True), (["--encrypted"], True, False)],
                         ids=["warns without --encrypted", "quiet with --encrypted"])
def test_encrypted_zip_input_is_kept_as_it_is(tmp_path, stubs, tree, options, flagged, warned):
    source = tmp_path / "encrypted.zip"
    run("zip", "-q", "-r", "-P", PASSWORD, source, tree.name, cwd=tree.parent)
    package = tmp_path / "pkg.exe"
    result = build(package, stubs["windows"], *options, "--zip", source)
    assert Record(package.read_bytes()).has("ENCRYPTED") == flagged
    assert ("No password specified" in result.stderr) == warned, result.stderr
    zip_tools_accept(package, "windows", PASSWORD)
