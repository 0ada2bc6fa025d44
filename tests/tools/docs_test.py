"""The documentation: every relative link leads to a file and a heading that exist, and the
README's first run does what the README shows.

Anchors follow GitHub's rules: a heading's text in lowercase, its markup and punctuation
dropped, spaces turned into '-', and a second heading of the same anchor given '-1'.
"""
import glob
import json
import os
import re
import subprocess
import tempfile
import unittest

import tool_test_support as support

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
LINK = re.compile(r"\[[^\]]*\]\(([^()\s]+)\)")
CODE_SPAN = re.compile(r"`+[^`]*`+")


def prose_lines(text):
    """The lines of a Markdown text outside fenced and indented code blocks."""
    fenced, blank_before = False, True
    for line in text.splitlines():
        if FENCE.match(line):
            fenced = not fenced
        elif not fenced and not (blank_before and line.startswith("    ")):
            yield line
        # An indented line after a blank line opens a code block, which goes on while the
        # lines stay indented or blank.
        if not fenced:
            blank_before = not line.strip() or (blank_before and line.startswith("    "))


def anchor(heading):
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading).replace("`", "").lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors(text):
    seen, found = {}, set()
    for line in prose_lines(text):
        match = HEADING.match(line)
        if match:
            name = anchor(match.group(2))
            count = seen.get(name, 0)
            seen[name] = count + 1
            found.add(name if count == 0 else f"{name}-{count}")
    return found


def broken_links(path):
    """'path: target (why)' for each relative link of the Markdown file at path that leads
    nowhere."""
    with open(path) as stream:
        text = stream.read()
    broken = []
    for line in prose_lines(text):
        for target in LINK.findall(CODE_SPAN.sub("", line)):
            if re.match(r"[a-z][a-z0-9+.-]*:", target):
                continue  # a URL, not a file of the repository
            file, _, name = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
            if not os.path.exists(resolved):
                broken.append(f"{path}: {target} (no such file)")
            elif name and not resolved.endswith(".md"):
                broken.append(f"{path}: {target} (an anchor in a file without headings)")
            elif name:
                with open(resolved) as stream:
                    if name not in anchors(stream.read()):
                        broken.append(f"{path}: {target} (no such heading)")
    return broken


class LinkTest(unittest.TestCase):
    maxDiff = None

    def test_every_relative_link_leads_to_a_file_and_heading_that_exist(self):
        pages = [os.path.join(support.REPO, name) for name in ("README.md", "CONTRIBUTING.md")]
        pages += sorted(glob.glob(os.path.join(support.REPO, "docs", "*.md")))
        self.assertEqual([], [link for page in pages for link in broken_links(page)])

    def test_anchors_follow_the_rules_and_code_blocks_hold_no_headings_or_links(self):
        for heading, expected in [("The run's record, run.json", "the-runs-record-runjson"),
                                  ("The time estimate of `--check`", "the-time-estimate-of---check"),
                                  ("A sweep's figures", "a-sweeps-figures"),
                                  ("[Options](options.md) and stream_seed", "options-and-stream_seed")]:
            self.assertEqual(expected, anchor(heading))
        with tempfile.TemporaryDirectory() as scratch:
            page = os.path.join(scratch, "page.md")
            with open(page, "w") as stream:
                stream.write("# Run\n\n## Run\n\n```yaml\n# Fenced\n[a](#fenced)\n```\n\n"
                             "    [b](#indented)\n\n[c](#run-1) [d](#run-2) [e](#fenced) `[f](#g)`\n"
                             "[h](other.md) [i](page.md#run) [j](https://example.org/#x)\n")
            self.assertEqual([f"{page}: #run-2 (no such heading)", f"{page}: #fenced (no such heading)",
                              f"{page}: other.md (no such file)"], broken_links(page))


class FirstRunTest(unittest.TestCase):
    """The console blocks of the README's "A first run", run in order in one shell in a
    directory that stands for the repository root, each command's output compared with the
    one shown. The figures of --check are estimates: its answer must be ok and warn of
    nothing."""

    def console_blocks(self):
        with open(os.path.join(support.REPO, "README.md")) as stream:
            section = stream.read().split("\n## A first run\n", 1)[1].split("\n## ", 1)[0]
        return re.findall(r"```console\n(.*?)```\n", section, re.S)

    def test_the_first_run_answers_its_check_writes_its_files_and_plots(self):
        commands = []  # (command, the output the README shows)
        for block in self.console_blocks():
            for line in block.splitlines():
                if line.startswith("$ "):
                    commands.append((line[2:], []))
                else:
                    commands[-1][1].append(line)
        self.assertTrue(any("--check" in command for command, _ in commands))
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "build", "release"))
            os.symlink(os.path.abspath(support.BINARY), os.path.join(root, "build", "release", "nk-oee"))
            for name in ("tools", "python"):
                os.symlink(os.path.join(os.path.abspath(support.REPO), name), os.path.join(root, name))
            script = "set -e\n" + "".join(f"echo '@@ {i}'\n{command}\n" for i, (command, _) in enumerate(commands))
            shell = subprocess.run(["bash", "-c", script], cwd=root, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
            self.assertEqual(0, shell.returncode, shell.stderr)
            outputs = re.split(r"^@@ \d+\n", shell.stdout, flags=re.M)[1:]
            self.assertEqual(len(commands), len(outputs))
            for (command, shown), output in zip(commands, outputs):
                if "--check" in command:
                    answer = json.loads(output)
                    self.assertEqual((True, []), (answer["ok"], answer["warnings"]), output)
                    self.assertEqual(list(json.loads(shown[0])), list(answer))
                else:
                    self.assertEqual(shown, output.splitlines(), command)
            run = os.path.join(root, "k3")
            self.assertEqual("finished", support.read_record(run)["status"])
            for name in support.RUN_FILES:
                self.assertGreater(os.path.getsize(os.path.join(run, name)), 0, name)
            self.assertEqual((1200, 800), support.png_size(os.path.join(run, "run.png")))


if __name__ == "__main__":
    support.main()
