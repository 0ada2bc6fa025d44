"""Drawing nk-oee's files: one place for plot_run.py and the workflow.

The files are read by the package nkoee's reader (python/nkoee/reading.py, pure
Python, importable from this checkout without building the package's engine),
which checks them line by line before anything is drawn, so a truncated or foreign
file is reported by name and line instead of turning into a silently shorter curve.
The workflow's summaries copy the runs' field texts unchanged, so "-nan", the
program's six significant digits and the leading zeros of a genome survive
aggregation.

pandas and matplotlib load only when a table is read or a figure made: the
workflow reads this module's tables whenever it parses its rules, on every
cluster job too, and those libraries take longer to load than a small run.
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "python"))
# The package beside tools/; the names that plot_run.py and the workflow use.
from nkoee.reading import (  # noqa: E402,F401
    RUN_FILES, TableError, concatenate_runs, read_echo, read_table)

LABELS = {
    "update": "update",
    "generation": "update",
    "mean_fitness": "mean fitness",
    "min_fitness": "min fitness",
    "max_fitness": "max fitness",
    "num_orgs": "organisms",
    "num_taxa": "taxa",
    "diversity": "genotypic diversity (bits)",
    "mrca_depth": "MRCA depth",
    "ave_depth": "average depth",
    "change": "change (skeletons)",
    "novelty": "novelty (skeletons)",
    "ecology": "ecology (bits)",
    "complexity": "complexity (sites)",
}
OEE_METRICS = ("change", "novelty", "ecology", "complexity")
# Columns that only hold whole numbers, drawn with whole-number ticks.
COUNTS = ("num_orgs", "num_taxa", "change", "novelty", "complexity")

# One figure each in a sweep's summary: (file, column).
SUMMARY_METRICS = (
    ("fitness.csv", "mean_fitness"),
    ("systematics.csv", "diversity"),
    ("oee.csv", "change"),
    ("oee.csv", "novelty"),
    ("oee.csv", "ecology"),
    ("oee.csv", "complexity"),
)

SELECTIONS = {0: "tournament", 1: "sharing", 4: "random"}
SHARING = 1
SELECTION_TITLES = {0: "tournament selection", 1: "fitness sharing", 4: "random selection"}

# Pixel size of every PNG written here: a fixed size (no tight bounding box) keeps
# figures of different runs comparable side by side.
FIGURE_INCHES = (12, 8)
FIGURE_DPI = 100
WARM_UP_STYLE = {"color": "0.85", "linewidth": 0, "zorder": 0}
WARM_UP_LABEL = "window filling: no metrics yet"


# --- Reading -----------------------------------------------------------------------


def read_run(run_dir):
    """The tables of a run directory that a figure of the run draws, by file name: not
    phylogeny.csv, which a run that was stopped leaves empty."""
    return {name: read_table(f"{run_dir}/{name}", name) for name in RUN_FILES
            if name != "phylogeny.csv"}


def warm_up_end(settings):
    """The first update whose metrics are computed: before it the persistence window
    still fills, and the metrics are printed as 0."""
    resolution = max(int(settings["SOVEL_RESOLUTION"]), 1)
    return max(int(settings["FILTER_LENGTH"]), 0) // resolution * resolution


def selection_of(settings):
    return int(settings["SELECTION"])


def selection_name(settings):
    selection = selection_of(settings)
    return SELECTIONS.get(selection, f"SELECTION {selection}")


def shown_value(text):
    """A setting's text for a title: 50.000000 shows as 50."""
    if re.fullmatch(r"-?[0-9]*\.[0-9]+", text):
        return f"{float(text):g}"
    return text


# --- Drawing -----------------------------------------------------------------------


def new_figure():
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib.figure import Figure

    return Figure(figsize=FIGURE_INCHES, dpi=FIGURE_DPI, layout="constrained")


def draw_lines(axes, table, x, columns, labels=None, **style):
    """One line per column of table over x, each tagged with its column (`Line2D.get_gid`)."""
    for index, name in enumerate(columns):
        label = labels[index] if labels else LABELS[name]
        axes.plot(table[x], table[name], label=label, gid=name, **style)


def legend_above(axes, handles=None):
    """A legend in the strip above the axes, right-aligned: never on the data."""
    handles = handles if handles is not None else axes.get_lines()
    axes.legend(handles, [handle.get_label() for handle in handles], loc="lower right",
                bbox_to_anchor=(1, 1), ncols=len(handles), frameon=False,
                fontsize="small", borderaxespad=0.2, handlelength=1.5)


