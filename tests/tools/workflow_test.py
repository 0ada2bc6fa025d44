"""The Snakemake workflow: a tiny sweep end to end here, and a dry run of the SLURM profile."""
import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import tool_test_support as support

SEEDS = (1, 2)
KS = ("1", "3")
FIXED = ("-N", "12", "-POP_SIZE", "20", "-MAX_GENS", "20", "-FILTER_LENGTH", "5")
RUN_FILES = ("fitness.csv", "systematics.csv", "population.csv", "oee.csv")
PLOTS = ("mean_fitness", "diversity", "change", "novelty", "ecology", "complexity")

TINY_CONFIG = """\
binary: {binary}
results: {results}
seeds: [1, 2]
grid:
  K: [1, 3]
fixed:
  N: 12
  POP_SIZE: 20
  MAX_GENS: 20
  FILTER_LENGTH: 5
mem_mb: 100
runtime: 1
"""


def read_lines(path):
    with open(path) as stream:
        return stream.read().splitlines()


class WorkflowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="nk-oee-workflow-")
        cls.results = os.path.join(cls.scratch, "results")
        cls.config = os.path.join(cls.scratch, "tiny.yaml")
        with open(cls.config, "w") as stream:
            stream.write(TINY_CONFIG.format(binary=support.BINARY, results=cls.results))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def start_snakemake(self, *arguments):
        # Snakemake keeps its state in the directory it runs in: the scratch one, so
        # that tests running at the same time do not lock each other out.
        command = [sys.executable, "-m", "snakemake", "-s",
                   os.path.join(support.REPO, "workflow", "Snakefile"), "-d", self.scratch,
                   *arguments]
        return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)

    def snakemake(self, *arguments):
        """(status, output) of snakemake, standard error included."""
        process = self.start_snakemake(*arguments)
        output = process.communicate()[0]
        return process.returncode, output

    def assert_succeeds(self, result):
        self.assertEqual(result[0], 0, result[1])

    def test_a_tiny_sweep_runs_every_combination_and_seed_and_summarises_them(self):
        self.assert_succeeds(self.snakemake("--configfile", self.config, "--cores", "2"))

        runs = [(k, seed, os.path.join(self.results, f"K={k}", f"seed={seed}"))
                for k in KS for seed in SEEDS]
        # Each run is the program's own run with the combination's settings.
        direct = os.path.join(self.scratch, "direct")
        os.mkdir(direct)
        stdout = support.run_program(direct, *FIXED, "-K", KS[1], "-SEED", SEEDS[1])
        for name in RUN_FILES:
            self.assertEqual(read_lines(os.path.join(runs[-1][2], name)),
                             read_lines(os.path.join(direct, name)), name)
        self.assertEqual(read_lines(os.path.join(runs[-1][2], "stdout.log")), stdout.splitlines())
        self.assertTrue(os.path.isfile(os.path.join(runs[-1][2], "stderr.log")))

        for name in RUN_FILES:
            summary = read_lines(os.path.join(self.results, "summary", name))
            expected = ["K,seed," + read_lines(os.path.join(runs[0][2], name))[0]]
            for k, seed, directory in runs:
                expected += [f"{k},{seed},{row}" for row in read_lines(f"{directory}/{name}")[1:]]
            self.assertEqual(summary, expected, name)
        with open(os.path.join(self.results, "summary", "fitness.csv"), newline="") as stream:
            rows = list(csv.DictReader(stream))
        self.assertEqual(len(rows), len(KS) * len(SEEDS) * 3)  # updates 0, 10 and 20

        for plot in PLOTS:
            path = os.path.join(self.results, "summary", f"{plot}.png")
            self.assertEqual(support.png_size(path), (1200, 800), plot)

    def test_the_slurm_profile_plans_one_job_per_run_with_the_configs_resources(self):
        # The shipped config, with its resources changed on the command line.
        result = self.snakemake(
            "-n", "--profile", os.path.join(support.REPO, "workflow", "profiles", "slurm"),
            "--config", f"binary={support.BINARY}",
            f"results={os.path.join(self.scratch, 'planned')}", "mem_mb=123", "runtime=7")
        self.assert_succeeds(result)
        stats = dict(re.findall(r"^(\w+)\s+(\d+)\s+\d+\s+\d+$", result[1], re.MULTILINE))
        runs = int(stats["run"])
        self.assertGreater(runs, 1)
        self.assertEqual({name: stats[name] for name in ("aggregate", "plot")},
                         {"aggregate": "1", "plot": "1"})
        run_resources = re.findall(r"^rule run:\n(?:    .*\n)*?    resources: (.*)$",
                                   result[1], re.MULTILINE)
        self.assertEqual(len(run_resources), runs)
        for resources in run_resources:
            self.assertIn("mem_mb=123,", resources)
            self.assertIn("runtime=7", resources)

    def test_grid_values_reach_paths_and_runs_as_the_config_file_writes_them(self):
        # YAML would read 010 as the octal 8 and 0.010 as 0.01.
        config = os.path.join(self.scratch, "written.yaml")
        with open(config, "w") as stream:
            stream.write(TINY_CONFIG.replace("K: [1, 3]", "K: [010, 3]\n  MUT_RATE: [0.010]")
                         .format(binary=support.BINARY, results="written"))
        from_file = self.start_snakemake("-n", "-p", "--configfile", config)
        # A setting given on the command line replaces the file's.
        from_command_line = self.start_snakemake("-n", "-p", "--configfile", config,
                                                 "--config", "grid={MUT_RATE: [1e-2]}")
        output = from_file.communicate()[0]
        self.assertEqual(from_file.returncode, 0, output)
        self.assertIn("written/K=010,MUT_RATE=0.010/seed=1/fitness.csv", output)
        self.assertIn("-K 010 -MUT_RATE 0.010 -SEED 1", output)
        self.assertNotIn("K=8", output)
        output = from_command_line.communicate()[0]
        self.assertEqual(from_command_line.returncode, 0, output)
        self.assertIn("-K 010 -MUT_RATE 1e-2 -SEED 1", output)

    def test_a_config_that_cannot_make_repeatable_runs_is_refused(self):
        cases = [
            ("seeds=[0,1]", "seeds must be distinct positive numbers"),
            ("grid={SEED: [1, 2]}", "SEED is set by seeds"),
            ("grid={K: ['1,2']}", "must not be empty or hold ','"),
        ]
        # Side by side: each spends most of its time loading snakemake.
        processes = [self.start_snakemake("-n", "--configfile", self.config, "--config", override)
                     for override, _ in cases]
        for (override, message), process in zip(cases, processes):
            output = process.communicate()[0]
            with self.subTest(override=override):
                self.assertNotEqual(process.returncode, 0)
                self.assertIn(message, output)


if __name__ == "__main__":
    support.main()
