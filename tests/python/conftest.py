"""What the tests of the package share: the program to compare with, and runs of it.

CTest gives the program (NKOEE_BINARY), the sources (NKOEE_SOURCE_DIR) and the
built package (on PYTHONPATH); run by hand, the test build's are taken."""
import os
import subprocess
import sys
import threading

import pytest

SOURCE = os.environ.get("NKOEE_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BINARY = os.environ.get("NKOEE_BINARY", os.path.join(SOURCE, "build", "test", "nk-oee"))
if "nkoee" not in sys.modules and not os.environ.get("PYTHONPATH"):
    sys.path.insert(0, os.path.join(SOURCE, "build", "test", "python"))

# Small runs that still fill the persistence window, change their landscape and keep
# a phylogeny of a few lines.
SMALL = {"N": 20, "K": 3, "POP_SIZE": 40, "MAX_GENS": 60, "FILTER_LENGTH": 10,
         "CHANGE_RATE": 25, "SEED": 5}


def within(seconds, call):
    """What call() returns or raises, in a thread that must end within `seconds`: a call
    that blocks fails the test instead of hanging it."""
    outcome = {}

    def target():
        try:
            outcome["value"] = call()
        except Exception as error:  # noqa: BLE001 -- handed to the test
            outcome["error"] = error

    thread = threading.Thread(target=target, daemon=True)
    thread.start()
    thread.join(seconds)
    assert not thread.is_alive(), f"still blocked after {seconds} s"
    return outcome


def arguments(settings):
    return [text for name, value in settings.items() for text in (f"-{name}", str(value))]


def run_program(settings, directory):
    """Runs the program in `directory` (made when missing); returns (status, stdout,
    stderr, {file name: bytes} of what it wrote)."""
    os.makedirs(directory, exist_ok=True)
    done = subprocess.run([BINARY] + arguments(settings), cwd=directory, capture_output=True,
                          timeout=240, check=False)
    files = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as stream:
            files[name] = stream.read()
    return done.returncode, done.stdout.decode(), done.stderr.decode(), files


@pytest.fixture(scope="session")
def program():
    if not os.access(BINARY, os.X_OK):
        pytest.fail(f"no program at {BINARY} (build it, or set NKOEE_BINARY)")
    return run_program
