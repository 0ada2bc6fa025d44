"""The readers: a sweep's runs as long frames, and files that are not the program's."""
import json
import os
import re
import shutil

import pandas
import pytest

import nkoee
from conftest import SMALL, within
from nkoee import reading, records


@pytest.fixture(scope="module")
def sweep(tmp_path_factory, program):
    """A results directory as the workflow lays it out: K 2 and 3 under SELECTION 0,
    seeds 1 and 2, and a summary of fitness.csv beside them."""
    results = tmp_path_factory.mktemp("results")
    runs = []
    for k in (2, 3):
        for seed in (1, 2):
            directory = results / f"K={k}" / "SELECTION=0" / f"seed={seed}"
            program(SMALL | {"K": k, "SELECTION": 0, "SEED": seed}, directory)
            runs.append(({"K": str(k), "SELECTION": "0", "seed": str(seed)}, directory))
    (results / "summary").mkdir()
    reading.concatenate_runs(runs, ["K", "SELECTION", "seed"], "fitness.csv",
                             results / "summary" / "fitness.csv")
    return results, runs


def test_a_sweep_reads_as_long_frames_with_a_column_per_varied_setting(sweep):
    results, runs = sweep
    read = nkoee.read_sweep(results)
    assert read.settings == ["K", "SELECTION"]
    assert list(read.runs.columns) == ["K", "SELECTION", "seed", "directory", "status", "mark"]
    assert read.runs["status"].eq("finished").all()
    assert read.runs[["K", "seed"]].values.tolist() == [[2, 1], [2, 2], [3, 1], [3, 2]]
    for table in nkoee.runs.TABLES:
        long = getattr(read, table)
        assert list(long.columns[:3]) == ["K", "SELECTION", "seed"]
        parts = []
        for values, directory in runs:
            part = getattr(nkoee.read_run(directory), table)
            chosen = long[(long["K"] == int(values["K"])) & (long["seed"] == int(values["seed"]))]
            pandas.testing.assert_frame_equal(chosen.iloc[:, 3:].reset_index(drop=True), part)
            parts.append(part)
        assert len(long) == sum(map(len, parts)) > 0
    # The workflow's summary of the same runs, its setting columns as text.
    summary = reading.read_table(results / "summary" / "fitness.csv", "fitness.csv",
                                 ["K", "SELECTION", "seed"])
    assert summary["K"].tolist() == read.fitness["K"].astype(str).tolist()
    pandas.testing.assert_frame_equal(summary.iloc[:, 3:], read.fitness.iloc[:, 3:])


def test_a_directory_without_runs_is_refused(tmp_path):
    with pytest.raises(nkoee.TableError, match="no run directories"):
        nkoee.read_sweep(tmp_path)


@pytest.mark.parametrize("text, message", [
    ("update,num_orgs\n0,5\n10,", "line 3 is cut"),
    ("update,orgs\n0,5\n", "the header must be 'update,num_orgs'"),
    ("update,num_orgs\n0,5,1\n", "line 2 must have 2 fields, but has 3"),
    ("update,num_orgs\n0,1_0\n", "line 2: num_orgs must be a whole number, but '1_0' was found"),
    ("", "the file is empty"),
])
def test_a_file_that_is_not_the_programs_is_refused_naming_its_line(text, message, tmp_path):
    path = tmp_path / "population.csv"
    path.write_text(text)
    with pytest.raises(nkoee.TableError, match=message):
        reading.read_table(path, "population.csv")


def test_a_run_that_was_stopped_reads_with_an_empty_phylogeny(program, tmp_path):
    program(SMALL, tmp_path)
    (tmp_path / "phylogeny.csv").write_bytes(b"")
    run = nkoee.read_run(tmp_path, anyway=True)
    assert run.phylogeny.empty and list(run.phylogeny.columns) == list(reading.RUN_FILES["phylogeny.csv"])
    assert len(run.fitness) == SMALL["MAX_GENS"] // 10 + 1


def _rewrite_record(directory, **changes):
    path = directory / "run.json"
    path.write_text(json.dumps(json.loads(path.read_text()) | changes))


