"""nkoee.run_many and settings_grid: the runs of run() one after another, in order;
settings checked before any run starts; warnings once."""
import sys
import time
import warnings

import pytest

import nkoee
from conftest import SMALL
from engine_test import RECORD, same_record

BASE = {name: value for name, value in SMALL.items() if name not in ("K", "SEED")}


def test_run_many_gives_in_order_the_runs_of_run_one_after_another():
    settings = nkoee.settings_grid({"K": [2, 3], "SELECTION": [0, 1]}, seeds=[1, 2],
                                   **(BASE | {"MAX_GENS": 150, "SHARING_THRESHOLD": 6}))
    assert len(settings) == 8
    together = nkoee.run_many(settings, workers=3, progress=False)
    alone = [nkoee.run(**one) for one in settings]
    assert [(run.settings["K"], run.settings["SELECTION"], run.seed) for run in together] == \
        [(one["K"], one["SELECTION"], one["SEED"]) for one in settings]
    for ours, theirs in zip(together, alone):
        assert same_record(ours.record, theirs.record)
        ours_files, theirs_files = dict(ours.files), dict(theirs.files)
        del ours_files[RECORD], theirs_files[RECORD]
        assert ours_files == theirs_files and ours.stdout == theirs.stdout
    assert len({run.files["fitness.csv"] for run in together}) == len(together)


def test_settings_grid_varies_the_first_setting_slowest_and_the_seed_fastest():
    assert nkoee.settings_grid({"K": [2, 8], "N": [10, 20]}, seeds=range(1, 3), POP_SIZE=5) == [
        {"POP_SIZE": 5, "K": k, "N": n, "SEED": seed}
        for k in (2, 8) for n in (10, 20) for seed in (1, 2)]
    assert nkoee.settings_grid({}, seeds=[4]) == [{"SEED": 4}]


@pytest.mark.parametrize("grid, fixed, named", [
    ({"K": 2}, {}, "the values of K must be a list, not int"),
    ({"K": "23"}, {}, "the values of K must be a list, not str"),
    ({"K": [2]}, {"K": 3}, "K is given twice"),
    ({"SEED": [1, 2]}, {}, "SEED is given twice"),
    ({}, {"SEED": 1}, "SEED is given twice"),
])
def test_settings_grid_refuses_a_setting_that_is_not_a_list_or_given_twice(grid, fixed, named):
    with pytest.raises(TypeError, match=named):
        nkoee.settings_grid(grid, seeds=[1], **fixed)


@pytest.mark.parametrize("refused, error, message", [
    ({"K": 40}, ValueError, r"settings_list\[1\]: K must be at most 31, but 40 was given"),
    ({"POPSIZE": 4}, TypeError, r"settings_list\[1\]: run\(\) got an unknown setting 'POPSIZE'"),
])
def test_a_refused_setting_is_raised_before_any_run_starts(refused, error, message):
    endless = SMALL | {"MAX_GENS": 10 ** 9}
    start = time.monotonic()
    with pytest.raises(error, match=message):
        nkoee.run_many([endless, SMALL | refused, SMALL], progress=False)
    assert time.monotonic() - start < 5


def test_each_warning_of_the_settings_is_raised_once():
    never = SMALL | {"FILTER_LENGTH": 100, "MAX_GENS": 20}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        runs = nkoee.run_many([never, never | {"SEED": 6}, SMALL], progress=False)
        nkoee.run(**never)
    text = "the persistence window of FILTER_LENGTH 100 never fills in MAX_GENS 20 updates: " \
        "oee.csv will hold no metrics"
    assert [str(warning.message) for warning in caught] == [text, text]
    assert [warning.filename for warning in caught] == [__file__, __file__]
    assert [run.record["warnings"] for run in runs] == [[text], [text], []]
    assert runs[0].raw_oee.iloc[:, 1:].eq(0).all().all() and runs[2].oee["change"].gt(0).any()
    assert runs[0].oee.iloc[:, 1:].isna().all().all()


def test_without_tqdm_the_bar_is_a_line_on_standard_error(monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "tqdm", None)  # as if it were not installed
    nkoee.run_many([SMALL, SMALL | {"SEED": 6}])
    assert capsys.readouterr().err.endswith("\rnkoee.run_many: 2/2 runs, 100 % of the updates\n")
