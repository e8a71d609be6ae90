"""Bad input raises dravo.BadInput naming its place as dravo-run does, with
the run file's messages; a module that cannot be loaded raises ModuleError;
nothing is called when any input is bad."""
import ctypes
import datetime
import json
import os
import pathlib
import re

import pytest

import dravo
from conftest import MAIN_EXAMPLE, dravo_run, load, run_kwargs

DOC = load(MAIN_EXAMPLE)
LOAN = DOC["loans"][0]
MSP_FIELDS = ("Empleado, Prestamo, F_Inicio, ValorBase, Amortizacion, Pag_Interes, I, Per_I, "
              "F_Ult_Dscto, F_Ult_Int, Cuota, PorcCargo, TpCalendario")


def msp(**fields):
    return {**LOAN["MSP"], **fields}


def loans_with(index, entry):
    loans = [dict(l) for l in DOC["loans"]]
    loans[index] = entry
    return loans


# (what is called, its input, the place, what is wrong there)
CASES = [
    ("call", {"MSP": msp(F_Inicio="2026-02-30")}, "MSP.F_Inicio",
     '"2026-02-30" is no calendar day: February 2026 has 28 days'),
    ("call", {"MSP": msp(F_Inicio="30/02/2026")}, "MSP.F_Inicio",
     'expected a date "YYYY-MM-DD" or "", found "30/02/2026"'),
    ("call", {"MSP": msp(F_Inicio=datetime.datetime(2026, 2, 1, 12))}, "MSP.F_Inicio",
     'expected a date "YYYY-MM-DD", found datetime.datetime'),
    ("call", {"MSP": msp(Prestamo="P" * 58)}, "MSP.Prestamo",
     "the text of 58 bytes is too long for its field of 57"),
    ("call", {"MSP": msp(Empleado="\u00d1" * 11)}, "MSP.Empleado",  # 22 bytes in UTF-8
     "the text of 22 bytes is too long for its field of 21"),
    ("call", {"MSP": msp(Empleado=b"A\0B")}, "MSP.Empleado",
     "the text holds a NUL character (\\u0000)"),
    ("call", {"MSP": msp(Empleado="A\ud800")}, "MSP.Empleado",
     "the text cannot be written as UTF-8 (it holds a lone surrogate); give it as bytes or mend it"),
    ("call", {"MSP": msp(Amortizacion=2**31)}, "MSP.Amortizacion",
     "the whole number 2147483648 is out of range (-2147483648 to 2147483647)"),
    ("call", {"MSP": msp(Per_I=30.0)}, "MSP.Per_I",
     "expected a whole number (a JSON integer), found 30.0"),
    ("call", {"MSP": msp(I=True)}, "MSP.I", "expected a number, found true or false"),
    ("call", {"MSP": msp(I=float("nan"))}, "MSP.I", "expected a finite number, found nan"),
    ("call", {"MSP": msp(Cuota=10**400)}, "MSP.Cuota", None),  # beyond the range of a real
    ("call", {"MSP": msp(Nombre="x")}, "MSP.Nombre",
     f"unknown field of the MSP record (its fields: {MSP_FIELDS})"),
    ("call", {"MSP": [1, 2]}, "MSP", "expected an object, found an array"),
    ("call", {"MSP": {"I": {1, 2}}}, "MSP.I", "expected a number, found set"),
    ("call", {"MSP": msp(ValorBase=-(2**1100))}, "MSP.ValorBase", None),
    ("call", {"balance": "980000"}, "balance", "expected a number, found a text"),
    ("call", {"CMP": {"CPTO_K": 7010}}, "CMP.CPTO_K", "expected a text, found a number"),
    ("call_many", {"loans": loans_with(3, {**LOAN, "MSP": msp(F_Inicio="2026-02-30")})},
     "loans[3].MSP.F_Inicio", '"2026-02-30" is no calendar day: February 2026 has 28 days'),
    ("call_many", {"loans": loans_with(1, {"msp": LOAN["MSP"]})}, "loans[1].msp",
     "unknown field of a loan (its fields: MSP, balance, CMP)"),
    ("call_many", {"loans": loans_with(2, {**LOAN, "CMP": {"RestaSaldo": "0"}})},
     "loans[2].CMP.RestaSaldo", "expected a number, found a text"),
    ("call_many", {"loans": loans_with(11, {**LOAN, "balance": float("inf")})}, "loans[11].balance",
     "expected a finite number, found inf"),
    ("call_many", {"loans": loans_with(0, None)}, "loans[0]", "expected an object, found null"),
    ("Run", {"CPR": {"F_Ini": "2026-02-01", "F_Fin": "2026-13-01"}}, "CPR.F_Fin",
     '"2026-13-01" is no calendar day: months run from 01 to 12'),
    ("Run", {"CPR": {"F_Ini": datetime.date(2026, 3, 1), "F_Fin": "2026-02-28"}}, "CPR.F_Ini",
     '"2026-03-01" is after CPR.F_Fin "2026-02-28": the period would run backwards; give its first '
     "day in F_Ini and its last in F_Fin"),
    ("Run", {"ANO": 2026}, "ANO", "expected a text, found a number"),
    ("Run", {"MES": datetime.date(2026, 2, 1)}, "MES", "expected a text, found datetime.date"),
    ("Run", {"system_variables": {"MSP:TpCalcInt": "N", "msp:tpcalcint ": "D"}},
     'system_variables["msp:tpcalcint "]',
     'the key answers the same look-up as "MSP:TpCalcInt" (keys match ignoring case and trailing '
     "blanks); keep one of them"),
    ("Run", {"concept_variables": {"7010": {}, "7010 ": {}}}, 'concept_variables["7010 "]',
     'the concept code matches "7010" given before (codes match ignoring trailing blanks); give its '
     "variables under one of them"),
    ("Run", {"concept_variables": {"7010": {"Msp:DEBUG": 1}}}, "concept_variables.7010.Msp:DEBUG",
     "expected a text, found a number"),
    ("Run", {"system_variables": {"MSP:DEBUG\0": "1"}}, 'system_variables["MSP:DEBUG\\u0000"]',
     "the name holds a NUL character (\\u0000)"),
]


