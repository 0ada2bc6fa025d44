"""Reading nk-oee's files: the one reader of the package, the plots and the workflow.

Files are read as text and checked line by line before they become tables, so a
truncated or foreign file is reported by name and line instead of turning into a
silently shorter table: every line must end with a line end, and every field must
have the form the program prints (Python's own float() would take "1_0" as 10).

This module is pure Python and loads pandas only when a table is made: the
workflow imports it whenever it parses its rules, on every cluster job too, and
pandas takes longer to load than a small run.
"""
import io
import os
import re
import stat

from . import interface

# The forms of the fields, with the words that name them in messages. A number is
# what C's %g prints (nan and inf with either sign included), or a whole number.
NUMBER = (r"-?(?:nan|inf|(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][-+]?[0-9]+)?)", "a number")
WHOLE = (r"-?[0-9]+", "a whole number")
ANCESTORS = (r"\[[0-9]*\]", "[] or [ID]")
TIME_OR_EMPTY = (r"[0-9]*", "a whole number or empty")
BITS = (r"[01]+", "a bit string")
# A count that the program keeps as a double and prints with %g: a whole number, in
# exponent notation from 10^6 on (where %g's six digits round it).
COUNT = (r"[0-9]+|[0-9](?:\.[0-9]+)?e\+[0-9]+", "a whole number")
# The form of each kind of column that the program declares (nk-oee --describe);
# a real number is a NUMBER.
FORM_OF_KIND = {"whole": WHOLE, "count": COUNT, "ancestors": ANCESTORS,
                "whole_or_empty": TIME_OR_EMPTY, "bits": BITS}
# The files of one run and their header lines, in the program's order.
RUN_FILES = {name: interface.header(name) for name in interface.FILES}
# The form of each column that is not a NUMBER, by file.
FORMS = {name: {column["key"]: FORM_OF_KIND[column["kind"]] for column in file["columns"]
                if column["kind"] in FORM_OF_KIND}
         for name, file in interface.FILES.items()}
# The columns that stay text in a table; destruction_time is a whole number,
# missing (<NA>) for a taxon that is alive at the end.
TEXT_COLUMNS = tuple(column["key"] for file in interface.FILES.values() for column in file["columns"]
                     if column["kind"] in ("ancestors", "bits"))
KEY_FORM = (r"[^,\s]+", "a value without commas or spaces")


class TableError(Exception):
    """A file that is missing or is not the table it should be; the message names it."""


class NotRegularError(OSError):
    """Something other than a regular file under the name of a file to read; .what says
    what ("is a FIFO, not a regular file")."""

    def __init__(self, path, mode):
        self.what = f"is {_kind_of_file(mode)}, not a regular file"
        super().__init__(f"{path}: {self.what}")


def _kind_of_file(mode):
    return ("a directory" if stat.S_ISDIR(mode) else "a FIFO" if stat.S_ISFIFO(mode)
            else "a socket" if stat.S_ISSOCK(mode) else "a device")


def open_regular(path):
    """A binary stream of the regular file at path, or NotRegularError saying what stands
    there instead. Never waits: a FIFO would block an open for reading until a writer
    comes, and its reads until the writer goes. A symbolic link is followed (data kept
    by git-annex or DataLad are links), but only to a regular file."""
    if not stat.S_ISREG(mode := os.stat(path).st_mode):
        raise NotRegularError(path, mode)
    # The name may have changed between the two looks; the open one is what counts.
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    if not stat.S_ISREG(mode := os.fstat(fd).st_mode):
        os.close(fd)
        raise NotRegularError(path, mode)
    return os.fdopen(fd, "rb")


def read_text(path):
    """The text of a file that must end with a line end (or be empty)."""
    try:
        with open_regular(path) as stream:
            text = stream.read().decode("utf-8")
    except FileNotFoundError:
        raise TableError(f"{path}: no such file") from None
    except NotRegularError as error:
        raise TableError(str(error)) from None
    except (OSError, UnicodeDecodeError) as error:
        raise TableError(f"{path}: cannot be read ({error})") from None
    if text and not text.endswith("\n"):
        raise TableError(f"{path}: line {text.count(chr(10)) + 1} is cut: "
                         "the file does not end with a line end")
    return text


def read_lines(path):
    """The lines of a text file, each of which must end with a line end."""
    return read_text(path).split("\n")[:-1]


def _field_forms(header, forms):
    return [(name,) + forms.get(name, NUMBER) for name in header]


def check_rows(path, lines, header, forms):
    """Checks the lines of a table (its header first) and returns its data lines.

    The header line must be exactly `header`, every row must have as many fields,
    and every field must have the form that `forms` gives its column (a NUMBER where
    it gives none). A file with a header and no rows is an empty table, not an error.
    """
    expected = ",".join(header)
    if not lines:
        raise TableError(f"{path}: the header must be '{expected}', but the file is empty")
    if lines[0] != expected:
        raise TableError(f"{path}: the header must be '{expected}', but {lines[0]!r} was found")
    fields = _field_forms(header, forms)
    # One match per line; the fields are looked at one by one only to say what is wrong.
    line_form = re.compile(",".join(f"(?:{form})" for _, form, _ in fields))
    for number, line in enumerate(lines[1:], start=2):
        if line_form.fullmatch(line):
            continue
        values = line.split(",")
        if len(values) != len(header):
            raise TableError(f"{path}: line {number} must have {len(header)} fields, "
                             f"but has {len(values)}")
        for (name, form, words), value in zip(fields, values):
            if not re.fullmatch(form, value):
                raise TableError(f"{path}: line {number}: {name} must be {words}, "
                                 f"but {value!r} was found")
    return lines[1:]


