"""A sweep of nk-oee runs as its configuration describes it: one place for the Snakefile and its tests.

The configuration is read as text. Every value of `grid` and `fixed` reaches the
program as the study wrote it (YAML would read 010 as 8, 0x10 as 16 and 0.010 as
0.01), and every value is checked before anything runs: a value that cannot make
a repeatable run is refused with one line naming its key.

The sources are the workflow's config.yaml, or in its place a study's own files
(each --configfile), then each --config KEY=VALUE; a later source replaces the
keys it names whole: a grid given on the command line is the study's grid, never
a merge with the default's.
"""
import concurrent.futures
import hashlib
import json
import math
import os
import re
import subprocess
import sys

import yaml

# The program's declared interface, from the package beside tools/.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "python"))
from nkoee import interface  # noqa: E402

# The keys that a configuration must give, and those it may leave out with what
# they then are.
REQUIRED_KEYS = ("binary", "results", "seeds", "grid")
DEFAULTS = {"fixed": {}, "mem_mb": "auto", "runtime": "auto", "group_minutes": "15",
            "slurm_account": None, "slurm_partition": None}
KEYS = REQUIRED_KEYS + tuple(DEFAULTS)

SETTING_NAME = r"[A-Z][A-Z0-9_]*"
# A value names a directory level of its runs (NAME=VALUE): it must not hold the
# characters that separate path levels or the name=value pairs by which a cluster
# job is handed its run (Snakemake joins them with commas and splits them again).
# Braces (\x7b, \x7d: snakemake reads no brace in a constraint) would make a path a
# pattern of the workflow's rules.
SETTING_VALUE = r"[^,=/\s\x7b\x7d]+"
SEED = r"[1-9][0-9]*"
LARGEST_SEED = 2147483647
# The program's generator reduces every positive seed modulo this number before
# it seeds its stream, so seeds that differ by a multiple of it make byte-identical
# runs, and there are this many distinct streams (nk-oee --describe).
STREAM_MODULUS = interface.STREAM_PERIOD
# Account and partition names go onto sbatch's command line as they stand.
SLURM_NAME = r"[A-Za-z0-9_.-]+"


class ConfigError(Exception):
    """A configuration that cannot make the runs it asks for; the message names the key."""


# --- Reading -------------------------------------------------------------------


def load_text(text, where):
    """YAML text with every scalar kept as its text (None for an empty value)."""
    try:
        return yaml.load(text, Loader=yaml.BaseLoader)
    except yaml.YAMLError as error:
        raise ConfigError(f"{where}: not valid YAML ({' '.join(str(error).split())})") from None


def read_sources(default_file, config_files, config_args):
    """The configuration as texts: each of config_files, or default_file when there are
    none, then each KEY=VALUE of config_args; a later source replaces the keys it names."""
    config = {}
    for path in list(config_files or []) or [default_file]:
        try:
            with open(path, encoding="utf-8") as stream:
                values = load_text(stream.read(), path)
        except OSError as error:
            raise ConfigError(f"{path}: cannot be read ({error.strerror})") from None
        if values is None:
            continue
        if not isinstance(values, dict):
            raise ConfigError(f"{path}: must map keys to values")
        config.update(checked_keys(values, path))
    for argument in config_args or []:
        key, equals, value = argument.partition("=")
        if not equals:
            raise ConfigError(f"--config {argument}: must be KEY=VALUE")
        config.update(checked_keys({key: load_text(value, f"--config {key}") if value else None},
                                   "--config"))
    return config


def checked_keys(values, where):
    for key in values:
        if key not in KEYS:
            raise ConfigError(f"{where}: unknown key {key!r} (the keys are {', '.join(KEYS)})")
    return values


# --- The program's settings ------------------------------------------------------------

HELP_LINE = re.compile(r"-(" + SETTING_NAME + r")\s+.*\(type=([^;]+); default=(.*)\)")


def program_settings(binary):
    """{setting: its default text} of the program, in the order of its --help."""
    output = run_program(binary, ["--help"], "binary")
    settings = {}
    for line in output.splitlines():
        match = HELP_LINE.fullmatch(line)
        if match:
            settings[match[1]] = match[3]
    if not settings:
        raise ConfigError(f"binary: {binary} --help lists no settings; is it nk-oee?")
    return settings


