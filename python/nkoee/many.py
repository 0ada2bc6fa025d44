"""Many runs from Python: replicates in threads, in the order asked, with one progress
bar and one Ctrl-C that stops them all."""
import itertools
import numbers
import os
import sys
import threading
import time
import warnings

from . import runs, watch

# How often the waiting thread looks at the runs, for the bar, in seconds.
BAR_SECONDS = 0.1


def settings_grid(grid, seeds, **fixed):
    """The settings of a study as run_many takes them: a dict for every combination of
    the values of `grid` ({name: [values]}, the first name varying slowest) and every
    seed of `seeds` (SEED, varying fastest), each with the settings `fixed` too.

        settings_grid({"K": [2, 8]}, seeds=range(1, 4), N=50)
        # [{"N": 50, "K": 2, "SEED": 1}, ..., {"N": 50, "K": 8, "SEED": 3}]
    """
    for name, values in grid.items():
        if isinstance(values, (str, bytes)) or not hasattr(values, "__iter__"):
            raise TypeError(f"settings_grid: the values of {name} must be a list, "
                            f"not {type(values).__name__}")
    given_twice = [name for name in grid if name in fixed] + \
        [name for name in ("SEED",) if name in grid or name in fixed]
    if given_twice:
        raise TypeError(f"settings_grid: {given_twice[0]} is given twice (SEED by `seeds` only)")
    names = list(grid)
    seeds = list(seeds)
    return [dict(fixed) | dict(zip(names, values)) | {"SEED": seed}
            for values in itertools.product(*grid.values()) for seed in seeds]


def run_many(settings_list, workers=None, progress=True):
    """Runs one experiment for each dict of settings in `settings_list` (as run() takes
    them: names and values, settings_grid makes such a list) and returns their Runs in
    the same order, each the same as run() gives for its settings.

    Every settings dict is checked before any run starts: a refused value raises
    ValueError, an unknown name TypeError, naming its place in the list; each warning
    of the settings (as run() gives them) is raised once. `workers` runs go at a time
    in threads (default: one per processor this process may use); the runs never wait
    for the interpreter, so each can have a core to itself. Ctrl-C (KeyboardInterrupt)
    stops every run before its next update and is raised once all have stopped; a run
    that fails stops the others too and its error is raised. With `progress` a bar
    counts the updates of all runs: tqdm's when tqdm is installed (a widget in Jupyter
    with ipywidgets 7 or later, else text), else a line on standard error.
    """
    from . import _engine

    jobs = []
    found = {}  # each warning once, in the order of the list
    for index, settings in enumerate(settings_list):
        try:
            texts = runs.setting_texts(settings)
            values, warned = _engine.check(texts)
        except (TypeError, ValueError) as error:
            raise type(error)(f"settings_list[{index}]: {error}") from None
        jobs.append((texts, int(dict(values)["MAX_GENS"]) + 1))
        found.update(dict.fromkeys(warned))
    for text in found:
        warnings.warn(text, stacklevel=2)
    if workers is None:
        workers = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    if isinstance(workers, bool) or not isinstance(workers, numbers.Integral) or workers < 1:
        raise ValueError(f"workers must be a whole number of at least 1, but {workers!r} was given")
    return _Study(jobs, _engine).run(min(int(workers), max(len(jobs), 1)), progress)


class _Study:
    """The runs of one run_many call: each job's control and Run, and the first
    failure, shared by the worker threads and the thread that waits for them."""

    def __init__(self, jobs, engine):
        self.jobs = jobs
        self.controls = [engine.RunControl() for _ in jobs]
        self.results = [None] * len(jobs)
        self.failure = None
        self.next_job = iter(range(len(jobs)))
        self.lock = threading.Lock()

    def run(self, workers, progress):
        threads = [watch.EngineThread(self.work, f"nkoee-run-many-{number}")
                   for number in range(workers)]
        bar = _bar(sum(updates for _, updates in self.jobs), len(self.jobs)) if progress else None
        try:
            for thread in threads:
                thread.start()
            for thread in threads:
                while not thread.finished.is_set():
                    thread.wait(BAR_SECONDS)
                    if bar:
                        bar.show(self.updates_done(), self.runs_done())
        except BaseException:
            watch.stop_all(self.controls, threads)
            raise
        finally:
            if bar:
                bar.close(self.updates_done(), self.runs_done())
        if self.failure is not None:
            raise self.failure
        return self.results

    def work(self):
        while True:
            with self.lock:
                index = next(self.next_job, None) if self.failure is None else None
            if index is None:
                break
            try:
                self.results[index] = runs.run_texts(self.jobs[index][0], self.controls[index])
            except BaseException as error:  # raised again by the waiting thread
                with self.lock:
                    if self.failure is None:
                        self.failure = error
                for control in self.controls:
                    control.stop()
                break

    def updates_done(self):
        return sum(updates if result is not None else control.update
                   for (_, updates), control, result in zip(self.jobs, self.controls, self.results))

    def runs_done(self):
        return sum(result is not None for result in self.results)


def _bar(total, count):
    """A progress bar of `total` updates over `count` runs: tqdm's when it is
    installed (a widget in Jupyter where ipywidgets can draw it), else a line of text
    on standard error."""
    try:
        from tqdm import auto, std
    except ImportError:
        return _TextBar(total, count)
    kind = auto.tqdm if auto.tqdm is std.tqdm or _widgets_draw_tqdm() else std.tqdm
    return _TqdmBar(kind(total=total, unit="update", unit_scale=True, desc=f"0/{count} runs"), count)


def _widgets_draw_tqdm():
    # tqdm's widget needs ipywidgets 7 or later (it sets the bar's style, which
    # version 6, Debian 12's, lacks, and it fails without ipywidgets): else its text
    # bar, which Jupyter redraws in place too.
    try:
        import ipywidgets
    except ImportError:
        return False
    major = ipywidgets.__version__.split(".")[0]
    return major.isdigit() and int(major) >= 7


class _TqdmBar:
    def __init__(self, bar, count):
        self.bar, self.count = bar, count

    def show(self, updates, runs_done):
        self.bar.set_description(f"{runs_done}/{self.count} runs", refresh=False)
        self.bar.update(updates - self.bar.n)

    def close(self, updates, runs_done):
        self.show(updates, runs_done)
        self.bar.close()


class _TextBar:
    # How often the line is written again at most, in seconds.
    SECONDS = 1.0

    def __init__(self, total, count):
        self.total, self.count, self.shown = total, count, None

    def show(self, updates, runs_done, last=False):
        now = time.monotonic()
        if not last and self.shown is not None and now - self.shown < self.SECONDS:
            return
        self.shown = now
        share = 100 * updates // self.total if self.total else 100
        sys.stderr.write(f"\rnkoee.run_many: {runs_done}/{self.count} runs, {share} % of the updates"
                         + ("\n" if last else ""))
        sys.stderr.flush()

    def close(self, updates, runs_done):
        self.show(updates, runs_done, last=True)
