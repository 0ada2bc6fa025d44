"""tools/nkoee_run.py, which runs one run of a sweep: its logs made by the program's
rules (never through a link, a FIFO refused before the run), and a stale marker that
gives way to the run's record."""
import json
import os
import shutil
import subprocess
import sys

import pytest

import nkoee  # noqa: F401 -- the package under test, before tools/ puts the sources' on the path
from conftest import BINARY, SMALL, SOURCE, arguments

sys.path.insert(0, os.path.join(SOURCE, "tools"))
import nkoee_run  # noqa: E402

COMMAND = [BINARY] + arguments(SMALL) + ["--resume"]


def symbolic_link(directory, name, tmp_path):
    target = tmp_path / f"target-{name}"
    target.write_text("another file\n")
    os.symlink(target, directory / name)
    return target, "another file\n"


def hard_link(directory, name, tmp_path):
    other = tmp_path / f"other-{name}"
    other.write_text("another log\n")
    os.link(other, directory / name)
    return other, "another log\n"


LINKS = [("stdout.log", symbolic_link), ("stderr.log", symbolic_link),
         ("stdout.log", hard_link), ("run.done.part", symbolic_link)]


@pytest.mark.parametrize("name, make", LINKS, ids=[f"{n} {m.__name__}" for n, m in LINKS])
def test_the_wrappers_files_replace_a_link_and_never_write_through_it(name, make, tmp_path):
    directory = tmp_path / "run"
    directory.mkdir()
    other, contents = make(directory, name, tmp_path)
    marker = directory / "run.done"
    assert nkoee_run.run(str(directory), str(marker), COMMAND) == 0
    assert other.read_text() == contents
    assert marker.read_text() == "complete\n" and not marker.is_symlink()
    assert (directory / "stdout.log").read_text() == nkoee.run(**SMALL).stdout
    made = [path for path in directory.iterdir() if path.name != "run.done.part"]
    assert not any(path.is_symlink() or ".part." in path.name for path in made)


@pytest.mark.parametrize("name", ["stdout.log", "stderr.log", "run.done"])
def test_a_fifo_at_a_log_or_the_marker_is_refused_before_the_run(name, tmp_path):
    os.mkfifo(tmp_path / name)
    done = subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "nkoee_run.py"),
                           str(tmp_path), str(tmp_path / "run.done"), "--"] + COMMAND,
                          capture_output=True, text=True, timeout=60,
                          env=os.environ | {"PYTHONPATH": os.path.join(SOURCE, "python")})
    assert done.returncode == 3
    assert done.stderr == \
        f"nkoee_run: cannot write {tmp_path / name}: is a FIFO, not a regular file\n"
    assert sorted(os.listdir(tmp_path)) == [name]


def test_a_marker_older_than_its_runs_record_is_removed(program, tmp_path):
    cases = {}
    for case in ("record newer", "marker newer", "no record", "no marker"):
        directory = tmp_path / case
        program(SMALL, directory)
        cases[case] = directory
    for case, directory in cases.items():
        marker, record = directory / "run.done", directory / "run.json"
        if case != "no marker":
            marker.write_text("complete\n")
        # Times apart by a second: file times may be coarser than the clock.
        written = os.stat(record).st_mtime_ns
        if case == "record newer":
            os.utime(marker, ns=(written - 10**9, written - 10**9))
        elif case == "marker newer":
            os.utime(marker, ns=(written + 10**9, written + 10**9))
        elif case == "no record":
            record.unlink()
    nkoee_run.remove_stale_markers([str(directory) for directory in cases.values()], "run.done")
    left = {case for case, directory in cases.items() if (directory / "run.done").exists()}
    assert left == {"marker newer"}


def test_a_stopped_run_beside_a_stale_marker_resumes_and_finishes_as_if_never_stopped(
        program, tmp_path):
    settings = SMALL | {"POP_SIZE": 200, "MAX_GENS": 3000}
    command = [BINARY] + arguments(settings) + ["--resume", "--checkpoint-every", "0"]
    directory, marker = tmp_path / "run", tmp_path / "run" / "run.done"
    directory.mkdir()
    assert nkoee_run.run(str(directory), str(marker), command) == 0
    # Started again by hand in its directory and stopped: the marker stays behind.
    child = subprocess.Popen(command, cwd=directory, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    for _ in range(40):
        child.stdout.readline()
    child.terminate()
    child.communicate(timeout=60)
    assert child.returncode == 75 and marker.exists()
    nkoee_run.remove_stale_markers([str(directory)], "run.done")
    assert not marker.exists()
    assert nkoee_run.run(str(directory), str(marker), command) == 0
    assert marker.exists()
    _, _, _, direct = program(settings, tmp_path / "direct")
    for name in nkoee.runs.TABLES.values():
        assert (directory / name).read_bytes() == direct[name], name


def test_a_sweep_resumes_a_run_stopped_beside_its_stale_marker(program, tmp_path):
    results = tmp_path / "results"
    config = tmp_path / "sweep.yaml"
    config.write_text(f"binary: {BINARY}\nresults: {results}\nseeds: [3]\ngrid:\n  K: [2]\n"
                      "fixed:\n  N: 20\n  POP_SIZE: 200\n  MAX_GENS: 3000\n"
                      "  FILTER_LENGTH: 10\n")

    def sweep():
        return subprocess.run([sys.executable, "-m", "snakemake", "-s",
                               os.path.join(SOURCE, "workflow", "Snakefile"), "-d", str(tmp_path),
                               "--configfile", str(config), "--cores", "1"],
                              capture_output=True, text=True, timeout=120)

    assert sweep().returncode == 0
    # As if the sweep had been stopped before its summaries were made.
    shutil.rmtree(results / "summary")
    directory = results / "K=2" / "seed=3"
    command = json.loads((directory / "run.json").read_text())["command"]
    child = subprocess.Popen(command, cwd=directory, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    for _ in range(40):
        child.stdout.readline()
    child.terminate()
    child.communicate(timeout=60)
    assert child.returncode == 75 and (directory / "run.done").exists()
    again = sweep()
    assert again.returncode == 0, again.stderr
    assert "resuming from update" in (directory / "stderr.log").read_text(), again.stderr
    settings = {"N": 20, "K": 2, "POP_SIZE": 200, "MAX_GENS": 3000, "FILTER_LENGTH": 10,
                "SEED": 3}
    _, _, _, direct = program(settings, tmp_path / "direct")
    for name in nkoee.runs.TABLES.values():
        assert (directory / name).read_bytes() == direct[name], name
    assert nkoee.read_sweep(results).runs["status"].tolist() == ["finished"]