def run_program(binary, arguments, key):
    """The standard output of the program; a program that cannot run or refuses the
    arguments is a ConfigError naming key and the program's own message."""
    result = program_result(binary, arguments)
    if result.returncode != 0:
        raise ConfigError(f"{key}: {first_line(result.stderr, result.returncode)}")
    return result.stdout


def program_result(binary, arguments):
    """The finished process of the program with these arguments, in a directory of its
    own choosing (it writes no file for --help and --check)."""
    try:
        return subprocess.run([binary, *arguments], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60)
    except OSError as error:
        raise ConfigError(f"binary: {binary} cannot be run ({error.strerror}); "
                          "build it with make run or name it with binary") from None
    except subprocess.TimeoutExpired:
        raise ConfigError(f"binary: {binary} {' '.join(arguments)} did not answer in 60 s") from None


def first_line(text, status):
    return (text.strip().splitlines() or [f"status {status}"])[0]


def check_answer(binary, arguments):
    """The program's --check answer to a run's arguments: {"ok": True, "memory_bytes",
    "seconds"} or {"ok": False, "message"}; its message lines joined by "; "."""
    result = program_result(binary, [*arguments, "--check"])
    lines = result.stdout.splitlines()
    try:
        answer = json.loads(lines[0]) if lines else None
    except ValueError:
        answer = None
    if not isinstance(answer, dict) or not isinstance(answer.get("ok"), bool) or \
            answer["ok"] != (result.returncode == 0) or (answer["ok"] and not (
                isinstance(answer.get("memory_bytes"), (int, float)) and
                isinstance(answer.get("seconds"), (int, float)))):
        raise ConfigError(f"binary: {binary} --check did not answer as nk-oee does "
                          f"(status {result.returncode}: "
                          f"{first_line(result.stdout + result.stderr, result.returncode)})")
    if not answer["ok"]:
        answer["message"] = "; ".join(str(answer.get("message", "")).splitlines())
    # A program that does not warn yet answers without the list.
    warnings = answer.get("warnings", [])
    answer["warnings"] = ([" ".join(str(text).split()) for text in warnings]
                          if isinstance(warnings, list) else [])
    return answer


# --- Checking ------------------------------------------------------------------------


def value_text(section, name, value):
    """The text of one setting's value; empty and boolean values are refused."""
    where = f"{section}: {name}"
    if isinstance(value, (list, dict)):
        raise ConfigError(f"{where} must be a single value, but {value!r} was given")
    if value is None or value == "":
        raise ConfigError(f"{where} has an empty value")
    if is_yaml_boolean(value):
        raise ConfigError(f"{where} is {value!r}, which YAML reads as a boolean; give a number")
    if not re.fullmatch(SETTING_VALUE, value):
        raise ConfigError(f"{where}: {value!r} must not hold ',', '=', '/', braces or spaces")
    return value


def is_yaml_boolean(text):
    """Whether YAML reads the text as true or false; a text that is no YAML at all
    ("@2", "*a", "{1") is not one."""
    try:
        return isinstance(yaml.safe_load(text), bool)
    except yaml.YAMLError:
        return False


def setting_names(section, settings, known):
    if settings is None:
        return {}
    if not isinstance(settings, dict):
        raise ConfigError(f"{section} must map settings to values, but {settings!r} was given")
    for name in settings:
        if name == "SEED":
            raise ConfigError(f"{section}: SEED is set by seeds, not as a setting")
        if name not in known:
            raise ConfigError(f"{section}: {name} is not a setting of the program "
                              f"(its settings: {', '.join(known)})")
    return settings


def checked_grid(grid, known):
    grid = setting_names("grid", grid, known)
    if not grid:
        raise ConfigError("grid must name at least one setting "
                          "(one with a single value runs replicates only)")
    texts = {}
    for name, values in grid.items():
        values = values if isinstance(values, list) else [values]
        texts[name] = [value_text("grid", name, value) for value in values]
        if not texts[name] or len(set(texts[name])) != len(texts[name]):
            raise ConfigError(f"grid: {name} must have one or more distinct values, "
                              f"but {values!r} was given")
    return texts


