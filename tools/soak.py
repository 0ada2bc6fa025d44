#!/usr/bin/env python3
"""A soak of random small settings for nk-oee.

Draws configurations in which every setting varies (all selection schemes and
change types, K at or above N, POP_SIZE 0 and 1, seeds from the clock),
mostly within the range a run accepts, and some that break a rule on purpose
(a MUT_RATE outside [0, 1], fitness sharing with a SHARING_THRESHOLD or
SHARING_ALPHA not above 0, an option given twice).  The program's own
`--check` says which of them a run accepts; the soak keeps no copy of the
rules.  A configuration that --check refuses must be refused by the run
with the same status and the same standard error, before anything is
printed or written.  An accepted configuration runs twice in fresh
directories: both runs must exit with 0, print nothing on standard error,
write the four data files with their header, the same number of columns on
every row, update numbers at their file's interval and the population size
in "num_orgs", a phylogeny.csv whose tree holds together, and a run.json
that says "finished" with the length and SHA-256 of every output file, and
the second run must repeat the first byte for byte (standard output and
every file it wrote but its record).

The draw is kept small enough for the sanitizer build: a few hundred runs
take minutes.  A failure prints the command line that reproduces it.
With --against OTHER, every configuration that runs is run a third time by
another build of the program (an earlier one, say), which must write every
byte alike: the check of a change that is meant to change no result.

    tools/soak.py --binary build/sanitize/nk-oee --count 300 --jobs 4
    tools/soak.py --binary build/release/nk-oee --against /tmp/old/nk-oee --seed 1
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shlex
import subprocess
import sys
import tempfile
import time

# The program's declared interface, from the package beside tools/.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "python"))
from nkoee import interface  # noqa: E402

# Header line and row interval of each data file (the interval of oee.csv is
# the SOVEL_RESOLUTION setting's).  Any other file in the run directory is only
# compared between the two runs.
DATA_FILES = {name: ",".join(interface.header(name)) for name in interface.DATA_FILES}

RULE = "==============================\n"
RECORD = "run.json"
INT32_MAX = 2**31 - 1
UINT32_MAX = 2**32 - 1
# A cell: a decimal integer, a %g-style number, or an infinity or not-a-number.
CELL = re.compile(r"^-?(\d+(\.\d*)?(e[+-]\d+)?|inf|nan)$")
# The landscape tables a run may draw, in entries, to keep each run short.
MAX_TABLE_ENTRIES = 1 << 16


def chance(rng, p):
    return rng.random() < p


def draw_genome_shape(rng):
    """N and K: small genomes, 64-bit word boundaries, and K at or above N."""
    if chance(rng, 0.25):
        n = rng.randint(0, 8)
        # An empty genome has no table at all: any K up to the largest.
        k = rng.randint(0, 31) if n == 0 else rng.randint(n, n + 8)
        while n * 2 ** (k + 1) > MAX_TABLE_ENTRIES:
            k -= 1
        return n, max(k, 0)
    if chance(rng, 0.2):
        n = rng.choice([63, 64, 65, 127, 128, 129, 191, 192, 193])
    else:
        n = rng.randint(1, 120)
    k = rng.randint(0, min(n - 1, 12))
    while n * 2 ** (k + 1) > MAX_TABLE_ENTRIES:
        k -= 1
    return n, k


def draw_rate(rng, max_gens, small, largest):
    """An interval in updates: every update, often within the run, beyond the
    run (only update 0 is due), or the largest values the setting takes."""
    roll = rng.random()
    if roll < 0.15:
        return 1
    if roll < 0.75:
        return rng.randint(2, small)
    if roll < 0.9:
        return rng.randint(max_gens + 1, max_gens + 1000)
    return rng.choice([INT32_MAX, largest])


def draw_fraction(rng):
    """A mutation rate; now and then one outside [0, 1], which is refused."""
    roll = rng.random()
    if roll < 0.1:
        return 0.0
    if roll < 0.15:
        return 1.0
    if roll < 0.25:
        return rng.random()
    if roll < 0.28:
        return 1 + rng.choice([1e-9, 0.5, 1.0, rng.uniform(0, 5)])
    if roll < 0.31:
        return -rng.choice([1e-7, 0.1, rng.uniform(0, 2)])
    return 10 ** rng.uniform(-4, -0.7)


def draw_settings(rng):
    """One configuration as an ordered list of (setting, value text)."""
    n, k = draw_genome_shape(rng)
    pop_size = rng.choice([0, 1, 2]) if chance(rng, 0.3) else rng.randint(3, 80)
    max_gens = 0 if chance(rng, 0.08) else rng.randint(1, 300)
    selection = rng.choice(sorted(interface.SCHEMES))
    change_type = rng.choice(sorted(interface.CHANGE_TYPES))
    # A fresh landscape at every change: keep the total draws bounded.
    change_rate = draw_rate(rng, max_gens, 40, UINT32_MAX)
    if change_type == 0:
        while (max_gens // change_rate + 1) * n * 2 ** (k + 1) > 40 * MAX_TABLE_ENTRIES:
            change_rate *= 2
        change_rate = min(change_rate, UINT32_MAX)
    if not interface.SCHEMES[selection]["runs_tournaments"]:
        # Not used without tournaments: any value of the type.
        tournament_size = rng.choice([rng.randint(-5, 10), -(2**31), INT32_MAX])
    elif chance(rng, 0.15):
        tournament_size = pop_size + rng.randint(1, 5)
    else:
        tournament_size = rng.randint(1, 8)
    resolution = draw_rate(rng, max_gens, 25, INT32_MAX)
    filter_length = rng.choice([0, rng.randint(1, 80), rng.randint(1, 80),
                                rng.randint(max_gens + 1, max_gens + 500), INT32_MAX])
    roll = rng.random()
    if roll < 0.1:
        threshold = 0.0
    elif roll < 0.2:
        threshold = -rng.uniform(0.5, 10)
    else:
        threshold = rng.uniform(0.5, n + 10)
    roll = rng.random()
    if roll < 0.1:
        alpha = 0.0
    elif roll < 0.15:
        alpha = -rng.uniform(0.1, 3)
    elif roll < 0.35:
        alpha = float(rng.choice([1, 2, 3]))
    else:
        alpha = rng.uniform(0.1, 4)
    roll = rng.random()
    if roll < 0.05:
        seed = 0
    elif roll < 0.1:
        seed = rng.randint(-(2**31), -1)
    else:
        seed = rng.randint(1, INT32_MAX)
    settings = [
        ("K", k), ("N", n), ("SEED", seed), ("POP_SIZE", pop_size), ("MAX_GENS", max_gens),
        ("MUT_RATE", draw_fraction(rng)), ("CHANGE_RATE", change_rate),
        ("CHANGE_TYPE", change_type), ("SELECTION", selection),
        ("TOURNAMENT_SIZE", tournament_size), ("SOVEL_RESOLUTION", resolution),
        ("FILTER_LENGTH", filter_length), ("SHARING_THRESHOLD", threshold),
        ("SHARING_ALPHA", alpha),
    ]
    # The order of options on the command line must not matter.
    rng.shuffle(settings)
    settings = [(name, repr(value) if isinstance(value, float) else str(value))
                for name, value in settings]
    if chance(rng, 0.04):
        # A setting given twice, whatever the second value: refused.
        name, value = rng.choice(settings)
        settings.insert(rng.randint(0, len(settings)), (name, rng.choice([value, "7"])))
    return settings


def check_answer(binary, args, timeout):
    """The run that --check foretells for args: a Run with its status and streams."""
    return run_once(binary, args + ["--check"], timeout)


def to_args(settings):
    args = []
    for name, value in settings:
        args += ["-" + name, value]
    return args


class Run:
    def __init__(self, status, out, err, files):
        self.status = status
        self.out = out
        self.err = err
        self.files = files  # name -> bytes, every file the run left behind


def run_once(binary, args, timeout):
    with tempfile.TemporaryDirectory(prefix="nk-oee-soak-") as work:
        try:
            done = subprocess.run([binary] + args, cwd=work, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return Run(None, b"", b"", {})
        files = {}
        for name in sorted(os.listdir(work)):
            path = os.path.join(work, name)
            with open(path, "rb") as f:
                files[name] = f.read()
        return Run(done.returncode, done.stdout, done.stderr, files)


def check_data_file(name, text, step, max_gens, pop_size):
    header = DATA_FILES[name]
    problems = []
    if not text.endswith("\n"):
        return [name + ": does not end with a line end"]
    lines = text[:-1].split("\n")
    if lines[0] != header:
        problems.append("%s: header %r, expected %r" % (name, lines[0], header))
    columns = header.count(",") + 1
    expected_updates = list(range(0, max_gens + 1, step))
    updates = []
    for number, line in enumerate(lines[1:], start=2):
        cells = line.split(",")
        if len(cells) != columns:
            problems.append("%s line %d: %d columns, expected %d: %r"
                            % (name, number, len(cells), columns, line))
            continue
        bad = [c for c in cells if not CELL.match(c)]
        if bad or not cells[0].isdigit():
            problems.append("%s line %d: not a number: %r" % (name, number, line))
            continue
        updates.append(int(cells[0]))
        if name == "population.csv" and cells[1] != str(pop_size):
            problems.append("%s line %d: num_orgs %s, expected POP_SIZE %d"
                            % (name, number, cells[1], pop_size))
    if not problems and updates != expected_updates:
        problems.append("%s: updates %s, expected %s (every %d up to %d)"
                        % (name, abbreviate(updates), abbreviate(expected_updates), step,
                           max_gens))
    return problems


PHYLOGENY_HEADER = "id,ancestor_list,origin_time,destruction_time,num_orgs,lifetime_orgs,depth,genome"
PHYLOGENY_ROW = re.compile(r"^(\d+),\[(\d*)\],(\d+),(\d*),(\d+),(\d+),(\d+),([01]*)$")


def check_phylogeny(text, max_gens, pop_size, n):
    """The tree at the end of the run: ascending ids, parents that are rows one
    level up, living taxa without a destruction time and holding POP_SIZE
    organisms between them, times within the run and genomes of N bits."""
    name = "phylogeny.csv"
    if not text.endswith("\n"):
        return [name + ": does not end with a line end"]
    lines = text[:-1].split("\n")
    if lines[0] != PHYLOGENY_HEADER:
        return ["%s: header %r, expected %r" % (name, lines[0], PHYLOGENY_HEADER)]
    problems = []
    depths = {}
    living = 0
    for number, line in enumerate(lines[1:], start=2):
        match = PHYLOGENY_ROW.match(line)
        if not match:
            problems.append("%s line %d: malformed row %r" % (name, number, line))
            continue
        taxon, parent, origin, destruction, orgs, lifetime, depth, genome = match.groups()
        taxon, origin, orgs, lifetime, depth = map(int, (taxon, origin, orgs, lifetime, depth))
        if depths and taxon <= max(depths):
            problems.append("%s line %d: id %d after id %d" % (name, number, taxon, max(depths)))
        expected_depth = 0 if parent == "" else depths.get(int(parent), -2) + 1
        if depth != expected_depth:
            problems.append("%s line %d: depth %d, expected %d (parent %r)"
                            % (name, number, depth, expected_depth, parent))
        if (destruction == "") != (orgs > 0) or lifetime < max(orgs, 1):
            problems.append("%s line %d: organisms and destruction time disagree: %r"
                            % (name, number, line))
        if origin > max_gens or (destruction and not origin <= int(destruction) <= max_gens):
            problems.append("%s line %d: times outside the run: %r" % (name, number, line))
        if len(genome) != n:
            problems.append("%s line %d: genome of %d bits, expected %d"
                            % (name, number, len(genome), n))
        depths[taxon] = depth
        living += orgs
    if not problems and living != pop_size:
        problems.append("%s: %d living organisms, expected POP_SIZE %d" % (name, living, pop_size))
    return problems


def abbreviate(numbers):
    if len(numbers) <= 8:
        return str(numbers)
    return "[%s, ..., %s] (%d)" % (", ".join(map(str, numbers[:4])),
                                   ", ".join(map(str, numbers[-2:])), len(numbers))


def check_run(run, values):
    """Problems with one run's exit, streams and data files."""
    if run.status is None:
        return ["did not finish within the time limit"]
    problems = []
    if run.status != 0:
        problems.append("exit status %d" % run.status)
    if run.err:
        problems.append("standard error: " + run.err.decode(errors="replace")[-2000:])
    if problems:
        return problems
    max_gens = int(values["MAX_GENS"])
    out = run.out.decode(errors="replace")
    updates = "".join("%d\n" % u for u in range(max_gens + 1))
    if not out.startswith(RULE) or not out.endswith(RULE + "\n" + updates):
        problems.append("standard output does not end with the closing rule and the update "
                        "numbers 0 to %d" % max_gens)
    for name in DATA_FILES:
        if name not in run.files:
            problems.append(name + ": missing")
            continue
        step = interface.row_interval(name, values["SOVEL_RESOLUTION"])
        problems += check_data_file(name, run.files[name].decode(errors="replace"), step,
                                    max_gens, int(values["POP_SIZE"]))
    if "phylogeny.csv" not in run.files:
        problems.append("phylogeny.csv: missing")
    else:
        problems += check_phylogeny(run.files["phylogeny.csv"].decode(errors="replace"), max_gens,
                                    int(values["POP_SIZE"]), int(values["N"]))
    return problems + check_record(run)


