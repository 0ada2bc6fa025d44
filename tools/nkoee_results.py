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
# The package beside tools/; the names that plot_run.py and the workflow use. Its
# record check (nkoee.records) is the one that nkoee.read_run makes too.
from nkoee.reading import (  # noqa: E402,F401
    NUMBER, RUN_FILES, TableError, concatenate_runs, read_table)
from nkoee import interface  # noqa: E402
from nkoee.warm_up import warm_up_end  # noqa: E402,F401
from nkoee.records import (  # noqa: E402,F401
    INCOMPLETE, NOT_MATCHING, RECORD, RecordError, mark_text, read_record, record_or_mark,
    run_settings, runs_records, same_value, version_text)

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
# The files of a sweep's figures: one of each metric over the updates, and one of each
# metric's mean against each varied setting; each as PNG and as PDF.
MEANS_FIGURE = "means"
SWEEP_FIGURES = [column for _, column in SUMMARY_METRICS] + [MEANS_FIGURE]
FIGURE_KINDS = ("png", "pdf")



# The program's selection schemes, as it declares them (nk-oee --describe).
SELECTION_SCHEMES = {code: (scheme["name"], scheme["title"], scheme["shares_fitness"])
                     for code, scheme in interface.SCHEMES.items()}
SELECTIONS = {code: name for code, (name, _, _) in SELECTION_SCHEMES.items()}
SELECTION_TITLES = {code: title for code, (_, title, _) in SELECTION_SCHEMES.items()}
SHARING = next(code for code, (_, _, shares) in SELECTION_SCHEMES.items() if shares)


# Pixel size of every PNG written here: a fixed size (no tight bounding box) keeps
# figures of different runs comparable side by side.
FIGURE_INCHES = (12, 8)
FIGURE_DPI = 100
WARM_UP_STYLE = {"color": "0.85", "linewidth": 0, "zorder": 0}
WARM_UP_LABEL = "updates no metric describes yet"
# The metrics of open-ended evolution are drawn at the update they describe: a row of
# oee.csv at generation t holds the skeletons of the window's oldest snapshot, taken
# warm_up_end updates before t, of the lineages that persisted since; so a change
# of environment and the metrics' response to it line up as they do in the data.
METRIC_UPDATE_LABEL = "update described (the window's oldest snapshot)"
# The marks of the environment, of the phylogeny and of complexity; their gids let a
# reader of the figure object find them.
CHANGES_GID = "environment_changes"
CHANGE_STYLE = {"color": "C3", "linewidth": 0.7, "linestyles": (0, (4, 3)), "alpha": 0.7,
                "zorder": 1}
CEILING_GID = "complexity_ceiling"
CEILING_STYLE = {"color": "0.3", "linewidth": 1, "linestyle": ":", "zorder": 1}
NO_ANCESTOR_GID = "no_common_ancestor"
NO_ANCESTOR_LABEL = "no common ancestor (several roots)"
NO_ANCESTOR_STYLE = {"color": "C4", "alpha": 0.3, "linewidth": 0, "zorder": 0}
# Counts of rare events: drawn as each run's running total, in which a single event
# stays visible as a step.
SPARSE = ("change", "novelty")
# A sweep's panel: at most this many points a line, each seed averaged over windows of
# updates beyond it, so that a noisy median does not fill its band in; markers on the
# lines, placed apart, and dashes keep lines that lie on one another apart.
DENSE_POINTS = 300
BAND_ALPHA = 0.2
SEED_ALPHA = 0.35
LINE_STYLES = ("-", (0, (5, 2)), (0, (1, 1.5)), (0, (6, 2, 1, 2)))
MARKERS = ("o", "s", "^", "D", "v", "P", "X")
MARKS_PER_LINE = 12
TITLE_WIDTH = 120  # characters of a title line
# The colours of a sweep's combinations: Okabe and Ito's palette, which readers with
# any common colour-vision deficiency tell apart, black last.
PALETTE = ("#E69F00", "#56B4E9", "#009E73", "#F0E442", "#0072B2", "#D55E00", "#CC79A7",
           "#000000")


