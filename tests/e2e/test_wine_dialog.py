"""The Windows stub's main dialog under Wine: what it shows, its buttons and
keys, the start-up message and the companion archiver."""
import shutil
import time

import pytest

from winehost import (RECORDER, TITLE, recorded, wine, wine_session, windows_package, windows_path,  # noqa: F401
                      zip_tree)

ARCHIVER_KEY = r"HKCR\tessel\shell\open\command"


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    source = tmp_path_factory.mktemp("source")
    (source / "one.txt").write_text("one\n")
    (source / "sub").mkdir()
    (source / "sub" / "two.txt").write_text("two\n")
    (source / "sub" / "three.txt").write_text("three\n")
    return zip_tree(source, tmp_path_factory.mktemp("zip") / "small.zip", "-D")


def open_dialog(wine, tmp_path, archive, name, *options, args=()):
    package = windows_package(tmp_path / name, archive, *options)
    process = wine.start_package(package, *args)
    wine.must("wait-window", f"{TITLE} - {name}")
    return process


def close(wine, process, name):
    wine.must("click", name, 2)
    assert wine.finish(process) == 0


@pytest.mark.parametrize("options,checked", [((), 0), (("--overwrite",), 1)], ids=["plain", "overwrite"])
def test_dialog_shows_package_texts(wine, tmp_path, archive, options, checked):
    process = open_dialog(wine, tmp_path, archive, "shown.exe", "--folder", r"C:\Tessel Out", *options)
    controls = wine.controls("shown.exe")
    assert controls[101]["text"] == "To unzip all files in shown.exe to the specified folder press the Unzip button."
    assert controls[106]["text"] == r"C:\Tessel Out"
    assert controls[102]["checked"] == checked
    assert controls[1]["enabled"] and controls[115]["visible"]
    assert not controls[201]["visible"] and not controls[111]["visible"]
    close(wine, process, "shown.exe")
    assert not (wine.prefix / "drive_c" / "Tessel Out").exists()


def test_enter_unzips_then_closes(wine, tmp_path, archive):
    out = tmp_path / "out"
    process = open_dialog(wine, tmp_path, archive, "enter.exe", "--folder", windows_path(out))
    wine.must("key", "enter.exe", "RETURN")
    wine.answer("3 file(s) unzipped successfully", "IDOK")
    assert sorted(p.relative_to(out).as_posix() for p in out.rglob("*.txt")) == [
        "one.txt", "sub/three.txt", "sub/two.txt"]
    assert wine.controls("enter.exe")[109]["text"] == "3 file(s) unzipped successfully"
    wine.must("key", "enter.exe", "RETURN")  # Close is the default button now
    assert wine.finish(process) == 0


def test_empty_folder_is_refused(wine, tmp_path, archive):
    process = open_dialog(wine, tmp_path, archive, "nofolder.exe")
    wine.must("type", "nofolder.exe", 106, "")
    wine.must("click", "nofolder.exe", 1)
    assert wine.box_text("No folder") == "No folder specified."
    wine.answer("No folder", "IDOK")
    assert wine.controls("nofolder.exe")[1]["enabled"] == 1
    close(wine, process, "nofolder.exe")


def test_folder_box_holds_no_more_than_the_folder(wine, tmp_path, archive):
    """The box takes at most 260 characters from the user; a longer text set by a program
    is refused at Unzip, never cut: a cut path may name another folder."""
    process = open_dialog(wine, tmp_path, archive, "longfolder.exe")
    long_folder = "C:\\" + "f" * 296 + "\\out"
    wine.must("paste", "longfolder.exe", 106, long_folder)
    assert wine.controls("longfolder.exe")[106]["text"] == long_folder[:260]
    wine.must("type", "longfolder.exe", 106, long_folder)
    wine.must("click", "longfolder.exe", 1)
    assert wine.box_text("Error in folder") == "Error in folder name specfied on the command line."
    wine.answer("Error in folder", "IDOK")
    assert wine.controls("longfolder.exe")[1]["enabled"] == 1
    close(wine, process, "longfolder.exe")