def _change_last_digit(path):
    data = path.read_bytes()
    path.write_bytes(data[:-2] + (b"8" if data[-2:-1] == b"9" else b"9") + b"\n")


# Directories whose record does not vouch for their files, and the reason given.
UNVOUCHED = [
    (lambda d: (d / "run.json").unlink(), "run.json: no such file"),
    (lambda d: _rewrite_record(d, status="running"), r"run.json: the run has not finished"),
    (lambda d: _rewrite_record(d, status="failed", message="not enough memory"),
     "run.json: the run failed: not enough memory"),
    (lambda d: (d / "run.json").write_text("{"), r"run.json: not a run record"),
    (lambda d: _change_last_digit(d / "oee.csv"), r"oee.csv: does not match its run record \(its sha256"),
]


@pytest.mark.parametrize("spoil, reason", UNVOUCHED)
def test_read_run_refuses_a_run_its_record_does_not_vouch_for_as_the_plots_do(
        spoil, reason, program, tmp_path):
    program(SMALL, tmp_path)
    spoil(tmp_path)
    with pytest.raises(nkoee.RecordError, match=reason) as refused:
        nkoee.read_run(tmp_path)
    with pytest.raises(records.RecordError) as plotted:
        records.read_record(tmp_path)
    assert str(refused.value) == str(plotted.value)
    read = nkoee.read_run(tmp_path, anyway=True)
    assert len(read.oee) == len(nkoee.run(**SMALL).oee)
    assert read.settings.get("SEED") == (None if read.record is None else SMALL["SEED"])


def _fifo_in_place(name):
    def spoil(directory):
        (directory / name).unlink()
        os.mkfifo(directory / name)
    return spoil


@pytest.mark.parametrize("name", list(reading.RUN_FILES) + ["run.json", "stdout.log"])
def test_a_fifo_named_like_a_file_of_the_run_is_refused_by_name_without_waiting(
        name, program, tmp_path):
    program(SMALL, tmp_path)
    (tmp_path / "stdout.log").write_text("0\n")
    _fifo_in_place(name)(tmp_path)
    for anyway in (False, True):
        outcome = within(20, lambda: nkoee.read_run(tmp_path, anyway=anyway))
        # Read anyway, a run whose record cannot be read is marked with the reason.
        error = outcome.get("error") or outcome["value"].mark
        assert isinstance(error, (nkoee.RecordError, nkoee.TableError)), outcome
        assert f"{tmp_path / name}" in str(error) and "is a FIFO" in str(error)
        assert "\n" not in str(error)


# Records that are not a run's, and the field their refusal names.
BROKEN_RECORDS = [
    ({"seed": True}, "its seed must be a whole number, but true was found"),
    ({"seed": 3.5}, "its seed must be a whole number, but 3.5 was found"),
    ({"version": None}, "its version must be a text"),
    ({"settings": {"N": 20}}, "its setting N must be a text, but 20 was found"),
    ({"attempts": [{"status": "finished"}]}, "its attempts must be a list of objects, "
     "each with its version as a text"),
    ({"settings": "[" * 100000 + "]" * 100000}, "its settings is nested too deeply to be read"),
]


@pytest.mark.parametrize("changes, reason", BROKEN_RECORDS, ids=lambda case: str(case)[:40])
def test_a_record_of_the_wrong_shape_is_refused_naming_the_field(changes, reason, program,
                                                                  tmp_path):
    program(SMALL, tmp_path)
    path = tmp_path / "run.json"
    record = json.loads(path.read_text()) | changes
    # The nesting is written as text: json.dumps itself would reach the recursion limit.
    text = json.dumps(record).replace('"' + "[" * 100000 + "]" * 100000 + '"',
                                      "[" * 100000 + "]" * 100000)
    path.write_text(text)
    with pytest.raises(nkoee.RecordError) as refused:
        nkoee.read_run(tmp_path)
    assert str(refused.value) == f"{path}: not a run record ({reason})"