def check_record(run):
    """The run's record: finished, every output file with its length and hash."""
    if RECORD not in run.files:
        return [RECORD + ": missing"]
    try:
        record = json.loads(run.files[RECORD].decode())
    except ValueError as error:
        return ["%s: not JSON: %s" % (RECORD, error)]
    if record.get("status") != "finished":
        return ["%s: status %r" % (RECORD, record.get("status"))]
    outputs = sorted(name for name in run.files if name != RECORD)
    files = record.get("files", {})
    if sorted(files) != outputs:
        return ["%s: files %s, but the run wrote %s" % (RECORD, sorted(files), outputs)]
    return ["%s: %s does not match its record" % (RECORD, name) for name in outputs
            if files[name] != {"bytes": len(run.files[name]),
                               "sha256": hashlib.sha256(run.files[name]).hexdigest()}]


def echoed_seed(out):
    match = re.search(rb"^set SEED (\d+) ", out, re.MULTILINE)
    return match.group(1).decode() if match else None


def compare_runs(first, second):
    problems = []
    if first.out != second.out:
        problems.append("standard output differs between the two runs")
    if sorted(first.files) != sorted(second.files):
        problems.append("the runs wrote different files: %s and %s"
                        % (sorted(first.files), sorted(second.files)))
    for name in sorted(set(first.files) & set(second.files) - {RECORD}):
        if first.files[name] != second.files[name]:
            problems.append(name + " differs between the two runs")
    return problems


