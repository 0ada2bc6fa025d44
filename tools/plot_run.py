#!/usr/bin/env python3
"""Draws one nk-oee run: the CSV files of a run directory as one PNG.

    tools/plot_run.py RUN_DIR [-o FILE] [--anyway]

FILE defaults to RUN_DIR/run.png. The run's settings come from its record,
RUN_DIR/run.json, and only when the record vouches for the files: the run
finished, and each file has the size and sha256 recorded. A directory whose record
is missing, whose run did not finish, or whose files were changed after it, is
refused with one line saying why; --anyway draws it all the same, with
"incomplete" or "not matching its record" leading the title. The settings title the
figure, with the program's version, and tell where the environment changes and
where complexity reaches N. The metrics of open-ended evolution are drawn at the
update they describe, FILTER_LENGTH (in whole snapshots) before the generation of
their row: the lineages of the window's oldest snapshot that persisted since. The
rows before the window is full are left out (their zeros are no metrics), and the
last updates, which no row describes yet, are shaded. Needs
Python 3 with matplotlib and pandas. Not-a-number values (an empty population) are
left out of the lines, so they show as gaps; an MRCA depth of -1, which means that
there is no common ancestor, not a depth, is a shaded band.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nkoee_results as results  # noqa: E402  (found beside this script)
from nkoee import records  # noqa: E402  (nkoee_results puts the package on the path)

# The settings that lead the title, in this order; the others follow in the record's.
TITLE_FIRST = ("SEED", "SELECTION", "N", "K", "POP_SIZE", "MAX_GENS")
# Lines that may lie on one another keep apart by their dashes.
FITNESS_STYLES = ({"linestyle": "-", "linewidth": 1.2}, {"linestyle": "--"},
                  {"linestyle": ":", "linewidth": 1.6})
OEE_LINE_WIDTH = 0.9
# Beyond this many rows a line is drawn thinner, so that a long run's noise does not
# fill the panel in.
DENSE_ROWS = 1500
DENSE_LINE_WIDTH = 0.6


def width(table, usual):
    return DENSE_LINE_WIDTH if len(table) > DENSE_ROWS else usual


def title(run_dir, record, mark, last):
    """The settings of the run, with the version, and above them what the record does
    not vouch for; a run that did not finish also says how far its data go."""
    lines = []
    if mark is not None:
        lines.append(records.mark_text(mark))
    if record is None:
        return "\n".join(lines + ["settings unknown: no run record", run_dir])
    settings = records.run_settings(record)
    if mark is not None and mark.kind == records.INCOMPLETE:
        lines[-1] += f"; data up to update {last:g} of MAX_GENS {settings['MAX_GENS']}"

    def shown(name):
        text = f"{name} {results.shown_value(settings[name])}"
        return f"{text} ({results.selection_name(settings)})" if name == "SELECTION" else text
    first = [records.version_text(record)] + [shown(name) for name in TITLE_FIRST
                                              if name in settings]
    rest = results.title_rows([shown(name) for name in settings if name not in TITLE_FIRST])
    resumed = record.get("resumed_from")
    place = run_dir if resumed is None else f"{run_dir} (resumed from update {resumed})"
    return "\n".join(lines + [", ".join(first), *rest, place])


def run_figure(run_dir, record, mark=None):
    """The figure of the run in run_dir with its record (None when there is none to read)
    and, when the record does not vouch for the files, the RecordError that says so; its
    lines carry their CSV column as gid, and its marks the gids of nkoee_results."""
    tables = results.read_run(run_dir)
    fitness, systematics, oee = tables["fitness.csv"], tables["systematics.csv"], tables["oee.csv"]
    last = max((table.iloc[:, 0].max() for table in tables.values() if len(table)), default=0)
    settings = None if record is None else records.run_settings(record)
    figure = results.new_figure()
    figure.suptitle(title(run_dir, record, mark, last), fontsize="medium",
                    color="C3" if mark is not None else "black")
    left, right = figure.subfigures(1, 2, width_ratios=(1.15, 1))
    fitness_axes, taxa_axes, depth_axes = left.subplots(3, 1, sharex=True)
    oee_axes = right.subplots(len(results.OEE_METRICS), 1, sharex=True)

    shared = settings is not None and results.selection_of(settings) == results.SHARING
    for column, label, style in zip(("mean_fitness", "min_fitness", "max_fitness"),
                                    ("mean", "min", "max"), FITNESS_STYLES):
        results.draw_lines(fitness_axes, fitness, "update", (column,), (label,),
                           **(style | {"linewidth": width(fitness, style.get("linewidth", 1))}))
    fitness_axes.set_title("Shared fitness (fitness sharing)" if shared else "Fitness",
                           loc="left")
    fitness_axes.set_ylabel("shared fitness" if shared else "fitness")

    # Counts and an entropy in bits share a panel on two scales.
    results.draw_lines(taxa_axes, tables["population.csv"], "update", ("num_orgs",))
    results.draw_lines(taxa_axes, systematics, "update", ("num_taxa",), linestyle="--",
                       linewidth=width(systematics, 1))
    taxa_axes.set_title("Population and taxa", loc="left")
    taxa_axes.set_ylabel("count")
    diversity_axes = taxa_axes.twinx()
    results.draw_lines(diversity_axes, systematics, "update", ("diversity",), ("diversity",),
                       color="C2", linestyle=":", linewidth=width(systematics, 1.4))
    diversity_axes.set_ylabel(results.LABELS["diversity"])
    results.legend_above(taxa_axes, taxa_axes.get_lines() + diversity_axes.get_lines())

    depths = systematics.assign(
        mrca_depth=systematics["mrca_depth"].where(systematics["mrca_depth"] >= 0))
    results.draw_lines(depth_axes, depths, "update", ("mrca_depth",))
    results.draw_lines(depth_axes, depths, "update", ("ave_depth",), linestyle="--")
    band = results.shade_no_ancestor(depth_axes, systematics["update"], systematics["mrca_depth"])
    # No panel title: the legend needs the strip above the panel.
    depth_axes.set_ylabel("phylogenetic depth")
    results.legend_above(depth_axes, depth_axes.get_lines() + ([band] if band else []))
    depth_axes.set_xlabel("update")

    # Each metric on its own axis: complexity counts up to N sites, the others are
    # small counts and entropies that a shared axis would flatten.
    end = 0 if settings is None else results.warm_up_end(settings)
    drawn = results.described(oee, "generation", end)
    drawn = drawn.assign(**{metric: drawn[metric].cumsum() for metric in results.SPARSE})
    for axes, metric in zip(oee_axes, results.OEE_METRICS):
        results.draw_lines(axes, drawn, "generation", (metric,),
                           linewidth=width(drawn, OEE_LINE_WIDTH))
        axes.set_ylabel(f"{metric}, total" if metric in results.SPARSE else results.LABELS[metric])
        if metric in results.COUNTS:
            axes.yaxis.get_major_locator().set_params(integer=True)
    oee_handles = []
    if settings is not None:
        # The whole run, so that one that stopped early shows the updates it lacks.
        span = max(last, int(settings["MAX_GENS"]))
        changes = results.change_updates(settings, span)
        for axes in (fitness_axes, taxa_axes, depth_axes, *oee_axes):
            axes.set_xlim(0, span)
            marks = results.mark_changes(axes, changes, results.change_label(settings))
        for axes in oee_axes:
            patch = results.shade_warm_up(axes, end, span, results.WARM_UP_LABEL)
        oee_handles = [handle for handle in (patch, marks) if handle is not None]
        results.legend_above(oee_axes[-1], [results.mark_ceiling(oee_axes[-1],
                                                                 int(settings["N"]))])
    results.legend_above(fitness_axes)
    # The panel's strip above holds the legend of the marks, so the title goes above it.
    right.suptitle("Open-ended evolution" if settings is not None else
                   "Open-ended evolution: warm-up unknown without a run record",
                   x=0.02, ha="left", fontsize="large")
    if oee_handles:
        results.legend_above(oee_axes[0], oee_handles)
    oee_axes[-1].set_xlabel(results.METRIC_UPDATE_LABEL)
    return figure


def main(argv=None):
    parser = argparse.ArgumentParser(description="Draws the CSV files of one nk-oee run.")
    parser.add_argument("run_dir", metavar="RUN_DIR", help="directory of the run's CSV files")
    parser.add_argument("-o", dest="output", metavar="FILE",
                        help="PNG file to write (default: RUN_DIR/run.png)")
    parser.add_argument("--anyway", action="store_true",
                        help="draw a run whose record is missing, that did not finish or "
                        "whose files do not match its record, marked as such in the title")
    arguments = parser.parse_args(argv)
    output = arguments.output or os.path.join(arguments.run_dir, "run.png")
    try:
        record, mark = records.record_or_mark(arguments.run_dir, arguments.anyway)
        figure = run_figure(arguments.run_dir, record, mark)
    except (records.RecordError, results.TableError) as error:
        print(f"plot_run.py: {error}", file=sys.stderr)
        return 1
    try:
        figure.savefig(output, format="png")
    except OSError as error:
        print(f"plot_run.py: {output}: cannot be written ({error.strerror})", file=sys.stderr)
        return 1
    return 0


SYSTEM_PYTHON = "/usr/bin/python3"


def ensure_libraries():
    """Debian's matplotlib and pandas serve the system python3; when another
    python3 comes first on PATH and lacks them, the script reruns itself there."""
    try:
        import matplotlib  # noqa: F401
        import pandas  # noqa: F401
    except ImportError as missing:
        if (os.access(SYSTEM_PYTHON, os.X_OK)
                and os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON)):
            os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, os.path.abspath(__file__)] + sys.argv[1:])
        sys.exit(f"plot_run.py: the Python module {missing.name} is missing "
                 "(Debian packages python3-matplotlib and python3-pandas)")


if __name__ == "__main__":
    ensure_libraries()
    sys.exit(main())