# --- Reading -----------------------------------------------------------------------


def read_run(run_dir):
    """The tables of a run directory that a figure of the run draws, by file name: not
    phylogeny.csv, which a run that was stopped leaves empty."""
    return {name: read_table(f"{run_dir}/{name}", name) for name in RUN_FILES
            if name != "phylogeny.csv"}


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


def shade_warm_up(axes, lag, last, label=None):
    """Shades the last `lag` updates up to last, which no metric describes yet (their
    lineages have not been followed for a whole window); returns the patch for a legend."""
    if lag <= 0:
        return None
    return axes.axvspan(max(last - lag, 0), last, label=label, **WARM_UP_STYLE)


def described(table, x, lag):
    """The rows of a table of metrics at the updates they describe: each row `lag`
    updates earlier than its generation, the rows before a full window left out."""
    chosen = table[table[x] >= lag]
    return chosen.assign(**{x: chosen[x] - lag})


def change_updates(settings, last):
    """The updates up to last that start with a change of environment, the first change
    left out: it comes in update 0, before any data."""
    rate = int(settings["CHANGE_RATE"])
    return list(range(rate, int(last) + 1, rate))


def change_label(settings):
    return f"environment changes (every {int(settings['CHANGE_RATE'])} updates)"


def mark_changes(axes, updates, label=None):
    """One thin vertical line at each update that starts with a change of environment, the
    lines leaving the scale of the data alone; returns them for a legend, or None when there
    is no change to mark."""
    if not updates:
        return None
    from matplotlib.collections import LineCollection

    lines = LineCollection([((update, 0), (update, 1)) for update in updates], label=label,
                           gid=CHANGES_GID, transform=axes.get_xaxis_transform(), **CHANGE_STYLE)
    return axes.add_collection(lines, autolim=False)


def mark_ceiling(axes, n, **style):
    """The line of N: complexity counts sites of the genome and cannot pass it."""
    return axes.axhline(n, label=f"ceiling: N = {shown_value(str(n))} sites",
                        gid=CEILING_GID, **(CEILING_STYLE | style))


def shade_no_ancestor(axes, updates, depths):
    """Shades the updates whose MRCA depth is -1: several roots survive, and no organism
    is the common ancestor of all. Each row holds until the next one; the last row for
    as long as the rows before it. Returns the first patch for a legend, or None."""
    updates, depths = list(updates), list(depths)
    spans = []
    for index, (update, depth) in enumerate(zip(updates, depths)):
        if depth >= 0:
            continue
        step = (updates[index + 1] - update if index + 1 < len(updates)
                else update - updates[index - 1] if index else 1)
        if spans and spans[-1][1] == update:
            spans[-1][1] = update + step
        else:
            spans.append([update, update + step])
    patches = [axes.axvspan(start, end, label=NO_ANCESTOR_LABEL if not index else "_nolegend_",
                            gid=NO_ANCESTOR_GID, **NO_ANCESTOR_STYLE)
               for index, (start, end) in enumerate(spans)]
    return patches[0] if patches else None


def sweep_title(records, marks=()):
    """The lines that name what all runs of a sweep share: above all, for each kind of
    run that its record does not vouch for, how many there are and the first; then the
    version or versions, and every setting that is the same in all the runs with a
    record, defaults included."""
    lines = []
    for kind in (INCOMPLETE, NOT_MATCHING):
        chosen = [(run_dir, mark) for run_dir, mark in marks if mark.kind == kind]
        if chosen:
            run_dir, mark = chosen[0]
            lines.append(f"{kind}: {len(chosen)} of {len(records)} runs (first {run_dir}: "
                         f"{mark.reason})")
    known = [run_settings(record) for record in records if record is not None]
    versions = list(dict.fromkeys(version_text(record) for record in records
                                  if record is not None))
    common = [f"{name} {shown_value(value)}" for name, value in (known[0] if known else {}).items()
              if all(settings.get(name) == value for settings in known)]
    return lines + title_rows([" and ".join(versions) or "version unknown"] + common)


