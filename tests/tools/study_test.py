"""A sweep at scale: interrupted at a random moment and resumed, its study record
(results/summary/study.json) and what it refuses, its progress line and its warnings."""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import tool_test_support as support

RUN_FILES = support.RUN_FILES
STUDY = """\
binary: {binary}
results: {results}
seeds: {seeds}
grid:
  K: [1, 3]
  MUT_RATE: [0.01, 0.02]
fixed:
  N: 12
  POP_SIZE: 20
  MAX_GENS: 10
  FILTER_LENGTH: 4
"""
# Runs of the interrupted sweep: 10^4 take half a minute here, twice over with the
# sweep it is held against (the benchmark, tools/sweep_bench.py, runs 10^4).
SEEDS = 500


def tools():
    sys.path.insert(0, os.path.join(support.REPO, "tools"))
    import nkoee_run
    import nkoee_study
    import nkoee_sweep

    return nkoee_run, nkoee_study, nkoee_sweep


def start_snakemake(directory, config, *arguments, **options):
    return subprocess.Popen(
        [sys.executable, "-m", "snakemake", "-s",
         os.path.join(support.REPO, "workflow", "Snakefile"), "-d", directory,
         "--configfile", config, *arguments], stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT, text=True, **options)


def snakemake(directory, config, *arguments):
    process = start_snakemake(directory, config, *arguments)
    output = process.communicate()[0]
    return process.returncode, output


def write_study(directory, seeds, binary=None):
    path = os.path.join(directory, "study.yaml")
    with open(path, "w") as stream:
        stream.write(STUDY.format(binary=binary or support.BINARY,
                                  results=os.path.join(directory, "results"), seeds=seeds))
    return path


def run_dirs(results, seeds):
    return [os.path.join(results, f"K={k}", f"MUT_RATE={rate}", f"seed={seed}")
            for k in ("1", "3") for rate in ("0.01", "0.02") for seed in range(1, seeds + 1)]


class InterruptedSweepTest(unittest.TestCase):
    def test_a_sweep_stopped_at_a_random_moment_goes_on_with_the_same_command(self):
        nkoee_run, _, _ = tools()
        scratch = tempfile.mkdtemp(prefix="nk-oee-interrupted-")
        self.addCleanup(shutil.rmtree, scratch)
        directories = {}
        for name in ("interrupted", "uninterrupted"):
            directories[name] = os.path.join(scratch, name)
            os.mkdir(directories[name])
        command = ("--cores", "3", "--rerun-incomplete")
        reference = start_snakemake(directories["uninterrupted"],
                                    write_study(directories["uninterrupted"], SEEDS), *command)
        self.addCleanup(reference.wait)
        self.addCleanup(reference.kill)
        config = write_study(directories["interrupted"], SEEDS)
        # Ctrl-C signals the foreground process group: snakemake, the chunks and the runs.
        process = start_snakemake(directories["interrupted"], config, *command,
                                  preexec_fn=lambda: (signal.signal(signal.SIGINT, signal.SIG_DFL),
                                                      os.setpgid(0, 0)))
        runs = run_dirs(os.path.join(directories["interrupted"], "results"), SEEDS)
        deadline = time.monotonic() + 60
        while not any(os.path.exists(os.path.join(run, "run.done")) for run in runs[::50]):
            self.assertIsNone(process.poll(), "the sweep ended before its first run")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        moment = random.Random().uniform(0, 2)
        print(f"interrupted {moment:.2f} s after the first runs ended", file=sys.stderr)
        time.sleep(moment)
        self.assertIsNone(process.poll(), "the sweep ended before it was interrupted")
        os.killpg(process.pid, signal.SIGINT)
        output = process.communicate()[0]
        self.assertNotEqual(process.returncode, 0, output)

        finished = {}
        for run in runs:
            if nkoee_run.incomplete_reason(run) is None:
                with open(os.path.join(run, "run.json"), "rb") as stream:
                    finished[run] = (stream.read(), os.stat(os.path.join(run, "run.json")).st_mtime_ns)
        self.assertTrue(0 < len(finished) < len(runs), len(finished))
        process = start_snakemake(directories["interrupted"], config, *command)
        output = process.communicate()[0]
        self.assertEqual(process.returncode, 0, output)
        self.assertIn(f"nk-oee sweep: {len(runs):,} of {len(runs):,} runs done", output)
        for run in runs:
            self.assertIsNone(nkoee_run.incomplete_reason(run), run)
        for run, (record, mtime) in finished.items():
            with open(os.path.join(run, "run.json"), "rb") as stream:
                self.assertEqual((stream.read(), os.stat(os.path.join(run, "run.json")).st_mtime_ns),
                                 (record, mtime), f"{run} was run again")
        reference_output = reference.communicate()[0]
        self.assertEqual(reference.returncode, 0, reference_output)
        for name in RUN_FILES:
            with open(os.path.join(directories["interrupted"], "results", "summary", name),
                      "rb") as resumed, \
                    open(os.path.join(directories["uninterrupted"], "results", "summary", name),
                         "rb") as whole:
                self.assertTrue(resumed.read() == whole.read(), f"{name} differs")