def test_a_whole_record_nested_too_deeply_is_refused(tmp_path):
    (tmp_path / "run.json").write_text("[" * 100000 + "]" * 100000)
    with pytest.raises(nkoee.RecordError, match=r"not a run record \(it is nested too deeply"):
        records.read_record(tmp_path)


@pytest.fixture(scope="module")
def ordered_sweep(tmp_path_factory, program):
    """Runs of K 2 and 10 (listed by path text, K=10 comes first), seeds 1 and 2."""
    results = tmp_path_factory.mktemp("ordered")
    for k in (10, 2):
        for seed in (2, 1):
            program(SMALL | {"K": k, "SEED": seed}, results / f"K={k}" / f"seed={seed}")
    return results


def _stop(directory):
    _rewrite_record(directory, status="stopped", signal="SIGTERM", finished=None)
    (directory / "phylogeny.csv").write_bytes(b"")


# One run of a sweep spoiled, the words of its refusal, and whether it is unfinished.
SPOILED_RUNS = [
    ("edited", lambda d: _change_last_digit(d / "oee.csv"),
     "oee.csv: does not match its run record", False),
    ("unrecorded", lambda d: (d / "run.json").unlink(), "run.json: no such file", True),
    ("unfinished", lambda d: _rewrite_record(d, status="running"),
     "run.json: the run has not finished", True),
    ("stopped", _stop, "run.json: the run was stopped by SIGTERM", True),
    ("mixed versions", lambda d: _rewrite_record(
        d, attempts=[{"version": "1.0.0"}, {"version": "1.0.0-dirty"}]),
     r"run.json: the run was made by more than one version of nk-oee \(1.0.0, 1.0.0-dirty\)",
     False),
    ("of another seed", lambda d: _rewrite_record(d, seed=7),
     "run.json: records seed 7, but the directory is of seed 2", False),
]


@pytest.mark.parametrize("case, spoil, reason, unfinished", SPOILED_RUNS,
                         ids=[case[0] for case in SPOILED_RUNS])
def test_read_sweep_refuses_a_run_its_record_does_not_vouch_for_naming_it(
        case, spoil, reason, unfinished, ordered_sweep, tmp_path):
    results = tmp_path / "results"
    shutil.copytree(ordered_sweep, results)
    spoiled = results / "K=10" / "seed=2"
    spoil(spoiled)
    with pytest.raises(nkoee.RecordError, match=f"^{spoiled}/{reason}"):
        nkoee.read_sweep(results)
    read = nkoee.read_sweep(results, anyway=True)
    marks = dict(zip(read.runs["directory"], read.runs["mark"]))
    assert re.match(f"{spoiled}/{reason}", marks.pop(str(spoiled)))
    assert set(marks.values()) == {None} and len(marks) == 3
    assert set(read.fitness["K"]) == {2, 10}
    if unfinished:
        with pytest.warns(UserWarning, match="1 of 4 runs are left out, as they have not finished"):
            finished = nkoee.read_sweep(results, finished_only=True)
        assert finished.left_out["directory"].tolist() == [str(spoiled)]
        assert len(finished.runs) == 3 and finished.runs["mark"].isna().all()
        assert not ((finished.oee["K"] == 10) & (finished.oee["seed"] == 2)).any()
    else:
        with pytest.raises(nkoee.RecordError, match=reason):
            nkoee.read_sweep(results, finished_only=True)


def test_read_sweep_orders_runs_by_their_values_and_gives_the_frames_of_read_run(ordered_sweep):
    read = nkoee.read_sweep(ordered_sweep)
    assert read.runs[["K", "seed"]].values.tolist() == [[2, 1], [2, 2], [10, 1], [10, 2]]
    first = nkoee.read_run(ordered_sweep / "K=2" / "seed=1")
    for table in ("oee", "raw_oee"):
        mine = getattr(read, table)
        chosen = mine[(mine["K"] == 2) & (mine["seed"] == 1)].iloc[:, 2:].reset_index(drop=True)
        pandas.testing.assert_frame_equal(chosen, getattr(first, table))
    assert read.fitness.drop_duplicates(["K", "seed"])[["K", "seed"]].values.tolist() == \
        [[2, 1], [2, 2], [10, 1], [10, 2]]
