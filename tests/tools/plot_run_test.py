"""tools/plot_run.py and the sweep's figures on small real runs: the figures hold the runs'
data and tell a reader what they show, the PNG has its size, a directory that its record
does not vouch for is refused or marked, and a broken run directory gives one line naming
the file and line, with status 1."""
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
             "-FILTER_LENGTH", 5, "-SOVEL_RESOLUTION", 2, "-CHANGE_RATE", 15)
# The metrics are computed from update 4 on: 5 // 2 * 2.
SMALL_RUN_WARM_UP = 4
SMALL_RUN_CHANGES = [15, 30]
SHARING_RUN = SMALL_RUN + ("-SELECTION", 1)
EMPTY_RUN = ("-SEED", 5, "-N", 12, "-K", 2, "-POP_SIZE", 0, "-MAX_GENS", 20)
OEE_METRICS = ("change", "novelty", "ecology", "complexity")
# Counts of rare events, drawn as their running totals.
TOTALS = ("change", "novelty")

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
    """The lines of the figure's data by their column; not the marks, such as the ceiling."""
    return {line.get_gid(): line for axes in figure.axes for line in axes.get_lines()
            if line.get_gid() in LINES}


def marks(axes, gid):
    """The artists of an axes that carry gid: lines, patches and collections."""
    return [artist for artist in axes.get_children() if artist.get_gid() == gid]


def running_totals(values):
    totals, total = [], 0.0
    for value in values:
        total += value
        totals.append(total)
    return totals


def assert_same_values(test, actual, expected, what):
    test.assertEqual(len(actual), len(expected), what)
    for index, (got, want) in enumerate(zip(actual, expected)):
        if math.isnan(want):
            test.assertTrue(math.isnan(got), f"{what}[{index}]: {got} instead of a gap")
        else:
            test.assertEqual(got, want, f"{what}[{index}]")


def assert_legends_off_the_data(test, figure):
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    canvas = FigureCanvasAgg(figure)
    canvas.draw()
    renderer = canvas.get_renderer()
    for axes in figure.axes:
        legend = axes.get_legend()
        if legend is not None:
            test.assertFalse(legend.get_window_extent(renderer).overlaps(
                axes.get_window_extent(renderer)), axes.get_title(loc="left"))


class PlotRunTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(support.REPO, "tools"))
        import plot_run

        cls.plot_run = plot_run
        cls.results = plot_run.results
        cls.script = os.path.join(support.REPO, "tools", "plot_run.py")
        cls.scratch = tempfile.mkdtemp(prefix="nk-oee-plot-")
        cls.run_dir = os.path.join(cls.scratch, "run")
        cls.sharing_dir = os.path.join(cls.scratch, "sharing")
        cls.empty_dir = os.path.join(cls.scratch, "empty")
        for directory, arguments in ((cls.run_dir, SMALL_RUN), (cls.sharing_dir, SHARING_RUN),
                                     (cls.empty_dir, EMPTY_RUN)):
            os.mkdir(directory)
            support.record_run(directory, *arguments)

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

    def figure(self, run_dir, anyway=False):
        return self.plot_run.run_figure(run_dir, *self.results.record_or_mark(run_dir, anyway))

    def copy(self, run_dir, name):
        """A copy of a run directory, without its figures, removed after the test."""
        copy = os.path.join(self.scratch, name)
        shutil.copytree(run_dir, copy, ignore=shutil.ignore_patterns("*.png"))
        self.addCleanup(shutil.rmtree, copy)
        return copy

    def assert_lines_hold_the_run(self, figure, run_dir, warm_up):
        """Every line holds its column, the metrics of open-ended evolution only from the
        update on that their window is full, each at the update it describes (warm_up
        earlier), change and novelty as running totals."""
        lines = figure_lines(figure)
        self.assertEqual(sorted(lines), sorted(LINES))
        for column, (name, x) in LINES.items():
            data = read_columns(os.path.join(run_dir, name))
            kept = [index for index, update in enumerate(data[x])
                    if column not in OEE_METRICS or update >= warm_up]
            expected = [data[column][index] for index in kept]
            if column == "mrca_depth":
                expected = [math.nan if depth < 0 else depth for depth in expected]
            if column in TOTALS:
                expected = running_totals(expected)
            lag = warm_up if column in OEE_METRICS else 0
            assert_same_values(self, list(lines[column].get_xdata()),
                               [data[x][index] - lag for index in kept], f"{column} x")
            assert_same_values(self, list(lines[column].get_ydata()), expected, column)

    def test_every_line_holds_its_csv_column(self):
        self.assert_lines_hold_the_run(self.figure(self.run_dir), self.run_dir, SMALL_RUN_WARM_UP)
        depths = read_columns(os.path.join(self.run_dir, "systematics.csv"))["mrca_depth"]
        self.assertIn(-1, depths, "the run should have updates without a common ancestor")
        # Without a record the run's warm-up is unknown, and every row is drawn.
        bare = self.copy(self.run_dir, "bare")
        os.remove(os.path.join(bare, "run.json"))
        self.assert_lines_hold_the_run(self.figure(bare, anyway=True), bare, 0)

    def test_the_figure_tells_what_it_shows(self):
        figure = self.figure(self.run_dir)
        title = suptitle(figure)
        record = support.read_record(self.run_dir)
        # The version and every setting, defaults included.
        self.assertTrue(title.startswith(f"nk-oee {record['version']}, SEED 5, "
                                         "SELECTION 0 (tournament), N 12, K 2, POP_SIZE 30, "
                                         "MAX_GENS 40\n"), title)
        for setting in ("FILTER_LENGTH 5", "SOVEL_RESOLUTION 2", "CHANGE_RATE 15", "MUT_RATE 0.005",
                        "TOURNAMENT_SIZE 2", self.run_dir):
            self.assertIn(setting, title)
        self.assertEqual(len(title.splitlines()[1:-1]), 2, "the other settings fill two lines")
        self.assertNotIn("incomplete", title)
        axes_of = {line.get_gid(): axes for axes in figure.axes for line in axes.get_lines()}
        # Each metric of open-ended evolution on an axis of its own, the updates that no
        # metric describes yet shaded: the last FILTER_LENGTH.
        self.assertEqual(len({axes_of[metric] for metric in OEE_METRICS}), len(OEE_METRICS))
        for metric in OEE_METRICS:
            spans = [patch for patch in axes_of[metric].patches
                     if patch.get_label() == self.results.WARM_UP_LABEL]
            self.assertEqual(len(spans), 1, metric)
            self.assertEqual((min(spans[0].get_xy()[:, 0]), max(spans[0].get_xy()[:, 0])),
                             (40 - SMALL_RUN_WARM_UP, 40))
        for metric in TOTALS:
            self.assertEqual(axes_of[metric].get_ylabel(), f"{metric}, total")
        # Every panel spans the whole run and marks each change of environment (the twin
        # axes of diversity lies over the panel of counts, which marks them).
        for axes in figure.axes:
            self.assertEqual(axes.get_xlim(), (0, 40), axes.get_ylabel())
            if axes is not axes_of["diversity"]:
                (changes,) = marks(axes, self.results.CHANGES_GID)
                self.assertEqual([segment[0][0] for segment in changes.get_segments()],
                                 SMALL_RUN_CHANGES)
        legend_texts = [[text.get_text() for text in axes.get_legend().get_texts()]
                        for axes in figure.axes if axes.get_legend()]
        self.assertIn([self.results.WARM_UP_LABEL, "environment changes (every 15 updates)"],
                      legend_texts)
        # Complexity's ceiling N, and the updates without a common ancestor as a band.
        (ceiling,) = marks(axes_of["complexity"], self.results.CEILING_GID)
        self.assertEqual(list(ceiling.get_ydata()), [12, 12])
        self.assertIn(["ceiling: N = 12 sites"], legend_texts)
        systematics = read_columns(os.path.join(self.run_dir, "systematics.csv"))
        bands = marks(axes_of["mrca_depth"], self.results.NO_ANCESTOR_GID)
        self.assertTrue(bands)
        for update, depth in zip(systematics["update"], systematics["mrca_depth"]):
            inside = any(min(band.get_xy()[:, 0]) <= update < max(band.get_xy()[:, 0])
                         for band in bands)
            self.assertEqual(inside, depth < 0, f"update {update}")
        self.assertIn(self.results.NO_ANCESTOR_LABEL,
                      [text.get_text() for text in axes_of["mrca_depth"].get_legend().get_texts()])
        # Lines that may lie on one another differ in their dashes.
        for group in (("mean_fitness", "min_fitness", "max_fitness"), ("mrca_depth", "ave_depth"),
                      ("num_orgs", "num_taxa", "diversity")):
            styles = {figure_lines(figure)[column].get_linestyle() for column in group}
            self.assertEqual(len(styles), len(group), group)
        for axes in figure.axes:
            self.assertIn(axes.get_xlabel(), ("update", "", self.results.METRIC_UPDATE_LABEL))
        assert_legends_off_the_data(self, figure)
        self.assertEqual(figure.axes[0].get_title(loc="left"), "Fitness")

        sharing = self.figure(self.sharing_dir)
        self.assertIn("SELECTION 1 (sharing)", suptitle(sharing))
        self.assertEqual(sharing.axes[0].get_title(loc="left"), "Shared fitness (fitness sharing)")
        self.assertEqual(sharing.axes[0].get_ylabel(), "shared fitness")

    def test_a_directory_its_record_does_not_vouch_for_is_refused_or_marked(self):
        record = support.read_record(self.run_dir)

        def replace_a_file(directory):
            # A file written after the run: another run's, copied in by hand.
            shutil.copy(os.path.join(self.sharing_dir, "fitness.csv"), directory)

        def cut_record(directory):
            with open(os.path.join(directory, "run.json"), "r+") as stream:
                stream.truncate(10)

        def edit_record(**changes):
            return lambda directory: support.write_record(directory, record | changes)

        # (case, what breaks the directory, the kind of mark, the reason)
        cases = [
            ("no record", lambda directory: os.remove(os.path.join(directory, "run.json")),
             "incomplete", "run.json: no such file"),
            ("running", edit_record(status="running"), "incomplete",
             "the run has not finished (status running)"),
            ("failed", edit_record(status="failed", message="fitness.csv: cannot be created"),
             "incomplete", "the run failed: fitness.csv: cannot be created"),
            ("stopped", edit_record(status="stopped", signal="SIGTERM",
                                    settings=record["settings"] | {"MAX_GENS": "100"}),
             "incomplete", "the run was stopped by SIGTERM"),
            ("overwritten", replace_a_file, "not matching its record",
             "fitness.csv: does not match its run record"),
            ("unlisted", edit_record(files={}), "not matching its record",
             "fitness.csv: not in its run record"),
            ("not a record", cut_record, "incomplete", "run.json: not a run record"),
        ]
        for case, breaks, kind, reason in cases:
            with self.subTest(case):
                directory = self.copy(self.run_dir, case.replace(" ", "-"))
                breaks(directory)
                status, errors = self.plot(directory)
                self.assertEqual(status, 1)
                self.assertEqual(errors.count("\n"), 1, errors)
                self.assertTrue(errors.startswith(f"plot_run.py: {directory}/"), errors)
                self.assertIn(reason, errors)
                self.assertFalse(os.path.exists(os.path.join(directory, "run.png")))
                self.assertEqual(self.plot(directory, "--anyway"), (0, ""))
                self.assertEqual(support.png_size(os.path.join(directory, "run.png")),
                                 (1200, 800))
                figure = self.figure(directory, anyway=True)
                first = suptitle(figure).splitlines()[0]
                self.assertTrue(first.startswith(f"{kind}: "), first)
                self.assertIn(reason.split(": ", 1)[-1], first)
                if case == "stopped":
                    # How far the data go, and the updates the run lacks left empty.
                    self.assertIn("data up to update 40 of MAX_GENS 100", first)
                    self.assertEqual(figure.axes[0].get_xlim(), (0, 100))
                if case == "no record":
                    self.assertIn("settings unknown: no run record", suptitle(figure))

    def test_a_run_over_a_finished_one_is_titled_with_its_own_settings(self):
        directory = self.copy(self.run_dir, "rerun")
        support.record_run(directory, "-SEED", 8, "-MAX_GENS", 5)
        title = suptitle(self.figure(directory))
        self.assertIn("SEED 8, SELECTION 0 (tournament), N 200, K 10, POP_SIZE 1000, MAX_GENS 5",
                      title)
        self.assertNotIn("MAX_GENS 40", title)

    def test_an_empty_population_plots_its_nans_as_gaps(self):
        mean = read_columns(os.path.join(self.empty_dir, "fitness.csv"))["mean_fitness"]
        self.assertTrue(all(math.isnan(value) for value in mean))
        self.assert_lines_hold_the_run(self.figure(self.empty_dir), self.empty_dir, 1000)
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
        result = script(missing, "--anyway")
        self.assertEqual((result.returncode, result.stderr),
                         (1, f"plot_run.py: {missing}/fitness.csv: no such file\n"))

    def test_writes_the_given_file(self):
        chosen = os.path.join(self.scratch, "chosen.png")
        self.assertEqual(self.plot(self.run_dir, "-o", chosen), (0, ""))
        self.assertEqual(support.png_size(chosen), (1200, 800))

    def test_a_missing_or_malformed_file_is_one_line_naming_it_and_status_1(self):
        oee = support.read_lines(os.path.join(self.run_dir, "oee.csv"))
        # (file, its new content or None to remove it, what the message says); each drawn
        # --anyway, past its record, which no longer matches.
        cases = [
            # The last line cut: the final "0\n" of oee.csv is gone.
            ("oee.csv", "\n".join(oee)[:-1], f"line {len(oee)} is cut"),
            ("oee.csv", "\n".join(oee[:-1] + [oee[-1].rsplit(",", 1)[0] + ",1_0"]) + "\n",
             f"line {len(oee)}: complexity must be a whole number, but '1_0' was found"),
            ("population.csv", "update,num_orgs\r\n0,30\r\n", "the header must be"),
            ("population.csv", "update,num_orgs\n0.5,30\n",
             "line 2: update must be a whole number, but '0.5' was found"),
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
            status, errors = self.plot(broken, "--anyway")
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
    SEEDS = ("1", "2", "3")
    # More updates than a panel draws points, so that each seed is averaged over windows.
    FIXED = {"N": "12", "POP_SIZE": "20", "MAX_GENS": "650", "FILTER_LENGTH": "6",
             "SOVEL_RESOLUTION": "1", "CHANGE_RATE": "200"}
    KEYS = ("K", "SELECTION", "seed")

    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(support.REPO, "tools"))
        import nkoee_results

        cls.results = nkoee_results
        cls.scratch = tempfile.mkdtemp(prefix="nk-oee-summary-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch)
        combinations = [{"K": k, "SELECTION": selection} for k in cls.GRID["K"]
                        for selection in cls.GRID["SELECTION"]]
        cls.runs = []
        for combination in combinations:
            for seed in cls.SEEDS:
                directory = os.path.join(cls.scratch, f"{combination['K']}-"
                                         f"{combination['SELECTION']}-{seed}")
                os.mkdir(directory)
                settings = cls.FIXED | combination | {"SEED": seed}
                support.record_run(directory, *(text for name, value in settings.items()
                                                for text in (f"-{name}", value)))
                cls.runs.append((combination | {"seed": seed}, directory))
        cls.tables = {}
        for name in ("fitness.csv", "oee.csv"):
            path = os.path.join(cls.scratch, name)
            nkoee_results.concatenate_runs(cls.runs, cls.KEYS, name, path)
            cls.tables[name] = nkoee_results.read_table(path, name, cls.KEYS)
        records, marks = nkoee_results.runs_records(cls.runs)
        cls.records = records
        cls.title_lines = nkoee_results.sweep_title(records, marks)
        cls.bands = [(combination, nkoee_results.run_settings(records[index * len(cls.SEEDS)]))
                     for index, combination in enumerate(combinations)]

    def figure(self, name, column, bands=None):
        x = self.results.RUN_FILES[name][0]
        return self.results.summary_figure(self.tables[name], bands or self.bands, x, column,
                                           self.title_lines)

    def seed_rows(self, name, combination, seed):
        table = self.tables[name]
        return table[(table["K"] == combination["K"]) & (table["SELECTION"] ==
                                                         combination["SELECTION"])
                     & (table["seed"] == seed)]

    def test_the_title_names_the_version_and_every_setting_all_runs_share(self):
        title = suptitle(self.figure("fitness.csv", "mean_fitness"))
        first, *shared = title.splitlines()
        self.assertEqual(first, "mean fitness: median and interquartile range over seeds")
        shared = ", ".join(shared)
        self.assertTrue(shared.startswith(f"nk-oee {self.records[0]['version']}, "), shared)
        # The fixed settings and the defaults, but not the grid's or the seed.
        for setting in ("N 12", "POP_SIZE 20", "MAX_GENS 650", "CHANGE_RATE 200", "MUT_RATE 0.005",
                        "TOURNAMENT_SIZE 2", "CHANGE_TYPE 0"):
            self.assertIn(setting, shared)
        for setting in ("SEED", "K ", "SELECTION"):
            self.assertNotIn(setting, shared)

    def test_each_selection_gets_its_panel_and_shared_fitness_says_so(self):
        figure = self.figure("fitness.csv", "mean_fitness")
        tournament, sharing = figure.axes
        self.assertEqual((tournament.get_title(loc="left"), tournament.get_ylabel()),
                         ("tournament selection", "mean fitness"))
        self.assertEqual((sharing.get_title(loc="left"), sharing.get_ylabel()),
                         ("fitness sharing: shared fitness", "mean shared fitness"))
        self.assertEqual([line.get_label() for line in tournament.get_lines()],
                         ["K 1, tournament (3 seeds)", "K 3, tournament (3 seeds)"])
        self.assertEqual([line.get_label() for line in sharing.get_lines()],
                         ["K 1, sharing (3 seeds)", "K 3, sharing (3 seeds)"])
        # The same colour for the same K in both panels; within a panel lines that may lie
        # on one another differ in dashes and markers.
        for property in ("get_color", "get_linestyle", "get_marker"):
            self.assertEqual([getattr(line, property)() for line in tournament.get_lines()],
                             [getattr(line, property)() for line in sharing.get_lines()])
        for property in ("get_linestyle", "get_marker"):
            self.assertEqual(len({getattr(line, property)() for line in sharing.get_lines()}), 2)
        # The line is the median over the seeds.
        table = self.tables["fitness.csv"]
        chosen = table[(table["K"] == "3") & (table["SELECTION"] == "1")]
        medians = chosen.groupby("update")["mean_fitness"].median()
        self.assertEqual(list(sharing.get_lines()[1].get_ydata()), list(medians))
        self.assertEqual(figure.axes[-1].get_xlabel(), "update")
        # Each change of environment is marked and named in the legend.
        for axes in figure.axes:
            (changes,) = marks(axes, self.results.CHANGES_GID)
            self.assertEqual([segment[0][0] for segment in changes.get_segments()], [200, 400, 600])
            self.assertIn("environment changes (every 200 updates)",
                          [text.get_text() for text in axes.get_legend().get_texts()])

    def test_a_dense_series_is_drawn_as_each_seeds_mean_over_a_stated_window(self):
        figure = self.figure("oee.csv", "complexity")
        # 645 updates after the warm-up: at most 300 points a line, in windows of 5 updates.
        self.assertTrue(suptitle(figure).startswith(
            "complexity (sites): median and interquartile range over seeds of each seed's mean "
            "over 5 updates\n"), suptitle(figure))
        combination = {"K": "1", "SELECTION": "0"}
        line = figure.axes[0].get_lines()[0]
        self.assertEqual(line.get_label(), "K 1, tournament (3 seeds)")
        means = []
        for seed in self.SEEDS:
            rows = self.seed_rows("oee.csv", combination, seed)
            rows = rows[rows["generation"] >= 6]
            means.append(list(rows["complexity"].groupby((rows["generation"] - 6) // 5).mean()))
        self.assertEqual(len(line.get_ydata()), 129)
        self.assertEqual(list(line.get_ydata()),
                         [sorted(window)[1] for window in zip(*means)])
        # The windows' middle updates, at the updates they describe: 6 before their rows.
        self.assertEqual(list(line.get_xdata())[:2], [2, 7])
        # The ceiling N, which complexity cannot pass.
        for axes in figure.axes:
            (ceiling,) = marks(axes, self.results.CEILING_GID)
            self.assertEqual((list(ceiling.get_ydata()), ceiling.get_label()),
                             ([12, 12], "ceiling: N = 12 sites"))

    def test_sparse_counts_are_each_seeds_running_total_and_their_median(self):
        figure = self.figure("oee.csv", "change")
        self.assertTrue(suptitle(figure).startswith(
            "change (skeletons): each seed's total (thin) and their median\n"))
        combination = {"K": "3", "SELECTION": "1"}
        lines = {line.get_gid(): line for line in figure.axes[1].get_lines()}
        totals = []
        for seed in self.SEEDS:
            rows = self.seed_rows("oee.csv", combination, seed)
            totals.append(running_totals(rows[rows["generation"] >= 6]["change"]))
            self.assertEqual(list(lines[f"K 3, sharing (3 seeds): seed {seed}"].get_ydata()),
                             totals[-1])
        self.assertGreater(totals[-1][-1], 0, "the seed should have events")
        self.assertEqual(list(lines["K 3, sharing (3 seeds)"].get_ydata()),
                         [sorted(step)[1] for step in zip(*totals)])
        self.assertEqual(figure.axes[1].get_ylabel(), "change, total")

    def test_a_grid_without_selections_gets_a_panel_for_each_value_of_its_first_setting(self):
        # The grid's SELECTION column taken for a MUT_RATE: K 1 and K 3 each a panel.
        table = self.tables["oee.csv"].rename(columns={"SELECTION": "MUT_RATE"})
        bands = [({"K": combination["K"], "MUT_RATE": combination["SELECTION"]},
                  settings | {"SELECTION": "0"}) for combination, settings in self.bands]
        figure = self.results.summary_figure(table, bands, "generation", "ecology")
        self.assertEqual([axes.get_title(loc="left") for axes in figure.axes], ["K 1", "K 3"])
        for axes, k in zip(figure.axes, ("1", "3")):
            self.assertEqual([line.get_label() for line in axes.get_lines()],
                             [f"K {k}, MUT_RATE {rate}, tournament (3 seeds)"
                              for rate in ("0", "1")])
        # One colour for each MUT_RATE, the same in both panels.
        self.assertEqual([line.get_color() for line in figure.axes[0].get_lines()],
                         [line.get_color() for line in figure.axes[1].get_lines()])
        self.assertEqual(figure.axes[0].get_ylim(), figure.axes[1].get_ylim())

    def test_panels_share_a_scale_that_is_logarithmic_where_their_ranges_differ_tenfold(self):
        table = self.tables["oee.csv"]
        for factor, scale in ((1, "linear"), (1000, "symlog")):
            scaled = table.assign(ecology=table["ecology"].where(table["SELECTION"] == "0",
                                                                 table["ecology"] * factor))
            figure = self.results.summary_figure(scaled, self.bands, "generation", "ecology")
            with self.subTest(factor=factor):
                self.assertEqual([axes.get_yscale() for axes in figure.axes], [scale] * 2)
                self.assertEqual(figure.axes[0].get_ylim(), figure.axes[1].get_ylim())

    def test_the_metrics_leave_out_the_warm_up_and_are_drawn_at_the_update_they_describe(self):
        figure = self.figure("oee.csv", "ecology")
        # A measure that means the same under both selections: one scale for both panels.
        self.assertEqual(figure.axes[0].get_ylim(), figure.axes[1].get_ylim())
        for axes in figure.axes:
            for line in axes.get_lines():
                # The first full window's row, at generation 6, describes update 0 (each
                # seed's means over 5 updates at their middle: 2), the last 644.
                self.assertEqual(min(line.get_xdata()), 2, line.get_label())
                self.assertEqual(max(line.get_xdata()), 642, line.get_label())
            (span,) = axes.patches
            self.assertEqual(span.get_label(), self.results.WARM_UP_LABEL)
            self.assertEqual((min(span.get_xy()[:, 0]), max(span.get_xy()[:, 0])), (644, 650))
            self.assertIn(self.results.WARM_UP_LABEL,
                          [text.get_text() for text in axes.get_legend().get_texts()])
        self.assertEqual(figure.axes[-1].get_xlabel(), self.results.METRIC_UPDATE_LABEL)
        # A window longer than the runs: nothing to draw, and the legend says why.
        bands = [(combination, settings | {"FILTER_LENGTH": "1000"})
                 for combination, settings in self.bands]
        for column in ("change", "ecology"):
            figure = self.figure("oee.csv", column, bands)
            for axes in figure.axes:
                (span,) = axes.patches
                self.assertEqual(max(span.get_xy()[:, 0]), 650)  # the last update, not 1000
                for line in axes.get_lines():
                    self.assertEqual(len(line.get_xdata()), 0)
                    self.assertTrue(line.get_label().endswith(
                        "(3 seeds): no metrics, the window never fills"), line.get_label())

    def test_runs_whose_records_do_not_vouch_for_them_are_refused_or_marked(self):
        record = support.read_record(self.runs[0][1])
        # (what the records say, the kind of mark, the reason)
        cases = [
            ({"status": "stopped", "signal": "SIGINT"}, "incomplete",
             "the run was stopped by SIGINT"),
            ({"seed": 9}, "not matching its record",
             "records seed 9, but the directory is of seed 1"),
            ({"settings": record["settings"] | {"K": "2"}}, "not matching its record",
             "records K 2, but the directory is of K 1"),
        ]
        for index, (changes, kind, reason) in enumerate(cases):
            with self.subTest(reason):
                directory = os.path.join(self.scratch, f"changed-{index}")
                shutil.copytree(self.runs[0][1], directory)
                self.addCleanup(shutil.rmtree, directory)
                support.write_record(directory, record | changes)
                runs = [(self.runs[0][0], directory)] + self.runs[1:]
                with self.assertRaises(self.results.RecordError) as refused:
                    self.results.runs_records(runs)
                self.assertEqual(str(refused.exception), f"{directory}/run.json: {reason}")
                records, marks = self.results.runs_records(runs, anyway=True)
                lines = self.results.sweep_title(records, marks)
                self.assertEqual(lines[0], f"{kind}: 1 of 12 runs (first {directory}: {reason})")
        # A summary of equal numbers given in other texts is of its runs all the same.
        self.assertTrue(self.results.same_value("0.005000", "0.005"))
        self.assertFalse(self.results.same_value("0.005000", "0.05"))


if __name__ == "__main__":
    support.main()
