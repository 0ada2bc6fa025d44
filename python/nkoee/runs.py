"""A run of nk-oee: its files byte for byte, its tables, its settings; made by run() in
this process, or read by read_run() from a directory the program wrote."""
import json
import numbers
import os
import re
import tempfile
import warnings

from . import interface, reading, records, warm_up, watch, writing

TABLES = {"fitness": "fitness.csv", "systematics": "systematics.csv",
          "population": "population.csv", "oee": "oee.csv", "phylogeny": "phylogeny.csv"}
# The run's record, which the program writes beside its tables.
RECORD_FILE = records.RECORD
# The standard output of a run of a sweep, which its wrapper (tools/nkoee_run.py) keeps.
STDOUT_LOG = "stdout.log"


class Run:
    """One run: .fitness, .systematics, .population, .oee and .phylogeny as pandas
    DataFrames with the files' columns and types, .settings ({name: value}), .seed
    (the seed used), .version (of the engine that made it), .record (its run.json,
    parsed, when it has one), .files ({file name: bytes}) and .stdout (the
    program's standard output, when known).

    In .oee the rows of the warm-up (before the persistence window first fills,
    nkoee.warm_up_end) hold no metrics: NaN for ecology and <NA> for the counts
    (Int64), where the file holds 0; .raw_oee is the table as the file holds it.
    Without the settings (a run read anyway, without its record) .oee is .raw_oee.
    .versions lists the versions of nk-oee that made the run, more than one for a run
    resumed by another build; .mark is None, or for a run read with anyway=True that
    its record does not vouch for, the RecordError that says why."""

    def __init__(self, files, settings, version, stdout=None, mark=None):
        self.files = dict(files)
        self.settings = dict(settings)
        self.seed = self.settings.get("SEED")
        self.version = version
        self.stdout = stdout
        self.mark = mark
        self.record = json.loads(self.files[RECORD_FILE]) if RECORD_FILE in self.files else None
        self.versions = ([] if self.record is None else records.versions(self.record)) or \
            ([version] if version is not None else [])

    def __getattr__(self, attribute):
        # A table becomes a data frame when it is first asked for, not when the run
        # ends: pandas lets go of the interpreter's lock many times while it parses,
        # and beside a busy thread each time costs a switch interval to take it back.
        if attribute == "oee":
            table = self.raw_oee
            if "FILTER_LENGTH" in self.settings and "SOVEL_RESOLUTION" in self.settings:
                table = warm_up.without_warm_up(table, warm_up.warm_up_end(self.settings))
        elif attribute in TABLES or attribute == "raw_oee":
            name = TABLES.get(attribute, "oee.csv")
            try:
                table = reading.frame(self.files[name].decode("utf-8"), name)
            except MemoryError as error:
                if str(error).startswith("not enough memory"):
                    raise
                raise reading.out_of_memory("making the run's tables") from None
        else:
            raise AttributeError(f"'Run' object has no attribute {attribute!r}")
        setattr(self, attribute, table)
        return table

    def __repr__(self):
        shown = ", ".join(f"{name}={value!r}" for name, value in self.settings.items())
        return f"nkoee.Run({shown})"

    def write(self, directory):
        """Writes the run's files into `directory` (made when missing), byte for byte
        as nk-oee writes them for the same settings, and the run's record (run.json)
        as this run made it, last; returns the directory's path. It holds the program's
        lock of the directory meanwhile and writes as the program does
        (nkoee.writing): OSError when a run is using the directory, or when a
        directory, FIFO, socket or device stands under a file's name."""
        writing.write_run_files(directory, self.files, RECORD_FILE)
        return directory

    def phylogeny_newick(self, virtual_root=True):
        """The phylogeny as Newick text (see nkoee.newick.to_newick)."""
        from . import newick

        return newick.to_newick(self.phylogeny, virtual_root=virtual_root)


def _setting_text(name, value, kind):
    # The command line's text of a value: a float as the shortest text that reads
    # back as it, so that nothing is rounded on the way. numpy's numbers count too.
    if isinstance(value, str):
        return value
    if isinstance(value, numbers.Integral) and not isinstance(value, bool):
        return str(int(value))
    if isinstance(value, numbers.Real) and not isinstance(value, bool):
        if kind is int:
            # Refused here, in Python's words: the program's own message would name
            # the option and quote the text that this value was turned into.
            least, most = interface.whole_range(name)
            raise ValueError(f"{name} must be a whole number from {least} to {most}, but {value!r} "
                             "was given")
        return repr(float(value))
    raise TypeError(f"{name} must be a number or its text, not {type(value).__name__}")


# The option's name that the program's messages about a setting's text begin with.
_OPTION_NAME = re.compile(r"^-(?=[A-Z][A-Z0-9_]* )", re.MULTILINE)


_SETTINGS = None


