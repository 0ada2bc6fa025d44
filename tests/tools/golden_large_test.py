"""Runs at study sizes (10^5 and 10^6 organisms, 10^4 sites) reproduce every output byte.

Each folder of tests/golden_large holds the run's arguments in `args`, its small outputs whole and
the SHA-256 of its large ones in `SHA256SUMS` (tools/regenerate_golden.sh writes them).  The runs are
made side by side, each in its own scratch directory.
"""
import concurrent.futures
import hashlib
import os
import subprocess
import tempfile
import unittest

import tool_test_support as support

# The runs hold a few hundred MiB each; four at once keep the test short without crowding the machine.
WORKERS = 4


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def differences(folder):
    """The outputs of the run in folder that differ from those it keeps, as a list of messages."""
    with open(os.path.join(folder, "args")) as stream:
        arguments = stream.read().split()
    with tempfile.TemporaryDirectory() as scratch:
        result = subprocess.run([os.path.abspath(support.BINARY), *arguments], cwd=scratch, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        if result.returncode != 0 or result.stderr:
            return [f"status {result.returncode}, stderr {result.stderr!r}"]
        found = []
        with open(os.path.join(folder, "stdout"), "rb") as stream:
            if result.stdout != stream.read():
                found.append("stdout differs")
        for name in sorted(os.listdir(folder)):
            if name in ("args", "stdout", "SHA256SUMS"):
                continue
            with open(os.path.join(folder, name), "rb") as kept, \
                    open(os.path.join(scratch, name), "rb") as written:
                if kept.read() != written.read():
                    found.append(f"{name} differs")
        with open(os.path.join(folder, "SHA256SUMS")) as sums:
            for line in sums:
                digest, name = line.split()
                if sha256_of(os.path.join(scratch, name)) != digest:
                    found.append(f"{name} has another SHA-256")
        return found


class GoldenLargeRuns(unittest.TestCase):
    def test_every_run_reproduces_every_output(self):
        with open(support.BINARY, "rb") as binary:
            if b"__asan_init" in binary.read():
                self.skipTest("runs at study sizes take minutes under the sanitizers; checked in the "
                              "unsanitized build")
        root = os.path.join(support.REPO, "tests", "golden_large")
        folders = sorted(os.path.join(root, name) for name in os.listdir(root))
        self.assertTrue(folders)
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            for folder, found in zip(folders, pool.map(differences, folders)):
                with self.subTest(run=os.path.basename(folder)):
                    self.assertEqual(found, [])


if __name__ == "__main__":
    support.main()
