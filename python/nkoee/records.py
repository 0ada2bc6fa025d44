"""The run record (run.json) of a run directory, and whether it vouches for the files
beside it: the one check of the package's read_run, the plots and the workflow.

Pure Python, importable from a source checkout without the package's engine.
"""
import hashlib
import json
import re

from .reading import NUMBER, RUN_FILES

RECORD = "run.json"
# What a title says of a directory that its record does not vouch for.
INCOMPLETE = "incomplete"
NOT_MATCHING = "not matching its record"
# The settings that the figures need from a record.
RECORD_NEEDS = ("SELECTION", "N", "MAX_GENS", "CHANGE_RATE", "FILTER_LENGTH", "SOVEL_RESOLUTION")


class RecordError(Exception):
    """A run directory whose record does not vouch for its files.

    reason says why in a few words, kind is INCOMPLETE or NOT_MATCHING, record is the
    record as read (None when there is none to read), so that a figure drawn anyway
    can still name the settings and say what it lacks.
    """

    def __init__(self, path, reason, kind, record=None):
        super().__init__(f"{path}: {reason}")
        self.reason, self.kind, self.record = reason, kind, record


def read_record(directory):
    """The record (run.json) of the run in directory, when it vouches for the run's files:
    the run finished, and every file of the run has the size and sha256 the record gives.
    Anything else is a RecordError naming the first thing wrong.

    The record is the only source of a run's settings: the program overwrites the files
    of an earlier run in the same directory, and an echo or a file name may be older
    than the data beside it.
    """
    path = f"{directory}/{RECORD}"
    try:
        with open(path, encoding="utf-8") as stream:
            record = json.load(stream)
    except FileNotFoundError:
        raise RecordError(path, "no such file: nothing records which run wrote these files, "
                          "or that it finished", INCOMPLETE) from None
    except (OSError, UnicodeDecodeError, ValueError) as error:
        raise RecordError(path, f"not a run record ({' '.join(str(error).split())})",
                          INCOMPLETE) from None
    settings = record.get("settings") if isinstance(record, dict) else None
    if (not isinstance(settings, dict) or not isinstance(record.get("version"), str)
            or not isinstance(record.get("seed"), int) or "status" not in record
            or not all(isinstance(text, str) for text in settings.values())):
        raise RecordError(path, "not a run record (it needs version, settings as texts, seed "
                          "and status)", INCOMPLETE)
    for name in RECORD_NEEDS:
        if not re.fullmatch(NUMBER[0], settings.get(name, "")):
            raise RecordError(path, f"not a run record (its settings lack a number {name})",
                              INCOMPLETE)
    status = record["status"]
    if status == "running":
        raise RecordError(path, "the run has not finished (status running)", INCOMPLETE, record)
    if status == "failed":
        raise RecordError(path, f"the run failed: {record.get('message', 'no message')}",
                          INCOMPLETE, record)
    if status == "stopped":
        raise RecordError(path, f"the run was stopped by {record.get('signal', 'a signal')}",
                          INCOMPLETE, record)
    if status != "finished":
        raise RecordError(path, f"unknown status {status!r}", INCOMPLETE, record)
    files = record.get("files") if isinstance(record.get("files"), dict) else {}
    for name in RUN_FILES:
        entry = files.get(name)
        file_path = f"{directory}/{name}"
        if not isinstance(entry, dict):
            raise RecordError(file_path, "not in its run record", NOT_MATCHING, record)
        digest = hashlib.sha256()
        try:
            with open(file_path, "rb") as stream:
                while chunk := stream.read(1 << 20):
                    digest.update(chunk)
                size = stream.tell()
        except OSError as error:
            raise RecordError(file_path, f"cannot be read ({error.strerror}), but its run record "
                              "lists it", NOT_MATCHING, record) from None
        if size != entry.get("bytes") or digest.hexdigest() != entry.get("sha256"):
            differs = (f"{size} bytes where the record gives {entry.get('bytes')}"
                       if size != entry.get("bytes") else "its sha256 is not the record's")
            raise RecordError(file_path, f"does not match its run record ({differs}): written or "
                              "changed after the run", NOT_MATCHING, record)
    return record


def record_or_mark(directory, anyway):
    """(record, mark) of a run directory: its record and None when the record vouches for
    it; else, when anyway is set, the record as far as it can be read and the RecordError
    that says what the figure lacks. Without anyway the RecordError goes to the caller."""
    try:
        return read_record(directory), None
    except RecordError as error:
        if not anyway:
            raise
        return error.record, error


def runs_records(runs, anyway=False):
    """(records, marks) of the runs of a sweep, runs listed as concatenate_runs takes them:
    the record of each run (None where there is none to read), and (run_dir, RecordError)
    of each run that its record does not vouch for, which without anyway is raised at the
    first. A record must also be of the run its directory stands for: its seed and the
    values of the directory's settings, compared as numbers where both are numbers."""
    records, marks = [], []
    for values, run_dir in runs:
        record, mark = record_or_mark(run_dir, anyway)
        if record is not None and mark is None:
            settings = run_settings(record)
            for name, value in values.items():
                recorded = settings.get(name.upper() if name == "seed" else name)
                if not same_value(recorded, value):
                    mark = RecordError(f"{run_dir}/{RECORD}", f"records {name} {recorded}, but "
                                       f"the directory is of {name} {value}", NOT_MATCHING, record)
                    if not anyway:
                        raise mark
                    break
        records.append(record)
        if mark is not None:
            marks.append((run_dir, mark))
    return records, marks


def same_value(recorded, given):
    """Whether a setting's text in a record is the value given as text: 0.010 is 0.01000."""
    if recorded == given:
        return True
    try:
        return float(recorded) == float(given)
    except (TypeError, ValueError):
        return False


def run_settings(record):
    """{setting: text} of a record, the seed the run actually used (a clock seed
    included) in place of the SEED it was given."""
    return record["settings"] | {"SEED": str(record["seed"])}


def version_text(record):
    version = record["version"]
    return version if version.startswith("nk-oee") else f"nk-oee {version}"


def mark_text(mark):
    """The title line of a directory that its record does not vouch for."""
    return f"{mark.kind}: {mark.reason}"
