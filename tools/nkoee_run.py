"""One run of a sweep, as the workflow's job runs it: the program in the run's directory,
a run that stopped went on from its checkpoint, and a run that finished kept as it is.

    nkoee_run.py DIRECTORY MARKER -- NK_OEE ARGUMENT ...

A run that its own record (run.json) shows finished, with these settings and with
files that match the record's hashes, is not run again: a sweep that snakemake
takes for incomplete (interrupted before it noted the run's end) or reruns after
a change of the workflow keeps it untouched. Otherwise the program runs with the
arguments given (the workflow adds --resume, so that a run that was stopped goes
on from its checkpoint). Its standard output goes to stdout.log so that the log
of a resumed run reads as one run: the old log up to the update it resumed from,
then the new output from that update on. Its standard error goes to stderr.log,
after what earlier attempts of the same run wrote there.

MARKER is written, after the record was checked, when the run is complete; it is
what snakemake waits for. A marker older than its run's record is stale (the run
was started again after it) and the workflow removes it (remove_stale_markers), so
that the record decides. The logs and the marker are made as the program makes its
files: never through a link, and refused where a FIFO, socket, device or directory
stands. The exit status is the program's, 1 when the run ended with status 0 but
its record does not show it complete, or 3 when a log cannot be written.
"""
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys

import nkoee_results
import nkoee_sweep
from nkoee import reading, writing  # beside tools/, on the path that nkoee_results gives

CHECKPOINT = "checkpoint.nkoee"
UPDATE_LINE = re.compile(r"[0-9]+\n?")
# The signals on which the program writes its checkpoint and stops.
STOPPING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGUSR1)
PR_SET_PDEATHSIG = 1


def setting_pairs(arguments):
    """The -NAME VALUE pairs of a command line, in order, without its flags (--resume ...)."""
    pairs, index = [], 0
    while index < len(arguments):
        if re.fullmatch("-" + nkoee_sweep.SETTING_NAME, arguments[index]) and \
                index + 1 < len(arguments):
            pairs.append((arguments[index][1:], arguments[index + 1]))
            index += 2
        else:
            index += 1
    return pairs


def incomplete_reason(directory, arguments=None):
    """Why the run in directory is not complete by its own record, or None when it is:
    the record vouches for the run's files (nkoee_results.read_record), and, when
    arguments are given, it is of a command with these settings, whose seed has the
    stream seed that the record gives."""
    try:
        record = nkoee_results.read_record(directory)
    except nkoee_results.RecordError as error:
        return str(error)
    path = os.path.join(directory, nkoee_results.RECORD)
    if arguments is None:
        return None
    command = record.get("command") if isinstance(record.get("command"), list) else []
    if setting_pairs(command) != setting_pairs(arguments):
        return f"{path} records another command: {' '.join(map(str, command))}"
    seed = dict(setting_pairs(arguments)).get("SEED")
    if seed is not None and record.get("stream_seed") != nkoee_sweep.stream_seed(int(seed)):
        return (f"{path} records stream_seed {record.get('stream_seed')}, but seed {seed} "
                f"has stream seed {nkoee_sweep.stream_seed(int(seed))}")
    return None


def recorded_command(directory):
    """The command that the record in directory gives, or None without a readable one."""
    try:
        with reading.open_regular(os.path.join(directory, nkoee_results.RECORD)) as stream:
            record = json.loads(stream.read().decode("utf-8"))
    except (OSError, ValueError):
        return None
    command = record.get("command") if isinstance(record, dict) else None
    return command if isinstance(command, list) else None


def write_marker(path):
    writing.start_file(path, b"complete\n").close()


def remove_stale_markers(directories, marker):
    """Removes the marker of each run directory whose run was started again after the
    marker was written (its record is newer, or gone): the record, not the marker,
    says whether the run is complete, and such a run is resumed or checked again.
    Looks at two file times per marker, not at the files' hashes, so that a sweep of
    many runs pays little for it. Returns the directories whose marker was removed."""
    removed = []
    for directory in directories:
        path = os.path.join(directory, marker)
        try:
            written = os.stat(path).st_mtime_ns
        except FileNotFoundError:
            continue
        try:
            stale = os.stat(os.path.join(directory, nkoee_results.RECORD)).st_mtime_ns > written
        except FileNotFoundError:
            stale = True
        if stale:
            print(f"nkoee_run: {path} is older than its run's record; the record decides "
                  "whether the run is complete", file=sys.stderr)
            os.remove(path)
            removed.append(directory)
    return removed


