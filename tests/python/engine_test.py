"""nkoee.run against the program: the same bytes, the same refusals, and threads that
run side by side without changing a byte."""
import concurrent.futures
import json
import os
import tempfile

import numpy
import pandas
import pytest

import nkoee
from conftest import SMALL

CASES = {
    "tournament": {},
    "sharing": {"SELECTION": 1, "SHARING_THRESHOLD": 6, "SHARING_ALPHA": 0.5},
    "random": {"SELECTION": 4},
    "alternating landscapes": {"CHANGE_TYPE": 1},
    "fresh landscapes, mutation text": {"CHANGE_TYPE": 0, "MUT_RATE": "0.02"},
    "numpy numbers": {"K": numpy.int64(2), "MUT_RATE": numpy.float64(0.01)},
    "one organism": {"POP_SIZE": 1},
    "update 0 only": {"MAX_GENS": 0},
    "window that never fills": {"FILTER_LENGTH": 1000, "SOVEL_RESOLUTION": 3},
}


@pytest.mark.parametrize("case", CASES)
def test_run_writes_the_files_of_the_program_byte_for_byte(case, program, tmp_path):
    settings = SMALL | CASES[case]
    run = nkoee.run(**settings)
    status, stdout, stderr, files = program(settings, tmp_path / "program")
    assert (status, stderr) == (0, "")
    assert set(files) >= set(nkoee.runs.TABLES.values())
    assert all(files[name] for name in nkoee.runs.TABLES.values())
    run.write(tmp_path / "python")
    written = {name: (tmp_path / "python" / name).read_bytes()
               for name in os.listdir(tmp_path / "python")}
    assert set(written) == set(files)
    records = [json.loads(found.pop(RECORD)) for found in (written, files)]
    assert written == files
    assert same_record(*records)
    assert run.stdout == stdout
    assert run.seed == settings["SEED"] and run.settings["POP_SIZE"] == settings["POP_SIZE"]


RECORD = nkoee.runs.RECORD_FILE
# What two records of one run share; the rest says when, where and how fast it ran.
RECORD_KEYS = ("version", "settings", "seed", "stream_seed", "status", "files")


def same_record(ours, programs, same_command=True):
    assert not same_command or ours["command"][1:] == programs["command"][1:]
    assert ours["status"] == "finished" and set(ours["files"]) == set(nkoee.runs.TABLES.values())
    return all(ours[key] == programs[key] for key in RECORD_KEYS)


def test_a_seed_from_the_clock_is_the_seed_that_repeats_the_run(program, tmp_path):
    run = nkoee.run(**(SMALL | {"SEED": 0}))
    assert run.seed > 0 and run.settings["SEED"] == run.seed
    _, _, _, files = program(SMALL | {"SEED": run.seed}, tmp_path)
    ours = dict(run.files)
    # The record keeps the command as it was given, "-SEED 0".
    assert same_record(json.loads(ours.pop(RECORD)), json.loads(files.pop(RECORD)), same_command=False)
    assert files == ours


def test_read_run_gives_the_frames_of_run(program, tmp_path):
    settings = SMALL | {"SELECTION": 1, "SHARING_THRESHOLD": 6}
    program(settings, tmp_path)
    ran, read = nkoee.run(**settings), nkoee.read_run(tmp_path)
    for table in nkoee.runs.TABLES:
        pandas.testing.assert_frame_equal(getattr(read, table), getattr(ran, table))
        assert len(getattr(ran, table)) > 0
    assert read.settings == ran.settings and read.version == ran.version
    assert same_record(read.record, ran.record)
    (tmp_path / RECORD).unlink()
    with pytest.raises(nkoee.RecordError, match="run.json: no such file"):
        nkoee.read_run(tmp_path)
    assert nkoee.read_run(tmp_path, anyway=True).settings == {}
    assert ran.phylogeny["genome"].str.len().eq(SMALL["N"]).all()
    assert ran.phylogeny["destruction_time"].isna().any()
    assert str(ran.phylogeny["destruction_time"].dtype) == "Int64"
    assert ran.systematics["num_taxa"].dtype == "int64"


REFUSED = [
    {"K": 40},
    {"MUT_RATE": 1.5},
    {"SELECTION": 2},
    {"CHANGE_RATE": 0, "SOVEL_RESOLUTION": 0},
    {"N": "many"},
    {"SHARING_THRESHOLD": "1e400"},
    {"SELECTION": 1, "SHARING_ALPHA": 0},
]


@pytest.mark.parametrize("refused", REFUSED, ids=str)
def test_a_refused_setting_raises_the_programs_message(refused, program, tmp_path):
    settings = SMALL | refused
    status, stdout, stderr, files = program(settings, tmp_path)
    assert status != 0 and stderr.startswith("nk-oee: ") and files == {}
    with pytest.raises(ValueError) as raised:
        nkoee.run(**settings)
    # Settings are named as Python names them, without the option's dash.
    assert "".join(f"nk-oee: {line}\n" for line in str(raised.value).split("\n")) == \
        stderr.replace("nk-oee: -", "nk-oee: ")


