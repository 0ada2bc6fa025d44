"""The readers: a sweep's runs as long frames, and files that are not the program's."""
import json

import pandas
import pytest

import nkoee
from conftest import SMALL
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