class Log:
    """stdout.log of a run that may resume: the program's banner and echo are held until
    its first update line R shows where it goes on; then the log is the old log before
    its update R, then the new output from R on; or the new output whole when the run
    starts at update 0."""

    def __init__(self, path):
        self.path = path
        self.held = []
        self.stream = None

    def write(self, line):
        if self.stream is None:
            self.held.append(line)
            if UPDATE_LINE.fullmatch(line):
                self.open_at(line.strip())
            return
        self.stream.write(line)
        self.stream.flush()

    def open_at(self, update):
        kept = self.old_lines_before(update) if update != "0" else None
        if kept is None:
            self.stream = writing.start_file(self.path, "".join(self.held).encode("utf-8"))
        else:
            old = writing.read_own(self.path)
            self.stream = writing.start_file(self.path, old[:kept] + self.held[-1].encode("utf-8"))
        self.held = []

    def old_lines_before(self, update):
        """The byte length of the old log before its first update line at or after `update`
        (a run stopped just before an update has not printed it), or None when the old
        log holds no update line."""
        old = writing.read_own(self.path)
        if old is None:
            return None
        offset, updates = 0, False
        for line in old.splitlines(keepends=True):
            if UPDATE_LINE.fullmatch(line.decode(errors="replace")):
                updates = True
                if int(line) >= int(update) or not line.endswith(b"\n"):
                    return offset
            offset += len(line)
        return offset if updates else None

    def close(self):
        if self.stream is None and self.held and self.old_lines_before("0") is None:
            # The program ended before its first update (a refusal): its output is the log,
            # unless an earlier attempt's log holds updates that a later resume continues.
            self.stream = writing.start_file(self.path, "".join(self.held).encode("utf-8"))
        if self.stream is not None:
            self.stream.close()


# Loaded before any fork: a child of a process with several threads (tools/nkoee_chunk.py)
# must not load a library between fork and exec.
LIBC = ctypes.CDLL(None, use_errno=True)


# util-linux's setpriv gives the program the same signal on this process's death and
# execs it; without a function to call between fork and exec, the program starts by
# vfork, in about a third of the time of a fork of this process (docs/sweeps.md).
SETPRIV = ["setpriv", "--pdeathsig", "TERM", "--"] if shutil.which("setpriv") else None


def die_with_parent():
    """Makes the program stop (and checkpoint) when this process is killed outright."""
    LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def outlive_stopping_signals(handler=lambda *_: None):
    """The signals that stop a job reach every process of it (a terminal signals the
    foreground process group, SLURM every process of the job's steps), the program
    too: this process outlives them to finish the log, and passes none on, since a
    second signal stops the program at once, without its checkpoint. The program
    starts with their default actions, whatever this process inherited."""
    for number in STOPPING_SIGNALS:
        signal.signal(number, handler)


def run(directory, marker, command):
    reason = incomplete_reason(directory, command[1:])
    if reason is None:
        print(f"nkoee_run: {directory} is complete by its record; not run again",
              file=sys.stderr)
        write_marker(marker)
        return 0
    earlier = recorded_command(directory)
    if "--resume" in command and earlier is not None and \
            setting_pairs(earlier) != setting_pairs(command[1:]):
        # The directory holds a run of other settings (the study changed a fixed
        # setting): this one starts afresh, and the program removes the other's
        # checkpoint instead of refusing it.
        print(f"nkoee_run: {directory} holds a run of other settings "
              f"({' '.join(map(str, earlier))}); this run starts at update 0", file=sys.stderr)
        command = [word for word in command if word != "--resume"]
    resuming = "--resume" in command and os.path.exists(os.path.join(directory, CHECKPOINT))
    # The logs and the marker follow the program's rules for its files: refused, before
    # the run, where a FIFO or the like stands, and never written through a link.
    for path in (os.path.join(directory, "stdout.log"), os.path.join(directory, "stderr.log"),
                 marker):
        writing.check_output_name(path)
    stderr_path = os.path.join(directory, "stderr.log")
    earlier = (writing.read_own(stderr_path) or b"") if resuming else b""
    with writing.start_file(stderr_path, earlier) as stderr:
        process = subprocess.Popen(SETPRIV + command if SETPRIV else command, cwd=directory,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=stderr, text=True,
                                   preexec_fn=None if SETPRIV else die_with_parent)
        log = Log(os.path.join(directory, "stdout.log"))
        try:
            with process.stdout:
                for line in process.stdout:
                    log.write(line)
        finally:
            log.close()
        status = process.wait()
    if status != 0:
        return status if status > 0 else 128 - status
    reason = incomplete_reason(directory, command[1:])
    if reason is not None:
        print(f"nkoee_run: the run ended with status 0, but {reason}", file=sys.stderr)
        return 1
    write_marker(marker)
    return 0


def main(arguments):
    if len(arguments) < 4 or arguments[2] != "--":
        sys.exit("usage: nkoee_run.py DIRECTORY MARKER -- NK_OEE ARGUMENT ...")
    outlive_stopping_signals()
    try:
        return run(arguments[0], arguments[1], arguments[3:])
    except writing.NotRegularError as error:
        print(f"nkoee_run: cannot write {error}", file=sys.stderr)
        return 3


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