@pytest.mark.parametrize("settings, message", [
    ({"K": 3.0}, "K must be a whole number from 0 to 31, but 3.0 was given"),
    ({"N": 1.5}, "N must be a whole number from 0 to 4294967295, but 1.5 was given"),
    ({"POP_SIZE": numpy.float64(10)},
     "POP_SIZE must be a whole number from 0 to 4294967295, but 10.0 was given"),
    ({"FILTER_LENGTH": -0.5}, "FILTER_LENGTH must be a whole number from 0 to 2147483647, but -0.5 was given"),
    ({"K": "3.0"}, 'K must be a whole number from 0 to 4294967295, but "3.0" was given'),
], ids=str)
def test_a_number_that_is_not_whole_for_a_whole_setting_is_refused_in_pythons_words(
        settings, message):
    with pytest.raises(ValueError) as raised:
        nkoee.run(**(SMALL | settings))
    assert str(raised.value) == message


@pytest.mark.parametrize("settings, named", [({"POPSIZE": 10}, "'POPSIZE'"),
                                             ({"N": True}, "N"), ({"K": [3]}, "K")])
def test_an_unknown_setting_or_a_value_of_no_setting_type_raises_type_error(settings, named):
    with pytest.raises(TypeError, match=named):
        nkoee.run(**settings)


def test_threads_give_the_results_of_runs_one_after_another():
    seeds = range(1, 9)
    settings = SMALL | {"MAX_GENS": 150, "SELECTION": 1, "SHARING_THRESHOLD": 6}
    alone = [nkoee.run(**(settings | {"SEED": seed})).files for seed in seeds]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        together = list(pool.map(lambda seed: nkoee.run(**(settings | {"SEED": seed})).files, seeds))
    for files in together + alone:
        del files[RECORD]
    assert together == alone
    assert len({files["fitness.csv"] for files in alone}) == len(alone)


def test_a_run_writes_nothing_outside_a_temporary_directory_it_removes(tmp_path, monkeypatch):
    work, temporary = tmp_path / "work", tmp_path / "tmp"
    work.mkdir()
    temporary.mkdir()
    monkeypatch.chdir(work)
    monkeypatch.setattr(tempfile, "tempdir", str(temporary))
    nkoee.run(**SMALL)
    with pytest.raises(ValueError):
        nkoee.run(**(SMALL | {"K": 40}))
    assert list(work.iterdir()) == [] and list(temporary.iterdir()) == []


# Persistence windows (FILTER_LENGTH, SOVEL_RESOLUTION, MAX_GENS) and the first update
# whose metrics are computed.
WINDOWS = [
    ("fills early", {"FILTER_LENGTH": 10, "SOVEL_RESOLUTION": 1, "MAX_GENS": 60}, 10),
    ("not a multiple of the resolution", {"FILTER_LENGTH": 25, "SOVEL_RESOLUTION": 10,
                                          "MAX_GENS": 60}, 20),
    ("fills exactly at the end", {"FILTER_LENGTH": 60, "SOVEL_RESOLUTION": 3, "MAX_GENS": 60}, 60),
    ("never fills", {"FILTER_LENGTH": 61, "SOVEL_RESOLUTION": 1, "MAX_GENS": 60}, 61),
    ("no window", {"FILTER_LENGTH": 0, "SOVEL_RESOLUTION": 2, "MAX_GENS": 60}, 0),
]
METRICS = ["change", "novelty", "ecology", "complexity"]


@pytest.mark.parametrize("case, window, end", WINDOWS, ids=[case[0] for case in WINDOWS])
def test_the_warm_up_rows_hold_no_metrics_and_the_raw_rows_keep_the_files_zeros(
        case, window, end, program, tmp_path):
    settings = SMALL | window
    assert nkoee.warm_up_end(settings) == end
    run = nkoee.run(**settings)
    raw, oee = run.raw_oee, run.oee
    warm = raw["generation"] < end
    # The rule matches the engine: zeros up to the end of the warm-up, metrics from it on.
    assert (raw.loc[warm, METRICS] == 0).all().all()
    assert warm.all() or raw.loc[~warm, "complexity"].iloc[0] > 0
    assert oee.loc[warm, METRICS].isna().all().all() and oee.loc[~warm, METRICS].notna().all().all()
    pandas.testing.assert_frame_equal(oee[~warm], raw[~warm].astype(oee.dtypes.to_dict()))
    assert oee.dtypes.astype(str).tolist() == ["int64", "Int64", "Int64", "float64", "Int64"]
    assert raw.dtypes.astype(str).tolist() == ["int64", "int64", "int64", "float64", "int64"]
    program(settings, tmp_path)
    read = nkoee.read_run(tmp_path)
    pandas.testing.assert_frame_equal(read.oee, oee)
    pandas.testing.assert_frame_equal(read.raw_oee, raw)


def test_read_run_gives_the_log_a_mixed_version_run_and_its_mark(program, tmp_path):
    _, stdout, _, _ = program(SMALL, tmp_path)
    assert nkoee.read_run(tmp_path).stdout is None
    (tmp_path / "stdout.log").write_text(stdout)
    assert nkoee.read_run(tmp_path).stdout == stdout
    record = json.loads((tmp_path / RECORD).read_text())
    assert nkoee.read_run(tmp_path).versions == [record["version"]]
    record["attempts"] = [{"version": "0.9.0"}, {"version": record["version"]}]
    (tmp_path / RECORD).write_text(json.dumps(record))
    with pytest.raises(nkoee.RecordError, match="more than one version of nk-oee"):
        nkoee.read_run(tmp_path)
    read = nkoee.read_run(tmp_path, anyway=True)
    assert read.versions == ["0.9.0", record["version"]] and read.mark.kind == "of mixed versions"
