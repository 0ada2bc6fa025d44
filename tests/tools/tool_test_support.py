"""What the tests of the Python tools share: their command line, runs of the program, PNG sizes.

Each test script is called as `python3 SCRIPT NK_OEE REPO_DIR [unittest options]`.
"""
import json
import os
import struct
import subprocess
import sys
import unittest

# The files of a run as the program declares them (nk-oee --describe), which a test
# of the program holds to what a run writes.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "python"))
from nkoee import interface  # noqa: E402

RUN_FILES = tuple(interface.FILES)

BINARY = None
REPO = None


def main():
    """Takes the program's and the repository's paths off the command line, then runs the tests."""
    global BINARY, REPO
    if len(sys.argv) < 3:
        sys.exit(f"usage: {sys.argv[0]} NK_OEE REPO_DIR [unittest options]")
    BINARY, REPO = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])


def run_program(directory, *arguments):
    """Runs the program inside directory, where it writes its files, and returns its standard
    output; fails the test on error."""
    return subprocess.run([BINARY, *map(str, arguments)], cwd=directory, check=True,
                          stdout=subprocess.PIPE, text=True).stdout


def png_size(path):
    """(width, height) of a PNG file, from its header."""
    with open(path, "rb") as png:
        head = png.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG file")
    return struct.unpack(">II", head[16:24])


def read_lines(path):
    with open(path) as stream:
        return stream.read().splitlines()


def echoed_settings(path):
    """{setting: text} of the `set NAME VALUE` lines of a run's standard output."""
    return {fields[1]: fields[2] for fields in map(str.split, read_lines(path))
            if len(fields) >= 3 and fields[0] == "set"}


def record_run(directory, *arguments):
    """Runs the program in directory, keeps its standard output in stdout.log as the workflow
    does, and returns the run's record (run.json)."""
    output = run_program(directory, *arguments)
    with open(os.path.join(directory, "stdout.log"), "w") as stream:
        stream.write(output)
    return read_record(directory)


def read_record(directory):
    with open(os.path.join(directory, "run.json")) as stream:
        return json.load(stream)


def write_record(directory, record):
    with open(os.path.join(directory, "run.json"), "w") as stream:
        json.dump(record, stream)
