#!/usr/bin/env python3
"""Whole extraction, side by side: a console package of tsfx (/auto) against
Info-ZIP unzip, 7-Zip and Python's zipfile on the same five archives (text,
stored text, binary, incompressible, many small files).

Each archive gets a warm-up round, in which every tool's tree is checked against
unzip's, then RUNS rounds in which every tool runs once, the starting tool
rotating. Printed per archive and tool: the median wall time, the median of the
round-by-round ratio to unzip with its range, and the peak RSS.

    python3 bench/extract_bench.py [--runs N] [--corpus DIR] [--megabytes M]

--corpus takes the ZIPs of the shared perf corpus (text.zip, text-stored.zip,
bin.zip, rand.zip, many-small.zip); without it the archives are made here from
deterministic data of about M MiB each. Output goes to /dev/shm when it exists,
which leaves the disk out.
"""
import argparse
import filecmp
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BIN = pathlib.Path(os.environ.get("TSFX_BIN", ROOT / "build" / "host"))
ARCHIVES = ["text", "text-stored", "bin", "rand", "many-small"]
CORPUS_NAMES = {"text": "text.zip", "text-stored": "text-stored.zip", "bin": "bin.zip", "rand": "rand.zip",
                "many-small": "many-small.zip"}
TOOLS = ["unzip", "7z", "py", "tsfx"]


def text_bytes(rng, size):
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(4000)]
    lines = []
    total = 0
    while total < size:
        line = b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
        lines.append(line)
        total += len(line)
    return b"".join(lines)[:size]


def binary_bytes(rng, size):
    """Records of counters, small numbers and random fields, as program data holds them."""
    out = bytearray()
    record = 0
    while len(out) < size:
        for field in (record, record * 8 + 0x401000, rng.randrange(100), rng.randrange(4096), 0,
                      rng.getrandbits(32)):
            out += field.to_bytes(4, "little")
        if rng.randrange(8) == 0:
            out += rng.randbytes(16)
        record += 1
    return bytes(out[:size])


def make_archives(folder, megabytes):
    """Deterministic trees zipped by Info-ZIP as the perf corpus is (-6, or -0 for stored)."""
    rng = random.Random(1951)
    size = megabytes << 20
    trees = {
        "text": {"text.txt": text_bytes(rng, size)},
        "bin": {"records.bin": binary_bytes(rng, size)},
        "rand": {"random.bin": rng.randbytes(size // 4)},
        "many-small": {f"d{i % 40:02}/f{i:04}.txt": text_bytes(rng, rng.randint(200, 16000)) for i in range(3000)},
    }
    zips = {}
    for name, files in trees.items():
        tree = folder / ("tree-" + name)
        for path, data in files.items():
            (tree / path).parent.mkdir(parents=True, exist_ok=True)
            (tree / path).write_bytes(data)
        zips[name] = folder / (name + ".zip")
        subprocess.run(["zip", "-6", "-q", "-X", "-r", str(zips[name]), "."], cwd=tree, check=True)
    zips["text-stored"] = folder / "text-stored.zip"
    subprocess.run(["zip", "-0", "-q", "-X", "-r", str(zips["text-stored"]), "."], cwd=folder / "tree-text",
                   check=True)
    return zips


def command(tool, archive, package, out):
    if tool == "unzip":
        return ["unzip", "-o", "-qq", str(archive), "-d", str(out)]
    if tool == "7z":
        return ["7z", "x", "-y", "-bso0", "-bsp0", "-o" + str(out), str(archive)]
    if tool == "py":
        return [sys.executable, "-c", "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])",
                str(archive), str(out)]
    return [str(package), "/auto", str(out)]


def run_once(tool, archive, package, out):
    """Wall seconds and peak RSS in MiB of one extraction into a fresh folder.
    /usr/bin/time reports the RSS: the extractor's own, not that of the Python
    process it was forked from."""
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    report = out.parent / "rss"
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(report)] + command(tool, archive, package, out),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"{tool} failed on {archive.name} with status {result.returncode}")
    return seconds, int(report.read_text().split()[-1]) / 1024


def same_tree(left, right):
    comparison = filecmp.dircmp(left, right)
    if comparison.left_only or comparison.right_only or comparison.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(left, right, comparison.common_files, shallow=False)
    return not mismatch and not errors and all(
        same_tree(left / sub, right / sub) for sub in comparison.common_dirs)


def measure(name, archive, package, work, runs):
    outs = {tool: work / ("out-" + tool) for tool in TOOLS}
    for tool in TOOLS:
        run_once(tool, archive, package, outs[tool])
        if tool != "unzip" and not same_tree(outs["unzip"], outs[tool]):
            sys.exit(f"{tool} extracted {archive.name} differently from unzip")
    wall = {tool: [] for tool in TOOLS}
    rss = {tool: [] for tool in TOOLS}
    for round_number in range(runs):
        shift = round_number % len(TOOLS)
        for tool in TOOLS[shift:] + TOOLS[:shift]:
            seconds, peak = run_once(tool, archive, package, outs[tool])
            wall[tool].append(seconds)
            rss[tool].append(peak)
    for tool in TOOLS:
        ratios = [ours / theirs for ours, theirs in zip(wall[tool], wall["unzip"])]
        ratio = "1" if tool == "unzip" else f"{statistics.median(ratios):.2f} [{min(ratios):.2f}-{max(ratios):.2f}]"
        print(f"{name:<12} {tool:<6} {statistics.median(wall[tool]):9.3f} {ratio:>18} {max(rss[tool]):9.1f}")
    for out in outs.values():
        shutil.rmtree(out, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--corpus", type=pathlib.Path)
    parser.add_argument("--megabytes", type=int, default=32)
    args = parser.parse_args()
    scratch = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=scratch) as temp:
        work = pathlib.Path(temp)
        if args.corpus:
            zips = {name: args.corpus / CORPUS_NAMES[name] for name in ARCHIVES}
        else:
            zips = make_archives(work, args.megabytes)
        print(f"\nWhole extraction, {args.runs} rounds after a checked warm-up"
              f" ({'corpus ' + str(args.corpus) if args.corpus else 'generated archives'})")
        print(f"{'archive':<12} {'tool':<6} {'wall s':>9} {'wall / unzip':>18} {'RSS MiB':>9}")
        for name in ARCHIVES:
            package = work / ("package-" + name)
            subprocess.run([str(BIN / "tsfx-build"), "-q", "-o", str(package), "--stub", str(BIN / "tsfx"),
                            "--overwrite", "--zip", str(zips[name])], check=True)
            measure(name, zips[name], package, work, args.runs)


if __name__ == "__main__":
    main()
