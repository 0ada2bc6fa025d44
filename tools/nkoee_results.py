"""Reading nk-oee's files and drawing them: one place for plot_run.py and the workflow.

Files are read as text and checked line by line before anything is plotted, so a
truncated or foreign file is reported by name and line instead of turning into a
silently shorter curve: every line must end with a line end, and every field must
have the form the program prints (Python's own float() would take "1_0" as 10).
Values stay text until they are drawn: the workflow's summaries copy them
unchanged, so "-nan", the program's six significant digits and the leading zeros
of a genome survive aggregation.

pandas and matplotlib load only when a table is read or a figure made: the
workflow reads this module's tables whenever it parses its rules, on every
cluster job too, and those libraries take longer to load than a small run.
"""
import os
import re

# The files of one run and their header lines.
RUN_FILES = {
    "fitness.csv": ("update", "mean_fitness", "min_fitness", "max_fitness", "inferiority"),
    "systematics.csv": ("update", "num_taxa", "total_orgs", "ave_depth", "num_roots",
                        "mrca_depth", "diversity"),
    "population.csv": ("update", "num_orgs"),
    "oee.csv": ("generation", "change", "novelty", "ecology", "complexity"),
    "phylogeny.csv": ("id", "ancestor_list", "origin_time", "destruction_time", "num_orgs",
                      "lifetime_orgs", "depth", "genome"),
}

# The forms of the fields, with the words that name them in messages. A number is
# what C's %g prints (nan and inf with either sign included), or a whole number.
NUMBER = (r"-?(?:nan|inf|(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][-+]?[0-9]+)?)", "a number")
WHOLE = (r"-?[0-9]+", "a whole number")
ANCESTORS = (r"\[[0-9]*\]", "[] or [ID]")
TIME_OR_EMPTY = (r"[0-9]*", "a whole number or empty")
BITS = (r"[01]+", "a bit string")
# The form of each column that is not a NUMBER, by file.
FORMS = {
    "fitness.csv": {"update": WHOLE},
    "systematics.csv": {"update": WHOLE},
    "population.csv": {"update": WHOLE},
    "oee.csv": {"generation": WHOLE},
    "phylogeny.csv": {"id": WHOLE, "ancestor_list": ANCESTORS, "origin_time": WHOLE,
                      "destruction_time": TIME_OR_EMPTY, "num_orgs": WHOLE,
                      "lifetime_orgs": WHOLE, "depth": WHOLE, "genome": BITS},
}
# Columns that stay text in a table; destruction_time is a number, NaN when empty.
TEXT_COLUMNS = ("ancestor_list", "genome")
KEY_FORM = (r"[^,\s]+", "a value without commas or spaces")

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


# Pixel size of every PNG written here: a fixed size (no tight bounding box) keeps
# figures of different runs comparable side by side.
FIGURE_INCHES = (12, 8)
FIGURE_DPI = 100
WARM_UP_STYLE = {"color": "0.85", "linewidth": 0, "zorder": 0}
WARM_UP_LABEL = "window filling: no metrics yet"


class TableError(Exception):
    """A file that is missing or is not the table it should be; the message names it."""


def read_selection_schemes(path):
    """The program's table of selection schemes (src/experiment/selection_schemes.def),
    as {code: (name, title, shares fitness)}."""
    pattern = re.compile(r'NKOEE_SELECTION\((\d+), *\w+, *"([^"]*)", *"([^"]*)", *(true|false), *'
                         r'(true|false), *(true|false), *(true|false)\)')
    with open(path, encoding="utf-8") as table:
        schemes = {int(match[1]): (match[2], match[3], match[7] == "true")
                   for match in map(pattern.fullmatch, table.read().splitlines()) if match}
    if not schemes:
        raise TableError(f"{path}: no selection scheme is listed")
    return schemes


SELECTION_SCHEMES = read_selection_schemes(os.path.join(
    os.path.dirname(os.path.abspath(__file__)), os.pardir, "src", "experiment", "selection_schemes.def"))
