"""The Windows stub as a program: its manifest and imports, what the manifest
changes (the version Windows reports) and leaves alone (the dialog's looks), and
where the libraries it loads after start come from."""
import re
import shutil
import time
import xml.etree.ElementTree as ElementTree

import pytest

from conftest import make_package
from test_builder_support import PeImage
from winehost import STUB, wine, wine_session, windows_path, zip_tree  # noqa: F401

SYSTEM_DLLS = {"ADVAPI32.DLL", "GDI32.DLL", "KERNEL32.DLL", "MSVCRT.DLL", "SHELL32.DLL", "USER32.DLL"}
SUPPORTED_OS = [
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
]
NAMESPACES = {"v3": "urn:schemas-microsoft-com:asm.v3", "compatibility": "urn:schemas-microsoft-com:compatibility.v1"}
BROWSE = 115


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    source = tmp_path_factory.mktemp("source")
    (source / "readme.txt").write_text("read me\n")
    return zip_tree(source, tmp_path_factory.mktemp("zip") / "archive.zip")


@pytest.fixture(scope="module")
def stub_without_manifest(tmp_path_factory):
    """tsfx.exe as if built without its manifest: the same code, with the manifest's
    resource type renumbered so that the loader finds none."""
    stub = tmp_path_factory.mktemp("stub") / "tsfx.exe"
    stub.write_bytes(PeImage(STUB.read_bytes()).without_resource_type(PeImage.RT_MANIFEST))
    return stub


def test_manifest_and_imports():
    pe = PeImage(STUB.read_bytes())
    assert {name.upper() for name in pe.imported_dlls()} == SYSTEM_DLLS
    manifests = pe.resource(PeImage.RT_MANIFEST)
    assert list(manifests) == [1], "the manifest a process starts with is resource 1"
    root = ElementTree.fromstring(manifests[1])
    level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", NAMESPACES)
    assert (level.get("level"), level.get("uiAccess")) == ("asInvoker", "false")
    supported = root.findall("compatibility:compatibility/compatibility:application/compatibility:supportedOS",
                             NAMESPACES)
    assert [element.get("Id") for element in supported] == SUPPORTED_OS
    # Visual styles come with a dependency on the common controls, DPI awareness with
    # windowsSettings: neither, so the dialogs stay as their templates draw them.
    tags = {element.tag.rsplit("}", 1)[-1] for element in root.iter()}
    assert not tags & {"dependency", "windowsSettings", "dpiAware", "dpiAwareness"}


def package(folder, stub, archive, name):
    folder.mkdir(exist_ok=True)
    return make_package(folder / name, stub, zip=archive, options=["--folder", "C:\\Out"])


def close_dialog(wine, process, name):
    wine.must("click", name, 2)
    assert wine.finish(process) == 0


@pytest.fixture
def reported_version(wine):
    """Runs a package as Windows 10 runs it (Wine's per-program version) and returns
    what GetVersion gave the stub, read from a relay trace of that one function, and
    whether its dialog has the Browse button (Windows 4 or later)."""
    keys = [r"HKCU\Software\Wine\Debug"]
    wine.registry("add", keys[0], "/v", "RelayInclude", "/d", "KERNEL32.GetVersion", "/f")

    def run(package, log):
        keys.append(rf"HKCU\Software\Wine\AppDefaults\{package.name}")
        wine.registry("add", keys[-1], "/v", "Version", "/d", "win10", "/f")
        process = wine.start_package(package, winedebug="+relay", log=log)
        wine.must("wait-window", package.name)
        browse = BROWSE in wine.controls(package.name)
        close_dialog(wine, process, package.name)
        pe = PeImage(package.read_bytes())
        calls = [int(value, 16) for value, caller in
                 re.findall(rb"Ret  KERNEL32\.GetVersion\(\) retval=([0-9a-f]{8}) ret=([0-9a-f]{8})", log.read_bytes())
                 if pe.image_base <= int(caller, 16) < pe.image_base + pe.size_of_image]
        assert len(calls) == 1, log.read_bytes()[-2000:]
        return calls[0], browse
    yield run
    wine.registry("delete", keys[0], "/v", "RelayInclude", "/f", check=False)
    for key in keys[1:]:
        wine.registry("delete", key, "/f", check=False)


