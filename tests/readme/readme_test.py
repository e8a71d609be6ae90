#!/usr/bin/env python3
"""Keeps the README's commands from going stale.

Every command of the README's `sh` blocks must be one that this test, another
test or .ci/run runs:

- `./scripts/NAME.sh ...`: NAME.sh is run by .ci/run (directly or through
  the scripts it runs) or by a CTest test of the build;
- `build/runner/dravo-run ...`: run here, from the repository's root, with
  the build's runner; it must end with the exit status its `# exit N`
  comment gives, 0 without one;
- `ctest --test-dir build ...`: run here with -N, in the build: it must
  select at least one test.

A `text` block right after an `sh` block is what its commands print,
standard output and error together, one command after the other: a line
`...` stands for any number of lines, and a time in seconds may differ. The
first command, `./scripts/run-example.sh ARGS`, is checked as the
`dravo-run` command that the script runs. Every `json` block is a run file
that dravo-run must run. Every option that `dravo-run --help` lists has a row
in the README's table of options.

    readme_test.py SOURCE_DIR RUNNER BUILD_DIR
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

source, runner, build = sys.argv[1:4]
failures = []


def fail(message):
    failures.append(message)


def blocks(text):
    """The fenced blocks of a Markdown text: (info string, lines)."""
    found, info, lines = [], None, []
    for line in text.splitlines():
        if info is None:
            m = re.match(r"^```(\S*)\s*$", line)
            if m:
                info, lines = m.group(1), []
        elif line.startswith("```"):
            found.append((info, lines))
            info = None
        else:
            lines.append(line)
    return found


def scripts_run_by_ci():
    """The scripts .ci/run runs, directly or through the scripts it runs."""
    seen, todo = set(), [os.path.join(source, ".ci", "run")]
    while todo:
        text = open(todo.pop()).read()
        for name in re.findall(r"scripts/([\w.-]+\.sh)", text):
            if name not in seen:
                seen.add(name)
                todo.append(os.path.join(source, "scripts", name))
    return seen


def scripts_run_by_tests():
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             capture_output=True, text=True, check=True).stdout
    names = set()
    for test in json.loads(listing).get("tests", []):
        for word in test.get("command", []):
            m = re.search(r"scripts/([\w.-]+\.sh)$", word)
            if m:
                names.add(m.group(1))
    return names


def run_example_command(args):
    """run-example.sh ARGS as the dravo-run command it runs, and the line it
    prints before it builds."""
    text = open(os.path.join(source, "scripts", "run-example.sh")).read()
    m = re.search(r'exec "\$build/runner/dravo-run" "\$root/(examples/[\w.-]+\.json)" "\$@"', text)
    said = re.search(r'^echo "([^"$`\\]*)" >&2$', text, re.M)
    if not m or not said:
        fail("scripts/run-example.sh no longer says what it builds and runs dravo-run on an "
             "example the way tests/readme/readme_test.py expects; update one or the other")
        return None, ""
    return [runner, m.group(1)] + args, said.group(1) + "\n"


def run(argv):
    done = subprocess.run(argv, cwd=source, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def matches(sample, output):
    """True when the sample's lines are the output's, `...` standing for any
    lines and times in seconds free."""
    def norm(line):
        return re.sub(r"\b\d+\.\d+ s\b", "T s", line.rstrip())
    want = [norm(l) for l in sample]
    got = [norm(l) for l in output.splitlines()]
    def at(i, j):
        if i == len(want):
            return j == len(got)
        if want[i] == "...":
            return any(at(i + 1, k) for k in range(j, len(got) + 1))
        return j < len(got) and got[j] == want[i] and at(i + 1, j + 1)
    return at(0, 0)


readme = open(os.path.join(source, "README.md")).read()
by_ci = scripts_run_by_ci()
by_tests = scripts_run_by_tests()
found = blocks(readme)
commands = 0
for k, (info, lines) in enumerate(found):
    if info == "json":
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            f.write("\n".join(lines))
        status, output = run([runner, f.name, "--quiet"])
        os.unlink(f.name)
        if status != 0:
            fail(f"the README's run file does not run:\n{output}")
        continue
    if info != "sh":
        continue
    printed, runnable = "", True
    for line in lines:
        words = shlex.split(line, comments=True)
        if not words:
            continue
        commands += 1
        m = re.search(r"(?:^|\s)#\s*exit\s+(\d+)\s*$", line)
        expected = int(m.group(1)) if m else 0
        argv = None
        script = re.match(r"^\./scripts/([\w.-]+\.sh)$", words[0])
        if script:
            name = script.group(1)
            if name not in by_ci and name not in by_tests:
                fail(f"README command `{line}`: scripts/{name} is run neither by .ci/run nor "
                     f"by a test")
            if name == "run-example.sh":
                argv, said = run_example_command(words[1:])
                printed += said
        elif words[0] == "build/runner/dravo-run":
            argv = [runner] + words[1:]
        elif words[:3] == ["ctest", "--test-dir", "build"]:
            status, output = run(["ctest", "--test-dir", build] + words[3:] + ["-N"])
            total = re.search(r"Total Tests: (\d+)", output)
            if status != 0 or not total or int(total.group(1)) == 0:
                fail(f"README command `{line}` selects no test:\n{output}")
            runnable = False
            continue
        else:
            fail(f"README command `{line}` is run by no test and not by .ci/run: run it in "
                 f"tests/readme/readme_test.py or from a script that .ci/run runs")
        if argv is None:
            runnable = False
            continue
        status, output = run(argv)
        if status != expected:
            fail(f"README command `{line}` exits with {status}, not {expected}:\n{output}")
        printed += output
    sample = found[k + 1] if k + 1 < len(found) else None
    if sample and sample[0] == "text" and runnable and not matches(sample[1], printed):
        fail("README: what the commands\n  " + "\n  ".join(lines) +
             "\nprint is not the sample after them:\n" + "\n".join(sample[1]) +
             "\n--- they print:\n" + printed)

if commands == 0:
    fail("README: no command found in its sh blocks")

# Every option of the runner has its row in the README's table.
status, helptext = run([runner, "--help"])
options = helptext[helptext.find("\nOptions:\n"):helptext.find("\nExamples:\n")]
for name in re.findall(r"^  (?:-\w,)?(--[\w-]+)", options, re.M):
    if f"| `{name}" not in readme:
        fail(f"README: the option {name} of dravo-run --help has no row in the table of options")

for message in failures:
    print(message, file=sys.stderr)
sys.exit(1 if failures else 0)
