#!/usr/bin/env python3
"""Draws one nk-oee run: the CSV files of a run directory as one PNG.

    tools/plot_run.py RUN_DIR [-o FILE] [--echo FILE]

FILE defaults to RUN_DIR/run.png. The run's settings come from its configuration
echo, the standard output of the run: RUN_DIR/stdout.log (where the workflow keeps
it) unless --echo names another file. They title the figure, and tell where the
persistence window of the open-ended-evolution metrics is full: the updates before
are shaded and their zeros left out. Without an echo the figure says that the
settings are unknown and marks no warm-up. Needs Python 3 with matplotlib and
pandas. Not-a-number values (an empty population) are left out of the lines, so
they show as gaps; so does an MRCA depth of -1, which means there is no common
ancestor, not a depth.
"""
import argparse
import os
import sys
import textwrap

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nkoee_results as results  # noqa: E402  (found beside this script)

# The settings that lead the title, in this order; the others follow in the echo's.
TITLE_FIRST = ("SEED", "SELECTION", "N", "K", "POP_SIZE", "MAX_GENS")
TITLE_WIDTH = 110  # characters of a title line


def title(run_dir, settings):
    if settings is None:
        return f"{run_dir}\nsettings unknown: no configuration echo"
    def shown(name):
        text = f"{name} {results.shown_value(settings[name])}"
        return f"{text} ({results.selection_name(settings)})" if name == "SELECTION" else text
    first = [name for name in TITLE_FIRST if name in settings]
    rest = textwrap.wrap(", ".join(shown(name) for name in settings if name not in TITLE_FIRST),
                         TITLE_WIDTH)
    return "\n".join([", ".join(map(shown, first)), *rest, run_dir])


def run_figure(run_dir, settings=None):
    """The figure of the run in run_dir, whose settings ({setting: text}, from its echo)
    may be unknown (None); its lines carry their CSV column as gid."""
    tables = results.read_run(run_dir)
    fitness, systematics = tables["fitness.csv"], tables["systematics.csv"]
    systematics = systematics.assign(
        mrca_depth=systematics["mrca_depth"].where(systematics["mrca_depth"] >= 0))
    figure = results.new_figure()
    figure.suptitle(title(run_dir, settings), fontsize="medium")
    left, right = figure.subfigures(1, 2, width_ratios=(1.15, 1))
    fitness_axes, taxa_axes, depth_axes = left.subplots(3, 1, sharex=True)
    oee_axes = right.subplots(len(results.OEE_METRICS), 1, sharex=True)

    shared = settings is not None and results.selection_of(settings) == results.SHARING
    results.draw_lines(fitness_axes, fitness, "update", ("mean_fitness", "min_fitness",
                                                         "max_fitness"), ("mean", "min", "max"))
    fitness_axes.set_title("Shared fitness (fitness sharing)" if shared else "Fitness",
                           loc="left")
    fitness_axes.set_ylabel("shared fitness" if shared else "fitness")
    results.legend_above(fitness_axes)

    # Counts and an entropy in bits share a panel on two scales.
    results.draw_lines(taxa_axes, tables["population.csv"], "update", ("num_orgs",))
    results.draw_lines(taxa_axes, systematics, "update", ("num_taxa",))
    taxa_axes.set_title("Population and taxa", loc="left")
    taxa_axes.set_ylabel("count")
    diversity_axes = taxa_axes.twinx()
    results.draw_lines(diversity_axes, systematics, "update", ("diversity",), ("diversity",),
                       color="C2")
    diversity_axes.set_ylabel(results.LABELS["diversity"])
    results.legend_above(taxa_axes, taxa_axes.get_lines() + diversity_axes.get_lines())

    results.draw_lines(depth_axes, systematics, "update", ("mrca_depth", "ave_depth"))
    depth_axes.set_title("Phylogenetic depth", loc="left")
    depth_axes.set_ylabel("depth")
    results.legend_above(depth_axes)
    depth_axes.set_xlabel("update")

    # Each metric on its own axis: complexity counts up to N sites, the others are
    # small counts and entropies that a shared axis would flatten.
    oee = tables["oee.csv"]
    end = 0 if settings is None else results.warm_up_end(settings)
    for index, (axes, metric) in enumerate(zip(oee_axes, results.OEE_METRICS)):
        results.draw_lines(axes, results.after_warm_up(oee, "generation", end), "generation",
                           (metric,))
        axes.set_ylabel(results.LABELS[metric])
        if metric in results.COUNTS:
            axes.yaxis.get_major_locator().set_params(integer=True)
        patch = results.shade_warm_up(axes, end, oee["generation"].max() if len(oee) else 0,
                                      results.WARM_UP_LABEL)
        if index == 0:
            axes.set_title("Open-ended evolution", loc="left")
            if patch is not None:
                results.legend_above(axes, [patch])
    oee_axes[-1].set_xlabel("update")
    return figure


def main(argv=None):
    parser = argparse.ArgumentParser(description="Draws the CSV files of one nk-oee run.")
    parser.add_argument("run_dir", metavar="RUN_DIR", help="directory of the run's CSV files")
    parser.add_argument("-o", dest="output", metavar="FILE",
                        help="PNG file to write (default: RUN_DIR/run.png)")
    parser.add_argument("--echo", metavar="FILE",
                        help="the run's standard output (default: RUN_DIR/stdout.log)")
    arguments = parser.parse_args(argv)
    output = arguments.output or os.path.join(arguments.run_dir, "run.png")
    echo = arguments.echo or os.path.join(arguments.run_dir, "stdout.log")
    try:
        settings = None
        if arguments.echo or os.path.exists(echo):
            settings = results.read_echo(echo)
        figure = run_figure(arguments.run_dir, settings)
    except results.TableError as error:
        print(f"plot_run.py: {error}", file=sys.stderr)
        return 1
    if settings is None:
        print(f"plot_run.py: {echo}: no such file, so the figure names no settings and "
              "marks no warm-up (give the run's standard output with --echo)", file=sys.stderr)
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
