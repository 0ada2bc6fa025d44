"""The README's installation on a clean clone, into a fresh virtual environment that
sees Debian's packages, an import of what it installed, and its Jupyter kernel."""
import os
import subprocess
import sys

import nbclient
import nbformat

from conftest import SOURCE


def test_the_package_installs_from_a_clean_clone_and_imports(tmp_path, monkeypatch):
    clone, env = tmp_path / "clone", tmp_path / "env"
    subprocess.run(["git", "clone", "--quiet", SOURCE, str(clone)], check=True)
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(env)], check=True)
    # No package index is asked: everything must come from the machine.
    quiet = os.environ | {"PIP_NO_INDEX": "1", "PIP_DISABLE_PIP_VERSION_CHECK": "1"}
    installed = subprocess.run([str(env / "bin" / "pip"), "install", "--no-build-isolation", "."],
                               cwd=clone, env=quiet, capture_output=True, text=True)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    imported = subprocess.run(
        [str(env / "bin" / "python"), "-c",
         "import nkoee; print(nkoee.__file__); print(len(nkoee.run(POP_SIZE=5, MAX_GENS=3, N=8, K=1, SEED=2).fitness))"],
        cwd=tmp_path, env=environment, capture_output=True, text=True, check=True)
    where, rows = imported.stdout.split("\n")[:2]
    assert where.startswith(str(env)) and rows == "1"

    # The README's kernel step, for the user (here a home of the test's own), and a
    # notebook on that kernel, run as Debian's Jupyter runs it.
    home = tmp_path / "home"
    home.mkdir()
    kernel = environment | {"HOME": str(home), "PYDEVD_DISABLE_FILE_VALIDATION": "1"}
    subprocess.run([str(env / "bin" / "python"), "-m", "ipykernel", "install", "--user",
                    "--name", "nkoee", "--display-name", "Python (nkoee)"],
                   env=kernel, capture_output=True, check=True)
    monkeypatch.setenv("HOME", str(home))  # where Jupyter, here nbclient, looks for kernels
    notebook = nbformat.v4.new_notebook(cells=[nbformat.v4.new_code_cell("import nkoee; print(nkoee.__file__)")])
    nbclient.NotebookClient(notebook, timeout=20, kernel_name="nkoee").execute(env=kernel)
    assert notebook.cells[0].outputs[0].text.startswith(str(env))
