"""The example notebook of docs/ executed headless, as Jupyter runs it for a reader:
every cell without an error, and its figures written as files that hold something."""
import os

import nbclient
import nbformat

import nkoee
from conftest import SOURCE

NOTEBOOK = os.path.join(SOURCE, "docs", "example_study.ipynb")
FIGURES = [f"{name}.{suffix}" for name in ("fitness", "metrics") for suffix in ("png", "pdf")]


def test_the_example_notebook_runs_and_writes_its_figures(tmp_path):
    notebook = nbformat.read(NOTEBOOK, as_version=4)
    for cell in notebook.cells:
        cell.pop("outputs", None)
    # Debian's kernel, shown the package that these tests import, in place of the
    # notebook's own kernel "nkoee".
    package = os.path.dirname(os.path.dirname(os.path.abspath(nkoee.__file__)))
    client = nbclient.NotebookClient(notebook, timeout=20, kernel_name="python3",
                                     resources={"metadata": {"path": str(tmp_path)}})
    client.execute(env=os.environ | {"PYTHONPATH": package, "PYDEVD_DISABLE_FILE_VALIDATION": "1"})
    code = [cell for cell in notebook.cells if cell.cell_type == "code"]
    assert code and all(cell.execution_count for cell in code)
    assert not [output for cell in code for output in cell.outputs if output.output_type == "error"]
    sizes = {name: (tmp_path / "figures" / name).stat().st_size for name in FIGURES}
    assert all(size > 10000 for size in sizes.values()), sizes