def setting_types():
    """{name: Python type} of every setting, in the order of the configuration file."""
    global _SETTINGS
    if _SETTINGS is None:
        from . import _engine

        _SETTINGS = {name: float if kind == "double" else int
                     for name, kind, _, _ in _engine.settings()}
    return _SETTINGS


def run(progress=None, **settings):
    """Runs one experiment in this process and returns its Run.

    Settings are the program's, by its names (N=50, K=3, SEED=7); numbers or their
    text. A value the program refuses raises ValueError with the program's message,
    settings named as here (K, not -K); a number that is not whole for a setting
    that is raises ValueError too, an unknown name TypeError. Running out of memory,
    in the engine or while the tables are made, raises MemoryError with the
    program's message ("not enough memory to go on while ..."). What the settings
    make the run write in vain
    (a persistence window that never fills, so that .oee holds no metrics) is
    raised as a warning (warnings.warn), the texts of its record's "warnings". The
    run never waits for the interpreter, so other threads run meanwhile, Ctrl-C
    stops it with KeyboardInterrupt, and `progress`, when given, is called with the
    number of the update about to run (every few milliseconds at most) and with
    MAX_GENS + 1 at the end; what it raises stops the run and is raised here.
    Nothing is written outside a temporary directory, which is removed.
    """
    texts = setting_texts(settings)
    # The tables need pandas: loaded first, so that a failure to load it (short of
    # memory, say) comes before the run and not after it.
    import pandas  # noqa: F401

    made = watch.watched(lambda control: run_texts(texts, control), progress)
    if progress is not None:
        progress(made.settings["MAX_GENS"] + 1)
    for text in made.record["warnings"]:
        warnings.warn(text, stacklevel=2)
    return made


def setting_texts(settings):
    """[(name, command-line text)] of {name: value} settings; an unknown name raises
    TypeError."""
    types = setting_types()
    unknown = [name for name in settings if name not in types]
    if unknown:
        raise TypeError(f"run() got an unknown setting {unknown[0]!r}; the settings are "
                        + ", ".join(types))
    return [(name, _setting_text(name, value, types[name])) for name, value in settings.items()]


def run_texts(texts, control):
    """The Run of settings as setting_texts gives them, run in the calling thread in a
    temporary directory that the engine makes and removes; control.stop() (a
    nkoee._engine.RunControl) stops it with nkoee._engine.Stopped."""
    from . import _engine

    try:
        stdout, values, files = _engine.run(texts, tempfile.gettempdir(), control)
    except ValueError as error:
        raise ValueError(_OPTION_NAME.sub("", str(error))) from None
    except MemoryError as error:
        if str(error).startswith("not enough memory"):
            raise
        raise reading.out_of_memory("running the experiment") from None
    types = setting_types()
    typed = {name: types[name](text) for name, text in values}
    return Run(files, typed, _engine.version(), stdout)


def read_run(directory, anyway=False):
    """The Run that the program wrote into `directory`: its files, checked as tables,
    its settings and version from its record (run.json), and .stdout from stdout.log
    when the sweep's wrapper left one beside it.

    A directory whose record does not vouch for its files (no record, a run that has
    not finished, a file changed after the run, attempts of more than one version of
    nk-oee) is refused with a RecordError that says why, as the plots refuse it. With
    anyway=True it is read all the same and marked (.mark, the RecordError), its
    settings and version from the record as far as it can be read (else none); a run
    that was stopped before its end has an empty phylogeny.csv, and an empty
    .phylogeny. A file that is not a regular file (a FIFO) is refused by name.
    """
    record, mark = records.vouched_record(directory, anyway)
    files = {}
    for name in TABLES.values():
        files[name] = reading.run_file_text(os.path.join(directory, name), name).encode("utf-8")
    settings, version = {}, None
    if record is not None:
        files[RECORD_FILE] = _read_bytes(os.path.join(directory, RECORD_FILE))
        settings, version = record["settings"], record["version"]
    stdout = None
    if os.path.lexists(log := os.path.join(directory, STDOUT_LOG)):
        stdout = _read_bytes(log).decode("utf-8", errors="replace")
    return Run(files, _typed_settings(settings), version, stdout, mark)


def _read_bytes(path):
    try:
        with reading.open_regular(path) as stream:
            return stream.read()
    except reading.NotRegularError as error:
        raise reading.TableError(str(error)) from None
    except OSError as error:
        raise reading.TableError(f"{path}: cannot be read ({error})") from None


def _typed_settings(texts):
    # Without the engine the types are read off the texts, which the program prints
    # as %u, %d or %f (or as the shortest text of a double).
    typed = {}
    for name, text in texts.items():
        if re.fullmatch(reading.WHOLE[0], text):
            typed[name] = int(text)
        elif re.fullmatch(reading.NUMBER[0], text):
            typed[name] = float(text)
        else:
            typed[name] = text
    return typed
