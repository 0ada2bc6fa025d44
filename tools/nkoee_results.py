"""Reading nk-oee's CSV files and drawing them: one place for plot_run.py and the workflow.

Files are read as text and checked line by line before anything is plotted, so a
truncated or foreign file is reported by name and line instead of turning into a
silently shorter curve.  Values stay text until they are drawn: the workflow's
summaries copy them unchanged, so "-nan" and the program's six significant digits
survive aggregation.

pandas and matplotlib load only when a table is read or a figure made: the
workflow reads this module's tables whenever it parses its rules, on every
cluster job too, and those libraries take longer to load than a small run.
"""

# The files of one run and their header lines.
RUN_FILES = {
    "fitness.csv": ("update", "mean_fitness", "min_fitness", "max_fitness", "inferiority"),
    "systematics.csv": ("update", "num_taxa", "total_orgs", "ave_depth", "num_roots",
                        "mrca_depth", "diversity"),
    "population.csv": ("update", "num_orgs"),
    "oee.csv": ("generation", "change", "novelty", "ecology", "complexity"),
}

LABELS = {
    "update": "update",
    "generation": "generation",
    "mean_fitness": "mean fitness",
    "min_fitness": "min fitness",
    "max_fitness": "max fitness",
    "num_orgs": "organisms",
    "num_taxa": "taxa",
    "diversity": "genotypic diversity (bits)",
    "mrca_depth": "MRCA depth",
    "ave_depth": "average depth",
    "change": "change",
    "novelty": "novelty",
    "ecology": "ecology",
    "complexity": "complexity",
}

# One figure each in a sweep's summary: (file, column).
SUMMARY_METRICS = (
    ("fitness.csv", "mean_fitness"),
    ("systematics.csv", "diversity"),
    ("oee.csv", "change"),
    ("oee.csv", "novelty"),
    ("oee.csv", "ecology"),
    ("oee.csv", "complexity"),
)

# Pixel size of every PNG written here: a fixed size (no tight bounding box) keeps
# figures of different runs comparable side by side.
FIGURE_INCHES = (12, 8)
FIGURE_DPI = 100


class TableError(Exception):
    """A file that is missing or is not the table it should be; the message names it."""


def read_rows(path, header):
    """The data rows of the CSV file at path, as lists of field texts.

    The header line must be exactly `header`, every row must have as many fields,
    and every field must read as a number (NaN and infinities included).  A file
    with a header and no rows is an empty table, not an error.
    """
    try:
        with open(path, encoding="utf-8") as stream:
            lines = stream.read().splitlines()
    except FileNotFoundError:
        raise TableError(f"{path}: no such file") from None
    except (OSError, UnicodeDecodeError) as error:
        raise TableError(f"{path}: cannot be read ({error})") from None
    expected = ",".join(header)
    if not lines:
        raise TableError(f"{path}: the header must be '{expected}', but the file is empty")
    if lines[0] != expected:
        raise TableError(f"{path}: the header must be '{expected}', but '{lines[0]}' was found")
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split(",")
        if len(fields) != len(header):
            raise TableError(f"{path}: line {number} must have {len(header)} fields, "
                             f"but has {len(fields)}")
        for name, field in zip(header, fields):
            try:
                float(field)
            except ValueError:
                raise TableError(f"{path}: line {number}: {name} must be a number, "
                                 f"but '{field}' was found") from None
        rows.append(fields)
    return rows


def read_table(path, header, text_columns=()):
    """The CSV file at path as a pandas DataFrame of floats, `text_columns` kept as text."""
    import pandas

    rows = read_rows(path, header)
    table = pandas.DataFrame(rows, columns=list(header), dtype=object)
    for name in header:
        if name not in text_columns:
            table[name] = table[name].astype(float)
    return table


def read_run(run_dir):
    """The four tables of a run directory, by file name."""
    return {name: read_table(f"{run_dir}/{name}", header) for name, header in RUN_FILES.items()}


def new_figure(rows, columns):
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib.figure import Figure

    figure = Figure(figsize=FIGURE_INCHES, dpi=FIGURE_DPI, layout="constrained")
    return figure, figure.subplots(rows, columns, squeeze=False).flatten()


def draw_lines(axes, table, x, columns, **style):
    """One line per column of table over x, each tagged with its column (`Line2D.get_gid`)."""
    for name in columns:
        axes.plot(table[x], table[name], label=LABELS[name], gid=name, **style)


def draw_band(axes, x, quartiles, label):
    """The median line and the shaded interquartile band of one group of runs."""
    (line,) = axes.plot(x, quartiles[0.5], label=label, gid=label)
    axes.fill_between(x, quartiles[0.25], quartiles[0.75], color=line.get_color(), alpha=0.25,
                      linewidth=0)


def concatenate_runs(runs, keys, name, out_path):
    """Writes one table of the file `name` over all runs to out_path.

    runs is a list of (values, run_dir) where values holds the text of each key
    column of that run (the varied settings and the seed); those columns lead
    every row, in the order of keys.
    """
    header = RUN_FILES[name]
    with open(out_path, "w", encoding="utf-8") as out:
        out.write(",".join(tuple(keys) + header) + "\n")
        for values, run_dir in runs:
            prefix = ",".join(values[key] for key in keys)
            for row in read_rows(f"{run_dir}/{name}", header):
                out.write(prefix + "," + ",".join(row) + "\n")


def summary_figure(table, settings, combinations, x, column):
    """Median and interquartile band over seeds of one column, one band per combination.

    table is a summary (concatenate_runs) with the setting columns as text;
    combinations lists the combinations (dicts setting -> text) in the order the
    legend shows them.
    """
    figure, (axes,) = new_figure(1, 1)
    for combination in combinations:
        chosen = table
        for setting in settings:
            chosen = chosen[chosen[setting] == combination[setting]]
        quartiles = chosen.groupby(x)[column].quantile([0.25, 0.5, 0.75]).unstack()
        label = ", ".join(f"{setting}={combination[setting]}" for setting in settings)
        draw_band(axes, quartiles.index, quartiles, label)
    axes.set_xlabel(LABELS[x])
    axes.set_ylabel(LABELS[column])
    axes.set_title(f"{LABELS[column]}: median and interquartile range over seeds")
    axes.legend(fontsize="small")
    return figure

