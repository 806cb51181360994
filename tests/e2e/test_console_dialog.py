"""The console dialog, its boxes and prompts, answered on standard input."""
import os
import pathlib
import signal
import time
import zipfile

import pytest

from console import (COMMAND_PROMPT, TITLE, Session, boxes, box_icons, meter_percentages, package_of,
                     require_builder, run, status_line_shows)

FILES = {"readme.txt": "Tessel sample\n", "docs/guide.txt": "guide\n" * 2000, "docs/notes.txt": "notes\n"}
OVERWRITE_QUESTION = "already exists.  Overwrite file?"


@pytest.fixture(autouse=True)
def _builder(tmp_path_factory):
    require_builder(tmp_path_factory)


def archive_of(folder, files):
    archive = folder / "archive.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return archive


@pytest.fixture
def package(tmp_path):
    return package_of(archive_of(tmp_path, FILES), tmp_path / "setup")


def extracted(folder):
    folder = pathlib.Path(folder)
    return {p.relative_to(folder).as_posix(): p.read_text() for p in folder.rglob("*") if p.is_file()}


def test_unzip_then_close(package, tmp_path):
    out = tmp_path / "out"
    result = run(package, input=f"F {out}\nU\n\nC\n")
    assert result.returncode == 0, result.stdout
    assert extracted(out) == FILES
    assert f"== {TITLE} - setup ==" in result.stdout
    assert "To unzip all files in setup to the specified folder press the Unzip button." in result.stdout
    assert f"Unzip to [f]older: {out}" in result.stdout
    if status_line_shows(package):
        assert "\nUnzipping readme.txt\n" in result.stdout
    assert boxes(result.stdout) == ["3 file(s) unzipped successfully"]
    # After the first Unzip, Enter means Close for good.
    prompts = COMMAND_PROMPT.findall(result.stdout)
    assert "Enter = Unzip" in prompts[0] and "Enter = Close" in prompts[-1]


@pytest.mark.parametrize("variables, unpacked_in", [
    ({"TMP": "tmp-folder", "TEMP": "temp-folder"}, "tmp-folder"),
    ({"TMP": "", "TEMP": "temp-folder"}, "temp-folder"),
    ({}, f"tsfx-{os.getuid()}/TEMP"),  # the Windows folder's stand-in, in TMPDIR
    ({"SHARED": "1"}, None),  # a stand-in made by someone else is not used
])
def test_default_folder(variables, unpacked_in, package, tmp_path):
    env = {k: v for k, v in os.environ.items() if k not in ("TMP", "TEMP")}
    env["TMPDIR"] = str(tmp_path)
    for name, value in variables.items():
        env[name] = str(tmp_path / value) if value else ""
    if "SHARED" in variables:
        (tmp_path / f"tsfx-{os.getuid()}").mkdir(mode=0o777)
        os.chmod(tmp_path / f"tsfx-{os.getuid()}", 0o777)
    result = run(package, input="U\n\nC\n", env=env)
    assert result.returncode == 0, result.stdout
    if unpacked_in is None:
        assert "Unzip to [f]older: \n" in result.stdout
        assert boxes(result.stdout)[0] == "No folder specified."
    else:
        assert extracted(tmp_path / unpacked_in) == FILES


def test_end_of_input_closes_the_dialog(package, tmp_path):
    result = run(package, "/noauto", input="")
    assert result.returncode == 0
    assert "<end of input: Close>" in result.stdout
    assert boxes(result.stdout) == []


def test_empty_folder_help_and_about(package):
    result = run(package, input="F\n\nU\n\nH\n\nA\n\nC\n")
    assert result.returncode == 0
    shown = boxes(result.stdout)
    assert shown[0] == "No folder specified."
    assert shown[1].startswith('To unzip all files in setup press the "Unzip" button.')
    assert shown[2].startswith("Tessel Self-Extractor\n\n")
    assert box_icons(result.stdout) == ["error", None, None]


@pytest.mark.parametrize("typed", ["F {}\n", "F\n{}\n"], ids=["after the letter", "on its own line"])
def test_a_folder_longer_than_the_folder_box_holds_is_refused_not_cut(package, tmp_path, typed):
    """A cut path may name another folder: here the first 260 characters name an existing one."""
    cut = tmp_path / ("c" * (259 - len(str(tmp_path))))
    cut.mkdir()
    result = run(package, input=typed.format(f"{cut}/more") + "U\n\n")
    assert result.returncode == 0
    assert boxes(result.stdout) == ["Error in folder name specfied on the command line."]
    assert box_icons(result.stdout) == ["error"]
    assert list(cut.iterdir()) == []


