"""The run record (run.json) of a run directory, and whether it vouches for the files
beside it: the one check of the package's read_run, the plots and the workflow.

Pure Python, importable from a source checkout without the package's engine.
"""
import hashlib
import json
import re

from .reading import NUMBER, RUN_FILES, NotRegularError, open_regular

RECORD = "run.json"
# What a title says of a directory that its record does not vouch for.
INCOMPLETE = "incomplete"
NOT_MATCHING = "not matching its record"
MIXED = "of mixed versions"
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
        with open_regular(path) as stream:
            data = stream.read()
        record = json.loads(data.decode("utf-8"))
    except FileNotFoundError:
        raise RecordError(path, "no such file: nothing records which run wrote these files, "
                          "or that it finished", INCOMPLETE) from None
    except NotRegularError as error:
        raise RecordError(path, f"not a run record (it {error.what})",
                          INCOMPLETE) from None
    except RecursionError:
        raise RecordError(path, f"not a run record ({_too_deep(data)})", INCOMPLETE) from None
    except (OSError, UnicodeDecodeError, ValueError) as error:
        raise RecordError(path, f"not a run record ({' '.join(str(error).split())})",
                          INCOMPLETE) from None
    if (problem := _shape_problem(record)) is not None:
        raise RecordError(path, f"not a run record ({problem})", INCOMPLETE)
    settings = record["settings"]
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
        try:
            found = file_entry(file_path)
        except NotRegularError as error:
            raise RecordError(file_path, f"{error.what}, but its run record "
                              "lists it", NOT_MATCHING, record) from None
        except OSError as error:
            raise RecordError(file_path, f"cannot be read ({error.strerror}), but its run record "
                              "lists it", NOT_MATCHING, record) from None
        size = found["bytes"]
        if size != entry.get("bytes") or found["sha256"] != entry.get("sha256"):
            differs = (f"{size} bytes where the record gives {entry.get('bytes')}"
                       if size != entry.get("bytes") else "its sha256 is not the record's")
            raise RecordError(file_path, f"does not match its run record ({differs}): written or "
                              "changed after the run", NOT_MATCHING, record)
    return record


def _is_whole(value):
    # JSON's true and false are Python's bools, which are ints too.
    return isinstance(value, int) and not isinstance(value, bool)


def _shape_problem(record):
    """What keeps a parsed run.json from being a run record, naming the field, or None."""
    if not isinstance(record, dict):
        return f"it must be an object, but it is {type(record).__name__}"
    settings = record.get("settings")
    if not isinstance(settings, dict):
        return "its settings must be an object of texts"
    wrong = next((name for name, text in settings.items() if not isinstance(text, str)), None)
    if wrong is not None:
        return f"its setting {wrong} must be a text, but {json.dumps(settings[wrong])} was found"
    if not isinstance(record.get("version"), str):
        return "its version must be a text"
    if not _is_whole(record.get("seed")):
        return f"its seed must be a whole number, but {json.dumps(record.get('seed'))} was found"
    if "status" not in record:
        return "it lacks its status"
    attempts = record.get("attempts", [])
    if not isinstance(attempts, list) or not all(
            isinstance(attempt, dict) and isinstance(attempt.get("version"), str)
            for attempt in attempts):
        return "its attempts must be a list of objects, each with its version as a text"
    return None


def _too_deep(data):
    """What a record too deeply nested for the parser says of itself: the top-level
    field whose value is nested so, found without recursion."""
    depth, key, last_text, index, text = 0, None, None, 0, data.decode("utf-8", "replace")
    while index < len(text):
        char = text[index]
        if char == '"':
            end = index + 1
            while end < len(text) and text[end] != '"':
                end += 2 if text[end] == "\\" else 1
            last_text, index = text[index + 1:end], end + 1
            continue
        if char == ":" and depth == 1:
            key = last_text
        elif char in "[{":
            depth += 1
            if depth > 100:
                break
        elif char in "]}":
            depth -= 1
        index += 1
    where = f"its {key}" if key is not None and depth > 1 else "it"
    return f"{where} is nested too deeply to be read"


def file_entry(path):
    """{"bytes": size, "sha256": digest} of the regular file at path, as records give
    them; NotRegularError for anything else under that name, OSError when unreadable."""
    digest = hashlib.sha256()
    with open_regular(path) as stream:
        while chunk := stream.read(1 << 20):
            digest.update(chunk)
        return {"bytes": stream.tell(), "sha256": digest.hexdigest()}


def versions(record):
    """The versions of nk-oee that made a recorded run, one for each version in the
    order of its attempts: more than one for a run resumed by another build. A record
    written before attempts were recorded is one attempt."""
    attempts = record.get("attempts") or [record]
    return list(dict.fromkeys(attempt["version"] for attempt in attempts))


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


def vouched_record(directory, anyway):
    """(record, mark) as record_or_mark gives them, and a run made by more than one
    version of nk-oee (resumed by another build) marked too: the package's readers
    take such a run for one program's only when asked to (anyway)."""
    record, mark = record_or_mark(directory, anyway)
    if mark is None and len(versions(record)) > 1:
        mark = RecordError(f"{directory}/{RECORD}", "the run was made by more than one "
                           f"version of nk-oee ({', '.join(versions(record))})", MIXED, record)
        if not anyway:
            raise mark
    return record, mark


def directory_mismatch(values, run_dir, record):
    """The RecordError of a record that is not of the run its directory stands for (its
    seed and the values of the directory's settings, compared as numbers where both
    are numbers), or None."""
    settings = run_settings(record)
    for name, value in values.items():
        recorded = settings.get(name.upper() if name == "seed" else name)
        if not same_value(recorded, value):
            return RecordError(f"{run_dir}/{RECORD}", f"records {name} {recorded}, but "
                               f"the directory is of {name} {value}", NOT_MATCHING, record)
    return None


def runs_records(runs, anyway=False):
    """(records, marks) of the runs of a sweep, runs listed as concatenate_runs takes them:
    the record of each run (None where there is none to read), and (run_dir, RecordError)
    of each run that its record does not vouch for, which without anyway is raised at the
    first. A record must also be of the run its directory stands for (directory_mismatch)."""
    records, marks = [], []
    for values, run_dir in runs:
        record, mark = record_or_mark(run_dir, anyway)
        if record is not None and mark is None:
            mark = directory_mismatch(values, run_dir, record)
            if mark is not None and not anyway:
                raise mark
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