def read_rows(path, header, forms):
    """The data rows of the CSV file at path, checked (check_rows), as lists of field texts."""
    return [line.split(",") for line in check_rows(path, read_lines(path), header, forms)]


def _kind(name, column):
    if column in TEXT_COLUMNS:
        return "text"
    form = FORMS[name].get(column, NUMBER)
    if form is NUMBER:
        return "number"
    return "count" if form is COUNT else "whole"


def out_of_memory(doing):
    """The MemoryError of a step that ran out of memory, worded as the program words it."""
    return MemoryError(f"not enough memory to go on while {doing}")


# What pandas' parser may take for a table, at most, as measured on the program's files
# (a 20 MB phylogeny took 152 MiB, a 4.4 MB oee.csv of 300,001 rows 63 MiB): a fixed
# part, a part per byte of text and a part per field.
PARSER_FIXED_BYTES = 32 << 20
PARSER_BYTES_PER_BYTE = 8
PARSER_BYTES_PER_FIELD = 64


def _parser_fits(text, columns):
    """Whether the address space left under the process's limits (ulimit -v or -d) holds
    what pandas' parser may take for `text`. Its C tokenizer does not survive every
    failed allocation (it crashes the interpreter), so a table that may not fit is
    refused beforehand. Without such a limit, or off Linux, it always fits."""
    import resource

    try:
        with open("/proc/self/statm", encoding="ascii") as stream:
            fields = stream.read().split()
    except OSError:
        return True
    page = resource.getpagesize()
    held = {resource.RLIMIT_AS: int(fields[0]) * page, resource.RLIMIT_DATA: int(fields[5]) * page}
    need = (PARSER_FIXED_BYTES + PARSER_BYTES_PER_BYTE * len(text)
            + PARSER_BYTES_PER_FIELD * text.count("\n") * columns)
    for limit, used in held.items():
        soft, _ = resource.getrlimit(limit)
        if soft != resource.RLIM_INFINITY and soft - used < need:
            return False
    return True


def frame(text, name, keys=(), typed_keys=False):
    """The table of a run's file `name` from its text (a checked file, or what the
    engine wrote): whole numbers as int64, the counts of oee.csv among them
    (destruction_time as Int64, missing for the living), other numbers as float64,
    genomes and ancestor lists as text; the leading key columns (`keys`) of a summary
    as text, or with `typed_keys` as numbers where all their values are
    (setting_column). A MemoryError says so in the program's words."""
    try:
        return _frame(text, name, keys, typed_keys)
    except MemoryError:
        raise out_of_memory(f"making the table of {name}") from None
    except ValueError as error:
        # pandas' parser reports an allocation that failed as a ValueError.
        if "out of memory" not in str(error):
            raise
        raise out_of_memory(f"making the table of {name}") from None


def _frame(text, name, keys, typed_keys):
    import pandas

    header = tuple(keys) + RUN_FILES[name]
    dtypes, missing, counts = {}, {}, []
    for column in RUN_FILES[name]:
        kind = _kind(name, column)
        if kind == "text":
            dtypes[column] = str
        elif column == "destruction_time":
            dtypes[column], missing[column] = "Int64", [""]
        elif kind == "whole":
            dtypes[column] = "int64"
        elif kind == "count":
            # Read as the doubles they are printed from; every text of a COUNT is whole.
            dtypes[column] = "float64"
            counts.append(column)
        else:
            dtypes[column], missing[column] = "float64", ["nan", "-nan"]
    for key in keys:
        dtypes[key] = str
    # A file that a stopped run left empty is a table without rows.
    text = text or ",".join(header) + "\n"
    if not _parser_fits(text, len(header)):
        raise MemoryError
    table = pandas.read_csv(io.StringIO(text), dtype=dtypes, keep_default_na=False,
                            na_values=missing, float_precision="round_trip")
    if list(table.columns) != list(header):
        raise TableError(f"{name}: the header must be '{','.join(header)}'")
    for column in counts:
        table[column] = table[column].astype("int64")
    if typed_keys:
        for key in keys:
            table[key] = setting_column(table[key])
    return table


def setting_column(texts):
    """A column of setting values as the numbers they are, or as text when they are not
    all numbers of one kind."""
    if texts.str.fullmatch(WHOLE[0]).all():
        return texts.astype("int64")
    if texts.str.fullmatch(NUMBER[0]).all():
        return texts.astype("float64")
    return texts


def run_file_text(path, name):
    """checked_text of a run's file, and "" for the empty phylogeny.csv that a run
    stopped before its end leaves."""
    if name == "phylogeny.csv" and os.path.isfile(path) and os.path.getsize(path) == 0:
        return ""
    return checked_text(path, name)


def checked_text(path, name, keys=()):
    """The text of the CSV file at path, checked (check_rows) as a run's file `name`,
    or a summary of it whose leading columns are `keys`."""
    header = tuple(keys) + RUN_FILES[name]
    forms = FORMS[name] | {key: KEY_FORM for key in keys}
    text = read_text(path)
    check_rows(path, text.split("\n")[:-1], header, forms)
    return text


def read_table(path, name, keys=()):
    """The checked CSV file at path, a run's file `name` (or a summary of it whose
    leading columns are `keys`), as a pandas DataFrame (see frame)."""
    return frame(checked_text(path, name, keys), name, keys)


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