def test_windows_10_tells_the_stub_its_own_version(tmp_path, archive, stub_without_manifest, reported_version):
    """Windows 8.1 and later tell a program without a manifest naming them that they
    are 6.2; the stub's manifest names 10, so it hears 10.0. Either way the version
    check lets it run with the new shell."""
    for stub, name, expected in [(STUB, "manifest.exe", (10, 0)), (stub_without_manifest, "plain.exe", (6, 2))]:
        version, browse = reported_version(package(tmp_path, stub, archive, name), tmp_path / f"{name}.log")
        assert version & 0x80000000 == 0, f"{name}: NT family"
        assert (version & 0xFF, version >> 8 & 0xFF) == expected, f"{name}: {version:#010x}"
        assert browse, name


def screenshots(wine, package, count=6):
    """Distinct pictures of the dialog's client area over a second and a half: the
    caret in the folder box blinks, so there may be two."""
    process = wine.start_package(package)
    wine.must("wait-window", package.name)
    pictures = set()
    for index in range(count):
        shot = package.parent / f"shot{index}.bmp"
        wine.must("screenshot", package.name, windows_path(shot))
        pictures.add(shot.read_bytes())
        time.sleep(0.25)
    close_dialog(wine, process, package.name)
    return pictures


def test_manifest_leaves_the_dialog_as_it_was(wine, tmp_path, archive, stub_without_manifest):
    with_manifest = screenshots(wine, package(tmp_path / "with", STUB, archive, "look.exe"))
    without = screenshots(wine, package(tmp_path / "without", stub_without_manifest, archive, "look.exe"))
    assert with_manifest & without, "no picture in common"
    assert len(with_manifest | without) <= 2, "pictures differ beyond the caret"


# The theme library: the system loads it by name when the dialog's window is made,
# after start-up, and Windows keeps no copy of it among its known DLLs, so it is
# looked for beside the package. (Under Wine, user32 loads imm32 before the stub's
# first instruction, and Wine resolves the imports imm32 loads late (ole32 and
# others) without the search restriction; Windows takes all of those from its known
# DLLs, so they are not planted here.)
PLANTED = ["uxtheme.dll"]


def unrestricted_stub(folder):
    """tsfx.exe with the two search functions misnamed, so that it cannot find them:
    how the stub searched for libraries before."""
    data = STUB.read_bytes()
    for name in [b"SetDefaultDllDirectories", b"SetDllDirectoryA"]:
        assert data.count(name) == 1
        data = data.replace(name, b"X" + name[1:])
    stub = folder / "unrestricted.exe"
    stub.write_bytes(data)
    return stub


@pytest.mark.parametrize("restricted", [True, False], ids=["stub", "stub without the restriction"])
def test_no_library_comes_from_the_package_folder(wine, tmp_path, archive, restricted):
    downloads = tmp_path / "Downloads"
    downloads.mkdir()
    for name in PLANTED:
        shutil.copy(wine.prefix / "drive_c" / "windows" / "system32" / name, downloads / name)
    stub = STUB if restricted else unrestricted_stub(tmp_path)
    setup = make_package(downloads / "setup.exe", stub, zip=archive)
    log = tmp_path / "loaddll.log"
    process = wine.start_package(setup, winedebug="+loaddll", log=log)
    wine.must("wait-window", "setup.exe")
    close_dialog(wine, process, "setup.exe")
    loaded = [path.replace("\\\\", "\\") for path in re.findall(r'Loaded L"([^"]+)"', log.read_text("latin-1"))]
    folder = windows_path(downloads).lower() + "\\"
    from_folder = [path for path in loaded if path.lower().startswith(folder) and path != windows_path(setup)]
    assert loaded and bool(from_folder) != restricted, from_folder