def stream_seed(seed):
    """The smallest positive seed whose run draws the same random stream as seed's."""
    return seed % STREAM_MODULUS or STREAM_MODULUS


def checked_seeds(seeds):
    """The seeds: a list of whole numbers from 1 to 2147483647 of distinct random
    streams, or a count N for 1 to N (N at most the number of streams)."""
    if seeds is None:
        raise ConfigError("seeds: missing; give a list of seeds or a count N for the seeds 1 to N")
    listed = seeds if isinstance(seeds, list) else None
    for text in listed if listed is not None else [seeds]:
        if not isinstance(text, str) or not re.fullmatch(SEED, text) or int(text) > LARGEST_SEED:
            raise ConfigError(f"seeds: {text!r} is not a whole number from 1 to {LARGEST_SEED}"
                              if listed is not None else
                              f"seeds must be a list of seeds or a count from 1 to {LARGEST_SEED}, "
                              f"but {seeds!r} was given")
    if listed is None:
        if int(seeds) > STREAM_MODULUS:
            raise ConfigError(f"seeds: a count of at most {STREAM_MODULUS}, the number of "
                              f"distinct random streams, but {seeds!r} was given")
        return list(range(1, int(seeds) + 1))
    if not listed or len(set(listed)) != len(listed):
        raise ConfigError(f"seeds must be distinct, and at least one, but {seeds!r} was given")
    first_of_stream = {}
    for text in listed:
        earlier = first_of_stream.setdefault(stream_seed(int(text)), text)
        if earlier != text:
            raise ConfigError(f"seeds: {earlier} and {text} give one random stream, so their "
                              f"runs would be identical (seeds that differ by a multiple of "
                              f"{STREAM_MODULUS} do); keep one of them")
    return [int(text) for text in listed]


def whole_number(key, value, smallest, auto=False):
    if auto and value == "auto":
        return None
    if not isinstance(value, str) or not re.fullmatch(r"[0-9]+", value) or int(value) < smallest:
        allowed = "'auto' or " if auto else ""
        raise ConfigError(f"{key} must be {allowed}a whole number of at least {smallest}, "
                          f"but {value!r} was given")
    return int(value)


def text_value(key, value, pattern=r".+", form="a text"):
    if not isinstance(value, str) or not re.fullmatch(pattern, value):
        raise ConfigError(f"{key} must be {form}, but {value!r} was given")
    return value