def prepared_folder(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / "readme.txt").write_text("old\n")
    return out


@pytest.mark.parametrize("answer, code, readme, others", [
    ("Y", 0, FILES["readme.txt"], True),
    ("n", 0, "old\n", True),
    ("C", 1, "old\n", False),
])
def test_overwrite_question(answer, code, readme, others, package, tmp_path):
    out = prepared_folder(tmp_path)
    result = run(package, "/auto", out, input=answer + "\n")
    assert result.returncode == code, result.stdout
    shown = boxes(result.stdout)
    assert len(shown) == 1 and shown[0].endswith(OVERWRITE_QUESTION)
    assert (out / "readme.txt").read_text() == readme
    assert (out / "docs" / "guide.txt").exists() == others
    if status_line_shows(package):
        assert ("Unzip Aborted" in result.stdout) == (code == 1)


@pytest.mark.parametrize("how", ["package flag", "check box"])
def test_overwrite_without_prompting(how, tmp_path):
    archive = archive_of(tmp_path, FILES)
    options = ["--overwrite"] if how == "package flag" else []
    package = package_of(archive, tmp_path / "setup", *options)
    out = prepared_folder(tmp_path)
    commands = f"F {out}\n" + ("" if how == "package flag" else "O\n") + "U\n\nC\n"
    result = run(package, input=commands)
    assert result.returncode == 0, result.stdout
    assert "[x] [O]verwrite files without prompting" in result.stdout
    assert boxes(result.stdout) == ["3 file(s) unzipped successfully"]
    assert extracted(out) == FILES


@pytest.fixture
def big_package(tmp_path):
    """An existing file first, to hold the run at its question, then a few MiB."""
    archive = tmp_path / "big.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
        z.writestr("readme.txt", FILES["readme.txt"])
        z.writestr("big.bin", os.urandom(8 * 1024 * 1024))
    return package_of(archive, tmp_path / "setup")


@pytest.mark.parametrize("abort", [True, False])
def test_ctrl_c_during_a_run_asks_to_abort(abort, big_package, tmp_path):
    out = prepared_folder(tmp_path)
    session = Session(big_package, "/auto", out)
    session.expect_box(OVERWRITE_QUESTION)
    # The run is waiting on the question: the Ctrl-C is seen at the next write.
    session.interrupt()
    session.send("Y")
    session.expect_box("Abort unzip operation?")
    session.send("Y" if abort else "N")
    code = session.finish()
    assert code == (1 if abort else 0), session.output
    assert box_icons(session.output) == [None, "question"]
    size = (out / "big.bin").stat().st_size if (out / "big.bin").exists() else 0
    assert (size < 8 * 1024 * 1024) == abort


def test_meter_after_half_a_second(tmp_path):
    """A small package shows the status line; the meter takes over once the
    run has been held past the 500 ms timer with less than a third done."""
    files = {"readme.txt": FILES["readme.txt"], "data.txt": "data line\n" * 20000}
    package = package_of(archive_of(tmp_path, files), tmp_path / "setup")
    if not status_line_shows(package):
        pytest.skip("the stub alone makes this a large package")
    out = prepared_folder(tmp_path)
    session = Session(package, "/auto", out)
    session.expect_box(OVERWRITE_QUESTION)
    time.sleep(0.6)
    session.send("Y")
    assert session.finish() == 0, session.output
    before, after = session.output.split(OVERWRITE_QUESTION)
    assert meter_percentages(before) == []
    assert meter_percentages(after)[-1] == 100
    assert "Unzipping data.txt" in after


def test_ctrl_c_outside_a_run_ends_the_program(package):
    session = Session(package)
    session.expect(COMMAND_PROMPT)
    session.interrupt()
    assert session.finish() == -signal.SIGINT


@pytest.mark.parametrize("options, answers, dialog", [
    (["--prompt", "yesno"], "N\n", False),
    (["--prompt", "yesno"], "Y\n", True),
    (["--prompt", "okcancel"], "C\n", False),
    (["--prompt", "okcancel"], "", False),  # the end of input cancels
    ([], "", True),  # an OK box always goes on
])
def test_start_up_message(options, answers, dialog, tmp_path):
    archive = archive_of(tmp_path, FILES)
    package = package_of(archive, tmp_path / "setup", "--message", "Welcome to the sample", *options)
    result = run(package, input=answers)
    assert result.returncode == 0
    assert boxes(result.stdout) == ["Welcome to the sample"]
    assert (f"== {TITLE} - setup ==" in result.stdout) == dialog


