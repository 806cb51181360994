#!/usr/bin/env python3
"""Whole extraction, side by side in one run: a console package of tsfx against
Info-ZIP unzip on the same archive. Prints the best of several runs and the ratio.

    python3 bench/extract_bench.py [--runs N] [--megabytes M]
"""
import argparse
import os
import pathlib
import random
import shutil
import subprocess
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BIN = pathlib.Path(os.environ.get("TSFX_BIN", ROOT / "build" / "bin"))


def make_tree(folder, megabytes):
    """Text-like, binary-like and incompressible files, deterministic."""
    rng = random.Random(1951)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(4000)]
    size = megabytes * 1024 * 1024 // 3
    (folder / "docs").mkdir(parents=True)
    with open(folder / "docs" / "text.txt", "wb") as out:
        written = 0
        while written < size:
            line = b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
            out.write(line)
            written += len(line)
    table = bytes(rng.randrange(256) for _ in range(4096))
    with open(folder / "binary.dat", "wb") as out:
        for i in range(size // 4096):
            out.write(table[i % 7 * 512:] + table[: i % 7 * 512])
    (folder / "random.bin").write_bytes(os.urandom(size))
    for i in range(200):
        (folder / "docs" / f"small{i:03}.txt").write_bytes(b" ".join(rng.choice(words) for _ in range(300)))


def best_of(runs, command, out_dir):
    best = float("inf")
    for _ in range(runs):
        shutil.rmtree(out_dir, ignore_errors=True)
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--megabytes", type=int, default=120)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as temp:
        temp = pathlib.Path(temp)
        make_tree(temp / "tree", args.megabytes)
        archive = temp / "bench.zip"
        subprocess.run(["zip", "-q", "-r", "-9", str(archive), "."], cwd=temp / "tree", check=True)
        package = temp / "bench.run"
        subprocess.run([str(BIN / "tsfx-build"), "-o", str(package), "--stub", str(BIN / "tsfx"),
                        "--overwrite", "--zip", str(archive)], check=True, stdout=subprocess.DEVNULL)
        out = temp / "out"
        ours = best_of(args.runs, [str(package), "/auto", str(out)], out)
        unzip = best_of(args.runs, ["unzip", "-q", "-o", str(archive), "-d", str(out)], out)
        mib = sum(f.stat().st_size for f in (temp / "tree").rglob("*") if f.is_file()) / 2**20
        print(f"archive: {archive.stat().st_size / 2**20:.1f} MiB packed, {mib:.1f} MiB unpacked; best of {args.runs}")
        print(f"tsfx  /auto : {ours:7.3f} s  {mib / ours:7.1f} MiB/s")
        print(f"unzip -o    : {unzip:7.3f} s  {mib / unzip:7.1f} MiB/s")
        print(f"ratio tsfx/unzip time: {ours / unzip:.2f}")


if __name__ == "__main__":
    main()
