"""The progress line of a sweep: while snakemake runs its chunks, how many runs are done,
running, resumed and left, and about how long the rest will take.

Each chunk's job (tools/nkoee_chunk.py) keeps its counts in a small file beside its
marker; snakemake's own process reads those files every few seconds, without
opening any run, and prints a line when they changed. A chunk whose marker exists
holds only done runs; a count file older than this sweep is from an earlier one:
its done runs are still done, but none of its runs is running now. The time left
is the runs left at the pace of the runs done since this sweep started.
"""
import json
import os
import sys
import threading
import time

# Seconds between two looks; the tests ask for less.
INTERVAL = float(os.environ.get("NKOEE_PROGRESS_SECONDS", "10"))

_monitor = None


def chunk_counts(chunk, since):
    """{done, running, resumed, failed, total} of one chunk (nkoee_sweep.Chunk) now."""
    total = len(chunk.seeds)
    counts = {"done": 0, "running": 0, "resumed": 0, "failed": 0}
    path = chunk.marker + ".progress"
    try:
        fresh = os.stat(path).st_mtime >= since
        with open(path, encoding="utf-8") as stream:
            written = json.load(stream)
        counts["done"] = min(int(written["done"]), total)
        if fresh:
            counts["running"] = int(written["running"])
            counts["resumed"] = int(written["resumed"])
            counts["failed"] = int(written["failed"])
    except (OSError, ValueError, KeyError, TypeError):
        pass
    if os.path.exists(chunk.marker):
        counts["done"], counts["running"] = total, 0
    return counts | {"total": total}


def duration_text(seconds):
    seconds = round(seconds)
    if seconds < 60:
        return f"{seconds} s"
    if seconds < 3600:
        return f"{seconds // 60} min {seconds % 60:02d} s"
    return f"{seconds // 3600} h {seconds % 3600 // 60:02d} min"


def progress_line(counts, pace):
    """The line of the sweep's counts; pace is runs done a second this sweep, or None."""
    left = counts["total"] - counts["done"]
    line = (f"nk-oee sweep: {counts['done']:,} of {counts['total']:,} runs done, "
            f"{counts['running']:,} running, {counts['resumed']:,} resumed, {left:,} left")
    if counts["failed"]:
        line += f" ({counts['failed']:,} failed)"
    if left and pace:
        line += f"; about {duration_text(left / pace)} left"
    return line


class Monitor(threading.Thread):
    def __init__(self, chunks, stream=sys.stderr):
        super().__init__(daemon=True, name="nk-oee progress")
        self.chunks, self.stream = chunks, stream
        self.started = time.time()
        self.stopping = threading.Event()
        self.first_done = None

    def counts(self):
        total = {"done": 0, "running": 0, "resumed": 0, "failed": 0, "total": 0}
        for chunk in self.chunks:
            for key, value in chunk_counts(chunk, self.started).items():
                total[key] += value
        return total

    def report(self, last=None):
        counts = self.counts()
        if counts == last:
            return counts
        if self.first_done is None:
            self.first_done = counts["done"]
        elapsed = time.time() - self.started
        done_now = counts["done"] - self.first_done
        pace = done_now / elapsed if done_now and elapsed > 0 else None
        print(progress_line(counts, pace), file=self.stream, flush=True)
        return counts

    def run(self):
        last = self.report()
        while not self.stopping.wait(INTERVAL):
            last = self.report(last)
        self.report(last)


def start(chunks):
    """Starts printing the progress of these chunks (nkoee_sweep.Chunk) to standard error."""
    global _monitor
    _monitor = Monitor(chunks)
    _monitor.start()


def stop():
    """Prints the last counts and stops."""
    if _monitor is not None:
        _monitor.stopping.set()
        _monitor.join()
