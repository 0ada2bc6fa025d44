"""Stopping a run: Ctrl-C within a fraction of a second, and the progress callback."""
import os
import select
import signal
import subprocess
import sys
import time

import pytest

import nkoee
from conftest import SMALL

# A run of minutes that reports its first update, then is interrupted; the
# interpreter then still runs.
CHILD = """
import sys, nkoee
said = []
def progress(update):
    if update > 0 and not said:
        said.append(update)
        print("running", flush=True)
try:
    nkoee.run(N=200, K=8, POP_SIZE=1000, MAX_GENS=1000000, SEED=1, progress=progress)
    print("finished")
except KeyboardInterrupt:
    print("interrupted", flush=True)
print(nkoee.run(N=10, K=1, POP_SIZE=5, MAX_GENS=3, SEED=4).seed, flush=True)
"""


def line_of(child, seconds=60):
    """The child's next line, waiting at most `seconds` for it."""
    ready, _, _ = select.select([child.stdout], [], [], seconds)
    assert ready, f"no line from the child in {seconds} s"
    return child.stdout.readline()


def test_ctrl_c_stops_a_run_within_a_fraction_of_a_second():
    child = subprocess.Popen([sys.executable, "-c", CHILD], stdout=subprocess.PIPE, text=True,
                             env=os.environ | {"PYTHONUNBUFFERED": "1"})
    try:
        assert line_of(child) == "running\n"
        time.sleep(0.2)
        sent = time.monotonic()
        os.kill(child.pid, signal.SIGINT)
        assert line_of(child) == "interrupted\n"
        delay = time.monotonic() - sent
        assert line_of(child) == "4\n"
        assert child.wait(timeout=60) == 0
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    print(f"the run stopped {delay:.3f} s after Ctrl-C")
    assert delay < 0.5, f"the run went on for {delay:.3f} s after Ctrl-C"


def test_progress_is_called_with_the_updates_in_order_and_the_end():
    seen = []
    nkoee.run(**(SMALL | {"MAX_GENS": 2000}), progress=seen.append)
    assert seen[0] == 0 and seen[-1] == 2001
    assert seen == sorted(set(seen))


def test_what_the_progress_callback_raises_stops_the_run():
    class Stop(Exception):
        pass

    def stop_at_10(update):
        if update >= 10:
            raise Stop(update)

    with pytest.raises(Stop):
        nkoee.run(**(SMALL | {"MAX_GENS": 100000, "POP_SIZE": 200}), progress=stop_at_10)
    assert nkoee.run(**SMALL).seed == SMALL["SEED"]


@pytest.mark.parametrize("error", [ValueError("-K is mine"), MemoryError("mine")], ids=repr)
def test_an_error_of_the_progress_callback_is_raised_as_it_is(error):
    def fail(update):
        if update >= 10:
            raise error

    with pytest.raises(type(error)) as raised:
        nkoee.run(**(SMALL | {"MAX_GENS": 100000, "POP_SIZE": 200}), progress=fail)
    assert raised.value is error
