"""run_file, Run.call, Run.call_many and Run.explain give what dravo-run gives
for the same run, with 1 and 8 threads."""
import datetime

import pytest

import dravo
from conftest import (EXAMPLES, MAIN_EXAMPLE, as_results, dravo_run, load, of_results, run_kwargs,
                      runner_output, same)


@pytest.fixture(params=[*[p.name for p in EXAMPLES], "generated"])
def run_path(request, generated_run):
    if request.param == "generated":
        return generated_run
    return next(p for p in EXAMPLES if p.name == request.param)


@pytest.mark.parametrize("threads", [1, 8])
def test_run_file_is_dravo_runs_document(run_path, threads):
    same(dravo.run_file(run_path, threads=threads), runner_output(run_path, threads))


@pytest.mark.parametrize("threads", [1, 8])
def test_call_many_and_call_give_dravo_runs_rows(run_path, threads):
    doc = load(run_path)
    want = as_results(runner_output(run_path))
    run = dravo.Run(**run_kwargs(doc))
    same(of_results(run.call_many(doc["loans"], threads=threads)), want)
    # A generator is an iterable too; call is the same call, one loan at a time.
    same(of_results(run.call_many((loan for loan in doc["loans"]), threads=threads)), want)
    calls = [run.call(l.get("MSP"), l.get("balance"), CMP=l.get("CMP")) for l in doc["loans"][:300]]
    same(of_results(calls), want[:300])


def test_python_values_read_as_the_run_files():
    """Dates as datetime.date, texts as bytes, whole reals as ints, and
    None for empty: the same records as the run file's texts and numbers."""
    path = MAIN_EXAMPLE
    doc = load(path)
    want = as_results(runner_output(path))

    def python_values(record):
        out = {}
        for name, value in record.items():
            if isinstance(value, str) and len(value) == 10 and value[4] == "-":
                value = datetime.date.fromisoformat(value)
            elif isinstance(value, str):
                value = value.encode() if value else None
            elif isinstance(value, float) and value.is_integer():
                value = int(value)
            out[name] = value
        return out

    kwargs = run_kwargs(doc)
    kwargs["CPR"] = python_values(kwargs["CPR"])
    loans = [{**l, "MSP": python_values(l["MSP"])} for l in doc["loans"]]
    run = dravo.Run(**kwargs)
    same(of_results(run.call_many(loans)), want)


def test_trace_file_and_trace_lines_are_dravo_runs(tmp_path):
    path = next(p for p in EXAMPLES if "traced" in p.name)
    doc = load(path)
    by_runner = tmp_path / "runner.rru"
    status, _, err = dravo_run(path, "--trace", by_runner, "--threads", 4, "--quiet")
    assert status == 0, err
    expected = by_runner.read_bytes()
    assert expected.count(b"\n") > len(doc["loans"])

    by_python = tmp_path / "python.rru"
    by_python.write_bytes(b"earlier lines\n")
    dravo.run_file(path, threads=4, trace=by_python)
    assert by_python.read_bytes() == b"earlier lines\n" + expected  # appended, as --trace does

    # A trace file that is the run file (here a copy, through a link) is bad input.
    copy = tmp_path / "run.json"
    copy.write_bytes(path.read_bytes())
    (tmp_path / "link.rru").symlink_to(copy)
    with pytest.raises(dravo.BadInput, match="the trace would be written into the run file"):
        dravo.run_file(copy, trace=tmp_path / "link.rru")
    assert copy.read_bytes() == path.read_bytes()

    run = dravo.Run(**run_kwargs(doc))
    lines = [line for l in doc["loans"] for line in run.call(l["MSP"], l["balance"],
                                                             CMP=l.get("CMP"), trace=True).trace]
    assert "".join(line + "\n" for line in lines).encode() == expected
    assert run.call(doc["loans"][0]["MSP"], doc["loans"][0]["balance"]).trace is None


def explained_by_runner(path, number):
    """The trace lines and rows of dravo-run --explain '#N'."""
    status, out, err = dravo_run(path, "--explain", f"#{number}")
    assert status == 0, err
    lines = out.decode().split("\n")
    at = next(i for i, line in enumerate(lines) if line.startswith("Trace ("))
    count = int(lines[at].split("(")[1].split()[0])
    trace = lines[at + 1:at + 1 + count]
    at = next(i for i, line in enumerate(lines) if line.startswith("Rows ("))
    rows = []
    for line in lines[at + 2:]:
        if not line.strip():
            break
        cpto, valor = line.split()
        rows.append((cpto, float(valor)))
    return trace, rows


@pytest.mark.parametrize("number", [1, 5])
def test_explain_is_dravo_run_explain(number):
    path = MAIN_EXAMPLE
    doc = load(path)
    loan = doc["loans"][number - 1]
    run = dravo.Run(**run_kwargs(doc))
    result = run.explain(loan["MSP"], loan["balance"], CMP=loan.get("CMP"))
    trace, rows = explained_by_runner(path, number)
    assert result.trace == trace and len(trace) > 3
    same(result.rows, rows)
    # The switches are answered as on for explain alone: the run's own
    # calls before and after it trace as their settings say (here: nothing).
    assert run.call(loan["MSP"], loan["balance"], CMP=loan.get("CMP"), trace=True).trace == []
