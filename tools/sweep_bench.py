#!/usr/bin/env python3
"""The workflow's goals, measured side by side on this machine (docs/sweeps.md).

    tools/sweep_bench.py NK_OEE [--scratch DIR] [--cores 6] [--long]

1. The plan: `snakemake -n` of a study of 10^5 runs (20 combinations x 5,000 seeds):
   seconds and peak memory.
2. 10^4 tiny runs (20 combinations x 500 seeds, N 20, POP_SIZE 50, MAX_GENS 10): the
   floor, every run started directly, CORES at a time (`xargs -P`, each in its own
   directory), then the sweep with `--cores CORES`: seconds to its last run's record
   and to its end, summaries and figures included.
3. With --long, the same for 1,000 runs of about a second (4 combinations x 250 seeds,
   N 100, POP_SIZE 500, MAX_GENS 12000): a few minutes more.
4. The summaries (nkoee_study.write_summaries) of the 10^4 runs, then of 10^5 runs made
   of copies of them (each a copy of a run's files with its record's seed changed):
   seconds and peak memory of each; then the package's reading of the 10^5 runs'
   summaries through their study record.
5. The 10^4 tiny runs again, Ctrl-C'd (SIGINT to the sweep's process group) 5 s after
   they start, then the same command to its end: how many runs were complete at the
   stop, whether any of their records changed, and whether the summaries are byte for
   byte those of the uninterrupted sweep.

Each measurement runs in a process of its own, whose peak memory is its maximum
resident set. Prints a Markdown table.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
PYTHON = "/usr/bin/python3"
GRID = "  K: [1, 2, 4, 6, 8]\n  MUT_RATE: [0.001, 0.002, 0.005, 0.01]\n"
TINY = {"N": "20", "POP_SIZE": "50", "MAX_GENS": "10"}
LONG_GRID = "  K: [2, 4, 6, 8]\n"
LONG = {"N": "100", "POP_SIZE": "500", "MAX_GENS": "12000"}


def study(path, binary, results, seeds, grid, fixed):
    with open(path, "w") as stream:
        stream.write(f"binary: {binary}\nresults: {results}\nseeds: {seeds}\ngrid:\n{grid}"
                     "fixed:\n" + "".join(f"  {name}: {value}\n" for name, value in fixed.items()))
    return path


def measured(command, **options):
    """(seconds, peak MB) of a command, run to its end; it must succeed."""
    started = time.monotonic()
    process = subprocess.Popen(command, **options)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"sweep_bench: {' '.join(command)} failed with status {process.returncode}")
    return time.monotonic() - started, usage.ru_maxrss / 1024


def snakemake(scratch, config, cores, *extra):
    log = open(os.path.join(scratch, "snakemake.log"), "a")
    return [PYTHON, "-m", "snakemake", "-s", os.path.join(REPO, "workflow", "Snakefile"),
            "-d", scratch, "--cores", str(cores), "--configfile", config, *extra], log


def combinations(grid_text):
    values = [line.split(":", 1) for line in grid_text.strip().splitlines()]
    result = [{}]
    for name, listed in values:
        result = [combination | {name.strip(): value.strip()} for combination in result
                  for value in listed.strip(" []").split(",")]
    return result


def floor(binary, scratch, grid, fixed, seeds, cores):
    """Seconds of every run started directly, cores at a time, each in its own directory."""
    lines = []
    for combination in combinations(grid):
        for seed in range(1, seeds + 1):
            directory = os.path.join(scratch, "floor", *(f"{n}={v}" for n, v in combination.items()),
                                     f"seed={seed}")
            os.makedirs(directory)
            settings = fixed | combination | {"SEED": str(seed)}
            lines.append(f"{directory} " + " ".join(f"-{n} {v}" for n, v in settings.items()))
    script = f'd=$1; shift; cd "$d" && exec {binary} "$@" > stdout.log'
    started = time.monotonic()
    subprocess.run(["xargs", "-P", str(cores), "-L", "1", "sh", "-c", script, "sh"],
                   input="\n".join(lines) + "\n", text=True, check=True)
    return time.monotonic() - started


def last_record(results, started_wall):
    """Seconds from started_wall to the last run.json written below results."""
    last = 0.0
    for directory, subdirectories, files in os.walk(results):
        if "summary" in subdirectories:
            subdirectories.remove("summary")
        if "run.json" in files:
            last = max(last, os.stat(os.path.join(directory, "run.json")).st_mtime)
    return last - started_wall


def sweep(binary, scratch, name, grid, fixed, seeds, cores):
    directory = os.path.join(scratch, name)
    os.makedirs(directory)
    results = os.path.join(directory, "results")
    config = study(os.path.join(directory, "study.yaml"), binary, results, seeds, grid, fixed)
    floor_seconds = floor(binary, directory, grid, fixed, seeds, cores)
    command, log = snakemake(directory, config, cores)
    started_wall = time.time()
    total, _ = measured(command, stdout=log, stderr=subprocess.STDOUT)
    return floor_seconds, last_record(results, started_wall), total, results, config


def aggregate(config, summary):
    code = ("import sys; sys.path.insert(0, sys.argv[1]); import nkoee_sweep, nkoee_study; "
            "nkoee_study.write_summaries(nkoee_sweep.Sweep(nkoee_sweep.read_sources("
            "sys.argv[2], [sys.argv[2]], [])), sys.argv[3])")
    return measured([PYTHON, "-c", code, os.path.join(REPO, "tools"), config, summary])


def copies(source, config, binary, scratch, seeds):
    """A study of 20 x seeds runs whose files are copies of the runs of source (500 seeds)."""
    results = os.path.join(scratch, "copies")
    for combination in combinations(GRID):
        levels = [f"{n}={v}" for n, v in combination.items()]
        for seed in range(1, seeds + 1):
            original = os.path.join(source, *levels, f"seed={(seed - 1) % 500 + 1}")
            directory = os.path.join(results, *levels, f"seed={seed}")
            os.makedirs(directory)
            for name in os.listdir(original):
                if name.endswith(".csv"):
                    os.link(os.path.join(original, name), os.path.join(directory, name))
            with open(os.path.join(original, "run.json")) as stream:
                record = json.load(stream)
            record["seed"], record["stream_seed"] = seed, seed
            record["settings"]["SEED"] = str(seed)
            with open(os.path.join(directory, "run.json"), "w") as stream:
                json.dump(record, stream)
    return study(os.path.join(scratch, "copies.yaml"), binary, results, seeds, GRID, TINY)


def interrupted(binary, scratch, uninterrupted, cores):
    import signal

    directory = os.path.join(scratch, "interrupted")
    os.makedirs(directory)
    results = os.path.join(directory, "results")
    config = study(os.path.join(directory, "study.yaml"), binary, results, 500, GRID, TINY)
    command, log = snakemake(directory, config, cores, "--rerun-incomplete")
    process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                               start_new_session=True)
    time.sleep(5)
    os.killpg(process.pid, signal.SIGINT)
    process.wait()
    records = {}
    for path, _, files in os.walk(results):
        if "run.done" in files:
            with open(os.path.join(path, "run.json"), "rb") as stream:
                records[path] = stream.read()
    seconds, _ = measured(command, stdout=log, stderr=subprocess.STDOUT)
    changed = 0
    for path, record in records.items():
        with open(os.path.join(path, "run.json"), "rb") as stream:
            changed += stream.read() != record
    same = all(open(os.path.join(results, "summary", name), "rb").read() ==
               open(os.path.join(uninterrupted, "summary", name), "rb").read()
               for name in ("fitness.csv", "systematics.csv", "population.csv", "oee.csv",
                            "phylogeny.csv"))
    return ("10^4 tiny runs, Ctrl-C after 5 s, then the same command",
            f"{len(records):,} complete at the stop, {changed} of their records changed; "
            f"rest in {seconds:.1f} s; summaries {'identical' if same else 'DIFFERENT'}",
            "none changed, identical")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("--scratch")
    parser.add_argument("--cores", type=int, default=6)
    parser.add_argument("--long", action="store_true")
    arguments = parser.parse_args()
    binary = os.path.abspath(arguments.binary)
    scratch = arguments.scratch or tempfile.mkdtemp(prefix="nk-oee-sweep-bench-")
    rows = []

    plan_dir = os.path.join(scratch, "plan")
    os.makedirs(plan_dir)
    config = study(os.path.join(plan_dir, "study.yaml"), binary, os.path.join(plan_dir, "results"),
                   5000, GRID, TINY)
    command, log = snakemake(plan_dir, config, arguments.cores, "-n", "--quiet")
    seconds, mb = measured(command, stdout=log, stderr=subprocess.STDOUT)
    rows.append(("`snakemake -n`, 10^5 runs", f"{seconds:.1f} s, {mb:.0f} MB", "<= 15 s, 500 MB"))

    floor_seconds, last, total, results, tiny_config = sweep(
        binary, scratch, "tiny", GRID, TINY, 500, arguments.cores)
    rows.append((f"10^4 tiny runs, floor (`xargs -P {arguments.cores}`)", f"{floor_seconds:.1f} s", ""))
    rows.append(("10^4 tiny runs, sweep: last run done", f"{last:.1f} s ({last / floor_seconds:.2f}x)",
                 "<= 2x floor"))
    rows.append(("10^4 tiny runs, sweep: whole, summaries and figures", f"{total:.1f} s",
                 f"<= 2x floor + 30 s = {2 * floor_seconds + 30:.0f} s"))
    if arguments.long:
        floor_long, last_long, total_long, _, _ = sweep(binary, scratch, "long", LONG_GRID, LONG,
                                                        250, arguments.cores)
        rows.append((f"1,000 runs of ~1 s, floor (`xargs -P {arguments.cores}`)",
                     f"{floor_long:.1f} s", ""))
        rows.append(("1,000 runs of ~1 s, sweep: last run done",
                     f"{last_long:.1f} s ({last_long / floor_long:.3f}x)", "<= 1.1x floor"))
        rows.append(("1,000 runs of ~1 s, sweep: whole", f"{total_long:.1f} s", ""))

    seconds, mb = aggregate(tiny_config, os.path.join(scratch, "summary-10k"))
    rows.append(("summaries of 10^4 runs", f"{seconds:.1f} s, {mb:.0f} MB", "<= 60 s, 1 GB"))
    copied = copies(results, tiny_config, binary, scratch, 5000)
    seconds_100k, mb_100k = aggregate(copied, os.path.join(scratch, "copies", "summary"))
    rows.append(("summaries of 10^5 runs (copies)", f"{seconds_100k:.1f} s, {mb_100k:.0f} MB "
                 f"({seconds_100k / seconds:.1f}x the time of 10^4)", "linear, <= 1 GB"))
    code = ("import sys; sys.path.insert(0, sys.argv[1]); from nkoee import summaries; "
            "summaries.read_summaries(sys.argv[2], {'fitness': 'fitness.csv', 'oee': 'oee.csv'})")
    seconds, mb = measured([PYTHON, "-c", code, os.path.join(REPO, "python"),
                            os.path.join(scratch, "copies")])
    rows.append(("`nkoee.summaries.read_summaries` of the 10^5 runs (fitness, oee)",
                 f"{seconds:.1f} s, {mb:.0f} MB", "no run opened"))

    rows.append(interrupted(binary, scratch, results, arguments.cores))

    print("| measured | result | goal |\n|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    if not arguments.scratch:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
