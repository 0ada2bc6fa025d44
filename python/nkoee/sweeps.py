"""A sweep of the workflow read whole: its runs' tables as long frames, one column
per varied setting and one for the seed."""
import os
import re
import warnings

from . import reading, records, warm_up
from .runs import TABLES

# The directory of one run below the sweep's results: one level NAME=VALUE per
# varied setting, then seed=SEED (the workflow's layout).
LEVEL = re.compile(r"([A-Za-z][A-Za-z0-9_]*)=([^,\s/]+)")
SUMMARY = "summary"


class Sweep:
    """The runs of a sweep: .settings (the varied settings' names, in the order of
    the directory levels), .runs (a frame of each run's setting values, seed,
    directory, the status its record (run.json) gives, None without one, and its
    mark: None, or for a run read with anyway=True that its record does not vouch
    for, the reason), .left_out (the same of the runs that finished_only left out),
    and .fitness, .systematics, .population, .oee and .phylogeny, each the rows of
    every run with its setting values and seed in the leading columns. As in a Run,
    .oee holds no metrics in each run's warm-up and .raw_oee is the files' rows."""

    def __init__(self, settings, runs, tables, left_out):
        self.settings = list(settings)
        self.runs = runs
        self.left_out = left_out
        for attribute, table in tables.items():
            setattr(self, attribute, table)


def _run_dirs(results):
    """(values, directory) of every run below `results`."""
    found = []
    for directory, subdirectories, _ in os.walk(results):
        relative = os.path.relpath(directory, results)
        if relative == "." or relative.split(os.sep)[0] == SUMMARY:
            continue
        levels = [LEVEL.fullmatch(part) for part in relative.split(os.sep)]
        if all(levels) and levels[-1][1] == "seed":
            found.append(({match[1]: match[2] for match in levels}, directory))
    return found


def _in_value_order(runs, keys):
    """The runs ordered by their values, level by level: as numbers where every run's
    value of the level is one (K=2 before K=10), else as text."""
    numeric = {key: all(re.fullmatch(reading.NUMBER[0], values[key]) for values, _ in runs)
               for key in keys}
    return sorted(runs, key=lambda run: [float(run[0][key]) if numeric[key] else run[0][key]
                                         for key in keys] + [run[1]])


def read_sweep(results, anyway=False, finished_only=False, summaries=False):
    """The Sweep of the workflow's results directory: every run directory
    (<results>/<SETTING>=<value>/.../seed=<seed>), in the order of its setting values,
    its record and files checked as read_run checks them, and its record also of the
    seed and setting values its directory stands for. Setting values are numbers
    where every run's value is one.

    A run that its record does not vouch for is refused with the RecordError that
    names it; anyway=True reads it all the same and marks it (.runs' mark). With
    finished_only=True a run that has not finished (no record, or one that says
    running, stopped or failed) is left out instead, which a warning says and
    .left_out lists: the finished part of a sweep still under way or stopped.

    With summaries=True the sweep is read from the workflow's summaries instead
    (<results>/summary), checked against their study record (study.json), and no run
    is opened: seconds for 10^5 runs. The summaries vouch for the runs as they were
    when they were made, every one finished; a run changed since is only noticed
    when every run is read, as without it."""
    import numpy

    if summaries:
        if anyway or finished_only:
            raise TypeError("read_sweep(summaries=True) reads finished runs only, as the "
                            "summaries hold them: anyway and finished_only do not apply")
        return _from_summaries(results)

    runs = _run_dirs(results)
    if not runs:
        raise reading.TableError(f"{results}: no run directories "
                                 "(<SETTING>=<value>/.../seed=<seed>)")
    keys = list(runs[0][0])
    for values, directory in runs:
        if list(values) != keys:
            raise reading.TableError(f"{directory}: the levels must be {'/'.join(keys)}, "
                                     "as in the sweep's other runs")
    kept, left_out = [], []
    for values, directory in _in_value_order(runs, keys):
        record, mark = records.vouched_record(directory, anyway=True)
        if mark is None:
            mark = records.directory_mismatch(values, directory, record)
        if mark is not None and finished_only and mark.kind == records.INCOMPLETE:
            left_out.append((values, directory, record, mark))
        elif mark is not None and not anyway:
            raise mark
        else:
            kept.append((values, directory, record, mark))
    if left_out:
        warnings.warn(f"{results}: {len(left_out)} of {len(runs)} runs are left out, "
                      "as they have not finished", stacklevel=2)
    tables, oee_rows = _tables(kept, keys)
    ends = [0 if record is None else warm_up.warm_up_end(record["settings"])
            for _, _, record, _ in kept]
    tables["raw_oee"] = tables["oee"]
    tables["oee"] = warm_up.without_warm_up(tables["oee"], numpy.repeat(ends, oee_rows))
    return Sweep([key for key in keys if key != "seed"], _index(kept, keys),
                 tables, _index(left_out, keys))


def _tables(runs, keys):
    """The long frame of each file over `runs`, and the rows of oee.csv of each run."""
    tables, oee_rows = {}, []
    for attribute, name in TABLES.items():
        texts = []
        for _, directory, _, _ in runs:
            texts.append(reading.run_file_text(os.path.join(directory, name), name))
        header = ",".join(keys + list(reading.RUN_FILES[name]))
        body = "".join(",".join(values.values()) + "," + line + "\n"
                       for (values, _, _, _), text in zip(runs, texts)
                       for line in text.split("\n")[1:-1])
        tables[attribute] = reading.frame(header + "\n" + body, name, keys, typed_keys=True)
        if name == "oee.csv":
            oee_rows = [text.count("\n") - 1 for text in texts]
    return tables, oee_rows


def _index(runs, keys):
    import pandas

    index = pandas.DataFrame(
        [list(values.values()) + [directory, None if record is None else record.get("status"),
                                  None if mark is None else str(mark)]
         for values, directory, record, mark in runs],
        columns=keys + ["directory", "status", "mark"])
    for key in keys:
        index[key] = reading.setting_column(index[key].astype(str))
    return index


def _from_summaries(results):
    from . import summaries

    study = summaries.read_study(os.path.join(results, SUMMARY))
    settings, runs, tables = summaries.summaries_of(results, study, TABLES)
    keys = study["keys"]
    runs["mark"] = None
    # The warm-up of each run, from its settings: those every run shares and its own.
    ends = runs[keys].copy()
    ends["warm_up_end"] = [warm_up.warm_up_end(study["settings"] | run["settings"])
                           for run in study["runs"]]
    rows = tables["oee"][keys].merge(ends, on=keys, how="left")["warm_up_end"].to_numpy()
    tables["raw_oee"] = tables["oee"]
    tables["oee"] = warm_up.without_warm_up(tables["oee"], rows)
    return Sweep(settings, runs.drop(columns=["version"]), tables, runs.iloc[0:0].drop(
        columns=["version"]))