def check_refusal(run, check):
    """Problems with a run that --check refused in `check`."""
    if run.status is None or check.status is None:
        return ["did not finish within the time limit"]
    problems = []
    if run.status != check.status:
        problems.append("exit status %d, expected the refusal's %d" % (run.status, check.status))
    if run.err != check.err:
        problems.append("standard error %r, expected %r" % (run.err.decode(errors="replace"),
                                                            check.err.decode(errors="replace")))
    if check.files:
        problems.append("--check wrote files: %s" % sorted(check.files))
    if run.out:
        problems.append("a refused run printed on standard output")
    if run.files:
        problems.append("a refused run wrote files: %s" % sorted(run.files))
    return problems


def soak_one(binary, settings, timeout, against=None):
    """Returns whether --check refused the settings, and (command line of the failing run,
    problems) or None."""
    args = to_args(settings)
    values = dict(settings)
    check = check_answer(binary, args, timeout)
    first = run_once(binary, args, timeout)
    if check.status != 0:
        problems = check_refusal(first, check)
        return True, (args, problems) if problems else None
    problems = check_run(first, values)
    if check.err or check.files:
        problems.append("--check accepted the settings, but printed on standard error or wrote files")
    if problems:
        return False, (args, problems)
    # A clock seed is echoed; running with it must repeat the run.
    repeat_settings = settings
    if int(values["SEED"]) <= 0:
        seed = echoed_seed(first.out)
        if seed is None:
            return False, (args, ["the echo shows no positive SEED for a clock seed"])
        repeat_settings = [(n, seed if n == "SEED" else v) for n, v in settings]
    repeat_args = to_args(repeat_settings)
    second = run_once(binary, repeat_args, timeout)
    problems = check_run(second, values) + compare_runs(first, second)
    if against is not None and not problems:
        # The other build may be older than the run record; the records differ anyway.
        other = run_once(against, repeat_args, timeout)
        other.files.pop(RECORD, None)
        ours = Run(second.status, second.out, second.err,
                   {name: data for name, data in second.files.items() if name != RECORD})
        problems = [problem.replace("the two runs", "the two programs")
                    for problem in compare_runs(ours, other)]
    return False, (repeat_args, problems) if problems else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", default="build/sanitize/nk-oee",
                        help="the nk-oee program to run (default: %(default)s)")
    parser.add_argument("--count", type=int, default=300,
                        help="configurations to draw (default: %(default)s)")
    parser.add_argument("--seed", type=int,
                        help="seed of the soak's own draw (default: from the clock)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                        help="runs at the same time (default: %(default)s)")
    parser.add_argument("--timeout", type=float, default=300,
                        help="seconds one run may take (default: %(default)s)")
    parser.add_argument("--against",
                        help="another nk-oee program that must write every byte alike")
    options = parser.parse_args()
    if options.count < 0 or options.jobs < 1:
        parser.error("--count must be at least 0 and --jobs at least 1")
    binary = os.path.abspath(options.binary)
    if not os.access(binary, os.X_OK):
        parser.error("no program to run at " + binary)
    against = os.path.abspath(options.against) if options.against else None
    if against is not None and not os.access(against, os.X_OK):
        parser.error("no program to compare with at " + against)
    seed = options.seed if options.seed is not None else int(time.time())
    rng = random.Random(seed)
    drawn = [draw_settings(rng) for _ in range(options.count)]
    print("soak: %d configurations of %s, drawn with --seed %d"
          % (options.count, options.binary, seed), flush=True)

    started = time.monotonic()
    failures = 0
    refused = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        jobs = [pool.submit(soak_one, binary, s, options.timeout, against) for s in drawn]
        for index, job in enumerate(jobs, start=1):
            was_refused, failure = job.result()
            refused += was_refused
            if failure is None:
                continue
            failures += 1
            args, problems = failure
            print("FAIL configuration %d:" % index)
            for problem in problems[:10]:
                print("  " + problem.rstrip())
            print("  reproduce in an empty directory: " + shlex.join([binary] + args),
                  flush=True)
    print("soak: %d configurations (%d of them refused), %d failed, %.0f s"
          % (options.count, refused, failures, time.monotonic() - started))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
