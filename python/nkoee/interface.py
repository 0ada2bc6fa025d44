"""The program's outward interface, as `nk-oee --describe` prints it.

interface.json beside this module is that description, committed; a test of the
program holds it to the binary's own, so the package, the tools and the tests take
the settings, the selection schemes, the files and their columns from here and
keep no copies of their own. Pure Python: the tools import it from a checkout.
"""
import json
import os

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "interface.json"),
          encoding="utf-8") as _stream:
    DESCRIPTION = json.load(_stream)

# Every setting by name, in the order of the configuration echo.
SETTINGS = {setting["name"]: setting for setting in DESCRIPTION["settings"]}
# The rules the settings must keep, in the order a refusal lists them.
RULES = tuple(DESCRIPTION["rules"])
# The selection schemes and kinds of environment change by code.
SCHEMES = {scheme["code"]: scheme for scheme in DESCRIPTION["selection_schemes"]}
CHANGE_TYPES = {change["code"]: change for change in DESCRIPTION["change_types"]}
# The files of a run by name: the data files first, in the order the program
# opens them (those a checkpoint records), then the phylogeny.
FILES = {file["name"]: file for file in DESCRIPTION["files"]}
DATA_FILES = tuple(name for name, file in FILES.items() if file["checkpointed"])
# Positive seeds that differ by this give the same random stream.
STREAM_PERIOD = DESCRIPTION["stream_period"]


def header(name):
    """The column keys of the file `name`, in order."""
    return tuple(column["key"] for column in FILES[name]["columns"])


def row_interval(name, sovel_resolution):
    """Every how many updates the file `name` gets a row; None for the phylogeny,
    written once at the end."""
    return {"every_10_updates": 10, "every_SOVEL_RESOLUTION_updates": int(sovel_resolution),
            "at_the_end": None}[FILES[name]["rows"]]


# The values of each C type of the settings.
_TYPE_RANGES = {"uint32_t": (0, 2**32 - 1), "int": (-2**31, 2**31 - 1)}


def whole_range(name):
    """(least, most) whole value the setting `name` may take in every run: its type's
    range, narrowed by the rules that bind every run; None for a setting that is not
    a whole number."""
    least, most = _TYPE_RANGES.get(SETTINGS[name]["type"], (None, None))
    if least is None:
        return None
    for rule in RULES:
        if rule["setting"] != name or rule["scope"] != "every_run":
            continue
        if rule["kind"] in ("at_least", "within"):
            least = max(least, int(rule["bound"]))
        if rule["kind"] == "at_most":
            most = min(most, int(rule["bound"]))
        if rule["kind"] == "within":
            most = min(most, int(rule["upper"]))
    return least, most
