"""tools/estimate_scale.py: the factor between a machine's times and --check's estimate."""
import os
import stat
import subprocess
import sys
import tempfile
import unittest

import tool_test_support as support


def scale(binary):
    return subprocess.run([sys.executable, os.path.join(support.REPO, "tools", "estimate_scale.py"),
                           "--binary", binary], capture_output=True, text=True)


class EstimateScale(unittest.TestCase):
    def test_a_machine_that_takes_five_times_the_estimate_gets_a_factor_of_about_five(self):
        # A stand-in that estimates 0.02 s for every run and takes 0.1 s.
        with tempfile.TemporaryDirectory() as scratch:
            fake = os.path.join(scratch, "nk-oee")
            with open(fake, "w") as script:
                script.write('#!/bin/sh\n'
                             'case " $* " in *" --check "*) echo \'{"ok": true, "memory_bytes": 1, '
                             '"seconds": 0.02}\'; exit 0;; esac\n'
                             'sleep 0.1\n')
            os.chmod(fake, os.stat(fake).st_mode | stat.S_IXUSR)
            result = scale(fake)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertGreaterEqual(float(result.stdout), 5)
        self.assertLess(float(result.stdout), 25)

    def test_the_program_gets_one_positive_factor(self):
        with open(support.BINARY, "rb") as binary:
            if b"__asan_init" in binary.read():
                self.skipTest("twelve runs of the default settings take long under the sanitizers; "
                              "checked in the unsanitized build")
        result = scale(support.BINARY)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(result.stdout.splitlines()), 1)
        self.assertGreater(float(result.stdout), 0)

    def test_a_refused_run_is_named(self):
        with tempfile.TemporaryDirectory() as scratch:
            fake = os.path.join(scratch, "nk-oee")
            with open(fake, "w") as script:
                script.write('#!/bin/sh\necho \'{"ok": false, "message": "K must be at most 31"}\'\nexit 1\n')
            os.chmod(fake, os.stat(fake).st_mode | stat.S_IXUSR)
            result = scale(fake)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("K must be at most 31", result.stderr)


if __name__ == "__main__":
    support.main()
