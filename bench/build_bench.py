#!/usr/bin/env python3
"""Package building from existing archives, side by side in one run: tsfx-build --zip
over the perf corpus (../shared/perf/gen-corpus.sh) and a mixed archive of about
100 MiB, into console packages (a Windows package refuses names that differ only
in case, which the corpus has), against a plain copy of the same archive and, with --baseline, against another
tsfx-build. Prints the best of several runs and the ratios.

    python3 bench/build_bench.py CORPUS_DIR [--runs N] [--baseline OTHER-TSFX-BUILD]
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BIN = pathlib.Path(os.environ.get("TSFX_BIN", ROOT / "build" / "bin"))


def mixed_archive(corpus, folder):
    """About 100 MiB: the text tree and the random file stored, the binaries deflated."""
    tree, archive = folder / "tree", folder / "mixed.zip"
    tree.mkdir()
    for name in ("text", "bin", "rand"):
        subprocess.run(["unzip", "-q", str(corpus / f"{name}.zip"), "-d", str(tree / name)], check=True)
    env = dict(os.environ, TZ="UTC")
    subprocess.run(["zip", "-q", "-r", "-X", "-0", str(archive), "text", "rand"], cwd=tree, check=True, env=env)
    subprocess.run(["zip", "-q", "-r", "-X", "-6", str(archive), "bin"], cwd=tree, check=True, env=env)
    shutil.rmtree(tree)
    return archive


def best_of(runs, command):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("corpus", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--baseline", type=pathlib.Path)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as temp:
        temp = pathlib.Path(temp)
        archives = sorted(args.corpus.glob("*.zip")) + [mixed_archive(args.corpus, temp)]
        output = temp / "pkg"
        header = f"{'archive':18} {'MiB':>7} {'copy s':>8} {'ours s':>8} {'ours/copy':>10}"
        print(header + (f" {'base s':>8} {'ours/base':>10}" if args.baseline else "") + f"   best of {args.runs}")
        for archive in archives:
            def build(builder):
                return [str(builder), "-q", "-o", str(output), "--stub", str(BIN / "tsfx"), "--zip", str(archive)]
            copy = best_of(args.runs, ["cp", str(archive), str(output)])
            ours = best_of(args.runs, build(BIN / "tsfx-build"))
            line = f"{archive.name:18} {archive.stat().st_size / 2**20:7.1f} {copy:8.3f} {ours:8.3f} {ours / copy:10.2f}"
            if args.baseline:
                base = best_of(args.runs, build(args.baseline))
                line += f" {base:8.3f} {ours / base:10.2f}"
            print(line)


if __name__ == "__main__":
    main()
