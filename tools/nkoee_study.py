"""A sweep's summaries and their study record, results/summary/study.json: one pass over
the runs, each run's files read once for the summaries and once for their hashes, and
nothing of a run kept in memory beyond one line of the record.

The study record lists what made the summaries: the program's version or versions
(the versions of every attempt of every run; more than one makes "mixed_versions"
true), the study's configuration (binary, results, seeds, grid, fixed, the cluster
keys), the settings that all runs share as the program recorded them, the runs'
total wall and CPU seconds, every run with its directory, its own settings (the
grid's values, and any other setting in which it differs from the shared ones),
seed, status, version and the SHA-256 of its run.json, and the size and SHA-256 of
each summary file. A run whose record does not vouch for its files (not finished,
or a file changed after it finished) stops the summary, naming the run; nothing is
written then, and the summaries of an earlier pass are removed.
"""
import contextlib
import json
import os

import nkoee_results
import nkoee_sweep
from nkoee.reading import FORMS, read_rows
from nkoee.records import file_entry, versions as record_versions

STUDY = "study.json"
# Which summaries the record is the record of, and the key columns before the run's own.
SUMMARY_KEYS = "keys"


def study_config(sweep):
    """The study's configuration as the record keeps it."""
    return {"binary": sweep.binary, "results": sweep.results,
            "seeds": nkoee_sweep.seed_ranges(sweep.seeds), "grid": sweep.grid,
            "fixed": sweep.fixed, "mem_mb": sweep.mem_mb or "auto",
            "runtime": sweep.runtime or "auto", "group_minutes": sweep.group_minutes,
            "slurm_account": sweep.slurm_account, "slurm_partition": sweep.slurm_partition}


def removed(paths):
    for path in paths:
        if os.path.exists(path):
            os.remove(path)


def write_summaries(sweep, summary):
    """Writes each run file's summary and the study record into the directory summary."""
    keys = list(sweep.grid) + ["seed"]
    names = list(nkoee_results.RUN_FILES)
    finals = [os.path.join(summary, name) for name in names + [STUDY]]
    parts = [path + ".part" for path in finals]
    runs_part = os.path.join(summary, STUDY + ".runs.part")
    removed(finals)
    os.makedirs(summary, exist_ok=True)
    try:
        with contextlib.ExitStack() as files:
            streams = [files.enter_context(open(path, "w", encoding="utf-8"))
                       for path in parts[:-1]]
            runs_stream = files.enter_context(open(runs_part, "w", encoding="utf-8"))
            for stream, name in zip(streams, names):
                stream.write(",".join(keys + list(nkoee_results.RUN_FILES[name])) + "\n")
            shared, totals = summarise_runs(sweep, keys, names, streams, runs_stream)
        for part, final in zip(parts[:-1], finals[:-1]):
            os.replace(part, final)
        write_record(sweep, keys, shared, totals, runs_part, parts[-1],
                     {name: file_entry(path) for name, path in zip(names, finals)})
        os.replace(parts[-1], finals[-1])
    except BaseException:
        removed(finals + parts)
        raise
    finally:
        removed([runs_part])


def summarise_runs(sweep, keys, names, streams, runs_stream):
    """Appends every run's rows to the summaries and its line to runs_stream; returns
    the settings all runs share and the totals."""
    shared = None
    totals = {"runs": 0, "versions": {}, "wall_seconds": 0.0, "cpu_seconds": 0.0}
    for combination, seed, directory in sweep.runs():
        values = combination | {"seed": str(seed)}
        # The one check of a run's record, which also holds the record to its directory.
        (record,), _ = nkoee_results.runs_records([(values, directory)])
        settings = nkoee_results.run_settings(record)
        if shared is None:
            shared = {name: text for name, text in settings.items()
                      if name not in combination and name != "SEED"}
        own = dict(combination) | {
            name: text for name, text in settings.items()
            if name not in combination and name != "SEED"
            and not nkoee_results.same_value(text, shared.get(name))}
        versions = record_versions(record)
        for version in versions:
            totals["versions"][version] = None
        for key in ("wall_seconds", "cpu_seconds"):
            if isinstance(record.get(key), (int, float)):
                totals[key] += record[key]
        totals["runs"] += 1
        prefix = ",".join(values[key] for key in keys) + ","
        for stream, name in zip(streams, names):
            stream.writelines(prefix + ",".join(row) + "\n" for row in read_rows(
                f"{directory}/{name}", nkoee_results.RUN_FILES[name], FORMS[name]))
        runs_stream.write(json.dumps({
            "directory": os.path.relpath(directory, sweep.results), "settings": own,
            "seed": seed, "status": record["status"], "version": record["version"],
            "run_json_sha256": file_entry(f"{directory}/{nkoee_results.RECORD}")["sha256"],
        }) + "\n")
    return shared or {}, totals


def write_record(sweep, keys, shared, totals, runs_part, path, summaries):
    """The study record: its head, then the runs' lines as one list, the summaries last."""
    versions = list(totals["versions"])
    head = {
        "versions": versions, "mixed_versions": len(versions) > 1,
        "study": study_config(sweep), SUMMARY_KEYS: keys, "settings": shared,
        "runs_count": totals["runs"],
        "wall_seconds": round(totals["wall_seconds"], 3),
        "cpu_seconds": round(totals["cpu_seconds"], 3),
    }
    with open(path, "w", encoding="utf-8") as out, open(runs_part, encoding="utf-8") as runs:
        out.write(json.dumps(head, indent=1)[:-2] + ',\n "runs": [\n')
        first = True
        for line in runs:
            out.write(("" if first else ",\n") + "  " + line.rstrip("\n"))
            first = False
        out.write('\n ],\n "summaries": ' + json.dumps(summaries) + "\n}\n")
