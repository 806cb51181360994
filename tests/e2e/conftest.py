"""Shared fixtures for the end-to-end tests: the built programs and package making.

The programs come from build/bin (or TSFX_BIN). Packages are made with the real
tsfx-build from archives that real ZIP writers produce.
"""
import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BIN = pathlib.Path(os.environ.get("TSFX_BIN", ROOT / "build" / "bin"))
CORPUS = pathlib.Path(os.environ.get("TSFX_CORPUS", ROOT.parent / "shared" / "corpus"))


def pytest_addoption(parser):
    parser.addoption("--large", action="store_true",
                     help="also run the slow tests of packages over a GiB (make test-large)")


def pytest_configure(config):
    config.addinivalue_line("markers", "large: a package over a GiB; runs only with --large")


def pytest_collection_modifyitems(config, items):
    if config.getoption("--large"):
        return
    skip = pytest.mark.skip(reason="a package over a GiB: make test-large")
    for item in items:
        if item.get_closest_marker("large"):
            item.add_marker(skip)


def builder(*args, check=True):
    """Runs tsfx-build with the arguments; returns the completed process."""
    result = subprocess.run([str(BIN / "tsfx-build"), *map(str, args)],
                            capture_output=True, text=True, timeout=300)
    if check and result.returncode != 0:
        raise AssertionError(f"tsfx-build {args} failed:\n{result.stdout}\n{result.stderr}")
    return result


def make_package(output, stub, *, zip=None, paths=(), options=()):
    """Makes a package from an existing archive (zip=) or from files and folders."""
    args = ["-o", output, "--stub", stub, *options]
    if zip is not None:
        args += ["--zip", zip]
    args += list(paths)
    builder(*args)
    return pathlib.Path(output)


@pytest.fixture(scope="session")
def bin_dir():
    return BIN


@pytest.fixture(scope="session")
def console_stub():
    return BIN / "tsfx"


@pytest.fixture(scope="session")
def windows_stub():
    return BIN / "tsfx.exe"
