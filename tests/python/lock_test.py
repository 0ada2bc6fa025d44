"""A run never waits for the interpreter: it goes on while another thread holds the
interpreter's lock without letting go. (tools/python_bench.py measures what a busy
thread beside a run costs it.)"""
import sys
import threading
import time

from conftest import SMALL
from nkoee import _engine, runs

UPDATES = 3000


def test_a_run_goes_on_to_its_end_while_another_thread_keeps_the_interpreter():
    control = _engine.RunControl()
    texts = runs.setting_texts(SMALL | {"MAX_GENS": UPDATES})
    made = []
    thread = threading.Thread(target=lambda: made.append(runs.run_texts(texts, control)))
    interval = sys.getswitchinterval()
    thread.start()
    try:
        while control.update == 0:
            time.sleep(0.001)
        # The run is in the engine now. A thread that waits for the lock gets it only
        # when this one has kept it for the switch interval, here longer than the wait.
        sys.setswitchinterval(30)
        deadline = time.monotonic() + 20
        while control.update < UPDATES and time.monotonic() < deadline:
            pass
        reached = control.update
    finally:
        sys.setswitchinterval(interval)
        thread.join()
    assert reached == UPDATES, f"the run waited at update {reached}"
    assert len(made[0].fitness) == UPDATES // 10 + 1
