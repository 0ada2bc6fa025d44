#!/usr/bin/env python3
"""How much slower or faster this machine runs nk-oee than the machine its time
estimate was fitted on: a few short runs timed here, each against the `seconds`
that `--check` estimates for it.

    tools/estimate_scale.py --binary build/release/nk-oee

prints one line, the factor: multiply `--check`'s seconds by it for a run on
this machine (a cluster user runs it once on a compute node, say in a short
job). The runs are the default run shortened to 400 updates under each
selection and one with a long genome, each the fastest of three, so that a
neighbour's burst of load counts once at most; the factor is the largest of
their measured-over-estimated ratios, so that no kind of run is given less
time than it took here. Together they take a few seconds.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

RUNS = [
    ["-SEED", "1", "-MAX_GENS", "400"],
    ["-SEED", "1", "-MAX_GENS", "400", "-SELECTION", "1"],
    ["-SEED", "1", "-MAX_GENS", "400", "-SELECTION", "4"],
    ["-SEED", "1", "-MAX_GENS", "100", "-N", "1000"],
]
REPEATS = 3


def estimated_seconds(binary, args):
    """--check's seconds for a run of args; a refusal, or an answer that is not one, ends the tool
    naming it."""
    checked = subprocess.run([binary, "--check", *args], capture_output=True, text=True)
    try:
        answer = json.loads(checked.stdout)
    except json.JSONDecodeError:
        sys.exit(f"estimate_scale.py: {binary} --check {' '.join(args)} gave no answer "
                 f"(status {checked.returncode}): {checked.stderr.strip()}")
    if not answer.get("ok"):
        sys.exit(f"estimate_scale.py: --check refused {' '.join(args)}: {answer.get('message')}")
    return answer["seconds"]


def measured_seconds(binary, args):
    best = None
    for _ in range(REPEATS):
        with tempfile.TemporaryDirectory() as directory:
            start = time.monotonic()
            run = subprocess.run([binary, *args], cwd=directory, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True)
            elapsed = time.monotonic() - start
        if run.returncode != 0:
            sys.exit(f"estimate_scale.py: {binary} {' '.join(args)} ended with status "
                     f"{run.returncode}: {run.stderr.strip()}")
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", default="build/release/nk-oee", help="the nk-oee to time")
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)
    estimates = [estimated_seconds(binary, args) for args in RUNS]
    ratios = [measured_seconds(binary, args) / estimate for args, estimate in zip(RUNS, estimates)]
    print(f"{max(ratios):.3f}")


if __name__ == "__main__":
    main()