def title_rows(parts, width=TITLE_WIDTH):
    """The parts of a title joined by commas into lines of at most width characters, never
    breaking inside a part: "TOURNAMENT_SIZE 2" stays on one line."""
    rows = []
    for part in parts:
        if rows and len(rows[-1]) + 2 + len(part) <= width:
            rows[-1] += ", " + part
        else:
            rows.append(part)
    return rows


def band_label(combination, settings, seeds):
    """The legend text of a combination: its settings, the selection by name, its seeds."""
    parts = [f"{name} {value}" for name, value in combination.items() if name != "SELECTION"]
    parts.append(selection_name(settings))
    return f"{', '.join(parts)} ({seeds} seed{'s' if seeds != 1 else ''})"


def dense_window(table, x):
    """The updates over which each seed's values are averaged before the quartiles, so that
    a panel draws at most DENSE_POINTS points a line: 0 when it draws every update."""
    updates = sorted(table[x].unique())
    if len(updates) <= DENSE_POINTS:
        return 0
    step = min(later - earlier for earlier, later in zip(updates, updates[1:]))
    steps = -(-len(updates) // DENSE_POINTS)
    # A round number of steps (1, 2 or 5 times a power of ten), which a reader can take in.
    power = 1
    while not any(steps <= factor * power for factor in (1, 2, 5)):
        power *= 10
    return int(step * min(factor * power for factor in (1, 2, 5) if steps <= factor * power))


def band_style(others, other, index, count, points):
    """The look of a panel's index-th line: a colour for the combination's settings other
    than the selection, and a dash and markers of its own, placed apart from the other
    lines' markers, so that lines lying on one another both show."""
    every = max(points // MARKS_PER_LINE, 1)
    return {"color": PALETTE[others.index(other) % len(PALETTE)], "linewidth": 1.2,
            "linestyle": LINE_STYLES[index % len(LINE_STYLES)],
            "marker": MARKERS[index % len(MARKERS)], "markersize": 4,
            "markevery": (index * every // count, every)}


def draw_quartiles(axes, chosen, x, column, window, label, style):
    """The median line and the shaded interquartile band over seeds of one combination,
    each seed first averaged over windows of `window` updates when window is not 0."""
    if window:
        start = chosen[x].min()
        chosen = chosen.assign(window=(chosen[x] - start) // window)
        # Each window at the mean of its updates: the last one may be short.
        chosen = chosen.groupby(["seed", "window"], as_index=False).agg(
            {x: "mean", column: "mean"})
    quartiles = chosen.groupby(x)[column].quantile([0.25, 0.5, 0.75]).unstack()
    (line,) = axes.plot(quartiles.index, quartiles[0.5], label=label, gid=label, **style)
    axes.fill_between(quartiles.index, quartiles[0.25], quartiles[0.75], color=style["color"],
                      alpha=BAND_ALPHA, linewidth=0)
    return line


def draw_totals(axes, chosen, x, column, label, style):
    """Each seed's running total as a thin line, and their median as the combination's line:
    a rare event stays a step in its seed's line, where a median of the counts is 0."""
    totals = chosen.pivot(index=x, columns="seed", values=column).cumsum()
    thin = {"color": style["color"], "linewidth": 0.6, "alpha": SEED_ALPHA}
    for seed in totals.columns:
        axes.plot(totals.index, totals[seed], label="_nolegend_", gid=f"{label}: seed {seed}",
                  **thin)
    (line,) = axes.plot(totals.index, totals.median(axis=1), label=label, gid=label, **style)
    return line


def summary_figure(table, bands, x, column, title_lines=()):
    """One line per combination of one column over the seeds of a sweep.

    table is a summary (concatenate_runs, read with its setting columns as text);
    bands lists (combination, settings) in the order the legend shows them: the
    combination's grid values ({setting: text}) and the settings its runs record; and
    title_lines (sweep_title) say what all runs share. Most columns are drawn as the
    median and the interquartile band over seeds, each seed averaged over windows of
    updates when the updates are more than a panel shows; change and novelty, counts
    of rare events, as each seed's running total and their median. Each selection
    method gets a panel of its own, so that shared fitness never shares an axis with
    raw fitness; a grid of several settings that does not vary the selection gets a
    panel for each value of its first setting (facet_setting); within a panel a colour
    stands for the combination's other settings, and only the panels of fitness under
    different selections have scales of their own (share_scale). The metrics of
    open-ended evolution leave out and shade each band's warm-up; changes of
    environment and the ceiling N of complexity are marked.
    """
    sparse = column in SPARSE
    window = 0 if sparse else dense_window(table, x)
    what = ("each seed's total (thin) and their median" if sparse else
            "median and interquartile range over seeds" + (
                f" of each seed's mean over {window:g} updates" if window else ""))
    figure = new_figure()
    figure.suptitle("\n".join([f"{LABELS[column]}: {what}", *title_lines]), fontsize="medium",
                    color="C3" if title_lines and title_lines[0].startswith(
                        (INCOMPLETE, NOT_MATCHING)) else "black")
    facet = facet_setting(bands)

    def panel_of(combination, settings):
        return combination[facet] if facet else selection_of(settings)

    panels = list(dict.fromkeys(panel_of(*band) for band in bands))
    axes_list = figure.subplots(len(panels), 1, sharex=True, squeeze=False)[:, 0]

    def other_of(combination):
        return {name: value for name, value in combination.items()
                if name not in ("SELECTION", facet)}

    others = []  # the combinations without their panel's setting, in order: one colour each
    for combination, _ in bands:
        if other_of(combination) not in others:
            others.append(other_of(combination))
    last = max(table[x].max() if len(table) else 0,
               max(int(settings["MAX_GENS"]) for _, settings in bands))
    points = table[x].nunique() if not window else DENSE_POINTS
    for axes, panel in zip(axes_list, panels):
        chosen_bands = [(combination, settings) for combination, settings in bands
                        if panel_of(combination, settings) == panel]
        selection = selection_of(chosen_bands[0][1])
        handles = []
        for index, (combination, settings) in enumerate(chosen_bands):
            chosen = table
            for setting, value in combination.items():
                chosen = chosen[chosen[setting] == value]
            label = band_label(combination, settings, chosen["seed"].nunique())
            if column in OEE_METRICS:
                chosen = described(chosen, x, warm_up_end(settings))
            style = band_style(others, other_of(combination), index, len(chosen_bands), points)
            if chosen.empty:  # the persistence window never fills
                label += ": no metrics, the window never fills"
                handles += axes.plot([], [], label=label, gid=label, **style)
            elif sparse:
                handles.append(draw_totals(axes, chosen, x, column, label, style))
            else:
                handles.append(draw_quartiles(axes, chosen, x, column, window, label, style))
        handles += mark_settings(axes, [settings for _, settings in chosen_bands], column, last)
        axes.set_xlim(0, last)
        shared = column == "mean_fitness" and selection == SHARING
        axes.set_ylabel("mean shared fitness" if shared else
                        f"{column}, total" if sparse else LABELS[column])
        if facet:
            axes.set_title(f"{facet} {panel}" + (": shared fitness" if shared else ""),
                           loc="left", fontsize="medium")
        elif len(panels) > 1 or shared:
            axes.set_title(SELECTION_TITLES.get(selection, f"SELECTION {selection}")
                           + (": shared fitness" if shared else ""), loc="left", fontsize="medium")
        legend_beside(axes, handles)
    # Shared and raw fitness mean different things: their panels keep their own scales.
    if column != "mean_fitness" or facet:
        share_scale(axes_list)
    axes_list[-1].set_xlabel(METRIC_UPDATE_LABEL if column in OEE_METRICS else LABELS[x])
    return figure


def facet_setting(bands):
    """The setting whose values get a panel each: none when the grid varies the selection
    (each selection gets its panel) or holds one setting (its values share a panel),
    else the grid's first setting."""
    names = list(bands[0][0]) if bands else []
    return names[0] if "SELECTION" not in names and len(names) > 1 else None


def share_scale(axes_list):
    """Panels of one measure share their scale; when the largest values of the panels
    differ more than tenfold (a mutation rate whose counts squeeze the others' to the
    bottom), the shared scale is logarithmic, linear near 0 where counts and medians
    of 0 lie."""
    for axes in axes_list[1:]:
        axes.sharey(axes_list[0])
    # The shared limits hold every panel's data, the bands included.
    axes_list[0].autoscale_view(scalex=False)
    highs = [axes.dataLim.y1 for axes in axes_list if axes.has_data() and axes.dataLim.y1 > 0]
    if len(highs) > 1 and max(highs) > 10 * min(highs):
        axes_list[0].set_yscale("symlog", linthresh=min(highs) / 10)


def mark_settings(axes, settings_list, column, last):
    """The marks of a panel's bands: the warm-up of the metrics of open-ended evolution,
    the changes of environment and the ceiling of complexity, one mark for each value
    that the bands hold; returns them for the legend."""
    def values(name):
        return list(dict.fromkeys(int(settings[name]) for settings in settings_list))

    handles = []
    if column in OEE_METRICS:
        ends = list(dict.fromkeys(warm_up_end(settings) for settings in settings_list))
        for end in ends:
            patch = shade_warm_up(axes, end, last, WARM_UP_LABEL if len(ends) == 1 else
                                  f"{WARM_UP_LABEL} (from update {max(last - end, 0)})")
            if patch is not None:
                patch.set_alpha(1 if len(ends) == 1 else 0.5)
                handles.append(patch)
    for rate in values("CHANGE_RATE"):
        lines = mark_changes(axes, change_updates({"CHANGE_RATE": rate}, last),
                             change_label({"CHANGE_RATE": rate}))
        handles += [lines] if lines is not None else []
    if column == "complexity":
        handles += [mark_ceiling(axes, n) for n in values("N")]
    return handles


def study_bands(study):
    """(combination, settings) of each combination of a study record, in the grid's
    order, with the seeds' settings the record gives for its first run."""
    grid = study["study"]["grid"]
    bands = {}
    for run in study["runs"]:
        combination = {name: run["settings"][name] for name in grid}
        key = tuple(combination.items())
        if key not in bands:
            bands[key] = (combination, study["settings"] | run["settings"])
    return list(bands.values())


def study_title(study, path):
    """The lines that name what all runs of a study share, and the record they come from."""
    versions = study["versions"]
    first = (f"mixed versions: {' and '.join(versions)}" if study["mixed_versions"]
             else " and ".join(versions) or "version unknown")
    common = [f"{name} {shown_value(value)}" for name, value in study["settings"].items()]
    return title_rows([first] + common) + [study_source(study, path)]


def study_source(study, path):
    from nkoee import summaries

    digest = summaries.file_entry(path)["sha256"][:12]
    return (f"made from {path} (sha256 {digest}...): {study['runs_count']} runs, "
            f"{len(study_bands(study))} combinations")


def save_figure(figure, summary, name):
    for kind in FIGURE_KINDS:
        figure.savefig(f"{summary}/{name}.{kind}", format=kind)


def sweep_figures(results, summary):
    """Every figure of a sweep, from its summaries as its study record vouches for them."""
    from nkoee import summaries

    study = summaries.read_study(summary)
    path = f"{summary}/{summaries.STUDY}"
    keys = study["keys"]
    bands = study_bands(study)
    title_lines = study_title(study, path)
    tables = {name: read_table(f"{summary}/{name}", name, keys)
              for name in dict.fromkeys(name for name, _ in SUMMARY_METRICS)}
    for name, column in SUMMARY_METRICS:
        x = RUN_FILES[name][0]
        save_figure(summary_figure(tables[name], bands, x, column, title_lines), summary, column)
    save_figure(means_figure(tables, bands, keys[:-1], title_lines), summary, MEANS_FIGURE)


def window_start(settings, column):
    """The first update of the window over which a figure of means averages a run: the
    second half of the run, and for the metrics of open-ended evolution never before
    the persistence window is full."""
    start = int(settings["MAX_GENS"]) // 2
    return max(start, warm_up_end(settings)) if column in OEE_METRICS else start


def seed_means(tables, bands, column):
    """{combination key: [each seed's mean of column over its window]}."""
    name = next(name for name, metric in SUMMARY_METRICS if metric == column)
    table, x = tables[name], RUN_FILES[name][0]
    means = {}
    for combination, settings in bands:
        chosen = table
        for setting, value in combination.items():
            chosen = chosen[chosen[setting] == value]
        chosen = chosen[chosen[x] >= window_start(settings, column)]
        means[tuple(combination.items())] = list(chosen.groupby("seed")[column].mean())
    return means


def means_figure(tables, bands, settings, title_lines=()):
    """Each metric's mean over the second half of the runs (after the persistence window
    fills, for the metrics of open-ended evolution) against each varied setting: one row
    per metric and one column per varied setting, each seed's mean a dot, the median over
    seeds a line with its interquartile range as bars; one line per combination of the
    other varied settings. A row's panels share their scale; a metric whose means differ
    more than tenfold is drawn on a log scale."""
    import numpy

    figure = new_figure()
    figure.suptitle("\n".join(["each metric's mean over the second half of each run (after "
                               "the persistence window fills) against each varied setting: "
                               "seeds as dots, median and interquartile range", *title_lines]),
                    fontsize="medium")
    columns = [column for _, column in SUMMARY_METRICS]
    axes_grid = figure.subplots(len(columns), len(settings), squeeze=False, sharey="row")
    for row, column in enumerate(columns):
        means = seed_means(tables, bands, column)
        values = [value for seeds in means.values() for value in seeds if value == value]
        positive = [value for value in values if value > 0]
        logarithmic = bool(positive) and len(positive) == len(values) and \
            max(positive) > 10 * min(positive)
        for place, setting in enumerate(settings):
            axes = axes_grid[row][place]
            others = [name for name in settings if name != setting]
            lines = {}
            for combination, _ in bands:
                other = tuple((name, combination[name]) for name in others)
                lines.setdefault(other, []).append(combination)
            for index, (other, combinations) in enumerate(lines.items()):
                colour = PALETTE[index % len(PALETTE)]
                positions = numpy.arange(len(combinations)) + (index - len(lines) / 2) * 0.06
                quartiles = []
                for position, combination in zip(positions, combinations):
                    seeds = means[tuple(combination.items())]
                    axes.plot([position] * len(seeds), seeds, "o", color=colour, alpha=0.35,
                              markersize=2.5, label="_nolegend_")
                    quartiles.append(numpy.nanpercentile(seeds, [25, 50, 75]) if seeds
                                     else [numpy.nan] * 3)
                quartiles = numpy.array(quartiles)
                label = ", ".join(f"{name} {value}" for name, value in other) or "all seeds"
                axes.errorbar(positions, quartiles[:, 1], yerr=[quartiles[:, 1] - quartiles[:, 0],
                                                                quartiles[:, 2] - quartiles[:, 1]],
                              color=colour, marker="s", markersize=4, capsize=2, label=label)
            axes.set_xticks(range(len(lines and next(iter(lines.values())))),
                            [combination[setting] for combination in next(iter(lines.values()))])
            if logarithmic:
                axes.set_yscale("log")
            if row == len(columns) - 1:
                axes.set_xlabel(setting)
            if place == 0:
                axes.set_ylabel(LABELS[column], fontsize="small")
            if row == 0 and others:
                axes.legend(fontsize="x-small", frameon=False)
    return figure
