"""The program a console package starts after unzipping (tsfx-build --run), and
paths that could smuggle arguments onto a launch command line."""
import json
import os
import time

import pytest

from conftest import builder
from console import STUB, Session, boxes, require_builder, run
from winehost import rewrite_config, rewrite_header_text

# Records how it was started beside itself. Unzipped without execute bits, as
# every file the stub writes: the stub starts it as the script it is.
RECORDER = """#!/usr/bin/env python3
import json, os, sys
with open(sys.argv[0] + ".record.part", "w") as out:
    json.dump({"argv": sys.argv, "cwd": os.getcwd()}, out)
os.rename(sys.argv[0] + ".record.part", sys.argv[0] + ".record")
"""
ARGUMENTS = '/S "D=a b"'
HEADER_CORRUPT = "Tessel Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"


@pytest.fixture(autouse=True)
def _builder(tmp_path_factory):
    require_builder(tmp_path_factory)


@pytest.fixture
def source(tmp_path):
    folder = tmp_path / "source"
    (folder / "tools").mkdir(parents=True)
    (folder / "tools" / "rec").write_text(RECORDER)
    (folder / "tools" / "recorder.py").write_text(RECORDER)
    (folder / "readme.txt").write_text("read me\n")
    return folder


def run_package(tmp_path, source, program, *options, name="setup"):
    package = tmp_path / name
    builder("-q", "-o", package, "--stub", STUB, "--run", program, "--run-args", ARGUMENTS, *options, f"{source}/.")
    package.chmod(0o755)
    return package


def recorded(program, timeout=30):
    record = program.parent / (program.name + ".record")
    deadline = time.monotonic() + timeout
    while not record.exists():
        assert time.monotonic() < deadline, f"{program} was not started"
        time.sleep(0.05)
    return json.loads(record.read_text())


def records(folder):
    time.sleep(0.5)  # a program started at the end would have written by now
    return sorted(p.name for p in folder.rglob("*.record*"))


@pytest.mark.parametrize("program,lines", [
    ("tools/rec", ["[x] When [d]one unzipping open: tools/rec"]),
    ("tools/recorder.py", ["[x] When [d]one unzipping open: ", "tools/recorder.py"]),
], ids=["short", "long"])
def test_ticked_box_starts_the_program_in_the_unzip_folder(tmp_path, source, program, lines):
    package = run_package(tmp_path, source, program)
    out = tmp_path / "out"
    result = run(package, input=f"F {out}\nU\n\n")
    assert result.returncode == 0, result.stdout
    shown = result.stdout.splitlines()
    assert shown[shown.index(lines[0]):][:len(lines)] == lines
    assert boxes(result.stdout) == ["3 file(s) unzipped successfully"]
    # By its path and without a shell: the arguments come split as a command line splits them.
    started = out / program
    assert recorded(started) == {"argv": [str(started), "/S", "D=a b"], "cwd": str(out)}


@pytest.mark.parametrize("program,box", [
    ("tools/rec", None),
    ("readme.txt", "Cannot use command file"),  # no program: nothing opens it on the console
], ids=["program", "not a program"])
def test_auto_starts_after_the_run_and_keeps_the_runs_status(tmp_path, source, program, box):
    package = run_package(tmp_path, source, program, "--auto")
    out = tmp_path / "out"
    result = run(package, "/auto", out)
    assert result.returncode == 0, result.stdout
    assert (out / "readme.txt").read_text() == "read me\n"
    if box:
        # Paths built by the stub are in Windows form, also in the console's messages.
        assert [text.split("\n")[0] for text in boxes(result.stdout)] == [f"{box} {out}\\{program}"]
        assert records(out) == []
    else:
        assert boxes(result.stdout) == []
        assert recorded(out / program)["cwd"] == str(out)


def test_nothing_starts_without_a_completed_run_and_a_ticked_box(tmp_path, source):
    package = run_package(tmp_path, source, "tools/rec")
    aborted = tmp_path / "aborted"
    aborted.mkdir()
    (aborted / "readme.txt").write_text("older\n")  # asked about before the program is written
    cases = [
        # folder, input, exit status
        (tmp_path / "unticked", "D\nU\n\n\n", 0),
        (aborted, "U\nC\n", 1),
        (tmp_path / "readme-is-a-file" / "below", "U\n\n", 1),  # the folder cannot be made
        (tmp_path / "closed", "C\n", 0),
    ]
    (tmp_path / "readme-is-a-file").write_text("a file, not a folder\n")
    for folder, answers, status in cases:
        result = run(package, input=f"F {folder}\n{answers}")
        assert result.returncode == status, result.stdout
    assert records(tmp_path) == []


def test_marked_command_breaking_the_rules_is_a_damaged_header(tmp_path, source):
    out = tmp_path / "out"
    damaged = run_package(tmp_path, source, "tools/rec", "--auto", "--folder", out, name="damaged")
    rewrite_header_text(damaged, b"tools/rec", b"../ls/rec")
    result = run(damaged)
    assert result.returncode == 1
    assert boxes(result.stdout) == [HEADER_CORRUPT]
    assert not out.exists()

    # The same text without the flag is skipped, as in packages from before it.
    rewrite_config(damaged, flags=0x200)  # SFXF_AUTO alone
    result = run(damaged)
    assert result.returncode == 0 and boxes(result.stdout) == [], result.stdout
    assert "When [d]one" not in result.stdout
    assert (out / "readme.txt").exists() and records(out) == []


@pytest.fixture
def archiver(tmp_path):
    """A stand-in companion archiver that writes its arguments, one a line."""
    script = tmp_path / "archiver"
    log = tmp_path / "arguments.txt"
    script.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{log}'\n")
    script.chmod(0o755)
    return script, log


def test_a_double_quote_in_a_path_never_reaches_a_command_line(tmp_path, source, archiver):
    script, log = archiver
    package = run_package(tmp_path, source, "tools/rec", name='pkg" --injected "x.run')
    env = dict(os.environ, TSFX_ARCHIVER=f"{script} %1")
    result = run(package, input="T\n", env=env)
    assert boxes(result.stdout) == [f"Error 123 running command {package}"]
    assert "<end of input: Close>" in result.stdout, "the dialog stays"

    # The program's path inside an unzip folder with a '"' in its name.
    out = tmp_path / 'out" --injected "x'
    result = run(package, input=f"F {out}\nU\n\n", env=env)
    assert result.returncode == 0
    assert boxes(result.stdout)[1:] == [f"Error 123 running command {out}\\tools\\rec"]
    time.sleep(0.5)
    assert not log.exists() and records(tmp_path) == []