def legend_beside(axes, handles=None):
    """A legend to the right of the axes, outside them."""
    axes.legend(handles=handles, loc="upper left", bbox_to_anchor=(1.01, 1), frameon=False,
                fontsize="small", borderaxespad=0)


def shade_warm_up(axes, end, last, label=None):
    """Shades the updates before the metrics start, up to the last update drawn at most;
    returns the patch for a legend."""
    end = min(end, last)
    if end <= 0:
        return None
    return axes.axvspan(0, end, label=label, **WARM_UP_STYLE)


def after_warm_up(table, x, end):
    return table[table[x] >= end]


def draw_band(axes, x, quartiles, label, **style):
    """The median line and the shaded interquartile band of one group of runs."""
    (line,) = axes.plot(x, quartiles[0.5], label=label, gid=label, **style)
    axes.fill_between(x, quartiles[0.25], quartiles[0.75], color=line.get_color(), alpha=0.25,
                      linewidth=0)
    return line


def band_label(combination, settings, seeds):
    """The legend text of a combination: its settings, the selection by name, its seeds."""
    parts = [f"{name} {value}" for name, value in combination.items() if name != "SELECTION"]
    parts.append(selection_name(settings))
    return f"{', '.join(parts)} ({seeds} seed{'s' if seeds != 1 else ''})"


def summary_figure(table, bands, x, column, subtitle=""):
    """Median and interquartile band over seeds of one column, one band per combination.

    table is a summary (concatenate_runs, read with its setting columns as text);
    bands lists (combination, settings) in the order the legend shows them: the
    combination's grid values ({setting: text}) and every setting of its runs. Each
    selection method gets a panel of its own, so that shared fitness never shares an
    axis with raw fitness; within a panel a colour stands for the combination's
    other settings, and only the panels of fitness have scales of their own. The metrics
    of open-ended evolution leave out each band's warm-up.
    """
    figure = new_figure()
    title = f"{LABELS[column]}: median and interquartile range over seeds"
    figure.suptitle(f"{title}\n{subtitle}" if subtitle else title)
    selections = list(dict.fromkeys(selection_of(settings) for _, settings in bands))
    # The panels of a measure that means the same under every selection share its
    # scale; shared and raw fitness do not.
    axes_list = figure.subplots(len(selections), 1, sharex=True, sharey=column != "mean_fitness",
                                squeeze=False)[:, 0]
    others = []  # the combinations without their selection, in order: one colour each
    for combination, _ in bands:
        other = {name: value for name, value in combination.items() if name != "SELECTION"}
        if other not in others:
            others.append(other)
    last = table[x].max() if len(table) else 0
    for axes, selection in zip(axes_list, selections):
        ends = set()
        handles = []
        for combination, settings in bands:
            if selection_of(settings) != selection:
                continue
            chosen = table
            for setting, value in combination.items():
                chosen = chosen[chosen[setting] == value]
            label = band_label(combination, settings, chosen["seed"].nunique())
            if column in OEE_METRICS:
                ends.add(warm_up_end(settings))
                chosen = after_warm_up(chosen, x, warm_up_end(settings))
            other = {name: value for name, value in combination.items() if name != "SELECTION"}
            style = {"color": f"C{others.index(other) % 10}", "linewidth": 1}
            if chosen.empty:  # the persistence window never fills
                label += ": no metrics, the window never fills"
                handles += axes.plot([], [], label=label, gid=label, **style)
                continue
            quartiles = chosen.groupby(x)[column].quantile([0.25, 0.5, 0.75]).unstack()
            handles.append(draw_band(axes, quartiles.index, quartiles, label, **style))
        if len(ends) == 1:
            patch = shade_warm_up(axes, ends.pop(), last, WARM_UP_LABEL)
            handles += [patch] if patch else []
        shared = column == "mean_fitness" and selection == SHARING
        axes.set_ylabel("mean shared fitness" if shared else LABELS[column])
        if len(selections) > 1 or shared:
            axes.set_title(SELECTION_TITLES.get(selection, f"SELECTION {selection}")
                           + (": shared fitness" if shared else ""), loc="left", fontsize="medium")
        legend_beside(axes, handles)
    axes_list[-1].set_xlabel(LABELS[x])
    return figure
