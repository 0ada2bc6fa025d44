"""The shipped SLURM profile end to end on a real cluster, as `make cluster-test` runs it.

    tools/slurm_cluster.sh -- python3 tests/tools/cluster_test.py NK_OEE REPO_DIR

tools/slurm_cluster.sh starts the cluster and names its account and partition in
NKOEE_SLURM_ACCOUNT and NKOEE_SLURM_PARTITION. A sweep of two settings with two
values each and two seeds runs through the profile, with one long run beside it
that the cluster kills at a one-minute time limit; the rerun completes it. Every
run's configuration echo, files, the summaries and the plots are checked, and the
accounting database says what SLURM did with each job.
"""
import csv
import os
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
# (about 3 minutes here, a million organisms under random selection, whose
# cost per generation does not fall with the population's diversity as that of
# fitness sharing does): at a one-minute limit SLURM kills it after 60 to 95 s.
LONG_RUN = ({"POP_SIZE": "1000000", "SELECTION": "4"}, "7")
# The rerun's time limit: the cost model, fitted at smaller populations,
# underestimates a population this large, whose generations miss the caches.
RERUN_MINUTES = "10"
RUN_FILES = ("fitness.csv", "systematics.csv", "population.csv", "oee.csv", "phylogeny.csv")
PLOTS = ("mean_fitness", "diversity", "change", "novelty", "ecology", "complexity")
# The grid's eight short runs ask for a minute each; a job holds four minutes.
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


def log(message):
    print(f"cluster test: {message}", file=sys.stderr, flush=True)


def run_dir(results, combination, seed):
    return os.path.join(results, *(f"{name}={value}" for name, value in combination.items()),
                        f"seed={seed}")


def jobs():
    """The accounting database's jobs, oldest first, as dicts of sacct's fields."""
    fields = ("JobID", "JobName", "Account", "Partition", "Timelimit", "ReqMem", "AllocCPUS",
              "Elapsed", "State")
    output = subprocess.run(
        ["sacct", "--allocations", "--parsable2", "--noheader", "--starttime=2000-01-01",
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

    def snakemake(self, *arguments):
        """(status, output) of the workflow through the shipped profile, for the sweep and
        the long run. The targets come first: snakemake appends the profile's options."""
        targets = ["all", os.path.join(self.long_dir, "fitness.csv")]
        command = [sys.executable, "-m", "snakemake", *targets, "-s",
                   os.path.join(support.REPO, "workflow", "Snakefile"), "-d", self.scratch,
                   "--profile", os.path.join(support.REPO, "workflow", "profiles", "slurm"),
                   "--configfile", self.study, *arguments]
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)
        with open(os.path.join(self.scratch, f"snakemake-{time.time():.0f}.log"), "w") as out:
            out.write(result.stdout)
        return result.returncode, result.stdout

    def assert_run_is_its_combination(self, combination, seed):
        directory = run_dir(self.results, combination, seed)
        echo = support.echoed_settings(os.path.join(directory, "stdout.log"))
        for name, value in (FIXED | combination | {"SEED": seed}).items():
            self.assertEqual(echo.get(name), value, f"{directory}: {name}")
        lines = support.read_lines(os.path.join(directory, "stdout.log"))
        self.assertEqual(lines[-1], FIXED["MAX_GENS"], f"{directory}: the run did not end")
        for name in RUN_FILES:
            self.assertGreater(len(support.read_lines(os.path.join(directory, name))), 1,
                               f"{directory}/{name}")

    def test_the_profile_runs_the_sweep_and_a_rerun_completes_a_killed_run(self):
        config = [f"slurm_account={self.account}", f"slurm_partition={self.partition}"]

        # The first sweep: every run limited to one minute, and no retries, so that
        # the long run is killed for good.
        started = time.monotonic()
        status, output = self.snakemake("--retries", "0", "--config", *config, "runtime=1")
        self.assertEqual(status, 1, output)
        first = jobs()
        log(f"first sweep: {len(first)} jobs submitted in {time.monotonic() - started:.0f} s: "
            + "; ".join(f"job {job['JobID']} {job['JobName']} {job['State']} after "
                        f"{job['Elapsed']} (limit {job['Timelimit']}, {job['ReqMem']}, "
                        f"{job['AllocCPUS']} CPU)" for job in first))
        # Two jobs of four short runs each and the long run alone.
        self.assertEqual(len(first), 3, output)
        grouped = [job for job in first if job["JobName"].startswith("snakejob_runs")]
        self.assertEqual(len(grouped), 2)
        for job in grouped:
            self.assertEqual((job["State"], job["Timelimit"]), ("COMPLETED", "00:04:00"))
        (killed,) = [job for job in first if job not in grouped]
        self.assertEqual((killed["State"], killed["Timelimit"]), ("TIMEOUT", "00:01:00"))
        self.assertIn(f"SLURM-job '{killed['JobID']}' failed, SLURM status is: 'TIMEOUT'", output)
        for job in first:
            self.assertEqual((job["Account"], job["Partition"]), (self.account, self.partition))
        self.assertFalse(os.path.exists(os.path.join(self.long_dir, "fitness.csv")))
        for combination in self.combinations:
            for seed in SEEDS:
                self.assert_run_is_its_combination(combination, seed)
        for name in RUN_FILES:
            self.assertTrue(os.path.isfile(os.path.join(self.results, "summary", name)), name)

        # The rerun submits the killed run alone.
        started = time.monotonic()
        status, output = self.snakemake("--config", *config, f"runtime={RERUN_MINUTES}")
        self.assertEqual(status, 0, output)
        rerun = jobs()[len(first):]
        log(f"rerun: {len(rerun)} job submitted in {time.monotonic() - started:.0f} s: "
            + "; ".join(f"job {job['JobID']} {job['JobName']} {job['State']} after "
                        f"{job['Elapsed']} (limit {job['Timelimit']})" for job in rerun))
        self.assertEqual([job["State"] for job in rerun], ["COMPLETED"])
        self.assertEqual(rerun[0]["Timelimit"], f"00:{int(RERUN_MINUTES):02d}:00")
        self.assert_run_is_its_combination(*LONG_RUN)
        self.assertEqual(self.direct_process.wait(), 0)
        for name in RUN_FILES + ("stdout.log",):
            self.assertEqual(support.read_lines(os.path.join(self.long_dir, name)),
                             support.read_lines(os.path.join(self.direct, name)), name)

        self.assert_summaries_hold_every_run()
        runs = len(self.combinations) * len(SEEDS) + 1
        log(f"{runs} runs checked (configuration echo, files); the killed run's rerun "
            "matches the program's own run; 5 summaries and 6 plots checked")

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
