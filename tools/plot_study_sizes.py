#!/usr/bin/env python3
"""Draws run_bench's study-size table: cost per unit of work against size, log-log.

    tools/plot_study_sizes.py TABLE.csv FIGURE.png

The table is the CSV that `run_bench NK_OEE TABLE.csv` writes. The left panel is the cost per
organism-update against POP_SIZE, the right one the cost per site-update against N, each as
nanoseconds per unit (lines) and as a multiple of the default run's cost (dashed, right axis;
the ratio of the floor ratios, which the machine's load cancels). Needs Python 3 with matplotlib.
"""
import csv
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "python"))
from nkoee import interface  # noqa: E402  (the package beside tools/)

SELECTION_NAMES = {str(code): scheme["title"] for code, scheme in interface.SCHEMES.items()}


def main():
    if len(sys.argv) != 3:
        sys.exit(f"usage: {sys.argv[0]} TABLE.csv FIGURE.png")
    with open(sys.argv[1], newline="") as stream:
        rows = list(csv.DictReader(stream))
    figure, panels = plt.subplots(1, 2, figsize=(11, 4.5))
    for panel, setting, unit in zip(panels, ("POP_SIZE", "N"), ("organism-update", "site-update")):
        relative = panel.twinx()
        for selection in sorted({row["selection"] for row in rows if row["setting"] == setting}):
            line = [row for row in rows if row["setting"] == setting and row["selection"] == selection]
            sizes = [int(row["size"]) for row in line]
            name = SELECTION_NAMES.get(selection, f"SELECTION {selection}")
            drawn = panel.plot(sizes, [float(row["ns_per_unit"]) for row in line], "o-", label=name)
            relative.plot(sizes, [float(row["cost_vs_default"]) for row in line], "x--",
                          color=drawn[0].get_color(), label=f"{name}, x default")
        panel.set_xscale("log")
        panel.set_yscale("log")
        relative.set_yscale("log")
        panel.set_xlabel(setting)
        panel.set_ylabel(f"ns per {unit}")
        relative.set_ylabel("cost per unit / the default run's")
        panel.set_title(f"cost per {unit} against {setting}")
        handles = panel.get_legend_handles_labels()
        more = relative.get_legend_handles_labels()
        panel.legend(handles[0] + more[0], handles[1] + more[1], fontsize="small")
        panel.grid(True, which="both", alpha=0.3)
    figure.tight_layout()
    figure.savefig(sys.argv[2], dpi=100)


if __name__ == "__main__":
    main()
