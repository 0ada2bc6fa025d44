"""A sweep of the workflow read whole: its runs' tables as long frames, one column
per varied setting and one for the seed."""
import json
import os
import re

from . import reading
from .runs import RECORD_FILE, TABLES

# The directory of one run below the sweep's results: one level NAME=VALUE per
# varied setting, then seed=SEED (the workflow's layout).
LEVEL = re.compile(r"([A-Za-z][A-Za-z0-9_]*)=([^,\s/]+)")
SUMMARY = "summary"


class Sweep:
    """The runs of a sweep: .settings (the varied settings' names, in the order of
    the directory levels), .runs (a frame of each run's setting values, seed,
    directory and the status its record (run.json) gives, None without one), and .fitness, .systematics, .population, .oee and .phylogeny, each
    the rows of every run with its setting values and seed in the leading columns."""

    def __init__(self, settings, runs, tables):
        self.settings = list(settings)
        self.runs = runs
        for attribute, table in tables.items():
            setattr(self, attribute, table)


def _run_dirs(results):
    """(values, directory) of every run below `results`, in sorted path order."""
    found = []
    for directory, subdirectories, _ in os.walk(results):
        subdirectories.sort()
        relative = os.path.relpath(directory, results)
        if relative == "." or relative.split(os.sep)[0] == SUMMARY:
            continue
        levels = [LEVEL.fullmatch(part) for part in relative.split(os.sep)]
        if all(levels) and levels[-1][1] == "seed":
            found.append(({match[1]: match[2] for match in levels}, directory))
    return found


def _status(directory):
    try:
        with open(os.path.join(directory, RECORD_FILE), encoding="utf-8") as stream:
            return json.load(stream).get("status")
    except (OSError, ValueError, AttributeError):
        return None


def read_sweep(results):
    """The Sweep of the workflow's results directory: every run directory
    (<results>/<SETTING>=<value>/.../seed=<seed>), its files checked as read_run
    checks them. Setting values are numbers where every run's value is one."""
    import pandas

    runs = _run_dirs(results)
    if not runs:
        raise reading.TableError(f"{results}: no run directories "
                                 "(<SETTING>=<value>/.../seed=<seed>)")
    keys = list(runs[0][0])
    for values, directory in runs:
        if list(values) != keys:
            raise reading.TableError(f"{directory}: the levels must be {'/'.join(keys)}, "
                                     "as in the sweep's other runs")
    tables = {}
    for attribute, name in TABLES.items():
        texts = [reading.checked_text(os.path.join(directory, name), name)
                 for _, directory in runs]
        header = ",".join(keys + list(reading.RUN_FILES[name]))
        body = "".join(",".join(values.values()) + "," + line + "\n"
                       for (values, _), text in zip(runs, texts)
                       for line in text.split("\n")[1:-1])
        tables[attribute] = reading.frame(header + "\n" + body, name, keys, typed_keys=True)
    index = pandas.DataFrame([list(values.values()) + [directory, _status(directory)]
                              for values, directory in runs],
                             columns=keys + ["directory", "status"])
    for key in keys:
        index[key] = reading.setting_column(index[key])
    return Sweep([key for key in keys if key != "seed"], index, tables)
