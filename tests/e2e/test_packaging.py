"""Packages as their makers make them: a folder tree built by tsfx-build comes
back unchanged from both stubs, and a Windows package still works after it has
been signed with Authenticode.

Signing concerns Windows packages only: an ELF package has no place for an
Authenticode signature, so the console stub has no signing test.
"""
import os
import pathlib
import random
import re
import shutil
import subprocess
import time
import zipfile

import pytest

from conftest import builder
from console import STUB as CONSOLE_STUB, require_builder
from test_builder_support import assert_7z_clean, assert_unzip_clean
from winehost import STUB as WINDOWS_STUB, wine, wine_session, windows_path  # noqa: F401

HEADER_CORRUPT = "Tessel Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
# A fixed local time well away from any daylight-saving change; odd seconds
# show that times come back to the two seconds a DOS time can hold.
STAMP = time.mktime((2005, 6, 7, 8, 9, 11, 0, 0, -1))
TREE_NAME = "Tessel Tree"


# --- The folder tree ---------------------------------------------------------------------

def tree_files():
    generator = random.Random(5)
    return {
        b"readme.txt": b"A tree for the packaging tests.\r\n" * 40,
        b"empty file.txt": b"",
        b"Folder With Spaces/notes and more.txt": "".join(f"note {i}\n" for i in range(3000)).encode(),
        b"Folder With Spaces/sub folder/deep/leaf.txt": b"leaf\n",
        b"data/noise.bin": bytes(generator.getrandbits(8) for _ in range(100_000)),  # stays stored
        b"data/pattern.bin": bytes(range(256)) * 300,
        b"data/empty.dat": b"",
    }


EMPTY_FOLDERS = [b"empty folder", b"outer/inner empty"]
# UTF-8 names, which the builder flags as such and both stubs give back.
HIGH_BYTE_FILES = {
    "café crème.txt".encode(): b"UTF-8 name\n",
    "résumés/été 1999.txt".encode(): b"UTF-8 names in a folder\n",
}


def make_tree(parent, high_bytes):
    """The tree under parent/TREE_NAME: nested and empty folders, empty, text and
    binary files, names with spaces, and with high_bytes names with bytes above 127.
    Every file gets its own time."""
    root = os.path.join(os.fsencode(parent), TREE_NAME.encode())
    files = tree_files() | (HIGH_BYTE_FILES if high_bytes else {})
    for index, (name, content) in enumerate(sorted(files.items())):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(content)
        stamp = STAMP + 86400 * 37 * index + index
        os.utime(path, (stamp, stamp))
    for folder in EMPTY_FOLDERS:
        os.makedirs(os.path.join(root, folder))
    return pathlib.Path(os.fsdecode(root))


def snapshot(root):
    """{relative name as bytes: None for a folder, else (content, mtime)}."""
    root = os.fsencode(root)
    found = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if name in folders:
                found[relative] = None
            else:
                with open(path, "rb") as file:
                    found[relative] = (file.read(), int(os.stat(path).st_mtime))
    return found


def assert_same_tree(extracted, source):
    """Same folders, same files byte for byte, same times to DOS resolution."""
    got, expected = snapshot(extracted), snapshot(source)
    assert sorted(got) == sorted(expected)
    for name, entry in expected.items():
        if entry is None:
            assert got[name] is None, name
            continue
        content, mtime = got[name]
        assert content == entry[0], name
        assert abs(mtime - entry[1]) < 2, (name, time.ctime(mtime), time.ctime(entry[1]))


def package_of_folder(output, stub, folder, *options):
    """A package made by tsfx-build from the folder itself (stored under its name)."""
    builder("-q", "-o", output, "--stub", stub, *options, folder)
    return pathlib.Path(output)


# --- Round trips ---------------------------------------------------------------------------

