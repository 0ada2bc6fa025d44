"""One chunk of a sweep, as the workflow's job runs it: the runs of one combination and a
block of its seeds, each as tools/nkoee_run.py runs a run alone, several side by side.

    nkoee_chunk.py MARKER PROGRESS THREADS CHECKPOINT_SECONDS RESULTS SEEDS NAME=VALUE ... \\
        -- NK_OEE ARGUMENT ...

Each run goes to nkoee_sweep.run_dir(RESULTS, its combination, its seed), where the
program runs with the ARGUMENTs (the fixed settings and the combination), then
-SEED, --resume and --checkpoint-every CHECKPOINT_SECONDS. SEEDS is a text of
nkoee_sweep.seed_ranges. A run that its record shows complete is not run again,
not even looked at beyond its record; it gets its marker run.done when it lacks
one. THREADS runs go at a time, each in a worker process of its own.

PROGRESS is rewritten, at most a few times a second, with how many of the
chunk's runs are done, running, resumed and left, for the sweep's progress line.
MARKER is written when every run of the chunk is complete. On SIGINT, SIGTERM or
SIGUSR1 (which reach the running programs too, and make them checkpoint and
stop) no further run starts; the chunk then ends with the status of a stopped
run. The exit status is 0 when every run is complete, else that of the first run
that is not (1 when it ended with status 0 without a complete record).
"""
import concurrent.futures
import json
import multiprocessing
import os
import signal
import sys
import threading
import time

import nkoee_run
import nkoee_sweep

MARKER = "run.done"
# The progress file is rewritten at most this often, so that a chunk of runs of a few
# milliseconds spends its time on the runs.
PROGRESS_SECONDS = 0.5


class Progress:
    """The counts of a chunk's runs, written as one JSON line to its file."""

    def __init__(self, path, total):
        self.path, self.total = path, total
        self.lock = threading.Lock()
        self.counts = {"done": 0, "running": 0, "resumed": 0, "failed": 0}
        self.written = 0.0

    def add(self, **changes):
        with self.lock:
            for key, change in changes.items():
                self.counts[key] += change
            if time.monotonic() - self.written >= PROGRESS_SECONDS:
                self.write()

    def write(self):
        temporary = f"{self.path}.{os.getpid()}.part"
        with open(temporary, "w", encoding="utf-8") as stream:
            json.dump(self.counts | {"total": self.total, "pid": os.getpid()}, stream)
        os.replace(temporary, self.path)
        self.written = time.monotonic()

    def close(self):
        with self.lock:
            self.counts["running"] = 0
            self.write()


def one_run(directory, command):
    """(status, resumed) of one run: a run complete by its record is not run again, only
    given its marker when it lacks one (the chunk was stopped between the two)."""
    marker = os.path.join(directory, MARKER)
    if nkoee_run.incomplete_reason(directory, command[1:]) is None:
        if not os.path.exists(marker):
            nkoee_run.write_marker(marker)
        return 0, False
    os.makedirs(directory, exist_ok=True)
    resumed = os.path.exists(os.path.join(directory, nkoee_run.CHECKPOINT))
    return nkoee_run.run(directory, marker, command), resumed


def start_worker():
    # A worker outlives no chunk: killed with it, it leaves its program to the
    # program's own signal on its parent's death, on which it checkpoints.
    nkoee_run.LIBC.prctl(nkoee_run.PR_SET_PDEATHSIG, signal.SIGKILL)


class Chunk:
    """The runs of a chunk, `workers` at a time, each in a worker process of its own: the
    wrapper's work of a run of a few milliseconds (reading its output, checking its
    record) is about that of the run, and threads of one process would queue for the
    interpreter's lock and for its forks."""

    def __init__(self, runs, progress, workers):
        self.runs = runs  # [(directory, command)]
        self.progress = progress
        self.workers = workers
        self.stopping = threading.Event()

    def run(self):
        statuses = {}
        context = multiprocessing.get_context("fork")
        with concurrent.futures.ProcessPoolExecutor(self.workers, context,
                                                    initializer=start_worker) as pool:
            waiting, pending = iter(self.runs), {}
            while True:
                while len(pending) < self.workers and not self.stopping.is_set():
                    run = next(waiting, None)
                    if run is None:
                        break
                    pending[pool.submit(one_run, *run)] = run[0]
                    self.progress.add(running=1)
                if not pending:
                    break
                done, _ = concurrent.futures.wait(pending, timeout=1,
                                                  return_when=concurrent.futures.FIRST_COMPLETED)
                for future in done:
                    status, resumed = future.result()
                    statuses[pending.pop(future)] = status
                    self.progress.add(running=-1, done=int(status == 0), failed=int(status != 0),
                                      resumed=int(resumed))
        self.progress.close()
        failed = [(directory, status) for directory, status in statuses.items() if status != 0]
        for directory, status in failed:
            print(f"nkoee_chunk: {directory}: the run ended with status {status}",
                  file=sys.stderr)
        if failed:
            return failed[0][1]
        if len(statuses) < len(self.runs):
            print(f"nkoee_chunk: stopped with {len(self.runs) - len(statuses)} of "
                  f"{len(self.runs)} runs not started", file=sys.stderr)
            return 128 + signal.SIGTERM
        return 0


def chunk_runs(results, combination, seeds, checkpoint_seconds, command):
    return [(nkoee_sweep.run_dir(results, combination, seed),
             [*command, "-SEED", str(seed), "--resume", "--checkpoint-every",
              str(checkpoint_seconds)]) for seed in seeds]


def main(arguments):
    if "--" not in arguments or arguments.index("--") < 6:
        sys.exit("usage: nkoee_chunk.py MARKER PROGRESS THREADS CHECKPOINT_SECONDS RESULTS "
                 "SEEDS NAME=VALUE ... -- NK_OEE ARGUMENT ...")
    split = arguments.index("--")
    marker, progress_path, threads, checkpoint, results, seeds = arguments[:6]
    combination = dict(pair.split("=", 1) for pair in arguments[6:split])
    runs = chunk_runs(results, combination, nkoee_sweep.parse_seed_ranges(seeds), checkpoint,
                      arguments[split + 1:])
    chunk = Chunk(runs, Progress(progress_path, len(runs)), max(1, min(int(threads), len(runs))))
    nkoee_run.outlive_stopping_signals(lambda *_: chunk.stopping.set())
    status = chunk.run()
    if status == 0:
        nkoee_run.write_marker(marker)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
