"""tsfx-build.exe, the builder for Windows, under Wine: for the same folder and
options it writes what the Linux builder writes, byte for byte; encrypted
packages differ only in their random bytes and open with the same password;
--inspect says the same; --encrypt asks on the Windows console without echo."""
import os
import pathlib
import pty
import select
import shutil
import subprocess
import time
import zipfile

import pytest

from conftest import BIN
from console import STUB as CONSOLE_STUB, run as run_console
from test_builder_support import local_entries, tree_files
from winehost import STUB, read_config, wine, wine_session, windows_path  # noqa: F401

WINDOWS_BUILDER = BIN / "tsfx-build.exe"
STAMP = 1118131771  # 2005-06-07, far from any change of summer time
UTC = {"TZ": "UTC"}


@pytest.fixture(autouse=True)
def _windows_builder():
    if not WINDOWS_BUILDER.exists():
        pytest.skip(f"{WINDOWS_BUILDER} has not been built")


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    """Nested folders, an empty file, compressible and random data, a UTF-8 name,
    every item with the mode Linux gives by default, which the Windows builder stores."""
    root = tmp_path_factory.mktemp("maker") / "product"
    files = {"readme.txt": b"Read me.\r\n" * 300, "bin/setup.exe": bytes(range(256)) * 40,
             "bin/lib/data.bin": os.urandom(60_000), "docs/caf\u00e9 cr\u00e8me.txt": b"UTF-8 name\n",
             "docs/empty.txt": b"", "docs/notes.log": b"log\n" * 50}
    for name, data in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(data)
    (root / "empty folder").mkdir()
    for path in [root, *root.rglob("*")]:
        path.chmod(0o755 if path.is_dir() else 0o644)
        os.utime(path, (STAMP, STAMP))
    return root


class Contents:
    """A folder argument that stores only what the folder holds (FOLDER/.)."""

    def __init__(self, folder):
        self.folder = folder


def linux_form(argument):
    return f"{argument.folder}/." if isinstance(argument, Contents) else str(argument)


def windows_form(argument):
    if isinstance(argument, Contents):
        return windows_path(argument.folder) + "\\."
    return windows_path(argument) if isinstance(argument, pathlib.Path) else str(argument)


def linux_build(*args):
    result = subprocess.run([str(BIN / "tsfx-build"), *map(linux_form, args)], capture_output=True, text=True,
                            env=dict(os.environ, **UTC), timeout=300)
    assert result.returncode == 0, result.stderr
    return result


def windows_build(wine, *args, check=True):
    """Runs tsfx-build.exe; paths are given as pathlib paths and passed in Windows form."""
    result = subprocess.run(["wine", str(WINDOWS_BUILDER), *map(windows_form, args)], capture_output=True,
                            env=dict(wine.env, **UTC), stdin=subprocess.DEVNULL, timeout=300)
    result.stdout = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    result.stderr = result.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
    assert not check or result.returncode == 0, result.stderr
    return result


def both_build(wine, tmp_path, make_args):
    """Builds with each builder into its own folder; make_args(folder) gives the arguments."""
    linux, windows = tmp_path / "linux", tmp_path / "windows"
    linux.mkdir()
    windows.mkdir()
    linux_build(*make_args(linux))
    windows_build(wine, *make_args(windows))
    return linux, windows


OPTIONS = {
    "plain": lambda s, out: ["-o", out / "setup.exe", "--stub", STUB, "--folder", "C:\\Product",
                             "--info", "Product 1.0", s],
    "level 0": lambda s, out: ["-o", out / "setup.exe", "--stub", STUB, "--level", "0", s],
    "contents with excludes": lambda s, out: ["-o", out / "setup.exe", "--stub", STUB, "--exclude", "*.log",
                                              "--exclude", "*/[[:lower:]]ib", Contents(s)],
    "run": lambda s, out: ["-o", out / "setup.exe", "--stub", STUB, "--run", "product/bin/setup.exe",
                           "--run-args", '/S "D=a b"', "--auto", s],
    "span": lambda s, out: ["-o", out / "setup.exe", "--stub", STUB, "--span", "220k", "--disk-dir", out / "disks",
                            s],
    "console stub": lambda s, out: ["-o", out / "setup", "--stub", CONSOLE_STUB, s],
}


@pytest.mark.parametrize("case", OPTIONS, ids=list(OPTIONS))
def test_both_builders_write_the_same_package(wine, tmp_path, source, case):
    linux, windows = both_build(wine, tmp_path, lambda out: OPTIONS[case](source, out))
    written = tree_files(linux)
    assert written and written == tree_files(windows)
    if case == "span":
        assert len(list((linux / "disks").iterdir())) >= 2, "a set of several disks"


def test_inspect_says_the_same(wine, tmp_path, source):
    package = tmp_path / "setup.exe"
    linux_build("-q", "-o", package, "--stub", STUB, "--run", "product/bin/setup.exe", source)
    linux = linux_build("--inspect", package).stdout
    windows = windows_build(wine, "--inspect", package).stdout
    assert "runs after unzipping" in linux and "passes the stub's checks" in linux
    assert windows.replace(windows_path(package), str(package)) == linux


