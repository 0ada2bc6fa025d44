"""Runs of the engine in threads of their own, watched from a thread that stays in
Python.

The engine never takes the interpreter's lock while it runs, so a run cannot see a
Ctrl-C itself: Python raises KeyboardInterrupt in its main thread only, and only
while that thread runs Python code. The thread that asked for the run therefore
waits in Python, where KeyboardInterrupt and the progress callback reach it, and
stops the run through its RunControl, whose flag the engine reads before each
update without the lock."""
import threading

# The least time between two calls of a progress callback, in seconds.
CHECK_SECONDS = 0.01


class EngineThread(threading.Thread):
    """A thread that calls the engine, and says when it is done with it: .finished is
    set once `work` has returned, the engine's run over and the interpreter's lock
    taken back. The waiting thread waits for that, never for the thread's end through
    Thread.join: a join cut short by Ctrl-C may leave CPython taking a thread that
    still runs for one that has ended, and a thread still inside the engine when the
    interpreter ends aborts the process."""

    def __init__(self, work, name):
        super().__init__(name=name)
        self.work = work
        self.finished = threading.Event()

    def run(self):
        try:
            self.work()
        finally:
            self.finished.set()

    def wait(self, timeout=None):
        """Whether the work is done, waiting at most `timeout` seconds for it."""
        return self.finished.wait(timeout)


def watched(work, progress=None):
    """What work(control) returns, called in a thread of its own with a new
    nkoee._engine.RunControl while this thread waits; what work raises is raised
    here. `progress`, when given, is called here with 0, then with control.update
    whenever it has grown, at most every CHECK_SECONDS. KeyboardInterrupt, or what
    `progress` raises, stops the run and is raised once its thread has ended."""
    from . import _engine

    control = _engine.RunControl()
    outcome = {}

    def target():
        try:
            outcome["value"] = work(control)
        except BaseException as error:  # raised again in the waiting thread
            outcome["error"] = error

    thread = EngineThread(target, "nkoee-run")
    try:
        thread.start()
        if progress is None:
            thread.wait()
        else:
            reported = 0
            progress(reported)
            while not thread.finished.is_set():
                thread.wait(CHECK_SECONDS)
                if control.update > reported:
                    reported = control.update
                    progress(reported)
    except BaseException:
        stop_all([control], [thread])
        raise
    thread.join()
    if "error" in outcome:
        raise outcome.pop("error")
    return outcome.pop("value")


def stop_all(controls, threads):
    """Stops the runs of `controls` and waits for `threads` to end. Each run stops
    before its next update, so the wait is short; a Ctrl-C meanwhile is not allowed to
    cut it and leave a run going, or its temporary directory behind."""
    for control in controls:
        control.stop()
    for thread in threads:
        while not thread.finished.is_set():
            try:
                thread.wait()
            except KeyboardInterrupt:
                pass
        # Out of the engine now: what is left of the thread is its end.
        try:
            thread.join()
        except KeyboardInterrupt:
            pass
