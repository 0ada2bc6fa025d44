"""The shipped SLURM profile end to end on a real cluster, as `make cluster-test` runs it.

    tools/slurm_cluster.sh -- python3 tests/tools/cluster_test.py NK_OEE REPO_DIR

tools/slurm_cluster.sh starts the cluster and names its account and partition in
NKOEE_SLURM_ACCOUNT and NKOEE_SLURM_PARTITION. A sweep of two settings with two
values each and two seeds runs through the profile, a chunk of two runs a
combination, every run with a one-minute limit, with one long run beside it, a
chunk of its own asked for by its marker, that needs several. That run reaches its
limit, checkpoints and is stopped; the rerun resumes it, and once it has gone on
a few updates its job is requeued by `scontrol requeue`, as preemption and node
failures do; it resumes again, and the sweep ends with status 0 and every run
complete. Every run's configuration echo, files, the summaries and the plots
are checked, the long run's files against the program's own uninterrupted run,
and the accounting database says what SLURM did with each job.
"""
import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import tool_test_support as support

SEEDS = ("1", "2")
GRID = {"POP_SIZE": ("40", "60"), "SELECTION": ("0", "1")}
FIXED = {"N": "16", "K": "2", "MAX_GENS": "200", "FILTER_LENGTH": "20", "SOVEL_RESOLUTION": "2"}
# A run outside the grid, asked for by its path, that lasts well over a minute
# (two to four here, a million organisms under random selection, whose cost per
# generation does not fall with the population's diversity as that of fitness
# sharing does): at a one-minute limit SLURM stops it after 30 to 65 s.
LONG_RUN = ({"POP_SIZE": "1000000", "SELECTION": "4"}, "7")
# The rerun's time limit, which the long run's remaining updates need by far.
RERUN_MINUTES = "10"
# Updates the long run goes on before its job is requeued: it has been running a while.
REQUEUE_AFTER_UPDATES = 5
RUN_FILES = ("fitness.csv", "systematics.csv", "population.csv", "oee.csv", "phylogeny.csv")
PLOTS = ("mean_fitness", "diversity", "change", "novelty", "ecology", "complexity")
# The grid's eight short runs ask for a minute each; a job holds four minutes, so that
# each combination's two seeds are one chunk.
GROUP_MINUTES = 4

STUDY = """\
binary: {binary}
results: {results}
seeds: [{seeds}]
grid:
{grid}
fixed:
{fixed}
group_minutes: {group_minutes}
"""


def log_message(message):
    print(f"cluster test: {message}", file=sys.stderr, flush=True)


def run_dir(results, combination, seed):
    return os.path.join(results, *(f"{name}={value}" for name, value in combination.items()),
                        f"seed={seed}")


def jobs():
    """The accounting database's jobs, oldest first, each instance of a requeued job
    apart, as dicts of sacct's fields."""
    fields = ("JobID", "JobName", "Account", "Partition", "Timelimit", "ReqMem", "AllocCPUS",
              "Elapsed", "State")
    output = subprocess.run(
        ["sacct", "--allocations", "--duplicates", "--parsable2", "--noheader",
         "--starttime=2000-01-01",
         f"--format={','.join(f'{field}%200' for field in fields)}"],
        check=True, capture_output=True, text=True).stdout
    return [dict(zip(fields, line.split("|"))) for line in output.splitlines()]


class ClusterSweepTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for name in ("SLURM_CONF", "NKOEE_SLURM_ACCOUNT", "NKOEE_SLURM_PARTITION", "USER"):
            if not os.environ.get(name):
                raise unittest.SkipTest(f"{name} is not set: run under tools/slurm_cluster.sh")
        cls.account = os.environ["NKOEE_SLURM_ACCOUNT"]
        cls.partition = os.environ["NKOEE_SLURM_PARTITION"]
        cls.scratch = tempfile.mkdtemp(prefix="nk-oee-cluster-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch)
        cls.results = os.path.join(cls.scratch, "results")
        cls.study = os.path.join(cls.scratch, "study.yaml")
        with open(cls.study, "w") as stream:
            stream.write(STUDY.format(
                binary=support.BINARY, results=cls.results, seeds=", ".join(SEEDS),
                grid="\n".join(f"  {name}: [{', '.join(values)}]" for name, values in GRID.items()),
                fixed="\n".join(f"  {name}: {value}" for name, value in FIXED.items()),
                group_minutes=GROUP_MINUTES))
        cls.combinations = [{"POP_SIZE": size, "SELECTION": selection}
                            for size in GRID["POP_SIZE"] for selection in GRID["SELECTION"]]
        cls.long_dir = run_dir(cls.results, *LONG_RUN)
        # The program's own run of the long settings, made here meanwhile, to hold
        # the cluster's against.
        cls.direct = os.path.join(cls.scratch, "direct")
        os.mkdir(cls.direct)
        with open(os.path.join(cls.direct, "stdout.log"), "w") as stdout:
            cls.direct_process = subprocess.Popen(
                [support.BINARY, *cls.arguments(*LONG_RUN)], cwd=cls.direct, stdout=stdout)

    @classmethod
    def tearDownClass(cls):
        if cls.direct_process.poll() is None:
            cls.direct_process.kill()
        cls.direct_process.wait()

    @staticmethod
    def arguments(combination, seed):
        settings = FIXED | combination | {"SEED": seed}
        return [text for name, value in settings.items() for text in (f"-{name}", value)]

    def start_snakemake(self, *arguments):
        """The workflow through the shipped profile, for the sweep and the long run, its
        output going to a log file. The targets come first: snakemake appends the
        profile's options."""
        targets = ["all", os.path.join(os.path.dirname(self.long_dir), "chunks",
                                       f"seeds-{LONG_RUN[1]}-{LONG_RUN[1]}.done")]
        command = [sys.executable, "-m", "snakemake", *targets, "-s",
                   os.path.join(support.REPO, "workflow", "Snakefile"), "-d", self.scratch,
                   "--profile", os.path.join(support.REPO, "workflow", "profiles", "slurm"),
                   "--configfile", self.study, *arguments]
        log = os.path.join(self.scratch, f"snakemake-{time.time():.0f}.log")
        with open(log, "w") as out:
            process = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        return process, log

    def assert_run_is_its_combination(self, combination, seed):
        directory = run_dir(self.results, combination, seed)
        echo = support.echoed_settings(os.path.join(directory, "stdout.log"))
        settings = dict(zip(self.arguments(combination, seed)[::2], self.arguments(combination, seed)[1::2]))
        for name, value in settings.items():
            self.assertEqual(echo.get(name[1:]), value, f"{directory}: {name}")
        lines = support.read_lines(os.path.join(directory, "stdout.log"))
        self.assertEqual(lines[-1], settings["-MAX_GENS"], f"{directory}: the run did not end")
        for name in RUN_FILES:
            self.assertGreater(len(support.read_lines(os.path.join(directory, name))), 1,
                               f"{directory}/{name}")
        self.assertIsNone(self.run_module.incomplete_reason(directory), directory)

    def update_lines(self):
        stdout = os.path.join(self.long_dir, "stdout.log")
        if not os.path.exists(stdout):
            return []
        return [int(line) for line in support.read_lines(stdout) if re.fullmatch(r"[0-9]+", line)]

    def resumed_from(self):
        return [int(update) for update in re.findall(r"resuming from update (\d+)", "\n".join(
            support.read_lines(os.path.join(self.long_dir, "stderr.log"))))]

    def finish(self, process, log, started, what):
        status = process.wait()
        with open(log) as stream:
            output = stream.read()
        done = jobs()
        log_message(f"{what}: {len(done)} jobs in all, this sweep {time.monotonic() - started:.0f} s: "
                    + "; ".join(f"job {job['JobID']} {job['JobName']} {job['State']} after "
                                f"{job['Elapsed']} (limit {job['Timelimit']}, {job['ReqMem']}, "
                                f"{job['AllocCPUS']} CPU)" for job in done))
        return status, output, done

    def test_the_profile_resumes_a_run_stopped_at_its_limit_and_follows_a_requeued_job(self):
        sys.path.insert(0, os.path.join(support.REPO, "tools"))
        import nkoee_run

        self.run_module = nkoee_run
        config = [f"slurm_account={self.account}", f"slurm_partition={self.partition}"]

        # The first sweep: every run limited to one minute, and no retries, so that the
        # long run is stopped at its limit for good; it checkpoints first.
        started = time.monotonic()
        process, log = self.start_snakemake("--retries", "0", "--config", *config, "runtime=1")
        status, output, first = self.finish(process, log, started, "first sweep")
        self.assertEqual(status, 1, output)
        # A job of two short runs for each combination, and the long run alone.
        self.assertEqual(len(first), 5, output)
        self.assertTrue(all(job["JobName"].startswith("snakejob_chunk_") for job in first), first)
        grouped = [job for job in first if job["State"] == "COMPLETED"]
        self.assertEqual(len(grouped), 4)
        for job in grouped:
            self.assertEqual(job["Timelimit"], "00:02:00")
        (stopped,) = [job for job in first if job not in grouped]
        # Stopped by the warning signal (the job then fails) or by the limit itself.
        self.assertIn(stopped["State"], ("FAILED", "TIMEOUT"))
        self.assertEqual(stopped["Timelimit"], "00:01:00")
        self.assertTrue(os.path.exists(os.path.join(self.long_dir, "checkpoint.nkoee")))
        self.assertFalse(os.path.exists(os.path.join(self.long_dir, "run.done")))
        for combination in self.combinations:
            for seed in SEEDS:
                self.assert_run_is_its_combination(combination, seed)
        for name in RUN_FILES:
            self.assertTrue(os.path.isfile(os.path.join(self.results, "summary", name)), name)

        # The second sweep submits the long run alone, which resumes; once it has gone
        # on a few updates its job is requeued (as preemption and node failures do),
        # resumes again when it starts again, and finishes; the sweep ends with 0.
        started = time.monotonic()
        stopped_at = len(self.update_lines())
        # The grid's chunks stay as they were (their two runs' minutes within
        # group_minutes), so that only the long run's chunk is submitted again.
        process, log = self.start_snakemake("--config", *config, f"runtime={RERUN_MINUTES}",
                                            f"group_minutes={2 * int(RERUN_MINUTES)}")
        deadline = time.monotonic() + 300
        while len(self.resumed_from()) < 1 or \
                len(self.update_lines()) < stopped_at + REQUEUE_AFTER_UPDATES:
            self.assertIsNone(process.poll(), "snakemake ended before the long run went on")
            self.assertLess(time.monotonic(), deadline, "the long run did not go on")
            time.sleep(0.5)
        queued = subprocess.run(["squeue", "--noheader", "--format=%i %j"], check=True,
                                capture_output=True, text=True).stdout.splitlines()
        running = [line.split()[0] for line in queued if " snakejob_chunk_" in line]
        with open(log) as stream:
            self.assertEqual(len(running), 1, f"{queued}\n{stream.read()}")
        (requeued,) = running
        subprocess.run(["scontrol", "requeue", requeued], check=True)
        log_message(f"job {requeued} of the long run requeued after "
                    f"{time.monotonic() - started:.0f} s")
        # SLURM holds a requeued job back for two minutes or so (its begin time); the
        # test lets it start as soon as it is pending again.
        while "JobState=PENDING" not in subprocess.run(
                ["scontrol", "--oneliner", "show", "job", requeued], check=True,
                capture_output=True, text=True).stdout:
            self.assertLess(time.monotonic(), deadline, "the requeued job did not become pending")
            time.sleep(0.5)
        subprocess.run(["scontrol", "update", f"JobId={requeued}", "StartTime=now"], check=True)
        status, output, done = self.finish(process, log, started, "second sweep")
        self.assertEqual(status, 0, output)
        rerun = done[len(first):]
        self.assertEqual([(job["JobID"], job["State"]) for job in rerun],
                         [(requeued, "REQUEUED"), (requeued, "COMPLETED")])
        self.assertEqual(rerun[-1]["Timelimit"], f"00:{int(RERUN_MINUTES):02d}:00")
        for job in done:
            self.assertEqual((job["Account"], job["Partition"]), (self.account, self.partition))

        # Each start after the first went on from where the run had stopped.
        resumed = self.resumed_from()
        log_message(f"the long run resumed from updates {resumed}")
        self.assertEqual(len(resumed), 2)
        self.assertTrue(0 < resumed[0] < resumed[1], resumed)

        self.assert_run_is_its_combination(*LONG_RUN)
        self.assertEqual(self.direct_process.wait(), 0)
        for name in RUN_FILES + ("stdout.log",):
            with open(os.path.join(self.long_dir, name), "rb") as run, \
                    open(os.path.join(self.direct, name), "rb") as direct:
                self.assertTrue(run.read() == direct.read(), f"{name} differs from the direct run")

        self.assert_summaries_hold_every_run()
        runs = len(self.combinations) * len(SEEDS) + 1
        log_message(f"{runs} runs checked (configuration echo, files, records); the long "
                    "run matches the program's own run byte for byte; 5 summaries and 6 "
                    "plots checked")

    def assert_summaries_hold_every_run(self):
        keys = list(GRID) + ["seed"]
        for name in RUN_FILES:
            summary = support.read_lines(os.path.join(self.results, "summary", name))
            first = run_dir(self.results, self.combinations[0], SEEDS[0])
            expected = [",".join(keys) + "," + support.read_lines(os.path.join(first, name))[0]]
            for combination in self.combinations:
                for seed in SEEDS:
                    prefix = ",".join(list(combination.values()) + [seed])
                    lines = support.read_lines(os.path.join(run_dir(self.results, combination, seed),
                                                    name))
                    expected += [f"{prefix},{line}" for line in lines[1:]]
            self.assertEqual(summary, expected, name)
        with open(os.path.join(self.results, "summary", "phylogeny.csv"), newline="") as stream:
            genomes = [row["genome"] for row in csv.DictReader(stream)]
        self.assertTrue(all(len(genome) == int(FIXED["N"]) for genome in genomes))
        for plot in PLOTS:
            path = os.path.join(self.results, "summary", f"{plot}.png")
            self.assertEqual(support.png_size(path), (1200, 800), plot)


if __name__ == "__main__":
    support.main()
