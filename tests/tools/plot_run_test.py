"""tools/plot_run.py on small real runs: the figure holds the run's data, the PNG its size,
and a broken run directory gives one line naming the file and status 1."""
import contextlib
import csv
import io
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import tool_test_support as support

SMALL_RUN = ("-SEED", 5, "-N", 12, "-K", 2, "-POP_SIZE", 30, "-MAX_GENS", 40,
             "-FILTER_LENGTH", 5, "-SOVEL_RESOLUTION", 2)
EMPTY_RUN = ("-SEED", 5, "-N", 12, "-K", 2, "-POP_SIZE", 0, "-MAX_GENS", 20)

# Every line of the figure: its column and the file and x column it comes from.
LINES = {
    "mean_fitness": ("fitness.csv", "update"),
    "min_fitness": ("fitness.csv", "update"),
    "max_fitness": ("fitness.csv", "update"),
    "num_orgs": ("population.csv", "update"),
    "num_taxa": ("systematics.csv", "update"),
    "diversity": ("systematics.csv", "update"),
    "mrca_depth": ("systematics.csv", "update"),
    "ave_depth": ("systematics.csv", "update"),
    "change": ("oee.csv", "generation"),
    "novelty": ("oee.csv", "generation"),
    "ecology": ("oee.csv", "generation"),
    "complexity": ("oee.csv", "generation"),
}


def read_columns(path):
    with open(path, newline="") as stream:
        rows = list(csv.DictReader(stream))
    return {name: [float(row[name]) for row in rows] for name in rows[0]}


def figure_lines(figure):
    return {line.get_gid(): line for axes in figure.axes for line in axes.get_lines()
            if line.get_gid()}


def assert_same_values(test, actual, expected, what):
    test.assertEqual(len(actual), len(expected), what)
    for index, (got, want) in enumerate(zip(actual, expected)):
        if math.isnan(want):
            test.assertTrue(math.isnan(got), f"{what}[{index}]: {got} instead of a gap")
        else:
            test.assertEqual(got, want, f"{what}[{index}]")


class PlotRunTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(support.REPO, "tools"))
        import plot_run

        cls.plot_run = plot_run
        cls.script = os.path.join(support.REPO, "tools", "plot_run.py")
        cls.scratch = tempfile.mkdtemp(prefix="nk-oee-plot-")
        cls.run_dir = os.path.join(cls.scratch, "run")
        cls.empty_dir = os.path.join(cls.scratch, "empty")
        for directory, arguments in ((cls.run_dir, SMALL_RUN), (cls.empty_dir, EMPTY_RUN)):
            os.mkdir(directory)
            support.run_program(directory, *arguments)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def plot(self, *arguments):
        """(status, standard error) of the script's main, in this process: a new interpreter
        for each case would spend seconds loading matplotlib."""
        errors = io.StringIO()
        with contextlib.redirect_stderr(errors):
            status = self.plot_run.main(list(arguments))
        return status, errors.getvalue()

    def assert_lines_hold_the_run(self, run_dir):
        lines = figure_lines(self.plot_run.run_figure(run_dir))
        self.assertEqual(sorted(lines), sorted(LINES))
        for column, (name, x) in LINES.items():
            data = read_columns(os.path.join(run_dir, name))
            expected = data[column]
            if column == "mrca_depth":
                expected = [math.nan if depth < 0 else depth for depth in expected]
            assert_same_values(self, list(lines[column].get_xdata()), data[x], f"{column} x")
            assert_same_values(self, list(lines[column].get_ydata()), expected, column)

    def test_every_line_holds_its_csv_column(self):
        self.assert_lines_hold_the_run(self.run_dir)
        depths = read_columns(os.path.join(self.run_dir, "systematics.csv"))["mrca_depth"]
        self.assertIn(-1, depths, "the run should have updates without a common ancestor")

    def test_an_empty_population_plots_its_nans_as_gaps(self):
        mean = read_columns(os.path.join(self.empty_dir, "fitness.csv"))["mean_fitness"]
        self.assertTrue(all(math.isnan(value) for value in mean))
        self.assert_lines_hold_the_run(self.empty_dir)
        self.assertEqual(self.plot(self.empty_dir), (0, ""))
        self.assertEqual(support.png_size(os.path.join(self.empty_dir, "run.png")), (1200, 800))

    def test_the_script_writes_a_png_of_the_set_size_or_fails_with_status_1(self):
        def script(*arguments):
            return subprocess.run([sys.executable, self.script, *arguments], capture_output=True,
                                  text=True)

        result = script(self.run_dir)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(support.png_size(os.path.join(self.run_dir, "run.png")), (1200, 800))
        missing = os.path.join(self.scratch, "nowhere")
        result = script(missing)
        self.assertEqual((result.returncode, result.stderr),
                         (1, f"plot_run.py: {missing}/fitness.csv: no such file\n"))

    def test_writes_the_given_file(self):
        chosen = os.path.join(self.scratch, "chosen.png")
        self.assertEqual(self.plot(self.run_dir, "-o", chosen), (0, ""))
        self.assertEqual(support.png_size(chosen), (1200, 800))

    def test_a_missing_or_malformed_file_is_one_line_naming_it_and_status_1(self):
        # (file, its new content or None to remove it, what the message says)
        cases = [
            ("oee.csv", None, "no such file"),
            ("fitness.csv", "", "the file is empty"),
            ("systematics.csv", "update,num_taxa\n0,1\n", "the header must be"),
            ("population.csv", "update,num_orgs\n0,30\n10\n", "line 3 must have 2 fields"),
            ("fitness.csv", "update,mean_fitness,min_fitness,max_fitness,inferiority\n"
             "0,1,1,x,1\n", "line 2: max_fitness must be a number, but 'x' was found"),
        ]
        for name, content, message in cases:
            broken = os.path.join(self.scratch, "broken")
            shutil.copytree(self.run_dir, broken, ignore=shutil.ignore_patterns("*.png"))
            path = os.path.join(broken, name)
            os.remove(path)
            if content is not None:
                with open(path, "w") as stream:
                    stream.write(content)
            status, errors = self.plot(broken)
            png_written = os.path.exists(os.path.join(broken, "run.png"))
            shutil.rmtree(broken)
            with self.subTest(file=name, message=message):
                self.assertEqual(status, 1)
                self.assertEqual(errors.count("\n"), 1, errors)
                self.assertTrue(errors.startswith(f"plot_run.py: {path}: "), errors)
                self.assertIn(message, errors)
                self.assertFalse(png_written)


if __name__ == "__main__":
    support.main()
