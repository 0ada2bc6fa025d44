#!/usr/bin/env python3
"""Draws one nk-oee run: the four CSV files of a run directory as one PNG.

    tools/plot_run.py RUN_DIR [-o FILE]

FILE defaults to RUN_DIR/run.png.  Needs Python 3 with matplotlib and pandas.
Not-a-number values (an empty population) are left out of the lines, so they
show as gaps; so does an MRCA depth of -1, which means there is no common
ancestor, not a depth.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nkoee_results as results  # noqa: E402  (found beside this script)


def run_figure(run_dir):
    """The figure of the run in run_dir; its lines carry their CSV column as gid."""
    tables = results.read_run(run_dir)
    fitness, systematics = tables["fitness.csv"], tables["systematics.csv"]
    systematics = systematics.assign(
        mrca_depth=systematics["mrca_depth"].where(systematics["mrca_depth"] >= 0))
    figure, (fitness_axes, taxa_axes, depth_axes, oee_axes) = results.new_figure(2, 2)
    figure.suptitle(os.path.abspath(run_dir))

    results.draw_lines(fitness_axes, fitness, "update",
                       ("mean_fitness", "min_fitness", "max_fitness"))
    fitness_axes.set(title="Fitness", ylabel="fitness")

    # Counts and an entropy in bits share a panel on two scales.
    results.draw_lines(taxa_axes, tables["population.csv"], "update", ("num_orgs",))
    results.draw_lines(taxa_axes, systematics, "update", ("num_taxa",))
    taxa_axes.set(title="Population, taxa and diversity", ylabel="count")
    diversity_axes = taxa_axes.twinx()
    results.draw_lines(diversity_axes, systematics, "update", ("diversity",), color="C2")
    diversity_axes.set(ylabel=results.LABELS["diversity"])
    lines = taxa_axes.get_lines() + diversity_axes.get_lines()
    taxa_axes.legend(lines, [line.get_label() for line in lines])

    results.draw_lines(depth_axes, systematics, "update", ("mrca_depth", "ave_depth"))
    depth_axes.set(title="Phylogenetic depth", ylabel="depth")

    results.draw_lines(oee_axes, tables["oee.csv"], "generation",
                       ("change", "novelty", "ecology", "complexity"))
    oee_axes.set(title="Open-ended evolution", xlabel="generation")

    for axes in (fitness_axes, taxa_axes, depth_axes):
        axes.set_xlabel("update")
    for axes in (fitness_axes, depth_axes, oee_axes):
        axes.legend()
    return figure


def main(argv=None):
    parser = argparse.ArgumentParser(description="Draws the CSV files of one nk-oee run.")
    parser.add_argument("run_dir", metavar="RUN_DIR", help="directory of the run's CSV files")
    parser.add_argument("-o", dest="output", metavar="FILE",
                        help="PNG file to write (default: RUN_DIR/run.png)")
    arguments = parser.parse_args(argv)
    output = arguments.output or os.path.join(arguments.run_dir, "run.png")
    try:
        run_figure(arguments.run_dir).savefig(output, format="png")
    except results.TableError as error:
        print(f"plot_run.py: {error}", file=sys.stderr)
        return 1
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