def call(what, given):
    kwargs = run_kwargs(DOC)
    if what == "Run":
        return dravo.Run(**{**kwargs, **given})
    run = dravo.Run(**kwargs)
    if what == "call_many":
        return run.call_many(given["loans"])
    args = {"MSP": LOAN["MSP"], "balance": LOAN["balance"], **given}
    return run.call(args.pop("MSP"), args.pop("balance"), **args)


@pytest.mark.parametrize("what,given,place,problem", CASES)
def test_bad_input_names_its_place(what, given, place, problem):
    with pytest.raises(dravo.BadInput) as raised:
        call(what, given)
    error = raised.value
    assert isinstance(error, ValueError)
    assert error.place == place
    if problem is None:  # the number is shown cut, as the run file's messages show it
        assert re.fullmatch(rf"{re.escape(place)}: the number -?1\d+\S* is beyond the range of a real",
                            str(error)), str(error)
    else:
        assert str(error) == f"{place}: {problem}"


# Faults a run file can hold as well (JSON has no Python types to name).
SAME_IN_A_RUN_FILE = [c for c in CASES if c[0] == "call_many" and c[1]["loans"][0] is not None]


@pytest.mark.parametrize("what,given,place,problem", SAME_IN_A_RUN_FILE)
def test_a_run_file_with_the_same_loans_gets_the_same_message(tmp_path, what, given, place, problem):
    """The same loans in a run file: dravo-run and run_file say the same."""
    path = tmp_path / "run.json"
    path.write_text(json.dumps({**DOC, "loans": given["loans"]}, allow_nan=True))
    status, _, err = dravo_run(path, "--quiet")
    assert status == 2
    with pytest.raises(dravo.BadInput) as by_file:
        dravo.run_file(path)
    if place.endswith(".balance"):  # Infinity is no JSON: malformed, where it stands
        assert by_file.value.place == "loans[11]" or by_file.value.place.startswith("loans[11]")
    else:
        assert by_file.value.place == place
    assert by_file.value.path == str(path)
    assert err == f"dravo-run: {by_file.value}\n"
    if not place.endswith(".balance"):
        assert str(by_file.value) == f"{path}: {place}: {problem}"