HELP = ('To unzip all files in texts.exe press the "Unzip" button. Files will be unzipped to the folder '
        'specified in the "Unzip To Folder" field. This folder will be created if it does not exist.')
ABOUT = "Tessel Self-Extractor\n\nA self-extracting Zip package."


@pytest.mark.parametrize("button,expected", [(104, HELP), (112, ABOUT)], ids=["help", "about"])
def test_help_and_about(wine, tmp_path, archive, button, expected):
    process = open_dialog(wine, tmp_path, archive, "texts.exe")
    wine.must("click", "texts.exe", button)
    distinctive = expected[-25:]  # the beginning of the about text is also the program's title
    assert wine.box_text(distinctive).startswith(expected)
    wine.answer(distinctive, "IDOK")
    close(wine, process, "texts.exe")


def test_cancelled_browse_keeps_the_folder(wine, tmp_path, archive):
    process = open_dialog(wine, tmp_path, archive, "browse.exe", "--folder", r"C:\Kept")
    wine.must("click", "browse.exe", 115)
    browser = wine.must("wait-text", "Unzip to Folder:")  # the title given to the folder browser
    assert "Unzip to Folder:" in browser
    wine.must("click", "Browse for Folder", 2)
    wine.must("wait-gone", "Browse for Folder")
    assert wine.controls("browse.exe")[106]["text"] == r"C:\Kept"
    close(wine, process, "browse.exe")


def test_noauto_switch_keeps_the_dialog_open(wine, tmp_path, archive):
    out = tmp_path / "out"
    process = open_dialog(wine, tmp_path, archive, "noauto.exe", "--auto", "--folder", windows_path(out),
                          args=("/noauto",))
    time.sleep(1)
    assert not out.exists()
    close(wine, process, "noauto.exe")


STARTUP_MESSAGES = [
    # options, buttons of the box, answer, dialog opens
    ((), {1}, "IDOK", True),
    (("--prompt", "yesno"), {6, 7}, "IDNO", False),
    (("--prompt", "okcancel"), {1, 2}, "IDCANCEL", False),
    (("--prompt", "yesno"), {6, 7}, "IDYES", True),
]


@pytest.mark.parametrize("options,buttons,answer,opens", STARTUP_MESSAGES, ids=["ok", "no", "cancel", "yes"])
def test_startup_message(wine, tmp_path, archive, options, buttons, answer, opens):
    package = windows_package(tmp_path / "hello.exe", archive, "--message", "Hello from the package", *options)
    process = wine.start_package(package)
    wine.must("wait-text", "Hello from the package")
    box = [w for w in wine.windows() if w["kind"] == "window" and w["text"] == TITLE]
    assert box, "the start-up message has the program title"
    shown = {c for c, item in wine.controls(TITLE).items() if item["class"] == "Button" and item["visible"]}
    assert shown == buttons
    wine.answer("Hello from the package", answer)
    if opens:
        wine.must("wait-window", "hello.exe")
        close(wine, process, "hello.exe")
    else:
        assert wine.finish(process) == 0


@pytest.fixture
def archiver_key(wine):
    yield
    wine.registry("delete", ARCHIVER_KEY.rsplit("\\", 3)[0], "/f", check=False)


def test_run_archiver_hands_over_the_package(wine, tmp_path, archive, archiver_key):
    recorder = tmp_path / "recorder.exe"
    shutil.copy(RECORDER, recorder)
    wine.registry("add", ARCHIVER_KEY, "/ve", "/d", f'{windows_path(recorder)} "%1"', "/f")
    process = open_dialog(wine, tmp_path, archive, "handed.exe")
    wine.must("click", "handed.exe", 113)
    assert wine.finish(process) == 0
    command_line, _ = recorded(recorder)
    assert command_line == f'{windows_path(recorder)} "{windows_path(tmp_path / "handed.exe")}"'


def test_run_archiver_without_registry_value(wine, tmp_path, archive, archiver_key):
    process = open_dialog(wine, tmp_path, archive, "missing.exe")
    wine.must("click", "missing.exe", 113)
    assert wine.box_text("Tessel not found").startswith("Tessel not found on your system.\n\n")
    wine.answer("Tessel not found", "IDOK")
    close(wine, process, "missing.exe")
