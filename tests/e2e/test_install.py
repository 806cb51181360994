"""Installing: `make install` into a DESTDIR, the Debian package of `make deb`,
and the manual page. The installed builder finds its stubs without --stub."""
import gzip
import os
import pathlib
import re
import subprocess
import zipfile

import pytest

from conftest import BIN, ROOT, builder

INSTALLED = ["bin/tsfx-build", "share/doc/tsfx/README.md", "share/man/man1/tsfx-build.1", "share/tsfx/tsfx",
             "share/tsfx/tsfx-build.exe", "share/tsfx/tsfx.exe"]
IN_DEB = ["usr/bin/tsfx-build", "usr/share/doc/tsfx/README.md", "usr/share/doc/tsfx/changelog.Debian.gz",
          "usr/share/man/man1/tsfx-build.1.gz", "usr/share/tsfx/tsfx", "usr/share/tsfx/tsfx-build.exe",
          "usr/share/tsfx/tsfx.exe"]


def make(*targets):
    result = subprocess.run(["make", "--no-print-directory", "-s", *targets], cwd=ROOT, capture_output=True,
                            text=True, timeout=900)
    assert result.returncode == 0, result.stdout + result.stderr
    return result


def files_under(root):
    return sorted(p.relative_to(root).as_posix() for p in pathlib.Path(root).rglob("*") if not p.is_dir())


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    folder = tmp_path_factory.mktemp("installed-source") / "product"
    (folder / "docs").mkdir(parents=True)
    (folder / "readme.txt").write_text("read me\n" * 100)
    (folder / "docs" / "guide.txt").write_text("guide\n")
    return folder


def assert_builds_both_kinds_without_stub(installed_builder, tmp_path, source):
    """Packages by the installed builder and its stubs, the same as by the built ones."""
    for kind, options, stub in [("windows", [], BIN / "tsfx.exe"), ("linux", ["--linux"], BIN / "tsfx")]:
        package = tmp_path / f"{kind}-package"
        result = subprocess.run([str(installed_builder), "-q", "-o", str(package), *options, str(source)],
                                capture_output=True, text=True, timeout=120)
        assert result.returncode == 0, result.stderr
        reference = tmp_path / f"{kind}-reference"
        builder("-q", "-o", reference, "--stub", stub, source)
        assert package.read_bytes() == reference.read_bytes()
        assert zipfile.ZipFile(package).read("product/docs/guide.txt") == b"guide\n"
    unpacked = tmp_path / "unpacked"
    linux_package = tmp_path / "linux-package"
    linux_package.chmod(0o755)
    subprocess.run([str(linux_package), "/auto", str(unpacked)], check=True, capture_output=True, timeout=120)
    assert (unpacked / "product" / "readme.txt").read_text() == "read me\n" * 100


def test_make_install_into_a_destdir(tmp_path, source):
    destination = tmp_path / "staged"
    make("install", f"DESTDIR={destination}", "PREFIX=/usr/local")
    prefix = destination / "usr" / "local"
    assert files_under(prefix) == INSTALLED
    for name in ["tsfx.exe", "tsfx", "tsfx-build.exe"]:
        assert (prefix / "share" / "tsfx" / name).read_bytes() == (BIN / name).read_bytes()
    assert_builds_both_kinds_without_stub(prefix / "bin" / "tsfx-build", tmp_path, source)


def help_options():
    return set(re.findall(r"(?<![\w-])--?[a-z][a-z0-9-]*", builder("--help").stdout))


def test_manual_page_renders_and_names_what_help_names(tmp_path):
    result = subprocess.run(["man", "--warnings", "-l", str(ROOT / "doc" / "tsfx-build.1")], capture_output=True,
                            text=True, env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING=""), timeout=60)
    assert result.returncode == 0 and result.stderr == "", result.stderr
    page = result.stdout
    assert page.startswith("TSFX-BUILD(1)") and "\nNAME\n" in page and "\nEXIT STATUS\n" in page
    shown = set(re.findall(r"(?<![\w-])--?[a-z][a-z0-9-]*", page.replace("\u2010\n", "").replace("\u2010", "-")))
    options = help_options()
    assert options - shown == set(), "options in --help missing from the manual page"
    assert {o for o in shown - options if o.startswith("--")} == set(), "options only in the manual page"


@pytest.fixture(scope="module")
def debian_package():
    make("deb")
    packages = list((ROOT / "build").glob("tsfx_*.deb"))
    assert len(packages) == 1
    return packages[0]


def dpkg_deb(*args):
    return subprocess.run(["dpkg-deb", *map(str, args)], check=True, capture_output=True, text=True).stdout


def test_debian_package_fields_and_contents(debian_package):
    listed = sorted(line.split()[-1].lstrip("./") for line in dpkg_deb("--contents", debian_package).splitlines()
                    if not line.startswith("d"))
    assert listed == IN_DEB
    fields = dict(line.split(": ", 1) for line in dpkg_deb("-f", debian_package, "Package", "Version",
                                                           "Architecture", "Depends").splitlines())
    changelog = (ROOT / "packaging" / "debian" / "changelog").read_text()
    assert fields["Package"] == "tsfx" and changelog.startswith(f"tsfx ({fields['Version']})")
    assert fields["Architecture"] == subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                                    text=True).stdout.strip()
    depends = [d.split(" ")[0] for d in fields["Depends"].split(", ")]
    assert "zlib1g" in depends and "libc6" in depends, fields["Depends"]


def test_debian_package_installs_into_a_private_root(tmp_path, debian_package, source):
    root = tmp_path / "root"
    for folder in ["var/lib/dpkg/info", "var/lib/dpkg/updates"]:
        (root / folder).mkdir(parents=True)
    (root / "var/lib/dpkg/status").touch()
    # Its libraries are the system's: this root's own database knows none of them.
    subprocess.run(["dpkg", f"--root={root}", "--force-depends", "-i", str(debian_package)], check=True,
                   capture_output=True, timeout=120)
    listed = subprocess.run(["dpkg", f"--root={root}", "-L", "tsfx"], check=True, capture_output=True,
                            text=True).stdout.split()
    assert sorted(p.lstrip("/") for p in listed if (root / p.lstrip("/")).is_file()) == IN_DEB
    with gzip.open(root / "usr/share/doc/tsfx/changelog.Debian.gz", "rt") as installed:
        assert installed.read() == (ROOT / "packaging" / "debian" / "changelog").read_text()
    assert_builds_both_kinds_without_stub(root / "usr" / "bin" / "tsfx-build", tmp_path, source)