def test_start_up_message_with_the_package_caption(tmp_path):
    archive = archive_of(tmp_path, FILES)
    package = package_of(archive, tmp_path / "setup", "--message", "Welcome", "--caption", "Sample Setup")
    result = run(package, input="")
    assert boxes(result.stdout, caption="Sample Setup") == ["Welcome"]


def test_noauto_switch_overrides_the_package(tmp_path):
    archive = archive_of(tmp_path, FILES)
    out = tmp_path / "out"
    package = package_of(archive, tmp_path / "setup", "--auto", "--folder", out)
    waiting = run(package, "/noauto", input="")
    assert waiting.returncode == 0 and "<end of input: Close>" in waiting.stdout
    assert not out.exists()
    automatic = run(package, input="")
    assert automatic.returncode == 0, automatic.stdout
    assert extracted(out) == FILES
    assert boxes(automatic.stdout) == [], "no count box with AUTO"


@pytest.fixture
def recorder(tmp_path):
    """A stand-in archiver that writes its arguments, one a line."""
    script = tmp_path / "recorder"
    log = tmp_path / "arguments.txt"
    script.write_text(f"#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '{log}.part'\n"
                      f"mv '{log}.part' '{log}'\n")
    script.chmod(0o755)
    return script, log


def test_run_tessel_hands_over_the_package(recorder, tmp_path):
    script, log = recorder
    folder = tmp_path / "with blank"
    folder.mkdir()
    package = package_of(archive_of(tmp_path, FILES), folder / "setup")
    env = dict(os.environ, TSFX_ARCHIVER=f"{script} /open %1 ignored")
    result = run(package, input="T\n", env=env)
    assert result.returncode == 0, result.stdout
    assert boxes(result.stdout) == []
    deadline = time.monotonic() + 60
    while not log.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    # The program part, then the quoted package path as one argument.
    assert log.read_text().splitlines() == [str(package)]


@pytest.mark.parametrize("setting, not_found_box", [
    (None, True),
    ("/nonexistent/archiver %1", False),  # a program that does not start: no message
])
def test_run_tessel_without_the_archiver(setting, not_found_box, package):
    env = {k: v for k, v in os.environ.items() if k != "TSFX_ARCHIVER"}
    if setting:
        env["TSFX_ARCHIVER"] = setting
    result = run(package, input="T\n", env=env)
    assert result.returncode == 0
    shown = boxes(result.stdout)
    assert len(shown) == not_found_box
    assert not shown or shown[0].startswith("Tessel not found on your system.\n\n")
    assert "<end of input: Close>" in result.stdout, "the dialog stays"


@pytest.fixture
def encrypted_package(tmp_path):
    secret = tmp_path / "password.txt"
    secret.write_text("s3cret-word")
    return package_of(archive_of(tmp_path, FILES), tmp_path / "setup", "--password-file", secret)


@pytest.mark.parametrize("answers, code, unpacked", [
    ("\ns3cret-word\n", 0, True),  # an empty line asks again
    ("wrong\n", 1, False),
    ("", 1, False),  # the end of input cancels the prompt: under /auto the unzip ends unfinished
])
def test_password_prompt(answers, code, unpacked, encrypted_package, tmp_path):
    out = tmp_path / "out"
    result = run(encrypted_package, "/auto", out, input=answers)
    assert result.returncode == code, result.stdout
    assert "s3cret-word" not in result.stdout
    prompts = result.stdout.count(f"{TITLE} - Password: ")
    assert prompts == answers.count("\n") + (1 if answers == "" else 0)
    assert (out.exists() and extracted(out) == FILES) == unpacked
    if answers == "wrong\n":
        # One wrong password in 256 passes the check byte; the CRC then stops it.
        last = boxes(result.stdout)[-1]
        assert "Incorrect password specified" in last or "Bad CRC" in last


def test_cancelled_password_leaves_the_dialog_to_the_user(encrypted_package, tmp_path):
    result = run(encrypted_package, input="U\n")
    assert result.returncode == 0, result.stdout
    assert result.stdout.count(f"{TITLE} - Password: ") == 1
    assert "Unzip Aborted" not in result.stdout and "<end of input: Close>" in result.stdout
