"""The program a Windows package starts after unzipping (tsfx-build --run),
under Wine: the check box, the command line and working folder the program
gets, the verb, and every way the launch does not happen."""
import shutil
import time

import pytest

from conftest import builder
from winehost import (RECORDER, STUB, TITLE, recorded, rewrite_header_text, wine, wine_session,  # noqa: F401
                      windows_path)

SHORT = "rec.exe"                # fits the check box's caption (10 characters at most)
LONG = "tools/recorder.exe"      # shown on the line below it
ARGUMENTS = '/S "D=a b"'
OPEN_AFTER, OPEN_AFTER_TEXT = 111, 103


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    """The package's files: the recorder under a short and a long name, and a text."""
    folder = tmp_path_factory.mktemp("run-source")
    (folder / "tools").mkdir()
    shutil.copy(RECORDER, folder / SHORT)
    shutil.copy(RECORDER, folder / LONG)
    (folder / "readme.txt").write_text("read me\n")
    return folder


def run_package(tmp_path, source, name, program, *options):
    package = tmp_path / name
    builder("-q", "-o", package, "--stub", STUB, "--run", program, "--run-args", ARGUMENTS, *options,
            f"{source}/.")
    return package


def open_dialog(wine, package, out):
    process = wine.start_package(package)
    wine.must("wait-window", f"{TITLE} - {package.name}")
    wine.must("type", package.name, 106, windows_path(out))
    return process


@pytest.mark.parametrize("program,caption,below", [
    (SHORT, f"When &done unzipping open: {SHORT}", ""),
    (LONG, "When &done unzipping open: ", LONG),
], ids=["short", "long"])
def test_ticked_box_starts_the_program_in_the_unzip_folder(wine, tmp_path, source, program, caption, below):
    package = run_package(tmp_path, source, "setup.exe", program)
    out = tmp_path / "out"
    process = open_dialog(wine, package, out)
    controls = wine.controls("setup.exe")
    assert controls[OPEN_AFTER]["visible"] and controls[OPEN_AFTER]["checked"]
    assert controls[OPEN_AFTER]["text"] == caption
    assert controls[OPEN_AFTER_TEXT]["text"] == below
    wine.must("click", "setup.exe", 1)
    wine.answer("3 file(s) unzipped successfully", "IDOK")
    assert wine.finish(process) == 0, "starting the program ends the dialog"
    started = out / program
    # By its full path in the unzip folder, never by a bare name from the search path.
    assert recorded(started) == (f'"{windows_path(started)}" {ARGUMENTS}', windows_path(out))


def test_auto_starts_the_program_after_the_run(wine, tmp_path, source):
    out = tmp_path / "out"
    package = run_package(tmp_path, source, "auto.exe", SHORT, "--auto", "--folder", windows_path(out))
    assert wine.run_package(package) == 0
    assert recorded(out / SHORT) == (f'"{windows_path(out / SHORT)}" {ARGUMENTS}', windows_path(out))


def test_marked_command_breaking_the_rules_is_a_damaged_header(wine, tmp_path, source):
    out = tmp_path / "out"
    package = run_package(tmp_path, source, "damaged.exe", SHORT, "--auto", "--folder", windows_path(out))
    rewrite_header_text(package, SHORT.encode(), b"\\ec.exe")  # rooted: the stub would leave the folder
    process = wine.start_package(package)
    wine.answer("header corrupt", "IDOK")
    assert wine.finish(process) == 1
    assert not out.exists()


@pytest.fixture
def association(wine, tmp_path):
    """Files ending in .tsfxtest open with a recorder outside the package, which
    is told the verb: "open" or "install"."""
    recorder = tmp_path / "recorder.exe"
    shutil.copy(RECORDER, recorder)
    wine.registry("add", r"HKCR\.tsfxtest", "/ve", "/d", "tsfxtest_file", "/f")
    for verb in ("open", "Install"):
        wine.registry("add", rf"HKCR\tsfxtest_file\shell\{verb}\command", "/ve", "/d",
                      f'"{windows_path(recorder)}" {verb.lower()} "%1" %*', "/f")
    yield recorder
    for key in (r"HKCR\.tsfxtest", r"HKCR\tsfxtest_file"):
        wine.registry("delete", key, "/f", check=False)


@pytest.mark.parametrize("options,verb", [((), "open"), (("--install-verb",), "install")],
                         ids=["default verb", "install verb"])
def test_the_program_opens_through_its_association_with_the_verb(wine, tmp_path, association, options, verb):
    source = tmp_path / "document"
    source.mkdir()
    (source / "setup.tsfxtest").write_text("a document\n")
    out = tmp_path / "out"
    package = run_package(tmp_path, source, "verb.exe", "setup.tsfxtest", "--auto", "--folder", windows_path(out),
                          *options)
    assert wine.run_package(package) == 0
    document = windows_path(out / "setup.tsfxtest")
    assert recorded(association) == (f'"{windows_path(association)}" {verb} "{document}" {ARGUMENTS}',
                                     windows_path(out))


def untick_and_unzip(wine, package, out):
    wine.must("mouse", package.name, OPEN_AFTER)  # a real click toggles the box
    assert wine.controls(package.name)[OPEN_AFTER]["checked"] == 0
    wine.must("click", package.name, 1)
    wine.answer("unzipped successfully", "IDOK")
    wine.must("click", package.name, 2)


def cancel_at_the_overwrite_question(wine, package, out):
    out.mkdir()
    (out / "readme.txt").write_text("older\n")  # asked about before the program is written
    wine.must("click", package.name, 1)
    wine.answer("already exists", "IDCANCEL")


def fail_the_run(wine, package, out):
    wine.must("type", package.name, 106, "Q:\\no drive here")
    wine.must("click", package.name, 1)
    wine.answer("is not a valid drive", "IDOK")


def close_the_dialog(wine, package, out):
    wine.must("click", package.name, 2)


@pytest.mark.parametrize("how,status", [
    (untick_and_unzip, 0), (cancel_at_the_overwrite_question, 1), (fail_the_run, 1), (close_the_dialog, 0),
], ids=["unticked", "aborted", "failed", "closed"])
def test_nothing_starts_without_a_completed_run_and_a_ticked_box(wine, tmp_path, source, how, status):
    package = run_package(tmp_path, source, "idle.exe", SHORT)
    out = tmp_path / "out"
    process = open_dialog(wine, package, out)
    how(wine, package, out)
    assert wine.finish(process) == status
    time.sleep(1)
    assert not list(tmp_path.rglob("*.cmdline"))
