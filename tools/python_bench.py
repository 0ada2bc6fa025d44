#!/usr/bin/env python3
"""The cost of a run through Python, side by side with the program, and of
replicates run in threads.

    make bench-python
    PYTHONPATH=build/python/python python3 tools/python_bench.py --binary build/release/nk-oee

Each pass runs the program (a process in a scratch directory, as a user runs it) and
nkoee.run (in this process, its data frames included) on the same settings, in
alternating order, and checks that both wrote the same bytes (the run's record aside,
which says when and where it ran); the table gives the
median wall time of each and their ratio. Then one run alone and the same run with a
busy Python thread beside it (`while not stop.is_set(): pass`), alternately, their
data frames not asked for: the ratio is what a run waits for the interpreter (1.0
when it never does). Then
THREADS replicates in as many threads at once and through nkoee.run_many: the ratio
of their wall times to one run's is what running them side by side costs (1.0 when
every thread had a core to itself); the same replicates as THREADS processes of the
program show what the machine itself allows.
"""
import argparse
import concurrent.futures
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import nkoee

# The program's default experiment (N 200, K 10, POP_SIZE 1000, MAX_GENS 2000).
SETTINGS = {"SEED": 1}


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def program_run(binary, settings):
    """(wall seconds, CPU seconds, files) of a run of the program."""
    with tempfile.TemporaryDirectory(prefix="nkoee-bench-") as directory:
        arguments = [text for name, value in settings.items() for text in (f"-{name}", str(value))]
        start, cpu = time.perf_counter(), children_cpu()
        subprocess.run([binary] + arguments, cwd=directory, check=True, stdout=subprocess.DEVNULL)
        seconds, cpu = time.perf_counter() - start, children_cpu() - cpu
        files = {}
        for name in os.listdir(directory):
            if name == nkoee.runs.RECORD_FILE:
                continue
            with open(os.path.join(directory, name), "rb") as stream:
                files[name] = stream.read()
    return seconds, cpu, files


def python_run(settings, with_frames=True):
    """(wall seconds, CPU seconds, files) of a run through nkoee.run, its data frames
    included unless not `with_frames`; the CPU time is the process's (the run goes in
    a thread of its own)."""
    start, cpu = time.perf_counter(), time.process_time()
    run = nkoee.run(**settings)
    if with_frames:
        frames(run)
    seconds, cpu = time.perf_counter() - start, time.process_time() - cpu
    return seconds, cpu, {name: data for name, data in run.files.items()
                          if name != nkoee.runs.RECORD_FILE}


def frames(run):
    """Every data frame of the run, which it makes when first asked for."""
    return [getattr(run, table) for table in nkoee.runs.TABLES]


def beside_busy_thread(settings):
    """The wall seconds of a run through nkoee.run (its data frames not asked for)
    while another thread runs Python without pause."""
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            pass

    thread = threading.Thread(target=spin)
    thread.start()
    try:
        return python_run(settings, with_frames=False)[0]
    finally:
        stop.set()
        thread.join()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, help="the program, built like the module")
    parser.add_argument("--passes", type=int, default=5)
    parser.add_argument("--threads", type=int, default=8)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    shown = " ".join(f"{name}={value}" for name, value in SETTINGS.items())

    python_run(SETTINGS | {"MAX_GENS": 1, "FILTER_LENGTH": 0})  # loads pandas and the engine
    program_seconds, python_seconds, program_cpu, python_cpu = [], [], [], []
    for index in range(args.passes):
        order = (0, 1) if index % 2 == 0 else (1, 0)
        for which in order:
            if which == 0:
                seconds, cpu, by_program = program_run(binary, SETTINGS)
                program_seconds.append(seconds)
                program_cpu.append(cpu)
            else:
                seconds, cpu, by_python = python_run(SETTINGS)
                python_seconds.append(seconds)
                python_cpu.append(cpu)
        if by_program != by_python:
            sys.exit("python_bench: the program and nkoee.run wrote different files")
    program_median = statistics.median(program_seconds)
    python_median = statistics.median(python_seconds)
    program_cpu_median = statistics.median(program_cpu)
    python_cpu_median = statistics.median(python_cpu)
    # Of which the data frames: a Run made again from the files' bytes.
    run = nkoee.run(**SETTINGS)
    made = []
    for _ in range(args.passes):
        start = time.perf_counter()
        frames(nkoee.Run(run.files, run.settings, run.version, run.stdout))
        made.append(time.perf_counter() - start)
    frames_median = statistics.median(made)

    alone, busy = [], []
    for index in range(args.passes):
        for which in ((0, 1) if index % 2 == 0 else (1, 0)):
            if which == 0:
                alone.append(python_run(SETTINGS, with_frames=False)[0])
            else:
                busy.append(beside_busy_thread(SETTINGS))
    alone_median, busy_median = statistics.median(alone), statistics.median(busy)

    together, many = [], []
    seeds = range(1, args.threads + 1)
    for _ in range(max(args.passes // 2, 1)):
        start = time.perf_counter()
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.threads) as pool:
            list(pool.map(lambda seed: nkoee.run(**(SETTINGS | {"SEED": seed})), seeds))
        together.append(time.perf_counter() - start)
        start = time.perf_counter()
        nkoee.run_many([SETTINGS | {"SEED": seed} for seed in seeds], workers=args.threads,
                       progress=False)
        many.append(time.perf_counter() - start)
    together_median, many_median = statistics.median(together), statistics.median(many)

    # The same replicates as processes of the program: what the machine's free cores
    # and memory allow, with no interpreter in between.
    processes = []
    for _ in range(max(args.passes // 2, 1)):
        start = time.perf_counter()
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.threads) as pool:
            list(pool.map(lambda seed: program_run(binary, SETTINGS | {"SEED": seed}), seeds))
        processes.append(time.perf_counter() - start)
    processes_median = statistics.median(processes)

    print(f"settings: {shown}; {args.passes} passes, medians of wall time (and of CPU time, "
          "which other work on the machine disturbs less)")
    print("| what | seconds | ratio |")
    print("|---|---:|---:|")
    print(f"| the program (a process) | {program_median:.3f} | 1.000 |")
    print(f"| nkoee.run, data frames included | {python_median:.3f} | "
          f"{python_median / program_median:.3f} |")
    print(f"| the program, CPU time | {program_cpu_median:.3f} | 1.000 |")
    print(f"| nkoee.run, CPU time, data frames included | {python_cpu_median:.3f} | "
          f"{python_cpu_median / program_cpu_median:.3f} |")
    print(f"| of which the data frames | {frames_median:.3f} | "
          f"{frames_median / program_median:.3f} |")
    print(f"| nkoee.run, one run alone, no data frames | {alone_median:.3f} | 1.000 |")
    print(f"| nkoee.run beside a busy Python thread | {busy_median:.3f} | "
          f"{busy_median / alone_median:.3f} |")
    print(f"| nkoee.run, {args.threads} runs in {args.threads} threads | {together_median:.3f} | "
          f"{together_median / alone_median:.3f} |")
    print(f"| nkoee.run_many, {args.threads} runs, {args.threads} workers | {many_median:.3f} | "
          f"{many_median / alone_median:.3f} |")
    print(f"| the program, {args.threads} processes at once | {processes_median:.3f} | "
          f"{processes_median / program_median:.3f} |")


if __name__ == "__main__":
    main()
