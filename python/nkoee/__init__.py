"""nkoee: the nk-oee experiment from Python.

    import nkoee
    result = nkoee.run(N=50, K=3, POP_SIZE=100, MAX_GENS=200, FILTER_LENGTH=50, SEED=7)
    result.fitness          # a pandas DataFrame, as fitness.csv holds it
    result.oee              # the metrics, missing until the window fills at update 50
    result.write("run-7")   # the program's files, byte for byte
    studied = nkoee.run_many(nkoee.settings_grid({"K": [2, 8]}, seeds=range(1, 6), N=50,
                                                 MAX_GENS=200, FILTER_LENGTH=50))

run() needs the compiled engine (nkoee._engine, built when the package is
installed); the readers (read_run, read_sweep) and the Newick export are pure
Python and work from a source checkout too.
"""
from .many import run_many, settings_grid
from .reading import TableError
from .records import RecordError
from .runs import Run, read_run, run
from .sweeps import Sweep, read_sweep
from .warm_up import warm_up_end

__version__ = "1.0.0"
__all__ = ["RecordError", "Run", "Sweep", "TableError", "read_run", "read_sweep", "run", "run_many",
           "settings_grid", "warm_up_end", "__version__"]