def encrypted_data_removed(data):
    """The package with every entry's encrypted bytes (random header and data) cut out."""
    start = data.find(b"PK\x03\x04")
    kept, at = [], 0
    for entry in local_entries(data, start):
        data_at, compressed = entry[8], entry[6]
        kept.append(data[at:data_at])
        at = data_at + compressed
    return b"".join(kept) + data[at:]


def test_encrypted_packages_open_with_the_same_password(wine, tmp_path, source):
    secret = tmp_path / "password.txt"
    secret.write_text("open sesame\n")
    linux, windows = both_build(wine, tmp_path, lambda out: [
        "-q", "-o", out / "setup", "--stub", CONSOLE_STUB, "--password-file", secret, source])
    made = [(folder / "setup").read_bytes() for folder in (linux, windows)]
    assert made[0] != made[1], "fresh random bytes for every package"
    assert len(made[0]) == len(made[1])
    assert encrypted_data_removed(made[0]) == encrypted_data_removed(made[1])
    expected = tree_files(source.parent)
    for folder in (linux, windows):
        package = folder / "setup"
        package.chmod(0o755)
        result = run_console(package, "/auto", folder / "out", input="open sesame\n")
        assert result.returncode == 0, result.stdout
        assert tree_files(folder / "out") == expected


def test_encrypt_asks_on_the_console_without_echo(wine, tmp_path, source):
    package = tmp_path / "secret.exe"
    arguments = ["wine", str(WINDOWS_BUILDER), "-q", "-o", windows_path(package), "--stub", windows_path(STUB),
                 "--encrypt", windows_path(source)]
    # Without a console there is nothing to ask on.
    result = subprocess.run(arguments, env=wine.env, capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
    assert result.returncode == 2 and b"--encrypt: no console to ask on" in result.stderr
    # On a terminal, Wine gives the builder a console.
    controller, terminal = pty.openpty()
    process = subprocess.Popen(arguments, env=wine.env, stdin=terminal, stdout=terminal, stderr=terminal)
    os.close(terminal)
    shown = b""
    for prompt in (b"Enter password:", b"Verify password:"):
        deadline = time.monotonic() + 60
        while prompt not in shown:
            assert time.monotonic() < deadline, shown
            if select.select([controller], [], [], 0.5)[0]:
                shown += os.read(controller, 4096)
        # Wine's console takes the terminal over once the builder reads, not when it prompts.
        time.sleep(1)
        os.write(controller, b"open sesame\r")
    assert process.wait(timeout=120) == 0
    while select.select([controller], [], [], 0.5)[0]:
        try:
            shown += os.read(controller, 4096)
        except OSError:
            break
    os.close(controller)
    assert b"sesame" not in shown, "the password is not echoed"
    with zipfile.ZipFile(package) as archive:
        assert archive.read("product/readme.txt", pwd=b"open sesame") == b"Read me.\r\n" * 300


def test_texts_for_the_stub_in_the_ansi_code_page(wine, tmp_path, source):
    """Typed as Unicode on Windows, a header text reaches the stub as the bytes of
    the ANSI code page (1252 in the test prefix), or is refused."""
    package = tmp_path / "texts.exe"
    windows_build(wine, "-q", "-o", package, "--stub", STUB, "--message", "Caf\u00e9 cr\u00e8me", source)
    data = package.read_bytes()
    start = read_config(data)["headerOffset"]
    assert data[start:start + 40].split(b"\0")[2] == b"Caf\xe9 cr\xe8me"
    refused = windows_build(wine, "-q", "-o", tmp_path / "refused.exe", "--stub", STUB, "--info", "ok \u2713",
                            source, check=False)
    assert refused.returncode == 2 and "--info: the text has characters that the ANSI code page" in refused.stderr


def test_default_stub_beside_the_windows_builder(wine, tmp_path, source):
    folder = tmp_path / "tools"
    folder.mkdir()
    shutil.copy(WINDOWS_BUILDER, folder)
    shutil.copy(STUB, folder)
    package = tmp_path / "setup.exe"
    result = subprocess.run(["wine", str(folder / "tsfx-build.exe"), "-q", "-o", windows_path(package),
                             windows_path(source)], env=wine.env, capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert package.read_bytes()[:2] == b"MZ" and zipfile.ZipFile(package).testzip() is None


def test_refusals_match(wine, tmp_path, source):
    loop = tmp_path / "looped"
    (loop / "in").mkdir(parents=True)
    (loop / "in" / "back").symlink_to("..")
    for args, message in [
        (["--run", "product/missing.exe", source], "no file of the package has this name"),
        ([loop], "a symbolic link loop leads back into this folder"),
    ]:
        result = windows_build(wine, "-o", tmp_path / "refused.exe", "--stub", STUB, *args, check=False)
        assert result.returncode == 2 and message in result.stderr, result.stderr
        assert not (tmp_path / "refused.exe").exists()
