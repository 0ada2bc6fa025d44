"""The summaries of a sweep read through their study record (summary/study.json), which
vouches for them: no run directory is opened, so a sweep of 10^5 runs reads in the
time of its summary files.

Pure Python until a table is made, importable from a source checkout.
"""
import json
import os

from . import reading, records
from .records import INCOMPLETE, NOT_MATCHING, RecordError

STUDY = "study.json"
SUMMARY = "summary"


def read_study(summary):
    """The study record in the directory summary, when it vouches for the summary files
    beside it: each has the size and SHA-256 the record gives. Else a RecordError naming
    the first file that does not match."""
    path = os.path.join(summary, STUDY)
    try:
        with reading.open_regular(path) as stream:
            study = json.loads(stream.read().decode("utf-8"))
    except FileNotFoundError:
        raise RecordError(path, "no such file: nothing records which runs made the summaries",
                          INCOMPLETE) from None
    except (OSError, UnicodeDecodeError, ValueError) as error:
        raise RecordError(path, f"not a study record ({' '.join(str(error).split())})",
                          INCOMPLETE) from None
    if not isinstance(study, dict) or not isinstance(study.get("summaries"), dict) or \
            not isinstance(study.get("keys"), list) or not isinstance(study.get("runs"), list):
        raise RecordError(path, "not a study record (it needs keys, runs and summaries)",
                          INCOMPLETE)
    for name in reading.RUN_FILES:
        entry = study["summaries"].get(name)
        file_path = os.path.join(summary, name)
        if not isinstance(entry, dict):
            raise RecordError(file_path, "not in the study record", NOT_MATCHING)
        if file_entry(file_path) != {"bytes": entry.get("bytes"), "sha256": entry.get("sha256")}:
            raise RecordError(file_path, "does not match the study record: written or changed "
                              "after the summary", NOT_MATCHING, study)
    return study


def file_entry(path):
    """The file's entry (records.file_entry), None when no regular file can be read there."""
    try:
        return records.file_entry(path)
    except OSError:
        return None


def read_summaries(results, tables):
    """(settings, runs, frames) of the sweep in the directory results, from its summaries:
    settings the varied settings' names; runs a frame of each run's setting values, seed,
    directory, status and version; frames {attribute: the frame of the summary file} for
    each attribute and file name of tables. Setting values are numbers where every
    run's value is one (reading.setting_column). A summary that its study record does not
    vouch for is a RecordError naming it."""
    return summaries_of(results, read_study(os.path.join(results, SUMMARY)), tables)


def summaries_of(results, study, tables):
    """read_summaries of a sweep whose study record read_study has given."""
    import pandas

    summary = os.path.join(results, SUMMARY)
    keys = study["keys"]
    frames = {attribute: reading.frame(
        reading.checked_text(os.path.join(summary, name), name, keys), name, keys,
        typed_keys=True) for attribute, name in tables.items()}
    settings = [key for key in keys if key != "seed"]
    runs = pandas.DataFrame(
        [[str(run["settings"][name]) for name in settings] +
         [str(run["seed"]), os.path.join(results, run["directory"]), run["status"],
          run["version"]] for run in study["runs"]],
        columns=settings + ["seed", "directory", "status", "version"])
    for key in keys:
        runs[key] = reading.setting_column(runs[key])
    return settings, runs, frames