@pytest.mark.parametrize("threads", [1, 4])
def test_run_file_that_cannot_be_read(tmp_path, threads):
    """Missing, or bad in its last loan (read on another thread with 4)."""
    missing = tmp_path / "missing.json"
    status, _, err = dravo_run(missing, "--quiet")
    with pytest.raises(dravo.BadInput) as raised:
        dravo.run_file(missing, threads=threads)
    assert status == 2 and err == f"dravo-run: {raised.value}\n"
    assert raised.value.place == "" and raised.value.path == str(missing)
    bad = tmp_path / "bad.json"
    loans = [{"MSP": {"Empleado": f"E{i}"}, "balance": 1} for i in range(600)]
    loans[-1]["MSP"]["F_Inicio"] = "2026-02-30"
    bad.write_text(json.dumps({**DOC, "loans": loans}))
    status, _, err = dravo_run(bad, "--quiet", "--threads", threads)
    with pytest.raises(dravo.BadInput) as raised:
        dravo.run_file(bad, threads=threads)
    assert status == 2 and err == f"dravo-run: {raised.value}\n"
    assert raised.value.place == "loans[599].MSP.F_Inicio"


@pytest.mark.parametrize("module", ["/nowhere/libdravo.so", os.environ["DRAVO_NO_DRAVO_MODULE"]])
def test_a_module_that_cannot_be_loaded(module):
    status, _, err = dravo_run(MAIN_EXAMPLE, "--module", module, "--quiet")
    assert status == 1
    for attempt in (lambda: dravo.Run(**run_kwargs(DOC), module=module),
                    lambda: dravo.run_file(MAIN_EXAMPLE, module=pathlib.Path(module)),
                    lambda: dravo.run_file(MAIN_EXAMPLE, module=module, threads=4)):
        with pytest.raises(dravo.ModuleError) as raised:
            attempt()
        assert isinstance(raised.value, OSError)
        assert err == f"dravo-run: {raised.value}\n"


@pytest.mark.parametrize("arguments,error", [
    ({"path": ""}, ValueError), ({"path": "run\0.json"}, ValueError), ({"path": 12}, TypeError),
    ({"path": MAIN_EXAMPLE, "trace": ""}, ValueError), ({"path": MAIN_EXAMPLE, "module": 1.5}, TypeError),
    ({"path": MAIN_EXAMPLE, "threads": True}, TypeError)])
def test_arguments_that_are_no_path(arguments, error):
    with pytest.raises(error) as raised:
        dravo.run_file(**arguments)
    assert not isinstance(raised.value, dravo.BadInput)


def test_a_run_is_initialised_once():
    run = dravo.Run(**run_kwargs(DOC))
    with pytest.raises(TypeError, match="initialised once"):
        run.__init__(**run_kwargs(DOC))
    assert run.call(LOAN["MSP"], LOAN["balance"]).rows


@pytest.mark.parametrize("threads", [0, 1025, -1])
def test_threads_out_of_range(threads):
    run = dravo.Run(**run_kwargs(DOC))
    with pytest.raises(ValueError, match="threads"):
        run.call_many([], threads=threads)
    with pytest.raises(ValueError, match="threads"):
        dravo.run_file(MAIN_EXAMPLE, threads=threads)


def test_nothing_is_called_when_a_loan_is_bad():
    gate = ctypes.CDLL(os.environ["DRAVO_GATE_MODULE"])
    run = dravo.Run(**run_kwargs(DOC), module=os.environ["DRAVO_GATE_MODULE"])
    gate.gate_reset(0)
    loans = DOC["loans"] + [{"MSP": msp(F_Ult_Int="2026-02-29")}]
    with pytest.raises(dravo.BadInput, match=r"^loans\[12\]\.MSP\.F_Ult_Int: "):
        run.call_many(loans, threads=4)
    with pytest.raises(dravo.BadInput):
        run.call(msp(F_Ult_Int="2026-02-29"), 1)
    assert gate.gate_calls() == 0
    assert len(run.call_many(DOC["loans"], threads=4)) == 12 and gate.gate_calls() == 12
