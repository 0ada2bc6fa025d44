"""nkoee.run short of memory: MemoryError with the program's message, whichever step
runs out (the run itself, or the tables made of its files), never pandas' ValueError
(which would pass for refused settings), a MemoryError without a word, or a crash."""
import subprocess
import sys

import pytest

# Limits the address space to what the child holds once it has loaded the package and
# pandas, plus `extra` MiB, then runs.
CHILD = """
import resource, sys
import nkoee, pandas
extra = int(sys.argv[1]) << 20
held = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (held + extra, resource.RLIM_INFINITY))
try:
    made = nkoee.run(**eval(sys.argv[2]))
    # The tables are made when first asked for.
    for table in ("fitness", "systematics", "population", "oee", "phylogeny"):
        getattr(made, table)
    print("finished")
except Exception as error:
    print(type(error).__name__, str(error))
"""

# A run of many organisms and a large tree, and a small long one with large tables: with
# little memory the run runs out, with more the tables of its files do. From about 160
# MiB above the start pandas' own parser crashed the interpreter now and then (two runs
# of four at 165 MiB) while it parsed the tree, which is refused now when it may not fit.
MANY = {"N": 200, "MUT_RATE": 0.5, "POP_SIZE": 20000, "MAX_GENS": 20, "SEED": 1}
LONG = {"N": 8, "K": 1, "POP_SIZE": 2, "MAX_GENS": 300000, "SOVEL_RESOLUTION": 1,
        "FILTER_LENGTH": 10, "SEED": 1}
CASES = [(MANY, 40), (MANY, 80), (MANY, 120), (MANY, 165), (MANY, 170), (MANY, 175),
         (MANY, 180), (LONG, 10), (LONG, 30)]


@pytest.mark.parametrize("settings, extra", CASES,
                         ids=[f"{'many' if s is MANY else 'long'} +{e} MiB" for s, e in CASES])
def test_a_run_short_of_memory_raises_memory_error_in_the_programs_words(settings, extra):
    done = subprocess.run([sys.executable, "-c", CHILD, str(extra), repr(settings)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("MemoryError not enough memory to go on while ") or \
        done.stdout == "finished\n", done.stdout
