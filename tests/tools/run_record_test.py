"""run.json and the answer of --check as a reader in another language sees them: JSON that
parses, every documented key, and hashes that hashlib, not the program, computes."""
import hashlib
import json
import os
import re
import resource
import signal
import subprocess
import tempfile
import time
import unittest

import tool_test_support as support

SMALL_RUN = ("-SEED", 5, "-N", 12, "-K", 2, "-POP_SIZE", 30, "-MAX_GENS", 40, "-MUT_RATE", "1e-07")
OUTPUT_FILES = list(support.RUN_FILES)
KEYS = {"version", "command", "settings", "seed", "stream_seed", "warnings", "started", "finished",
        "wall_seconds", "cpu_seconds", "peak_rss_bytes", "host", "status", "attempts"}
ATTEMPT_KEYS = ["version", "started", "finished", "host", "wall_seconds", "cpu_seconds",
                "peak_rss_bytes", "status", "signal", "message", "resumed_from"]
# SMALL_RUN keeps the default FILTER_LENGTH, 1000.
WARNINGS = ["the persistence window of FILTER_LENGTH 1000 never fills in MAX_GENS 40 updates: "
            "oee.csv will hold no metrics"]
UTC = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")


def with_setting(arguments, name, value):
    """The arguments with the value of option -name replaced."""
    arguments = list(arguments)
    arguments[arguments.index("-" + name) + 1] = value
    return arguments


def echoed(out):
    """[(setting, text)] of the `set NAME VALUE` lines of a run's standard output, in order."""
    return [(fields[1], fields[2]) for fields in map(str.split, out.splitlines())
            if len(fields) >= 3 and fields[0] == "set"]


def run(directory, *arguments, **options):
    return subprocess.run([support.BINARY, *map(str, arguments)], cwd=directory,
                          capture_output=True, text=True, **options)


def read_record(directory):
    with open(os.path.join(directory, "run.json"), encoding="utf-8") as stream:
        return json.load(stream)


def sha256(path):
    with open(path, "rb") as stream:
        return hashlib.sha256(stream.read()).hexdigest()


class RunRecordTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="nk-oee-record-")

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.directory], check=True)

    def test_a_finished_run_records_its_program_settings_and_files(self):
        done = run(self.directory, *SMALL_RUN)
        self.assertEqual(done.returncode, 0, done.stderr)
        record = read_record(self.directory)
        self.assertEqual(set(record), KEYS | {"files"})
        version = run(self.directory, "--version").stdout
        self.assertEqual("nk-oee " + record["version"] + "\n", version)
        self.assertEqual(record["command"], [support.BINARY, *map(str, SMALL_RUN)])
        # Every setting, with the text of the echo and of NKConfig.cfg, in their order.
        self.assertEqual(list(record["settings"].items()), echoed(done.stdout))
        self.assertEqual(record["settings"]["MUT_RATE"], "1e-07")
        self.assertEqual((record["seed"], record["stream_seed"]), (5, 5))
        keys = list(record)
        self.assertEqual(keys[keys.index("stream_seed") + 1], "warnings")
        self.assertEqual(record["warnings"], WARNINGS)
        self.assertEqual(record["status"], "finished")
        self.assertRegex(record["started"], UTC)
        self.assertRegex(record["finished"], UTC)
        self.assertLessEqual(record["started"], record["finished"])
        for key in ("wall_seconds", "cpu_seconds"):
            self.assertGreaterEqual(record[key], 0)
        self.assertGreater(record["peak_rss_bytes"], 1 << 20)
        self.assertEqual(record["host"], os.uname().nodename)
        self.assertEqual(list(record["files"]), OUTPUT_FILES)
        for name, entry in record["files"].items():
            path = os.path.join(self.directory, name)
            self.assertEqual(entry, {"bytes": os.path.getsize(path), "sha256": sha256(path)}, name)
            self.assertGreater(entry["bytes"], 0, name)
        self.assertEqual(sorted(os.listdir(self.directory)), sorted(OUTPUT_FILES + ["run.json"]))

    def test_a_run_never_resumed_is_its_one_attempt(self):
        self.assertEqual(run(self.directory, *SMALL_RUN).returncode, 0)
        record = read_record(self.directory)
        [attempt] = record["attempts"]
        self.assertEqual(list(attempt), ATTEMPT_KEYS)
        self.assertEqual(attempt, {**{key: record[key] for key in ATTEMPT_KEYS if key in record},
                                   "signal": None, "message": None, "resumed_from": None})

    def test_a_resumed_run_records_every_attempt_and_their_totals(self):
        # Stopped by SIGTERM, then killed after the checkpoints of its resume
        # (whose record, edited meanwhile, vouches for nothing), then finished.
        arguments = [*with_setting(SMALL_RUN, "MAX_GENS", 5000), "--resume"]
        often = ["--checkpoint-every", "0.000001"]
        out = os.path.join(self.directory, "stdout.txt")
        for stop in (signal.SIGTERM, signal.SIGKILL):
            with open(out, "w") as stream:
                process = subprocess.Popen([support.BINARY, *map(str, arguments + often)],
                                           cwd=self.directory,
                                           stdout=stream, stderr=subprocess.DEVNULL)
            while process.poll() is None and open(out).read().count("\n") < 100:
                time.sleep(0.01)
            process.send_signal(stop)
            process.wait()
            record = read_record(self.directory)
            record["host"] = "forged"
            record["wall_seconds"] = 99999.0
            for attempt in record["attempts"]:
                attempt.update(host="forged", wall_seconds=99999.0, version="forged")
            with open(os.path.join(self.directory, "run.json"), "w") as stream:
                json.dump(record, stream)
        done = run(self.directory, *arguments)
        self.assertEqual(done.returncode, 0, done.stderr)
        record = read_record(self.directory)
        attempts = record["attempts"]
        self.assertEqual([list(attempt) for attempt in attempts], [ATTEMPT_KEYS] * 3)
        self.assertEqual([(a["status"], a["signal"], a["message"]) for a in attempts],
                         [("stopped", "SIGTERM", None), ("interrupted", None, None),
                          ("finished", None, None)])
        self.assertIsNone(attempts[0]["resumed_from"])
        self.assertLess(0, attempts[1]["resumed_from"])
        self.assertLess(attempts[1]["resumed_from"], attempts[2]["resumed_from"])
        self.assertEqual(attempts[2]["resumed_from"], record["resumed_from"])
        for attempt in attempts:
            self.assertEqual(attempt["host"], os.uname().nodename)
            self.assertEqual(attempt["version"], record["version"])
            self.assertRegex(attempt["started"], UTC)
            self.assertRegex(attempt["finished"], UTC)
            self.assertLess(attempt["wall_seconds"], 1000)
        self.assertEqual(record["started"], attempts[0]["started"])
        self.assertEqual(record["finished"], attempts[2]["finished"])
        for key in ("wall_seconds", "cpu_seconds"):
            self.assertEqual(record[key], round(sum(a[key] for a in attempts), 3), key)
        self.assertEqual(record["peak_rss_bytes"], max(a["peak_rss_bytes"] for a in attempts))
        self.assertEqual(record["status"], "finished")

    def test_a_clock_seed_is_recorded_as_the_seed_that_repeats_the_run(self):
        # 161803399 gives the stream of seed 1; 161803398 that of the clock's 0.
        for seed, used, stream in ((0, None, None), (161803399, 161803399, 1),
                                   (161803398, 161803398, 161803398)):
            with self.subTest(seed=seed):
                done = run(self.directory, *with_setting(SMALL_RUN, "SEED", seed))
                self.assertEqual(done.returncode, 0, done.stderr)
                record = read_record(self.directory)
                if used is None:
                    self.assertGreater(record["seed"], 0)
                    self.assertEqual(record["stream_seed"], record["seed"])
                else:
                    self.assertEqual((record["seed"], record["stream_seed"]), (used, stream))
                self.assertEqual(record["settings"]["SEED"], str(record["seed"]))

    def test_a_run_whose_write_fails_records_its_failure(self):
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (100 * 1024, 100 * 1024))
        done = run(self.directory, *with_setting(SMALL_RUN, "MAX_GENS", 100000), preexec_fn=limit)
        self.assertEqual(done.returncode, 3)
        self.assertEqual(done.stderr, "nk-oee: cannot write oee.csv: File too large\n")
        record = read_record(self.directory)
        self.assertEqual(set(record), KEYS | {"message"})
        self.assertEqual(record["status"], "failed")
        self.assertEqual(record["message"], "cannot write oee.csv: File too large")
        self.assertRegex(record["finished"], UTC)

    def test_a_start_refused_for_an_output_path_leaves_the_earlier_record(self):
        self.assertEqual(run(self.directory, *SMALL_RUN).returncode, 0)
        earlier = read_record(self.directory)
        os.remove(os.path.join(self.directory, "oee.csv"))
        os.mkdir(os.path.join(self.directory, "oee.csv"))
        done = run(self.directory, *with_setting(SMALL_RUN, "SEED", 6))
        self.assertEqual(done.returncode, 3)
        self.assertEqual(done.stderr, "nk-oee: cannot write oee.csv: Is a directory\n")
        self.assertEqual(read_record(self.directory), earlier)

    def test_standard_output_that_fails_ends_with_status_3_and_complete_files(self):
        complete = tempfile.mkdtemp(prefix="nk-oee-record-")
        try:
            self.assertEqual(run(complete, *SMALL_RUN).returncode, 0)
            with open("/dev/full", "w") as full:
                done = subprocess.run([support.BINARY, *map(str, SMALL_RUN)], cwd=self.directory,
                                      stdout=full, stderr=subprocess.PIPE, text=True)
            self.assertEqual(done.returncode, 3)
            self.assertEqual(done.stderr,
                             "nk-oee: cannot write standard output: No space left on device\n")
            for name in OUTPUT_FILES:
                self.assertEqual(sha256(os.path.join(self.directory, name)),
                                 sha256(os.path.join(complete, name)), name)
            record = read_record(self.directory)
            self.assertEqual(record["status"], "failed")
            self.assertEqual(record["message"],
                             "cannot write standard output: No space left on device")
            self.assertNotIn("files", record)
        finally:
            subprocess.run(["rm", "-rf", complete], check=True)

    def test_a_running_run_says_so_and_a_refused_second_run_leaves_its_record(self):
        endless = with_setting(SMALL_RUN, "MAX_GENS", 10 ** 9)
        process = subprocess.Popen([support.BINARY, *map(str, endless)], cwd=self.directory,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            path = os.path.join(self.directory, "run.json")
            for _ in range(500):
                if os.path.exists(path):
                    break
                time.sleep(0.01)
            record = read_record(self.directory)
            self.assertEqual(record["status"], "running")
            self.assertIsNone(record["finished"])
            self.assertNotIn("files", record)
            with open(path, "rb") as stream:
                before = stream.read()
            second = run(self.directory, *SMALL_RUN)
            self.assertEqual(second.returncode, 1)
            with open(path, "rb") as stream:
                self.assertEqual(stream.read(), before)
        finally:
            process.kill()
            process.wait()

    def test_no_record_without_a_run(self):
        for arguments in (("--help",), ("--version",), ("--gen",), ("--const",),
                          (*SMALL_RUN, "--check"), ("-MUT_RATE", 2), ("stray",)):
            with self.subTest(arguments=arguments):
                run(self.directory, *arguments)
                self.assertNotIn("run.json", os.listdir(self.directory))


class CheckTest(unittest.TestCase):
    def test_the_answer_is_one_line_of_json(self):
        with tempfile.TemporaryDirectory() as directory:
            done = run(directory, *SMALL_RUN, "--check")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stderr, "")
            self.assertEqual(done.stdout.count("\n"), 1)
            answer = json.loads(done.stdout)
            self.assertEqual(list(answer), ["ok", "memory_bytes", "seconds", "warnings"])
            self.assertIs(answer["ok"], True)
            self.assertEqual(answer["warnings"], WARNINGS)
            filled = run(directory, *with_setting(SMALL_RUN, "MAX_GENS", 1000), "--check")
            self.assertEqual(json.loads(filled.stdout)["warnings"], [])
            self.assertIsInstance(answer["memory_bytes"], int)
            self.assertGreater(answer["seconds"], 0)

            done = run(directory, "-SELECTION", 1, "-SHARING_ALPHA", 0, "-MUT_RATE", 5, "--check")
            self.assertEqual(done.returncode, 1)
            answer = json.loads(done.stdout)
            self.assertEqual(set(answer), {"ok", "message"})
            self.assertIs(answer["ok"], False)
            self.assertEqual("".join("nk-oee: %s\n" % line for line in answer["message"].split("\n")),
                             done.stderr)
            self.assertEqual(os.listdir(directory), [])


if __name__ == "__main__":
    support.main()
