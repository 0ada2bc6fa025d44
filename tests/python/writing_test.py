"""Run.write by the program's rules: its directory lock, held against a running nk-oee
both ways, and files made whole under a partial name, never through a link, never
into a FIFO, socket, device or directory."""
import os
import socket
import subprocess

import pytest

import nkoee
from conftest import BINARY, SMALL, arguments, within
from nkoee import writing

RECORD = nkoee.runs.RECORD_FILE


@pytest.fixture(scope="module")
def run():
    return nkoee.run(**SMALL)


def symbolic_link(directory, name, tmp_path):
    target = tmp_path / f"target-{name}"
    target.write_bytes(b"another file\n")
    os.symlink(target, directory / name)
    return target, b"another file\n"


def hard_link(directory, name, tmp_path):
    other = tmp_path / f"other-{name}"
    other.write_bytes(b"another run's rows\n")
    os.link(other, directory / name)
    return other, b"another run's rows\n"


# What stands under a file's name before the write; each leaves the file of the link's
# other end as it was, and the run's own bytes under the name.
LINKS = [("fitness.csv", symbolic_link), (RECORD, symbolic_link), ("oee.csv", hard_link),
         ("fitness.csv.part", symbolic_link)]


@pytest.mark.parametrize("name, make", LINKS, ids=[f"{n} {m.__name__}" for n, m in LINKS])
def test_write_replaces_a_link_and_never_writes_through_it(name, make, run, tmp_path):
    directory = tmp_path / "run"
    directory.mkdir()
    other, contents = make(directory, name, tmp_path)
    outcome = within(20, lambda: run.write(directory))
    assert "error" not in outcome, outcome
    assert other.read_bytes() == contents
    written = {found: (directory / found).read_bytes() for found in os.listdir(directory)}
    assert written == run.files
    assert not any((directory / found).is_symlink() for found in written)


def fifo(path):
    os.mkfifo(path)


def unix_socket(path):
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(str(path))
    return listener


# What may not be written over, and the words of the refusal.
NOT_REGULAR = [("phylogeny.csv", fifo, "is a FIFO"), (RECORD, fifo, "is a FIFO"),
               ("population.csv", unix_socket, "is a socket"),
               ("systematics.csv", os.mkdir, "is a directory"),
               ("oee.csv.part", fifo, "is a FIFO")]


@pytest.mark.parametrize("name, make, words", NOT_REGULAR,
                         ids=[f"{n} {m.__name__}" for n, m, _ in NOT_REGULAR])
def test_write_refuses_what_is_not_a_regular_file_before_writing_anything(
        name, make, words, run, tmp_path):
    directory = tmp_path / "run"
    directory.mkdir()
    held = make(directory / name)
    outcome = within(20, lambda: run.write(directory))
    if held is not None:
        held.close()
    error = outcome.get("error")
    assert isinstance(error, OSError) and f"{directory / name}: {words}" in str(error)
    assert os.listdir(directory) == [name]


def start_long_run(directory):
    """The program in `directory`, running once its record and first rows are there."""
    directory.mkdir(exist_ok=True)
    child = subprocess.Popen([BINARY] + arguments(SMALL | {"MAX_GENS": 10**7, "POP_SIZE": 200}),
                             cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for _ in range(2):
        assert child.stdout.readline(), "the run did not start"
    return child


def test_write_is_refused_naming_the_lock_while_a_run_uses_the_directory(run, tmp_path):
    directory = tmp_path / "run"
    child = start_long_run(directory)
    try:
        before = (directory / RECORD).read_bytes()
        with pytest.raises(OSError, match="another run is already using the directory .*"
                                          "directory lock of nk-oee"):
            run.write(directory)
        assert (directory / RECORD).read_bytes() == before
        assert not os.path.exists(directory / "fitness.csv.part")
    finally:
        child.terminate()
        child.communicate(timeout=60)
    assert child.returncode == 75
    nkoee.run(**SMALL).write(directory)  # the lock went with the run


def test_a_run_is_refused_while_python_holds_the_directory(tmp_path):
    with writing.DirectoryLock(tmp_path):
        refused = subprocess.run([BINARY] + arguments(SMALL), cwd=tmp_path, capture_output=True,
                                 text=True, timeout=60)
    assert refused.returncode == 1 and "another run is already using" in refused.stderr
    assert os.listdir(tmp_path) == []
    ran = subprocess.run([BINARY] + arguments(SMALL), cwd=tmp_path, capture_output=True,
                         timeout=60)
    assert ran.returncode == 0
