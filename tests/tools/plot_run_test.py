"""tools/plot_run.py and the sweep's figures on small real runs: the figures hold the runs'
data and tell a reader what they show, the PNG has its size, and a broken run directory
gives one line naming the file and line, with status 1."""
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
# The metrics are computed from update 4 on: 5 // 2 * 2.
SMALL_RUN_WARM_UP = 4
SHARING_RUN = SMALL_RUN + ("-SELECTION", 1)
EMPTY_RUN = ("-SEED", 5, "-N", 12, "-K", 2, "-POP_SIZE", 0, "-MAX_GENS", 20)
OEE_METRICS = ("change", "novelty", "ecology", "complexity")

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


def suptitle(figure):
    (title,) = [text.get_text() for text in figure.texts]
    return title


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
        cls.sharing_dir = os.path.join(cls.scratch, "sharing")
        cls.empty_dir = os.path.join(cls.scratch, "empty")
        for directory, arguments in ((cls.run_dir, SMALL_RUN), (cls.sharing_dir, SHARING_RUN),
                                     (cls.empty_dir, EMPTY_RUN)):
            os.mkdir(directory)
            # Kept as the workflow keeps it: the echo of the run's settings.
            with open(os.path.join(directory, "stdout.log"), "w") as stream:
                stream.write(support.run_program(directory, *arguments))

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

    def figure(self, run_dir, echo=True):
        settings = None
        if echo:
            settings = self.plot_run.results.read_echo(os.path.join(run_dir, "stdout.log"))
        return self.plot_run.run_figure(run_dir, settings)

    def assert_lines_hold_the_run(self, run_dir, warm_up=0, echo=True):
        """Every line holds its column, the metrics of open-ended evolution only from the
        update on that their window is full."""
        lines = figure_lines(self.figure(run_dir, echo))
        self.assertEqual(sorted(lines), sorted(LINES))
        for column, (name, x) in LINES.items():
            data = read_columns(os.path.join(run_dir, name))
            kept = [index for index, update in enumerate(data[x])
                    if column not in OEE_METRICS or update >= warm_up]
            expected = [data[column][index] for index in kept]
            if column == "mrca_depth":
                expected = [math.nan if depth < 0 else depth for depth in expected]
            assert_same_values(self, list(lines[column].get_xdata()),
                               [data[x][index] for index in kept], f"{column} x")
            assert_same_values(self, list(lines[column].get_ydata()), expected, column)

    def test_every_line_holds_its_csv_column(self):
        self.assert_lines_hold_the_run(self.run_dir, SMALL_RUN_WARM_UP)
        depths = read_columns(os.path.join(self.run_dir, "systematics.csv"))["mrca_depth"]
        self.assertIn(-1, depths, "the run should have updates without a common ancestor")
        # Without its echo the run's warm-up is unknown, and every row is drawn.
        self.assert_lines_hold_the_run(self.run_dir, echo=False)

    def test_the_figure_tells_what_it_shows(self):
        figure = self.figure(self.run_dir)
        title = suptitle(figure)
        for setting in ("SEED 5", "SELECTION 0 (tournament)", "N 12", "K 2", "POP_SIZE 30",
                        "MAX_GENS 40", "FILTER_LENGTH 5", "SOVEL_RESOLUTION 2", self.run_dir):
            self.assertIn(setting, title)
        axes_of = {line.get_gid(): axes for axes in figure.axes for line in axes.get_lines()}
        # Each metric of open-ended evolution on an axis of its own, its warm-up shaded.
        self.assertEqual(len({axes_of[metric] for metric in OEE_METRICS}), len(OEE_METRICS))
        for metric in OEE_METRICS:
            spans = [patch for patch in axes_of[metric].patches
                     if patch.get_label() == self.plot_run.results.WARM_UP_LABEL]
            self.assertEqual(len(spans), 1, metric)
            self.assertEqual(max(spans[0].get_xy()[:, 0]), SMALL_RUN_WARM_UP)
        from matplotlib.backends.backend_agg import FigureCanvasAgg

        canvas = FigureCanvasAgg(figure)
        canvas.draw()
        renderer = canvas.get_renderer()
        for axes in figure.axes:
            self.assertIn(axes.get_xlabel(), ("update", ""))
            # A legend sits outside the area that holds the data.
            legend = axes.get_legend()
            if legend is not None:
                self.assertFalse(legend.get_window_extent(renderer).overlaps(
                    axes.get_window_extent(renderer)), axes.get_title(loc="left"))
        self.assertEqual(figure.axes[0].get_title(loc="left"), "Fitness")

        sharing = self.figure(self.sharing_dir)
        self.assertIn("SELECTION 1 (sharing)", suptitle(sharing))
        self.assertEqual(sharing.axes[0].get_title(loc="left"), "Shared fitness (fitness sharing)")
        self.assertEqual(sharing.axes[0].get_ylabel(), "shared fitness")

    def test_an_empty_population_plots_its_nans_as_gaps(self):
        mean = read_columns(os.path.join(self.empty_dir, "fitness.csv"))["mean_fitness"]
        self.assertTrue(all(math.isnan(value) for value in mean))
        self.assert_lines_hold_the_run(self.empty_dir, 1000)
        self.assertEqual(self.plot(self.empty_dir), (0, ""))
        self.assertEqual(support.png_size(os.path.join(self.empty_dir, "run.png")), (1200, 800))

    def test_the_script_writes_a_png_of_the_set_size_or_fails_with_status_1(self):
        def script(*arguments):
            return subprocess.run([sys.executable, self.script, *arguments], capture_output=True,
                                  text=True)

        result = script(self.run_dir)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(support.png_size(os.path.join(self.run_dir, "run.png")), (1200, 800))
        # Without the run's echo the figure is drawn, and the script says what it lacks.
        bare = os.path.join(self.scratch, "bare")
        shutil.copytree(self.run_dir, bare, ignore=shutil.ignore_patterns("*.png", "stdout.log"))
        result = script(bare, "-o", os.path.join(self.scratch, "bare.png"))
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr.count("\n"), 1)
        self.assertIn(f"{bare}/stdout.log: no such file", result.stderr)
        self.assertEqual(support.png_size(os.path.join(self.scratch, "bare.png")), (1200, 800))
        missing = os.path.join(self.scratch, "nowhere")
        result = script(missing)
        self.assertEqual((result.returncode, result.stderr),
                         (1, f"plot_run.py: {missing}/fitness.csv: no such file\n"))

    def test_writes_the_given_file(self):
        chosen = os.path.join(self.scratch, "chosen.png")
        self.assertEqual(self.plot(self.run_dir, "-o", chosen), (0, ""))
        self.assertEqual(support.png_size(chosen), (1200, 800))

    def test_a_missing_or_malformed_file_is_one_line_naming_it_and_status_1(self):
        oee = support.read_lines(os.path.join(self.run_dir, "oee.csv"))
        # (file, its new content or None to remove it, what the message says)
        cases = [
            # The last line cut: the final "0\n" of oee.csv is gone.
            ("oee.csv", "\n".join(oee)[:-1], f"line {len(oee)} is cut"),
            ("oee.csv", "\n".join(oee[:-1] + [oee[-1].rsplit(",", 1)[0] + ",1_0"]) + "\n",
             f"line {len(oee)}: complexity must be a number, but '1_0' was found"),
            ("population.csv", "update,num_orgs\r\n0,30\r\n", "the header must be"),
            ("population.csv", "update,num_orgs\n0.5,30\n",
             "line 2: update must be a whole number, but '0.5' was found"),
            ("stdout.log", "0\n1\n", "no configuration echo with a 'set SEED' line"),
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


class SummaryFigureTest(unittest.TestCase):
    """The sweep's figures, on the summary of real runs of a grid of K and SELECTION."""

    GRID = {"K": ("1", "3"), "SELECTION": ("0", "1")}
    SEEDS = ("1", "2")
    FIXED = {"N": "12", "POP_SIZE": "20", "MAX_GENS": "30", "FILTER_LENGTH": "6",
             "SOVEL_RESOLUTION": "1"}

    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(support.REPO, "tools"))
        import nkoee_results

        cls.results = nkoee_results
        cls.scratch = tempfile.mkdtemp(prefix="nk-oee-summary-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch)
        combinations = [{"K": k, "SELECTION": selection} for k in cls.GRID["K"]
                        for selection in cls.GRID["SELECTION"]]
        runs = []
        for combination in combinations:
            for seed in cls.SEEDS:
                directory = os.path.join(cls.scratch, f"{combination['K']}-"
                                         f"{combination['SELECTION']}-{seed}")
                os.mkdir(directory)
                settings = cls.FIXED | combination | {"SEED": seed}
                support.run_program(directory, *(text for name, value in settings.items()
                                                 for text in (f"-{name}", value)))
                runs.append((combination | {"seed": seed}, directory))
        cls.tables = {}
        for name in ("fitness.csv", "oee.csv"):
            path = os.path.join(cls.scratch, name)
            nkoee_results.concatenate_runs(runs, ["K", "SELECTION", "seed"], name, path)
            cls.tables[name] = nkoee_results.read_table(path, name, ("K", "SELECTION", "seed"))
        cls.bands = [(combination, cls.FIXED | combination | {"SOVEL_RESOLUTION": "1"})
                     for combination in combinations]

    def figure(self, name, column):
        x = self.results.RUN_FILES[name][0]
        return self.results.summary_figure(self.tables[name], self.bands, x, column, "N 12")

    def test_each_selection_gets_its_panel_and_shared_fitness_says_so(self):
        figure = self.figure("fitness.csv", "mean_fitness")
        tournament, sharing = figure.axes
        self.assertEqual((tournament.get_title(loc="left"), tournament.get_ylabel()),
                         ("tournament selection", "mean fitness"))
        self.assertEqual((sharing.get_title(loc="left"), sharing.get_ylabel()),
                         ("fitness sharing: shared fitness", "mean shared fitness"))
        self.assertEqual([line.get_label() for line in tournament.get_lines()],
                         ["K 1, tournament (2 seeds)", "K 3, tournament (2 seeds)"])
        self.assertEqual([line.get_label() for line in sharing.get_lines()],
                         ["K 1, sharing (2 seeds)", "K 3, sharing (2 seeds)"])
        # The same colour for the same K in both panels.
        self.assertEqual([line.get_color() for line in tournament.get_lines()],
                         [line.get_color() for line in sharing.get_lines()])
        # The line is the median over the seeds.
        table = self.tables["fitness.csv"]
        chosen = table[(table["K"] == "3") & (table["SELECTION"] == "1")]
        medians = chosen.groupby("update")["mean_fitness"].median()
        self.assertEqual(list(sharing.get_lines()[1].get_ydata()), list(medians))
        self.assertEqual(figure.axes[-1].get_xlabel(), "update")

    def test_the_metrics_leave_out_and_shade_the_warm_up(self):
        figure = self.figure("oee.csv", "change")
        # A measure that means the same under both selections: one scale for both panels.
        self.assertEqual(figure.axes[0].get_ylim(), figure.axes[1].get_ylim())
        for axes in figure.axes:
            for line in axes.get_lines():
                self.assertEqual(min(line.get_xdata()), 6, line.get_label())
            (span,) = axes.patches
            self.assertEqual(span.get_label(), self.results.WARM_UP_LABEL)
            self.assertEqual(max(span.get_xy()[:, 0]), 6)
            self.assertEqual(axes.get_legend().get_texts()[-1].get_text(),
                             self.results.WARM_UP_LABEL)
        self.assertEqual(figure.axes[-1].get_xlabel(), "update")
        # A window longer than the runs: nothing to draw, and the legend says why.
        bands = [(combination, settings | {"FILTER_LENGTH": "1000"})
                 for combination, settings in self.bands]
        figure = self.results.summary_figure(self.tables["oee.csv"], bands, "generation",
                                             "change")
        for axes in figure.axes:
            (span,) = axes.patches
            self.assertEqual(max(span.get_xy()[:, 0]), 30)  # the last update, not 1000
            for line in axes.get_lines():
                self.assertEqual(len(line.get_xdata()), 0)
                self.assertTrue(line.get_label().endswith(
                    "(2 seeds): no metrics, the window never fills"), line.get_label())


if __name__ == "__main__":
    support.main()
