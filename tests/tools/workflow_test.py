"""The Snakemake workflow: tiny sweeps end to end here, the hand-over of runs to cluster jobs,
the SLURM profile's plan, resuming a killed sweep, and the checks of the configuration."""
import csv
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import tool_test_support as support

SEEDS = (1, 2)
KS = ("1", "3")
FIXED = ("-N", "12", "-POP_SIZE", "20", "-MAX_GENS", "20", "-FILTER_LENGTH", "5")
RUN_FILES = support.RUN_FILES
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
"""

# The generations of the run that the test kills: enough to be still running
# when the kill comes (a second or more even without sanitizers), few enough
# for its rerun to end soon.
LONG_GENS = 20000


class WorkflowCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="nk-oee-workflow-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch)
        cls.results = os.path.join(cls.scratch, "results")
        cls.config = cls.write_config("tiny.yaml", TINY_CONFIG, cls.results)

    @classmethod
    def write_config(cls, name, text, results):
        path = os.path.join(cls.scratch, name)
        with open(path, "w") as stream:
            stream.write(text.format(binary=support.BINARY, results=results))
        return path

    def start_snakemake(self, *arguments, directory=None, **options):
        # Snakemake keeps its state in the directory it runs in: a scratch one, so
        # that tests running at the same time do not lock each other out.
        command = [sys.executable, "-m", "snakemake", "-s",
                   os.path.join(support.REPO, "workflow", "Snakefile"),
                   "-d", directory or self.scratch, *arguments]
        return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, **options)

    def snakemake(self, *arguments, directory=None):
        """(status, output) of snakemake, standard error included."""
        process = self.start_snakemake(*arguments, directory=directory)
        output = process.communicate()[0]
        return process.returncode, output

    def assert_succeeds(self, result):
        self.assertEqual(result[0], 0, result[1])

    def plan(self, *config, profile_options=()):
        result = self.snakemake(
            "-n", "--profile", os.path.join(support.REPO, "workflow", "profiles", "slurm"),
            *profile_options, "--config", f"binary={support.BINARY}",
            f"results={os.path.join(self.scratch, 'planned')}", *config)
        self.assert_succeeds(result)
        return result[1]

    @staticmethod
    def chunk_resources(output):
        """{wildcards of a planned chunk: {resource: value}}."""
        chunks = {}
        for block in re.findall(r"rule chunk:\n((?:    .*\n)+)", output):
            wildcards = dict(re.findall(r"(\w+)=([^,\s]+)", re.search(r"wildcards: (.*)",
                                                                       block)[1]))
            resources = dict(re.findall(r"(\w+)=([^,\s]+)", re.search(r"resources: (.*)",
                                                                       block)[1]))
            chunks[tuple(sorted(wildcards.items()))] = resources
        return chunks


class SweepTest(WorkflowCase):
    def test_a_tiny_sweep_runs_every_combination_and_seed_and_summarises_them(self):
        self.assert_succeeds(self.snakemake("--configfile", self.config, "--cores", "2"))
        # Another time limit, and with it another checkpoint interval, is no reason to
        # run a finished run again.
        status, output = self.snakemake("--configfile", self.config, "--cores", "2", "-n",
                                        "--config", "runtime=7")
        self.assertEqual(status, 0, output)
        self.assertIn("Nothing to be done", output)

        runs = [(k, seed, os.path.join(self.results, f"K={k}", f"seed={seed}"))
                for k in KS for seed in SEEDS]
        # Each run is the program's own run with the combination's settings.
        direct = os.path.join(self.scratch, "direct")
        os.mkdir(direct)
        stdout = support.run_program(direct, *FIXED, "-K", KS[1], "-SEED", SEEDS[1])
        for name in RUN_FILES:
            self.assertEqual(support.read_lines(os.path.join(runs[-1][2], name)),
                             support.read_lines(os.path.join(direct, name)), name)
        self.assertEqual(support.read_lines(os.path.join(runs[-1][2], "stdout.log")), stdout.splitlines())
        self.assertTrue(os.path.isfile(os.path.join(runs[-1][2], "stderr.log")))

        for name in RUN_FILES:
            summary = support.read_lines(os.path.join(self.results, "summary", name))
            expected = ["K,seed," + support.read_lines(os.path.join(runs[0][2], name))[0]]
            for k, seed, directory in runs:
                expected += [f"{k},{seed},{row}" for row in support.read_lines(f"{directory}/{name}")[1:]]
            self.assertEqual(summary, expected, name)
        with open(os.path.join(self.results, "summary", "fitness.csv"), newline="") as stream:
            rows = list(csv.DictReader(stream))
        self.assertEqual(len(rows), len(KS) * len(SEEDS) * 3)  # updates 0, 10 and 20

        # The genomes of the phylogeny stay bit strings, leading zeros and all.
        sys.path.insert(0, os.path.join(support.REPO, "tools"))
        import nkoee_results

        phylogeny = nkoee_results.read_table(os.path.join(self.results, "summary",
                                                          "phylogeny.csv"),
                                             "phylogeny.csv", ("K", "seed"))
        written = [line.split(",")[-1] for line in
                   support.read_lines(os.path.join(self.results, "summary", "phylogeny.csv"))[1:]]
        self.assertEqual(list(phylogeny["genome"]), written)
        self.assertTrue(any(genome.startswith("0") for genome in written))

        for plot in PLOTS:
            path = os.path.join(self.results, "summary", f"{plot}.png")
            self.assertEqual(support.png_size(path), (1200, 800), plot)

    def test_cluster_jobs_are_handed_the_whole_combination_of_a_three_setting_grid(self):
        # Snakemake hands a cluster job its chunk as "chunk:K=3,SELECTION=1,...", joined
        # and split again at commas. A generic cluster whose submit command runs the
        # job script at once goes through the same hand-over: one job for each
        # combination's chunk, of one run each here, however many minutes a job holds.
        config = self.write_config("three.yaml", TINY_CONFIG.replace(
            "K: [1, 3]", "K: [1, 3]\n  SELECTION: [0, 1]\n  MUT_RATE: [0.010, 0.05]"), "three")
        combinations = [(k, selection, rate) for k in KS for selection in ("0", "1")
                        for rate in ("0.010", "0.05")]
        # Side by side: each spends most of its time starting snakemakes.
        processes = {}
        for group_minutes in ("60", "0"):
            directory = os.path.join(self.scratch, f"cluster-{group_minutes}")
            os.mkdir(directory)
            processes[directory] = (group_minutes, self.start_snakemake(
                "--configfile", config, "--config", "seeds=[2]", f"group_minutes={group_minutes}",
                "--cluster-sync", "bash", "--jobs", "8", "--cores", "1",
                os.path.join("three", "summary", "fitness.csv"), directory=directory))
        for directory, (group_minutes, process) in processes.items():
            output = process.communicate()[0]
            self.assertEqual(process.returncode, 0, output)
            self.assertEqual(len(set(re.findall(r"output: (\S+/chunks/seeds-2-2\.done)", output))),
                             len(combinations), output)
            for k, selection, rate in combinations:
                run = os.path.join(directory, "three", f"K={k}", f"SELECTION={selection}",
                                   f"MUT_RATE={rate}", "seed=2")
                echo = support.echoed_settings(os.path.join(run, "stdout.log"))
                with self.subTest(run=run):
                    self.assertEqual((echo["K"], echo["SELECTION"], echo["SEED"]),
                                     (k, selection, "2"))
                    self.assertEqual(float(echo["MUT_RATE"]), float(rate))

    def long_config(self, name, seeds="[1]", grid="K: [2]"):
        """A sweep whose runs of LONG_GENS updates are still running when a test stops it."""
        return self.write_config(f"{name}.yaml", TINY_CONFIG.replace("seeds: [1, 2]", f"seeds: {seeds}")
                                 .replace("K: [1, 3]", grid).replace("POP_SIZE: 20", "POP_SIZE: 300")
                                 .replace("  MAX_GENS: 20\n", "")
                                 + "  SELECTION: 1\n" + ("" if "MAX_GENS" in grid else
                                                          f"  MAX_GENS: {LONG_GENS}\n"), name)

    def wait_until(self, process, done, what):
        deadline = time.monotonic() + 60
        while not done():
            if process.poll() is not None:
                self.fail(f"snakemake ended before {what}: {process.communicate()[0]}")
            self.assertLess(time.monotonic(), deadline, f"{what} did not come")
            time.sleep(0.05)

    def wait_for_updates(self, process, path, lines=40):
        self.wait_until(process, lambda: os.path.exists(path) and
                        len(support.read_lines(path)) > lines, f"{path} ({lines} lines)")

    def test_a_killed_sweep_goes_on_after_unlock_with_the_readme_command(self):
        config = self.long_config("long")
        directory = os.path.join(self.scratch, "killed")
        os.mkdir(directory)
        run = os.path.join(directory, "long", "K=2", "seed=1")
        # The whole process group at once, as a lost session or a crash would: no
        # part of snakemake cleans up after itself.
        process = self.start_snakemake("--configfile", config, "--cores", "1",
                                       directory=directory, start_new_session=True)
        self.wait_for_updates(process, os.path.join(run, "stdout.log"))
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()

        # The directory is still locked; after --unlock the README's command goes on.
        rerun = ("--configfile", config, "--cores", "1", "--rerun-incomplete")
        status, output = self.snakemake(*rerun, directory=directory)
        self.assertNotEqual(status, 0)
        self.assertIn("--unlock", output)
        self.assert_succeeds(self.snakemake("--configfile", config, "--unlock",
                                            directory=directory))
        self.assert_succeeds(self.snakemake(*rerun, directory=directory))
        direct = os.path.join(self.scratch, "killed-direct")
        os.mkdir(direct)
        stdout = support.run_program(direct, "-N", "12", "-POP_SIZE", "300", "-FILTER_LENGTH", "5",
                                     "-K", "2", "-SELECTION", "1", "-MAX_GENS", LONG_GENS,
                                     "-SEED", "1")
        self.assertEqual(support.read_lines(os.path.join(run, "stdout.log")), stdout.splitlines())
        for name in RUN_FILES:
            self.assertEqual(support.read_lines(os.path.join(run, name)),
                             support.read_lines(os.path.join(direct, name)), name)

    def test_an_interrupted_sweep_keeps_its_finished_runs_and_resumes_the_others(self):
        # Two short and two long runs on two cores. Ctrl-C signals the whole
        # foreground process group; a SIGINT to snakemake alone lets the running jobs
        # end but leaves them marked incomplete. Either way the README's command
        # goes on: what had finished stays untouched, what was stopped resumes.
        # Every run a chunk of its own, so that the short runs can end while the long
        # ones go on (study_test.py interrupts chunks of many runs).
        config = self.long_config("interrupted", seeds="[1, 2]",
                                  grid=f"MAX_GENS: [200, {LONG_GENS}]")
        with open(config, "a") as stream:
            stream.write("group_minutes: 0\n")
        uninterrupted = os.path.join(self.scratch, "uninterrupted")
        os.mkdir(uninterrupted)
        reference = self.start_snakemake("--configfile", config, "--cores", "2",
                                         directory=uninterrupted)
        self.addCleanup(reference.wait)
        self.addCleanup(reference.kill)
        runs = [("200", "1"), ("200", "2"), (str(LONG_GENS), "1"), (str(LONG_GENS), "2")]
        for whom in ("group", "snakemake"):
            directory = os.path.join(self.scratch, f"interrupted-{whom}")
            os.mkdir(directory)
            run_dirs = [os.path.join(directory, "interrupted", f"MAX_GENS={gens}", f"seed={seed}")
                        for gens, seed in runs]
            # A process that a non-interactive shell starts in the background ignores
            # SIGINT, and so would snakemake: it gets the default action back.
            process = self.start_snakemake(
                "--configfile", config, "--cores", "2", directory=directory,
                preexec_fn=lambda: (signal.signal(signal.SIGINT, signal.SIG_DFL), os.setpgid(0, 0)))
            self.wait_until(process, lambda: any(os.path.exists(os.path.join(run, "run.done"))
                                                 for run in run_dirs), "the end of a run")
            for run in run_dirs[2:]:
                self.wait_for_updates(process, os.path.join(run, "stdout.log"))
            if whom == "group":
                os.killpg(process.pid, signal.SIGINT)
            else:
                process.send_signal(signal.SIGINT)
            output = process.communicate()[0]
            with self.subTest(interrupted=whom):
                self.assertNotEqual(process.returncode, 0, output)
                finished = {run: self.file_times(run) for run in run_dirs
                            if os.path.exists(os.path.join(run, "run.done"))}
                stopped = [run for run in run_dirs
                           if os.path.exists(os.path.join(run, "checkpoint.nkoee"))]
                self.assertTrue(finished)
                if whom == "group":
                    self.assertTrue(stopped, "Ctrl-C stopped no run with its checkpoint")
                self.assert_succeeds(self.snakemake("--configfile", config, "--cores", "2",
                                                     "--rerun-incomplete", directory=directory))
                for run, times in finished.items():
                    self.assertEqual(self.file_times(run), times, f"{run} was run again")
                for run in stopped:
                    resumed = re.search(r"resuming from update (\d+)",
                                        "\n".join(support.read_lines(f"{run}/stderr.log")))
                    self.assertTrue(resumed and int(resumed[1]) > 0, run)
                if not hasattr(self, "uninterrupted_output"):
                    self.uninterrupted_output = reference.communicate()[0]
                self.assertEqual(reference.returncode, 0, self.uninterrupted_output)
                for gens, seed in runs:
                    for name in RUN_FILES + ("stdout.log",):
                        path = os.path.join("interrupted", f"MAX_GENS={gens}", f"seed={seed}", name)
                        self.assertEqual(support.read_lines(os.path.join(directory, path)),
                                         support.read_lines(os.path.join(uninterrupted, path)), path)
                for name in RUN_FILES:
                    path = os.path.join("interrupted", "summary", name)
                    self.assertEqual(support.read_lines(os.path.join(directory, path)),
                                     support.read_lines(os.path.join(uninterrupted, path)), path)

    @staticmethod
    def file_times(run):
        return {name: os.stat(os.path.join(run, name)).st_mtime_ns
                for name in RUN_FILES + ("stdout.log", "run.json")
                if os.path.exists(os.path.join(run, name))}


def sweep_module():
    sys.path.insert(0, os.path.join(support.REPO, "tools"))
    import nkoee_sweep

    return nkoee_sweep


class SlurmPlanTest(WorkflowCase):
    """The SLURM profile's plan (a dry run: no cluster is asked)."""

    def test_each_run_asks_for_the_time_and_memory_of_its_settings(self):
        output = self.plan("seeds=1", "grid={POP_SIZE: [100, 2000], SELECTION: [0, 1]}",
                           "fixed={N: 100, K: 12, MAX_GENS: 20000}", "slurm_account=lab",
                           "slurm_partition=short")
        runs = self.chunk_resources(output)
        self.assertEqual(len(runs), 4)

        def resources(size, selection):
            return runs[(("POP_SIZE", size), ("SELECTION", selection), ("chunk", "seeds-1-1"))]

        for run in runs.values():
            self.assertEqual((run["slurm_account"], run["slurm_partition"]), ("lab", "short"))
        # A larger population asks for more; what each asks is the program's estimate
        # with the job's margins (CheckTest).
        self.assertEqual(resources("100", "0")["runtime"], "1")
        self.assertGreater(int(resources("2000", "0")["mem_mb"]),
                           int(resources("100", "0")["mem_mb"]))

        # The profile's default resources name them when the config does not.
        for config, account in (((), "site"), (("slurm_account=lab",), "lab")):
            planned = self.chunk_resources(self.plan("seeds=1", *config, profile_options=(
                "--default-resources", "slurm_account=site", "slurm_partition=standard")))
            self.assertEqual({(run["slurm_account"], run["slurm_partition"])
                              for run in planned.values()}, {(account, "standard")})

        overridden = self.chunk_resources(self.plan("seeds=1", "mem_mb=123", "runtime=7"))
        self.assertEqual({(run["mem_mb"], run["runtime"]) for run in overridden.values()},
                         {("123", "7")})

    def test_each_run_resumes_and_is_signalled_before_the_limit_of_its_job(self):
        sweep = sweep_module()
        for config, runs_a_chunk in (("group_minutes=0", 1), ("group_minutes=60", 2)):
            output = self.plan("seeds=2", "grid={K: [2, 6]}", config)
            chunks = self.chunk_resources(output)
            commands = re.findall(r"nkoee_chunk\.py .* -- .*", output)
            with self.subTest(config=config):
                self.assertEqual(len(chunks), 4 // runs_a_chunk)
                self.assertEqual(len(commands), len(chunks))
                for chunk, command in zip(chunks.values(), commands):
                    limit = int(chunk["runtime"])
                    self.assertEqual(chunk["slurm_extra"],
                                     f"--signal=USR1@{sweep.warning_seconds(limit)}")
                    self.assertIn(f" {sweep.checkpoint_seconds(limit)} ", command)
        self.assertEqual([sweep.checkpoint_seconds(minutes) for minutes in (1, 10, 50, 600)],
                         [6, 60, 300, 300])
        self.assertEqual([sweep.warning_seconds(minutes) for minutes in (1, 10, 50, 600)],
                         [10, 60, 300, 300])

    def test_short_runs_are_chunked_into_jobs_of_group_minutes(self):
        # The default grid: six combinations of short runs at the given seeds.
        cases = [("group_minutes=60", 6), ("group_minutes=1", 6), ("group_minutes=0", 30)]
        for config, jobs in cases:
            output = self.plan("seeds=5", config)
            with self.subTest(config=config):
                self.assertEqual(len(self.chunk_resources(output)), jobs)


class ConfigTest(WorkflowCase):
    """The checks of the configuration, on the workflow's own reading of it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        sys.path.insert(0, os.path.join(support.REPO, "tools"))
        import nkoee_sweep

        cls.sweep = nkoee_sweep

    def read(self, *config_args, files=()):
        return self.sweep.Sweep(self.sweep.read_sources(
            os.path.join(support.REPO, "workflow", "config.yaml"), files,
            [f"binary={support.BINARY}", *config_args]))

    def test_grid_and_fixed_given_on_the_command_line_replace_the_default_ones(self):
        sweep = self.read("grid={K: [2, 6]}", "fixed={N: 20}")
        self.assertEqual(sweep.grid, {"K": ["2", "6"]})
        self.assertEqual(sweep.fixed, {"N": "20"})
        # A study's own file replaces the default file; what it leaves out has the
        # values that the default file gives it.
        study = os.path.join(self.scratch, "study.yaml")
        with open(study, "w") as stream:
            stream.write("binary: nk-oee\nresults: out\ngrid:\n  POP_SIZE: [10]\nseeds: 3\n")
        sweep = self.read(files=[study])
        default = self.read()
        self.assertEqual((sweep.grid, sweep.fixed, sweep.seeds), ({"POP_SIZE": ["10"]}, {}, [1, 2, 3]))
        self.assertEqual([getattr(sweep, key) for key in ("mem_mb", "runtime", "group_minutes",
                                                          "slurm_account", "slurm_partition")],
                         [getattr(default, key) for key in ("mem_mb", "runtime", "group_minutes",
                                                            "slurm_account", "slurm_partition")])

    def test_values_reach_the_runs_as_the_study_writes_them(self):
        sweep = self.read("grid={K: [010, 3], MUT_RATE: [0.010, 1e-2]}",
                          "fixed={N: 016, SHARING_ALPHA: 1.50}")
        self.assertEqual(sweep.grid, {"K": ["010", "3"], "MUT_RATE": ["0.010", "1e-2"]})
        self.assertEqual(sweep.fixed, {"N": "016", "SHARING_ALPHA": "1.50"})
        self.assertEqual(sweep.run_dir({"K": "010", "MUT_RATE": "0.010"}, 4),
                         "results/K=010/MUT_RATE=0.010/seed=4")

    def test_a_config_that_cannot_make_repeatable_runs_is_refused_naming_its_key(self):
        cases = [
            ("seeds=[0,1]", "seeds: '0' is not a whole number from 1 to 2147483647"),
            ("seeds=2.7", "seeds must be a list of seeds or a count"),
            ("seeds=[1.9, 3]", "seeds: '1.9' is not a whole number"),
            ("seeds=true", "seeds must be a list of seeds or a count"),
            ("seeds=[2147483648]", "seeds: '2147483648' is not a whole number"),
            ("seeds=[010]", "seeds: '010' is not a whole number"),
            ("seeds=[3, 3]", "seeds must be distinct"),
            ("seeds=[]", "seeds must be distinct, and at least one"),
            ("seeds=[5, 7, 161803405]", "seeds: 7 and 161803405 give one random stream"),
            ("seeds=[323606796, 161803398]",
             "seeds: 323606796 and 161803398 give one random stream"),
            ("seeds=161803399", "seeds: a count of at most 161803398"),
            ("grid={SEED: [1, 2]}", "grid: SEED is set by seeds"),
            ("grid={K: ['1,2']}", "grid: K: '1,2' must not hold ','"),
            ("grid={K: ['{1']}", "grid: K: '{1' must not hold"),
            ("results=scratch/r{x}", "results must be a path without braces, but 'scratch/r{x}'"),
            ("grid={K: [1, 1]}", "grid: K must have one or more distinct values"),
            ("grid={}", "grid must name at least one setting"),
            ("grid={POPSIZE: [10]}", "grid: POPSIZE is not a setting of the program"),
            ("fixed={POPSIZE: 10}", "fixed: POPSIZE is not a setting of the program"),
            ("fixed={N: yes}", "fixed: N is 'yes', which YAML reads as a boolean"),
            ("fixed={N: }", "fixed: N has an empty value"),
            ("fixed={N: [1, 2]}", "fixed: N must be a single value"),
            ("fixed={POP_SIZE: 0x10}", 'fixed: nk-oee: -POP_SIZE must be a whole number'),
            ("grid={K: [2, 2.5]}", 'grid: nk-oee: -K must be a whole number'),
            # Texts that are no YAML scalar of their own reach the program's check.
            *((f"grid={{K: ['{text}']}}", f'grid: nk-oee: -K must be a whole number from 0 to '
               f'4294967295, but "{text}" was given') for text in ("@2", "*a", "!x", "%x", "`1")),
            ("fixed={K: 6}", "a setting must be in grid or in fixed, but K is in both"),
            ("runtime=soon", "runtime must be 'auto' or a whole number of at least 1"),
            ("mem_mb=0", "mem_mb must be 'auto' or a whole number of at least 1"),
            ("group_minutes=-1", "group_minutes must be a whole number of at least 0"),
            ("slurm_account=lab;rm", "slurm_account must be a name"),
            ("seed=3", "--config: unknown key 'seed'"),
            ("binary=/nowhere/nk-oee", "binary: /nowhere/nk-oee cannot be run"),
        ]
        for argument, message in cases:
            with self.subTest(config=argument):
                with self.assertRaises(self.sweep.ConfigError) as raised:
                    self.read(argument)
                self.assertIn(message, str(raised.exception))
                self.assertNotIn("\n", str(raised.exception))

    def test_snakemake_stops_on_a_refused_config_before_it_runs_anything(self):
        study = os.path.join(self.scratch, "no-seeds.yaml")
        with open(os.path.join(support.REPO, "workflow", "config.yaml")) as stream:
            without_seeds = re.sub(r"(?m)^seeds:.*$", "", stream.read())
        with open(study, "w") as stream:
            stream.write(without_seeds)
        cases = [(("--configfile", study), (), "seeds: missing"),
                 ((), ("fixed={N: yes}",), "fixed: N is 'yes'"),
                 ((), ("grid={K: ['@2']}",), 'grid: nk-oee: -K must be a whole number'),
                 ((), ("seeds=[7, 161803405]",), "seeds: 7 and 161803405 give one random stream"),
                 ((), ("results=scratch/r{x}",), "results must be a path without braces")]
        # Side by side: each spends most of its time loading snakemake.
        processes = [self.start_snakemake("--cores", "1", *arguments, "--config",
                                          f"binary={support.BINARY}",
                                          f"results={self.scratch}/refused", *config)
                     for arguments, config, _ in cases]
        for (arguments, config, message), process in zip(cases, processes):
            output = process.communicate()[0]
            with self.subTest(arguments=arguments + config):
                self.assertEqual(process.returncode, 1, output)
                self.assertIn(message, output)
                self.assertNotIn("Traceback", output)
        self.assertFalse(os.path.exists(os.path.join(self.scratch, "refused")))


class ExampleStudyTest(WorkflowCase):
    """The example study that the README shows: as shown, and planned as it says."""

    STUDY = os.path.join("workflow", "examples", "study.yaml")

    def test_the_readme_shows_the_example_study_whole(self):
        with open(os.path.join(support.REPO, self.STUDY)) as stream:
            study = stream.read()
        with open(os.path.join(support.REPO, "README.md")) as stream:
            self.assertIn("```yaml\n" + study + "```\n", stream.read())

    def test_the_example_study_plans_thirty_replicates_of_three_settings(self):
        planned = os.path.join(self.scratch, "study")
        status, output = self.snakemake(
            "-n", "--cores", "8", "--configfile", os.path.join(support.REPO, self.STUDY),
            "--config", f"binary={support.BINARY}", f"results={planned}")
        self.assertEqual(status, 0, output)
        chunks = set(re.findall(re.escape(planned) + r"/K=(\d+)/chunks/(seeds-\d+-\d+)\.done",
                                output))
        self.assertEqual(chunks, {(k, "seeds-1-30") for k in ("2", "6", "10")})
        self.assertRegex(output, r"\nchunk +3 ")
        self.assertFalse(os.path.exists(planned))


class CheckTest(WorkflowCase):
    """The program's --check of every combination, before anything runs."""

    def test_a_combination_that_the_program_refuses_stops_the_plan_naming_it(self):
        sweep = sweep_module()
        cases = [("grid={MUT_RATE: [0.01, 5]}", {"MUT_RATE": "5"}),
                 ("grid={K: [2, 40], SELECTION: [0, 1]}", {"K": "40", "SELECTION": "0"}),
                 ("grid={SELECTION: [0, 2]}", {"SELECTION": "2"})]
        processes = [self.start_snakemake("-n", "--cores", "1", "--config",
                                          f"binary={support.BINARY}",
                                          f"results={self.scratch}/refused", "seeds=3", grid)
                     for grid, _ in cases]
        for (grid, combination), process in zip(cases, processes):
            output = process.communicate()[0]
            arguments = [text for name, value in combination.items()
                         for text in (f"-{name}", value)]
            fixed = ["-N", "100", "-POP_SIZE", "200", "-MAX_GENS", "1000", "-FILTER_LENGTH", "100"]
            answer = sweep.check_answer(support.BINARY, [*fixed, *arguments, "-SEED", "3"])
            with self.subTest(grid=grid):
                self.assertEqual(process.returncode, 1, output)
                self.assertFalse(answer["ok"])
                self.assertIn(f"grid: the runs of {sweep.combination_text(combination)} are "
                              f"refused: {answer['message']}", output)
                self.assertNotIn("Traceback", output)
        self.assertFalse(os.path.exists(os.path.join(self.scratch, "refused")))

    def test_each_run_asks_for_what_the_program_estimates(self):
        sweep = sweep_module()
        grid = {"POP_SIZE": ["100", "2000"], "SELECTION": ["0", "1"]}
        fixed = {"N": "100", "K": "12", "MAX_GENS": "20000"}
        output = self.plan("seeds=1", "group_minutes=0",
                                    "grid={POP_SIZE: [100, 2000], SELECTION: [0, 1]}",
                                    "fixed={N: 100, K: 12, MAX_GENS: 20000}")
        runs = self.chunk_resources(output)
        for size in grid["POP_SIZE"]:
            for selection in grid["SELECTION"]:
                settings = fixed | {"POP_SIZE": size, "SELECTION": selection, "SEED": "1"}
                answer = sweep.check_answer(support.BINARY, [
                    text for name, value in settings.items() for text in (f"-{name}", value)])
                cost = (answer["memory_bytes"], answer["seconds"])
                run = runs[(("POP_SIZE", size), ("SELECTION", selection), ("chunk", "seeds-1-1"))]
                with self.subTest(POP_SIZE=size, SELECTION=selection):
                    self.assertEqual((int(run["runtime"]), int(run["mem_mb"])),
                                     (sweep.chunk_minutes(cost, 1), sweep.job_mb(cost)))


class RunScriptTest(unittest.TestCase):
    """tools/nkoee_run.py, which runs one run of a sweep."""

    def test_a_directory_that_holds_a_run_of_other_settings_starts_afresh(self):
        # A study that changes a fixed setting reruns its runs in the same directories;
        # a checkpoint of the other settings is not for them.
        sweep_module()
        import nkoee_run

        directory = tempfile.mkdtemp(prefix="nk-oee-afresh-")
        self.addCleanup(shutil.rmtree, directory)
        common = ["-N", "12", "-K", "2", "-POP_SIZE", "300", "-SELECTION", "1", "-SEED", "1"]
        with open(os.path.join(directory, "other.log"), "w") as stdout:
            other = subprocess.Popen([support.BINARY, *common, "-MAX_GENS", str(LONG_GENS),
                                      "--resume"], cwd=directory, stdout=stdout,
                                     stderr=subprocess.DEVNULL)
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        deadline = time.monotonic() + 60
        while len(support.read_lines(os.path.join(directory, "other.log"))) < 60:
            self.assertLess(time.monotonic(), deadline, "the other run did not start")
            time.sleep(0.05)
        other.terminate()
        self.assertEqual(other.wait(), 75)
        self.assertTrue(os.path.exists(os.path.join(directory, "checkpoint.nkoee")))

        marker = os.path.join(directory, "run.done")
        status = nkoee_run.run(directory, marker, [support.BINARY, *common, "-MAX_GENS", "30",
                                                   "--resume", "--checkpoint-every", "0"])
        self.assertEqual(status, 0)
        self.assertTrue(os.path.exists(marker))
        self.assertFalse(os.path.exists(os.path.join(directory, "checkpoint.nkoee")))
        direct = tempfile.mkdtemp(prefix="nk-oee-afresh-direct-")
        self.addCleanup(shutil.rmtree, direct)
        stdout = support.run_program(direct, *common, "-MAX_GENS", "30")
        self.assertEqual(support.read_lines(os.path.join(directory, "stdout.log")),
                         stdout.splitlines())
        for name in RUN_FILES:
            self.assertEqual(support.read_lines(os.path.join(directory, name)),
                             support.read_lines(os.path.join(direct, name)), name)

    def test_the_log_of_a_resumed_run_reads_as_one_run(self):
        # The old log before the update the run goes on from, then the new output from
        # that update on.
        sweep_module()
        import nkoee_run

        header = "=====\nset K 2\n\n"
        cases = [
            # (old log or None, new output, log)
            (None, header + "0\n1\n", header + "0\n1\n"),
            (header + "0\n1\n2\n", header + "0\n1\n", header + "0\n1\n"),
            (header + "0\n1\n2\n3\n", header + "2\n3\n4\n", header + "0\n1\n2\n3\n4\n"),
            # Stopped before it printed the update it goes on from, or in the middle of it.
            (header + "0\n1\n", header + "2\n3\n", header + "0\n1\n2\n3\n"),
            (header + "0\n1\n1", header + "12\n13\n", header + "0\n1\n12\n13\n"),
            # A refusal before any update leaves the log of the updates alone.
            (header + "0\n1\n", "", header + "0\n1\n"),
            (None, header, header),
        ]
        directory = tempfile.mkdtemp(prefix="nk-oee-log-")
        self.addCleanup(shutil.rmtree, directory)
        path = os.path.join(directory, "stdout.log")
        for old, new, expected in cases:
            with self.subTest(old=old, new=new):
                if old is None:
                    if os.path.exists(path):
                        os.remove(path)
                else:
                    with open(path, "w") as stream:
                        stream.write(old)
                log = nkoee_run.Log(path)
                for line in new.splitlines(keepends=True):
                    log.write(line)
                log.close()
                with open(path) as stream:
                    self.assertEqual(stream.read(), expected)


class ChunkTest(unittest.TestCase):
    """How runs are split into the chunks that are the workflow's jobs."""

    def test_chunks_of_very_different_costs_are_of_similar_estimated_time(self):
        sweep = sweep_module()
        limit = 15
        longest = sweep.chunk_minutes((0, 0), 1)  # what a chunk asks for at the least
        # (seconds a run, runs): runs of milliseconds to runs of a minute and a half.
        cases = [(0.0002, 100000), (0.02, 5000), (1.0, 1000), (7.3, 333), (95.0, 50)]
        for seconds, runs in cases:
            sizes = sweep.chunk_sizes((0, seconds), runs, limit)
            with self.subTest(seconds=seconds, runs=runs):
                self.assertEqual(sum(sizes), runs)
                self.assertLessEqual(max(sizes) - min(sizes), 1)
                minutes = [sweep.chunk_minutes((0, seconds), size) for size in sizes]
                self.assertLessEqual(max(minutes), limit)
                # Full chunks: each asks for more than half the limit, so that no
                # chunk is a sliver of the others' time.
                self.assertGreater(min(minutes), limit / 2)
                self.assertGreaterEqual(max(minutes), longest)
        # A run longer than the limit is a chunk of its own; 0 makes every run one.
        self.assertEqual(sweep.chunk_sizes((0, 600.0), 3, limit), [1, 1, 1])
        self.assertEqual(sweep.chunk_sizes((0, 0.01), 3, 0), [1, 1, 1])
        # runtime set: that many minutes a run, one after another.
        self.assertEqual(sweep.chunk_sizes((0, 0.01), 9, 4, runtime=1), [3, 3, 3])

    def test_seeds_are_named_by_their_ranges(self):
        sweep = sweep_module()
        cases = [([1, 2, 3, 7, 9, 10], "1-3,7,9-10"), ([5], "5"), ([3, 2, 1], "3,2,1")]
        for seeds, text in cases:
            with self.subTest(seeds=seeds):
                self.assertEqual(sweep.seed_ranges(seeds), text)
                self.assertEqual(sweep.parse_seed_ranges(text), seeds)
        self.assertEqual(sweep.chunk_name([4, 5, 6]), "seeds-4-6")
        self.assertNotEqual(sweep.chunk_name([4, 6]), sweep.chunk_name([4, 5, 6]))
        self.assertRegex(sweep.chunk_name([4, 6]), "^" + sweep.CHUNK + "$")


if __name__ == "__main__":
    support.main()
