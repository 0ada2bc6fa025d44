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


# Runs of minutes in four threads, a bar on standard error, then Ctrl-C: the child
# says which of its threads are left, and that the interpreter still runs.
MANY_CHILD = """
import threading, nkoee
settings = [dict(N=200, K=8, POP_SIZE=1000, MAX_GENS=1000000, FILTER_LENGTH=10, SEED=seed)
            for seed in range(1, 5)]
print("starting", flush=True)
try:
    nkoee.run_many(settings, workers=4)
    print("finished")
except KeyboardInterrupt:
    print("interrupted", flush=True)
print(sorted(thread.name for thread in threading.enumerate() if thread.name.startswith("nkoee")),
      flush=True)
print(nkoee.run(N=10, K=1, POP_SIZE=5, MAX_GENS=3, FILTER_LENGTH=1, SEED=4).seed, flush=True)
"""


def busy_threads(pid):
    """The threads of process `pid` that are running or ready to run."""
    states = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/stat") as stat:
            states.append(stat.read().rsplit(")", 1)[1].split()[0])
    return states.count("R")


def test_ctrl_c_stops_every_run_of_run_many_within_a_fraction_of_a_second():
    child = subprocess.Popen([sys.executable, "-c", MANY_CHILD], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True,
                             env=os.environ | {"PYTHONUNBUFFERED": "1"})
    try:
        assert line_of(child) == "starting\n"
        # Until the four runs are under way, each in a thread of its own.
        deadline = time.monotonic() + 60
        while busy_threads(child.pid) < 4:
            assert time.monotonic() < deadline, "the runs did not start"
            time.sleep(0.05)
        time.sleep(0.3)
        sent = time.monotonic()
        os.kill(child.pid, signal.SIGINT)
        assert line_of(child) == "interrupted\n"
        delay = time.monotonic() - sent
        assert line_of(child) == "[]\n"
        assert line_of(child) == "4\n"
        assert child.wait(timeout=60) == 0
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    print(f"the runs stopped {delay:.3f} s after Ctrl-C")
    assert delay < 0.5, f"the runs went on for {delay:.3f} s after Ctrl-C"


def test_jupyters_interrupt_stops_every_run_of_run_many_and_the_kernel_goes_on(tmp_path):
    """The kernel's interrupt, as a notebook's stop button sends it, while run_many's
    runs are under way in their threads."""
    import jupyter_client

    package = os.path.dirname(os.path.dirname(os.path.abspath(nkoee.__file__)))
    manager = jupyter_client.KernelManager(kernel_name="python3")
    manager.start_kernel(cwd=str(tmp_path), env=os.environ | {
        "PYTHONPATH": package, "PYDEVD_DISABLE_FILE_VALIDATION": "1"})
    client = manager.client()
    client.start_channels()
    try:
        client.wait_for_ready(timeout=60)
        study = ("import nkoee\n"
                 "runs = nkoee.run_many([dict(N=200, K=8, POP_SIZE=1000, MAX_GENS=1000000, "
                 "FILTER_LENGTH=10, SEED=seed) for seed in range(1, 5)], workers=4)")
        message = client.execute(study, stop_on_error=False)
        deadline = time.monotonic() + 60
        while busy_threads(manager.provisioner.process.pid) < 4:
            assert time.monotonic() < deadline, "the runs did not start"
            time.sleep(0.05)
        time.sleep(0.3)
        printed = []
        sent = time.monotonic()
        manager.interrupt_kernel()
        reply = client.get_shell_msg(timeout=60)
        delay = time.monotonic() - sent
        assert reply["parent_header"]["msg_id"] == message
        assert (reply["content"]["status"], reply["content"]["ename"]) == ("error", "KeyboardInterrupt")
        after = client.execute_interactive(
            "import threading\n"
            "print([t.name for t in threading.enumerate() if t.name.startswith('nkoee')],"
            " nkoee.run(N=10, K=1, POP_SIZE=5, MAX_GENS=3, FILTER_LENGTH=1, SEED=4).seed)",
            timeout=60, output_hook=lambda output: printed.append(output))
        assert after["content"]["status"] == "ok"
    finally:
        client.stop_channels()
        manager.shutdown_kernel(now=True)
    assert [output["content"]["text"] for output in printed
            if output["msg_type"] == "stream" and output["content"]["name"] == "stdout"] == ["[] 4\n"]
    print(f"the runs stopped {delay:.3f} s after the kernel's interrupt")
    assert delay < 0.5, f"the runs went on for {delay:.3f} s after the kernel's interrupt"


@pytest.mark.parametrize("error", [ValueError("-K is mine"), MemoryError("mine")], ids=repr)
def test_an_error_of_the_progress_callback_is_raised_as_it_is(error):
    def fail(update):
        if update >= 10:
            raise error

    with pytest.raises(type(error)) as raised:
        nkoee.run(**(SMALL | {"MAX_GENS": 100000, "POP_SIZE": 200}), progress=fail)
    assert raised.value is error
