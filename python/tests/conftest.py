"""What the Python package's tests share: the example runs, dravo-run run as
a process, the runs' keyword arguments, and a comparison of documents that
tells ints from floats and compares floats bit for bit."""
import json
import os
import pathlib
import struct
import subprocess
import sys
import tempfile

import pytest

SOURCE = pathlib.Path(os.environ["DRAVO_SOURCE_DIR"])
RUNNER = os.environ["DRAVO_RUN"]
MAIN_EXAMPLE = SOURCE / "examples" / "payroll-2026-02.json"
EXAMPLES = sorted(p for p in (SOURCE / "examples").glob("payroll-*.json")
                  if not p.name.endswith(".expected.json"))


# The processes the tests start get no sanitizer runtime that the test
# command preloads into Python: dravo-run links its own.
CHILD_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def dravo_run(*args):
    """dravo-run with these arguments: (exit status, stdout, stderr)."""
    done = subprocess.run([RUNNER, *map(str, args)], capture_output=True, env=CHILD_ENV)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


def runner_output(path, threads=1):
    """json.loads of what dravo-run --output writes for the run file."""
    with tempfile.TemporaryDirectory() as folder:
        output = pathlib.Path(folder) / "output.json"
        status, _, err = dravo_run(path, "--threads", threads, "--output", output, "--quiet")
        assert status == 0, err
        return json.loads(output.read_bytes())


def run_kwargs(doc):
    """dravo.Run's keyword arguments for a run file's document."""
    return {k: doc.get(k) for k in
            ("ANO", "MES", "CPR", "TNM", "CMP", "system_variables", "concept_variables")}


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def same(got, want, where="document"):
    """Asserts the two are equal with the same types, floats bit for bit."""
    assert type(got) is type(want), f"{where}: {type(got).__name__} {got!r} != {type(want).__name__} {want!r}"
    if isinstance(want, dict):
        assert list(got) == list(want), f"{where}: keys {list(got)} != {list(want)}"
        for k in want:
            same(got[k], want[k], f"{where}.{k}")
    elif isinstance(want, (list, tuple)):
        assert len(got) == len(want), f"{where}: {len(got)} items != {len(want)}"
        for i, (g, w) in enumerate(zip(got, want)):
            same(g, w, f"{where}[{i}]")
    elif isinstance(want, float):
        assert struct.pack("<d", got) == struct.pack("<d", want), f"{where}: {got!r} != {want!r}"
    else:
        assert got == want, f"{where}: {got!r} != {want!r}"


def as_results(document):
    """dravo-run's document as Run results give it: per loan, the rows as
    (Cpto, Valor as a float) and the written fields."""
    return [([(r["Cpto"], float(r["Valor"])) for r in loan["rows"]], loan["MSP"])
            for loan in document["loans"]]


def of_results(results):
    return [(r.rows, r.MSP) for r in results]


@pytest.fixture(scope="session")
def generated_run(tmp_path_factory):
    """A generated run of 3000 loans: several blocks of calls per thread."""
    path = tmp_path_factory.mktemp("generated") / "run-3000.json"
    subprocess.run([sys.executable, str(SOURCE / "tools" / "generate_run.py"), "3000",
                    "-o", str(path), "--seed", "7"], check=True, env=CHILD_ENV)
    return path