class Sweep:
    """The checked configuration of a sweep.

    binary, results: texts; seeds: ints; grid: {setting: [value texts]} in the
    config's order; fixed: {setting: text}; defaults: {setting: the program's default
    text}; mem_mb, runtime: ints, or None where each run's own estimate applies;
    group_minutes: int; slurm_account, slurm_partition: texts or None.
    """

    def __init__(self, config):
        for key in REQUIRED_KEYS:
            if config.get(key) is None:
                if key == "seeds":
                    checked_seeds(None)
                raise ConfigError(f"{key}: missing")
        config = DEFAULTS | config
        self.binary = text_value("binary", config["binary"])
        self.results = text_value("results", config["results"], r"[^{}]+",
                                  "a path without braces")
        self.seeds = checked_seeds(config["seeds"])
        self.defaults = program_settings(self.binary)
        self.grid = checked_grid(config["grid"], self.defaults)
        self.fixed = {name: value_text("fixed", name, value) for name, value
                      in setting_names("fixed", config["fixed"], self.defaults).items()}
        both = sorted(set(self.grid) & set(self.fixed))
        if both:
            raise ConfigError(f"a setting must be in grid or in fixed, but {', '.join(both)} "
                              "is in both")
        self.check_values_with_program()
        self.costs = {}
        self.warnings = {}
        self.check_runs(self.combinations())
        self.mem_mb = whole_number("mem_mb", config["mem_mb"], 1, auto=True)
        self.runtime = whole_number("runtime", config["runtime"], 1, auto=True)
        self.group_minutes = whole_number("group_minutes", config["group_minutes"], 0)
        self.slurm_account, self.slurm_partition = (
            None if config[key] is None else
            text_value(key, config[key], SLURM_NAME, "a name of letters, digits, '_', '.' and '-'")
            for key in ("slurm_account", "slurm_partition"))

    def check_values_with_program(self):
        """Each value as the program itself reads it: --help wins over everything but a
        value that is not one of its setting's type."""
        pairs = [("fixed", name, value) for name, value in self.fixed.items()]
        pairs += [("grid", name, value) for name, values in self.grid.items() for value in values]
        for section, name, value in pairs:
            run_program(self.binary, [f"-{name}", value, "--help"], section)

    def run_arguments(self, combination, seed):
        """The settings of a run as the program's command line: fixed, the combination, SEED."""
        settings = self.fixed | combination | {"SEED": str(seed)}
        return [text for name, value in settings.items() for text in (f"-{name}", value)]

    def check_runs(self, combinations):
        """Asks the program's --check about a run of each combination (the same for every
        seed), side by side; the first refused combination, in the grid's order, is a
        ConfigError naming it and the program's message. Keeps each answer's cost."""
        with concurrent.futures.ThreadPoolExecutor(CHECK_WORKERS) as pool:
            answers = list(pool.map(
                lambda combination: check_answer(self.binary,
                                                 self.run_arguments(combination, self.seeds[0])),
                combinations))
        for combination, answer in zip(combinations, answers):
            if not answer["ok"]:
                raise ConfigError(f"grid: the runs of {combination_text(combination)} are "
                                  f"refused: {answer['message']}")
            self.costs[key_of(combination)] = (answer["memory_bytes"], answer["seconds"])
            self.warnings[key_of(combination)] = answer["warnings"]

    def cost(self, combination):
        """(memory_bytes, seconds) of one run of the combination, as --check estimates it;
        a combination outside the grid (a run asked for by its path) is checked now."""
        if key_of(combination) not in self.costs:
            self.check_runs([combination])
        return self.costs[key_of(combination)]

    def combinations(self):
        """Every combination of the grid ({setting: text}), its first setting varying slowest."""
        combinations = [{}]
        for name, values in self.grid.items():
            combinations = [combination | {name: value}
                            for combination in combinations for value in values]
        return combinations

    def settings(self, combination):
        """Every setting of a run of the combination: the program's defaults, fixed, the
        combination."""
        return self.defaults | self.fixed | combination

    def run_dir(self, combination, seed):
        return run_dir(self.results, combination, seed)

    def runs(self):
        """(combination, seed, directory) of every run, combinations first."""
        return [(combination, seed, self.run_dir(combination, seed))
                for combination in self.combinations() for seed in self.seeds]


def key_of(combination):
    return tuple(combination.items())


def combination_text(combination):
    return ", ".join(f"{name}={value}" for name, value in combination.items())


def run_dir(results, combination, seed):
    """results/NAME=VALUE/.../seed=S: one directory level per setting, in the grid's order."""
    levels = [f"{name}={value}" for name, value in combination.items()]
    return "/".join([results, *levels, f"seed={seed}"])


# --- What a run asks a cluster for ---------------------------------------------------

# What a cluster job asks for beyond the program's estimate of a run (its --check
# answer), the one margin of the workflow: the time estimate is within 0.67 to 1.5
# times the measured time on the reference machine (docs/performance.md), so 1.5 covers
# its error, and twice that covers nodes up to 1.33 times slower than the reference
# (tools/estimate_scale.py measures a node's factor; set runtime from it for slower
# ones). The job also holds the snakemake processes that start the run.
TIME_MARGIN = 3
JOB_SECONDS = 30
MEMORY_MARGIN = 1.5
JOB_MB = 400
# --check calls at once: each is a short process of its own.
CHECK_WORKERS = 8


def job_mb(cost, mem_mb=None):
    """The memory, in megabytes, that the first attempt of a run of this cost asks for."""
    if mem_mb is not None:
        return mem_mb
    return math.ceil(MEMORY_MARGIN * cost[0] / 1e6 + JOB_MB)


def checkpoint_seconds(minutes):
    """How often a run whose job has this time limit writes its checkpoint: every tenth
    of the limit, so that a run stopped without warning loses at most that, and at
    least every 300 s (the program's default), at most every 5 s."""
    return min(300, max(5, 6 * minutes))