def working_in(directory):
    """Whether a process of this user runs in directory (a program's working directory)."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/cwd") == os.path.realpath(directory):
                return True
        except OSError:
            pass
    return False


class KilledChunkTest(unittest.TestCase):
    def test_a_chunk_killed_outright_redoes_only_its_unfinished_runs(self):
        # As a node that fails or a job that is killed without warning: the chunk's
        # process dies at once; its running program checkpoints on its parent's death.
        nkoee_run, _, nkoee_sweep = tools()
        scratch = tempfile.mkdtemp(prefix="nk-oee-killed-chunk-")
        self.addCleanup(shutil.rmtree, scratch)
        settings = ["-N", "12", "-K", "2", "-POP_SIZE", "300", "-SELECTION", "1",
                    "-FILTER_LENGTH", "5", "-MAX_GENS", "20000"]
        marker = os.path.join(scratch, "chunks", "seeds-1-3.done")
        os.makedirs(os.path.dirname(marker))
        command = [sys.executable, os.path.join(support.REPO, "tools", "nkoee_chunk.py"), marker,
                   marker + ".progress", "1", "300", scratch, "1-3", "K=2", "--",
                   support.BINARY, *settings]
        runs = [nkoee_sweep.run_dir(scratch, {"K": "2"}, seed) for seed in (1, 2, 3)]
        chunk = subprocess.Popen(command, stderr=subprocess.DEVNULL)
        self.addCleanup(chunk.wait)
        self.addCleanup(chunk.kill)
        deadline = time.monotonic() + 60
        stdout = os.path.join(runs[1], "stdout.log")
        while not (os.path.exists(stdout) and len(support.read_lines(stdout)) > 40):
            self.assertIsNone(chunk.poll(), "the chunk ended before its second run went on")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        chunk.kill()
        chunk.wait()
        self.assertIsNone(nkoee_run.incomplete_reason(runs[0]))
        finished = os.stat(os.path.join(runs[0], "run.json")).st_mtime_ns
        checkpoint = os.path.join(runs[1], "checkpoint.nkoee")
        while not os.path.exists(checkpoint):
            self.assertLess(time.monotonic(), deadline, "the killed chunk's run left no checkpoint")
            time.sleep(0.02)
        while working_in(runs[1]):
            self.assertLess(time.monotonic(), deadline, "the killed chunk's run did not end")
            time.sleep(0.02)  # its program writing the checkpoint and ending
        self.assertFalse(os.path.exists(os.path.join(runs[2], "run.json")))

        self.assertEqual(subprocess.run(command, stderr=subprocess.DEVNULL).returncode, 0)
        self.assertTrue(os.path.exists(marker))
        self.assertEqual(os.stat(os.path.join(runs[0], "run.json")).st_mtime_ns, finished)
        resumed = support.read_lines(os.path.join(runs[1], "stderr.log"))
        self.assertTrue(any(line.startswith("nk-oee: resuming from update ") for line in resumed),
                        resumed)
        direct = os.path.join(scratch, "direct")
        os.mkdir(direct)
        support.run_program(direct, *settings, "-SEED", "2")
        for name in RUN_FILES:
            with open(os.path.join(runs[1], name), "rb") as run, \
                    open(os.path.join(direct, name), "rb") as alone:
                self.assertTrue(run.read() == alone.read(), name)
        for run in runs:
            self.assertIsNone(nkoee_run.incomplete_reason(run), run)


class StudyRecordTest(unittest.TestCase):
    SEEDS = 3

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="nk-oee-study-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch)
        cls.directory = os.path.join(cls.scratch, "sweep")
        os.mkdir(cls.directory)
        cls.config = write_study(cls.directory, cls.SEEDS)
        cls.status, cls.output = snakemake(cls.directory, cls.config, "--cores", "4")

    def setUp(self):
        self.assertEqual(self.status, 0, self.output)
        _, self.study, self.sweep = tools()
        sys.path.insert(0, os.path.join(support.REPO, "python"))
        from nkoee import records, summaries

        self.records, self.summaries = records, summaries

    def copy(self, name):
        """A copy of the sweep's results, and its Sweep."""
        directory = os.path.join(self.scratch, name)
        shutil.copytree(self.directory, directory, ignore=shutil.ignore_patterns(".snakemake"))
        config = write_study(directory, self.SEEDS)
        return directory, self.sweep.Sweep(self.sweep.read_sources(config, [config], []))

    def test_the_record_lists_every_run_and_the_hashes_of_the_summaries(self):
        summary = os.path.join(self.directory, "results", "summary")
        study = self.summaries.read_study(summary)
        for name in RUN_FILES:
            self.assertEqual(study["summaries"][name],
                             self.summaries.file_entry(os.path.join(summary, name)), name)
        self.assertEqual((study["versions"], study["mixed_versions"]),
                         ([support.read_record(run_dirs(os.path.join(self.directory, "results"),
                                                        1)[0])["version"]], False))
        self.assertEqual(study["study"]["grid"], {"K": ["1", "3"], "MUT_RATE": ["0.01", "0.02"]})
        self.assertEqual(study["keys"], ["K", "MUT_RATE", "seed"])
        self.assertEqual(study["settings"]["FILTER_LENGTH"], "4")
        runs = run_dirs(os.path.join(self.directory, "results"), self.SEEDS)
        self.assertEqual(len(study["runs"]), len(runs))
        for entry, run in zip(study["runs"], runs):
            self.assertEqual(os.path.join(self.directory, "results", entry["directory"]), run)
            self.assertEqual(entry["status"], "finished")
            self.assertEqual(entry["run_json_sha256"],
                             self.summaries.file_entry(os.path.join(run, "run.json"))["sha256"])
        settings, index, frames = self.summaries.read_summaries(
            os.path.join(self.directory, "results"), {"oee": "oee.csv"})
        self.assertEqual(settings, ["K", "MUT_RATE"])
        self.assertEqual(list(index["seed"]), [1, 2, 3] * 4)
        self.assertEqual(len(frames["oee"]), len(support.read_lines(
            os.path.join(summary, "oee.csv"))) - 1)
        # Every figure names the record it was made from.
        for name in ("mean_fitness", "change", "means"):
            self.assertGreater(os.path.getsize(os.path.join(summary, f"{name}.pdf")), 1000)

    def test_a_sweep_read_from_its_summaries_is_the_sweep_read_run_by_run(self):
        import nkoee

        results = os.path.join(self.directory, "results")
        whole, summarised = nkoee.read_sweep(results), nkoee.read_sweep(results, summaries=True)
        self.assertEqual(summarised.settings, whole.settings)
        for table in ("fitness", "systematics", "population", "oee", "raw_oee", "phylogeny"):
            self.assertTrue(getattr(summarised, table).equals(getattr(whole, table)), table)
        self.assertTrue(summarised.runs.equals(whole.runs))

    def test_a_summary_of_a_run_changed_after_it_finished_is_refused_naming_it(self):
        def edit(run):
            with open(os.path.join(run, "oee.csv"), "a") as stream:
                stream.write("11,0,0,0,0\n")

        def unrecord(run):
            os.remove(os.path.join(run, "run.json"))

        def unfinish(run):
            record = support.read_record(run)
            support.write_record(run, record | {"status": "running"})

        for change, words in ((edit, "oee.csv: does not match its run record"),
                              (unrecord, "run.json: no such file"),
                              (unfinish, "the run has not finished")):
            directory, sweep = self.copy(change.__name__)
            run = run_dirs(os.path.join(directory, "results"), self.SEEDS)[5]
            change(run)
            summary = os.path.join(directory, "results", "summary")
            with self.subTest(change=change.__name__):
                with self.assertRaises(self.records.RecordError) as raised:
                    self.study.write_summaries(sweep, summary)
                self.assertIn(run, str(raised.exception))
                self.assertIn(words, str(raised.exception))
                # Nothing is left that could pass for the summary of the changed runs.
                for name in RUN_FILES + ("study.json",):
                    self.assertFalse(os.path.exists(os.path.join(summary, name)), name)

    def test_runs_of_two_versions_and_a_changed_summary_are_named(self):
        directory, sweep = self.copy("versions")
        run = run_dirs(os.path.join(directory, "results"), self.SEEDS)[2]
        record = support.read_record(run)
        support.write_record(run, record | {"version": "0.9.0", "attempts": [
            attempt | {"version": "0.9.0"} for attempt in record.get("attempts", [])]})
        summary = os.path.join(directory, "results", "summary")
        self.study.write_summaries(sweep, summary)
        study = self.summaries.read_study(summary)
        self.assertEqual((study["versions"], study["mixed_versions"]),
                         ([record["version"], "0.9.0"], True))
        import nkoee_results

        self.assertTrue(nkoee_results.study_title(study, f"{summary}/study.json")[0].startswith(
            f"mixed versions: {record['version']} and 0.9.0"))
        with open(os.path.join(summary, "fitness.csv"), "a") as stream:
            stream.write("1,0.01,1,20,1,1,1,0\n")
        with self.assertRaises(self.records.RecordError) as raised:
            self.summaries.read_study(summary)
        self.assertIn("fitness.csv: does not match the study record", str(raised.exception))


class WarningTest(unittest.TestCase):
    def test_the_warnings_of_check_are_printed_once_for_each_combination(self):
        scratch = tempfile.mkdtemp(prefix="nk-oee-warnings-")
        self.addCleanup(shutil.rmtree, scratch)
        # The program as it answers with warnings (or without, for K 1).
        program = os.path.join(scratch, "nk-oee")
        with open(program, "w") as stream:
            stream.write(f"""#!/bin/sh
case " $* " in
  *" -K 3 "*" --check "*) {support.BINARY} "$@" | sed 's/}}$/, "warnings": ["the window never fills"]}}/' ;;
  *) exec {support.BINARY} "$@" ;;
esac
""")
        os.chmod(program, 0o755)
        config = write_study(scratch, 2, binary=program)
        status, output = snakemake(scratch, config, "-n", "--cores", "1")
        self.assertEqual(status, 0, output)
        for rate in ("0.01", "0.02"):
            self.assertEqual(output.count(f"nk-oee --check, K=3, MUT_RATE={rate}: "
                                          "the window never fills"), 1, output)
        self.assertNotIn("K=1, MUT_RATE=0.01: ", output)


if __name__ == "__main__":
    support.main()