def test_console_round_trip(tmp_path, tmp_path_factory):
    require_builder(tmp_path_factory)
    source = make_tree(tmp_path / "source", high_bytes=True)
    package = package_of_folder(tmp_path / "tree", CONSOLE_STUB, source)
    out = tmp_path / "out"
    result = subprocess.run([package, "/auto", out], stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    assert result.returncode == 0, result.stdout
    assert b"%d file(s) unzipped successfully" % len(tree_files() | HIGH_BYTE_FILES) in result.stdout
    assert_same_tree(out / TREE_NAME, source)


def test_windows_round_trip(wine, tmp_path):
    source = make_tree(tmp_path / "source", high_bytes=True)
    package = package_of_folder(tmp_path / "tree.exe", WINDOWS_STUB, source)
    out = tmp_path / "out"
    assert wine.run_package(package, "/auto", windows_path(out)) == 0
    assert_same_tree(out / TREE_NAME, source)


# --- Authenticode --------------------------------------------------------------------------

@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    """A self-signed code-signing certificate and its key: (certificate, key)."""
    for tool in ("openssl", "osslsigncode"):
        if not shutil.which(tool):
            pytest.skip(f"{tool} is not installed")
    folder = tmp_path_factory.mktemp("certificate")
    certificate, key = folder / "signer.pem", folder / "signer.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", certificate, "-days", "2", "-subj", "/CN=Tessel Test Signer",
                    "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, capture_output=True, timeout=120)
    return certificate, key


def signed_package(folder, certificate, source, *options):
    """A Windows package of the source tree, signed; returns the signed file."""
    unsigned = package_of_folder(folder / "unsigned.exe", WINDOWS_STUB, source, *options)
    signed = folder / "signed.exe"
    cert, key = certificate
    result = subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Tessel Test",
                             "-in", unsigned, "-out", signed], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    assert signed.stat().st_size > unsigned.stat().st_size
    return signed


SIGNING = [
    # builder options, the stub's checks pass
    ((), True),  # the checksum after the headers is the default for tsfx.exe
    (("--no-crc-after-headers",), False),
]


@pytest.mark.parametrize("options,passes", SIGNING, ids=["default", "no-crc-after-headers"])
def test_signature_verifies_and_the_checks_see_the_change(tmp_path, certificate, options, passes):
    source = make_tree(tmp_path / "source", high_bytes=False)
    signed = signed_package(tmp_path, certificate, source, *options)

    verify = subprocess.run(["osslsigncode", "verify", "-CAfile", certificate[0], "-in", signed],
                            capture_output=True, text=True, timeout=120)
    assert verify.returncode == 0 and "Signature verification: ok" in verify.stdout, verify.stdout + verify.stderr

    inspect = builder("--inspect", signed, check=False)
    assert ("SFXF_CRC_AFTER_HEADERS" in inspect.stdout) == passes
    if passes:
        assert inspect.returncode == 0 and "passes the stub's checks" in inspect.stdout, inspect.stdout
    else:
        assert inspect.returncode == 1, inspect.stdout
        assert "fails the stub's checks: stub CRC" in inspect.stdout
    # The certificate table follows the archive's end record, whose comment stays the
    # archive's own: unzip and zipfile find the record before it, and 7-Zip reads the
    # archive inside the signed PE file (only -tzip would warn of the data after it).
    assert_unzip_clean(signed)
    assert_7z_clean(signed)
    with zipfile.ZipFile(signed) as archive:
        assert archive.testzip() is None
    layout = inspect.stdout.split("\nlayout\n")[1].split("\nentries\n")[0]
    assert re.search(r"^  certificates .*, after the image$", layout, re.M), layout


def test_signed_package_extracts_under_wine(wine, tmp_path, certificate):
    source = make_tree(tmp_path / "source", high_bytes=False)
    signed = signed_package(tmp_path, certificate, source)
    out = tmp_path / "out"
    assert wine.run_package(signed, "/auto", windows_path(out)) == 0
    assert_same_tree(out / TREE_NAME, source)


def test_signing_breaks_a_package_checksummed_from_offset_zero(wine, tmp_path, certificate):
    source = make_tree(tmp_path / "source", high_bytes=False)
    signed = signed_package(tmp_path, certificate, source, "--no-crc-after-headers")
    out = tmp_path / "out"
    process = wine.start_package(signed, "/auto", windows_path(out))
    assert wine.box_text("header corrupt") == HEADER_CORRUPT
    wine.answer("header corrupt", "IDOK")
    assert wine.finish(process) == 1
    assert not out.exists()