def warning_seconds(minutes):
    """How long before a job's time limit SLURM signals its run to checkpoint and stop:
    a tenth of the limit, from 10 s to 300 s; the run then stops in well under that."""
    return min(300, max(10, 6 * minutes))


# What a run costs beyond the program's estimate of its updates: starting the process,
# writing and flushing its files, and the wrapper's check of its record (35 ms measured
# for a run of 10 updates; docs/sweeps.md).
RUN_SECONDS = 0.05


def chunk_minutes(cost, runs, runtime=None):
    """The wall time, in whole minutes, that the first attempt of a job of `runs` runs of
    this cost, one after another, asks for: runtime for each run when it is set, else the
    estimate of them all with its margin."""
    if runtime is not None:
        return runtime * runs
    return max(1, math.ceil((TIME_MARGIN * runs * (cost[1] + RUN_SECONDS) + JOB_SECONDS) / 60))


def chunk_sizes(cost, count, limit, runtime=None):
    """The sizes of the chunks that `count` runs of one cost are split into: as few chunks
    as hold them at no more than limit minutes each (chunk_minutes), all of one size but
    for one run more in the first ones; a run that needs more than limit alone is a chunk
    of its own, and so is every run when limit is 0."""
    largest = 1
    if limit:
        # The minutes grow with the runs: the largest count within limit, by bisection.
        low, high = 1, count
        while low < high:
            middle = (low + high + 1) // 2
            if chunk_minutes(cost, middle, runtime) <= limit:
                low = middle
            else:
                high = middle - 1
        largest = low
    chunks = -(-count // largest)
    return [count // chunks + (index < count % chunks) for index in range(chunks)]


def seed_ranges(seeds):
    """The seeds as a text of ranges, in their order: [1, 2, 3, 7, 9, 10] is "1-3,7,9-10"."""
    parts, start = [], 0
    for index in range(1, len(seeds) + 1):
        if index == len(seeds) or seeds[index] != seeds[index - 1] + 1:
            first, last = seeds[start], seeds[index - 1]
            parts.append(str(first) if first == last else f"{first}-{last}")
            start = index
    return ",".join(parts)


def parse_seed_ranges(text):
    """The seeds of a seed_ranges text."""
    seeds = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        seeds += range(int(first), int(last or first) + 1)
    return seeds


def chunk_name(seeds):
    """A chunk's name, which stands for its seeds: seeds-FIRST-LAST for a block of
    consecutive seeds, with a digest of the list when they are not consecutive, so
    that another list of seeds is another chunk."""
    name = f"seeds-{seeds[0]}-{seeds[-1]}"
    if seeds != list(range(seeds[0], seeds[-1] + 1)):
        name += "-" + hashlib.sha256(seed_ranges(seeds).encode()).hexdigest()[:8]
    return name


CHUNK = r"seeds-[1-9][0-9]*-[1-9][0-9]*(-[0-9a-f]{8})?"


class Chunk:
    """One job's runs: one combination and a block of its seeds, with the minutes that
    the block asks a cluster for."""

    def __init__(self, sweep, combination, seeds):
        self.combination, self.seeds = combination, seeds
        self.cost = sweep.cost(combination)
        self.minutes = chunk_minutes(self.cost, len(seeds), sweep.runtime)
        self.name = chunk_name(seeds)
        self.marker = chunk_marker(sweep.results, combination, self.name)


def chunk_marker(results, combination, name):
    """results/NAME=VALUE/.../chunks/NAME.done: the marker of a chunk that is complete."""
    return "/".join([results, *(f"{setting}={value}" for setting, value in combination.items()),
                     "chunks", name + ".done"])


def chunks(sweep):
    """Every chunk of the sweep: each combination's seeds in blocks, in their order."""
    result = []
    for combination in sweep.combinations():
        start = 0
        for size in chunk_sizes(sweep.cost(combination), len(sweep.seeds), sweep.group_minutes,
                                sweep.runtime):
            result.append(Chunk(sweep, combination, sweep.seeds[start:start + size]))
            start += size
    return result