SELECTIONS = {code: name for code, (name, _, _) in SELECTION_SCHEMES.items()}
SELECTION_TITLES = {code: title for code, (_, title, _) in SELECTION_SCHEMES.items()}
SHARING = next(code for code, (_, _, shares) in SELECTION_SCHEMES.items() if shares)


# --- Reading ---------------------------------------------------------------------


def read_lines(path):
    """The lines of a text file, each of which must end with a line end."""
    try:
        with open(path, encoding="utf-8", newline="") as stream:
            text = stream.read()
    except FileNotFoundError:
        raise TableError(f"{path}: no such file") from None
    except (OSError, UnicodeDecodeError) as error:
        raise TableError(f"{path}: cannot be read ({error})") from None
    lines = text.split("\n")
    if lines[-1]:
        raise TableError(f"{path}: line {len(lines)} is cut: the file does not end with a line end")
    return lines[:-1]


def read_rows(path, header, forms):
    """The data rows of the CSV file at path, as lists of field texts.

    The header line must be exactly `header`, every row must have as many fields,
    and every field must have the form that `forms` gives its column (a NUMBER where
    it gives none). A file with a header and no rows is an empty table, not an error.
    """
    lines = read_lines(path)
    expected = ",".join(header)
    if not lines:
        raise TableError(f"{path}: the header must be '{expected}', but the file is empty")
    if lines[0] != expected:
        raise TableError(f"{path}: the header must be '{expected}', but {lines[0]!r} was found")
    checks = [(name, re.compile(forms.get(name, NUMBER)[0]), forms.get(name, NUMBER)[1])
              for name in header]
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split(",")
        if len(fields) != len(header):
            raise TableError(f"{path}: line {number} must have {len(header)} fields, "
                             f"but has {len(fields)}")
        for (name, pattern, form), field in zip(checks, fields):
            if not pattern.fullmatch(field):
                raise TableError(f"{path}: line {number}: {name} must be {form}, "
                                 f"but {field!r} was found")
        rows.append(fields)
    return rows


def read_table(path, name, keys=()):
    """The CSV file at path, a run's file `name` (or a summary of it whose leading
    columns are `keys`), as a pandas DataFrame: numbers as floats, the key columns,
    genomes and ancestor lists as text."""
    import pandas

    header = tuple(keys) + RUN_FILES[name]
    forms = FORMS[name] | {key: KEY_FORM for key in keys}
    table = pandas.DataFrame(read_rows(path, header, forms), columns=list(header), dtype=object)
    for column in RUN_FILES[name]:
        if column not in TEXT_COLUMNS:
            table[column] = table[column].replace("", "nan").astype(float)
    return table


def read_run(run_dir):
    """The tables of a run directory that a figure of the run draws, by file name: not
    phylogeny.csv, which a run that was stopped leaves empty."""
    return {name: read_table(f"{run_dir}/{name}", name) for name in RUN_FILES
            if name != "phylogeny.csv"}


ECHO_LINE = re.compile(r"set ([A-Z][A-Z0-9_]*) (\S+)(?: +#.*)?")
ECHO_NEEDS = ("SEED", "SELECTION", "FILTER_LENGTH", "SOVEL_RESOLUTION")


def read_echo(path):
    """{setting: text} of the configuration that a run's standard output echoes."""
    settings = {}
    for line in read_lines(path):
        match = ECHO_LINE.fullmatch(line)
        if match:
            settings[match[1]] = match[2]
    for name in ECHO_NEEDS:
        if not re.fullmatch(WHOLE[0], settings.get(name, "")):
            raise TableError(f"{path}: no configuration echo with a 'set {name}' line "
                             "(the standard output of the run)")
    return settings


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
            for row in read_rows(f"{run_dir}/{name}", header, FORMS[name]):
                out.write(prefix + "," + ",".join(row) + "\n")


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
