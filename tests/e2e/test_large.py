"""Packages over a GiB, made in the test's folder and removed after it. Slow, so
`make test` leaves them out: `make test-large` runs them.

Windows maps the stub's image alone, never the payload after it, so a package
well over a GiB asks the 32-bit process for no more address space than the bare
stub does. The builder refuses a Windows package of 2 GiB or more: the stub
seeks with signed 32-bit offsets."""
import os
import re
import shutil

import pytest

from conftest import builder, make_package
from test_builder_support import PeImage
from test_wine_extract import wait_for_progress
from winehost import STUB, wine, wine_session, windows_path  # noqa: F401

pytestmark = pytest.mark.large

GIB = 1 << 30


@pytest.fixture
def folder(tmp_path):
    """Gone after the test, whatever its outcome: pytest keeps its folders otherwise."""
    yield tmp_path
    shutil.rmtree(tmp_path, ignore_errors=True)


def zeros(folder, size):
    """A file of zeros, made sparse: the builder still reads every byte."""
    folder.mkdir()
    path = folder / "zeros.bin"
    with open(path, "wb") as file:
        file.truncate(size)
    return path


def test_package_over_a_gib_loads_and_extracts_with_the_stub_image_mapped(wine, folder):
    size = GIB + GIB // 4
    source = zeros(folder / "source", size)
    package = make_package(folder / "big.exe", STUB, paths=[source], options=["--quiet", "--level", "0"])
    source.unlink()
    assert package.stat().st_size > 1.2 * GIB
    out = folder / "out"
    process = wine.start_package(package, "/auto", windows_path(out))
    wait_for_progress(wine, "big.exe", 10)
    memory = wine.must("memory", "big.exe")
    assert wine.finish(process, timeout=1200) == 0
    assert (out / "zeros.bin").stat().st_size == size  # its CRC the stub has checked

    image, peak = (int(re.search(rf"^{name} (\d+)$", memory, re.M).group(1))
                   for name in ("image-bytes", "peak-working-set"))
    stub_image = PeImage(STUB.read_bytes()).size_of_image
    print(f"\npackage {package.stat().st_size} bytes, stub image {stub_image} bytes: "
          f"mapped image {image} bytes, peak working set {peak} bytes")
    assert stub_image <= image <= stub_image + (64 << 10), memory
    assert peak < 256 << 20, memory


def test_builder_refuses_a_windows_package_of_2_gib(folder):
    source = zeros(folder / "source", 2 * GIB)
    result = builder("-o", folder / "huge.exe", "--stub", STUB, "--level", "0", source, check=False)
    assert result.returncode == 2 and "the Windows stub reads files below 2 GiB" in result.stderr, result.stderr
    assert os.listdir(folder) == ["source"], "nothing left behind"
