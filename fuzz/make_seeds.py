#!/usr/bin/env python3
"""Writes the seed corpus of the module fuzz target, fuzz/corpus/dravo_module_fuzzer/.

Each seed is one loan laid out as dravo_module_fuzzer reads its input (see
the comment at the top of module_fuzzer.cpp): a shape byte, the MSP, CMP,
CPR and TNM records, four balances, two commercial-date results and the
settings texts. The seeds are ordinary payroll loans for each path of the
procedure and the edge cases around them; the fuzzer mutates from there.
Run it again after changing the list; the files are kept in the repository.
"""
import datetime
import math
import os
import struct
import sys

MSP_SIZE, CMP_SIZE, CPR_SIZE, TNM_SIZE = 187, 90, 211, 60

SETTINGS = ["MSP:DEBUGDRAVO", "Msp:DEBUG", "Msp:VerificaPag", "Msp:CuotasAtrasadas",
            "Msp:CTTConstante", "MSP:TpCalcInt", "MSP:TipInt", "MSP:NPer", "MSP:Debug",
            "MSPDEBUGINT", "GLO:ANO", "GLO:MES"]


def date(d, m, y):
    return bytes([d, m]) + struct.pack("<H", y)


def serial(d, m, y):
    """Day serial: 1 January of year 1 is day 1."""
    return datetime.date(y, m, d).toordinal()


def put(buf, offset, data):
    buf[offset:offset + len(data)] = data


def text_field(value, capacity):
    data = value.encode("latin-1") if isinstance(value, str) else value
    return data[:capacity] + b"\0" * (capacity - len(data[:capacity]))


def loan(**o):
    """A loan with ordinary values, any field overridden by keyword."""
    v = dict(empleado="E0001", prestamo="P-2021-0001", f_inicio=date(1, 1, 2021),
             valor_base=1200000.0, amortizacion=30, pag_interes="A", i=24.0, per_i=30,
             f_ult_dscto=date(28, 2, 2021), f_ult_int=date(28, 2, 2021), cuota=100000.0,
             porc_cargo=1.5, tp_calendario="",
             cpto_k="K001", cpto_i="I001", resta_saldo=0.0, cpto_a="A001", valor_minimo=0.0,
             f_ini=date(1, 3, 2021), f_fin=date(31, 3, 2021),
             divisor=30.0, factor=1.0, max_dias=30.0,
             balances=(800000.0,) * 4, commercial=(serial(28, 3, 2021),) * 2,
             settings={}, shape=0)
    v.update(o)
    msp = bytearray(MSP_SIZE)
    put(msp, 0, text_field(v["empleado"], 21))
    put(msp, 21, text_field(v["prestamo"], 57))
    put(msp, 78, v["f_inicio"])
    put(msp, 82, struct.pack("<d", v["valor_base"]))
    put(msp, 110, struct.pack("<i", v["amortizacion"]))
    put(msp, 127, text_field(v["pag_interes"], 2))
    put(msp, 129, struct.pack("<d", v["i"]))
    put(msp, 145, struct.pack("<i", v["per_i"]))
    put(msp, 157, v["f_ult_dscto"])
    put(msp, 161, v["f_ult_int"])
    put(msp, 167, struct.pack("<d", v["cuota"]))
    put(msp, 175, struct.pack("<d", v["porc_cargo"]))
    put(msp, 185, text_field(v["tp_calendario"], 2))
    cmp_ = bytearray(CMP_SIZE)
    put(cmp_, 36, text_field(v["cpto_k"], 10))
    put(cmp_, 46, text_field(v["cpto_i"], 5))
    put(cmp_, 51, struct.pack("<d", v["resta_saldo"]))
    put(cmp_, 69, text_field(v["cpto_a"], 13))
    put(cmp_, 82, struct.pack("<d", v["valor_minimo"]))
    cpr = bytearray(CPR_SIZE)
    put(cpr, 203, v["f_ini"])
    put(cpr, 207, v["f_fin"])
    tnm = bytearray(TNM_SIZE)
    put(tnm, 36, struct.pack("<d", v["divisor"]))
    put(tnm, 44, struct.pack("<d", v["factor"]))
    put(tnm, 52, struct.pack("<d", v["max_dias"]))
    out = bytearray([v["shape"]]) + msp + cmp_ + cpr + tnm
    balances = list(v["balances"]) + [v["balances"][-1]] * (4 - len(v["balances"]))
    out += b"".join(struct.pack("<d", b) for b in balances)
    out += b"".join(struct.pack("<q", c) for c in v["commercial"])
    settings = {"MSP:DEBUGDRAVO": "0", "MSP:TpCalcInt": "N", "MSPDEBUGINT": "0",
                "GLO:ANO": "2021", "GLO:MES": "03"}
    settings.update(v["settings"])
    for key in SETTINGS:
        value = settings.get(key, "")
        data = value.encode("latin-1") if isinstance(value, str) else value
        out += bytes([len(data)]) if len(data) < 255 else b"\xff" + struct.pack("<H", len(data))
        out += data
    return bytes(out)


TRACE = {"MSP:DEBUGDRAVO": "1"}
DUE = {"Msp:VerificaPag": "S"}
EMPTY = b"\0\0\0\0"

SEEDS = {
    # The two interest methods and their variants.
    "normal_simple": loan(),
    "normal_simple_traced": loan(settings=TRACE),
    "normal_effective_rate": loan(settings={**TRACE, "MSP:TipInt": "A", "MSP:NPer": "12"}),
    "normal_effective_no_periods": loan(settings={"MSP:TipInt": "a", "MSP:NPer": "0"}),
    "normal_arrears": loan(pag_interes="V", settings=TRACE),
    "normal_calendar_year": loan(tp_calendario="J", f_fin=date(31, 3, 2024)),
    "normal_not_due": loan(f_ult_int=date(15, 3, 2021), settings={"MSPDEBUGINT": "1"}),
    "normal_installment_capped": loan(balances=(50000.0,), settings=TRACE),
    "by_days_commercial": loan(settings={**TRACE, "MSP:TpCalcInt": "D"}),
    "by_days_calendar_arrears": loan(tp_calendario="J", pag_interes="V",
                                     settings={"MSP:TpCalcInt": "D", "MSP:Debug": "1"}),
    "by_days_not_due": loan(f_ult_int=date(20, 3, 2021), settings={"MSP:TpCalcInt": "d",
                                                                     "MSP:Debug": "1"}),
    # Installment-due check.
    "due_commercial": loan(settings={**DUE, **TRACE}, commercial=(serial(28, 3, 2021),) * 2),
    "due_calendar_overdue": loan(tp_calendario="j", f_ult_dscto=date(1, 11, 2020),
                                 settings={**DUE, "Msp:CuotasAtrasadas": "S", "Msp:DEBUG": "1"}),
    "due_not_due": loan(settings={**DUE, **TRACE}, commercial=(serial(28, 4, 2021),) * 2),
    "due_empty_last_deduction": loan(f_ult_dscto=EMPTY, settings={**DUE, "Msp:CuotasAtrasadas": "s"},
                                     commercial=(serial(1, 2, 2021),) * 2),
    "due_no_amortization": loan(amortizacion=0, settings={**DUE, "Msp:CuotasAtrasadas": "S"}),
    # The February rule and the fields the module fills when empty.
    "february_end_28": loan(f_ini=date(1, 2, 2021), f_fin=date(28, 2, 2021),
                            f_ult_int=date(31, 1, 2021), settings={**DUE, **TRACE}),
    "february_end_29": loan(f_ini=date(1, 2, 2024), f_fin=date(29, 2, 2024),
                            f_ult_int=EMPTY, per_i=0, f_inicio=date(31, 1, 2024)),
    "empty_interest_fields_by_days": loan(f_ult_int=EMPTY, per_i=0,
                                          settings={"MSP:TpCalcInt": "D"}),
    "day_limit_below_period": loan(max_dias=15.0, settings=TRACE),
    # Additional charge.
    "charge_below_minimum": loan(valor_minimo=2000000.0),
    "charge_zero_divisor": loan(divisor=0.0),
    "charge_no_balance": loan(balances=(0.0,)),
    "no_interest_concept": loan(cpto_i="    ", pag_interes="X"),
    "blank_codes": loan(cpto_k=" ", cpto_i="", cpto_a="  "),
    "long_codes": loan(cpto_k="K123456789", cpto_i="I1234", cpto_a="A123456789012"),
    # Host values a host should never send, which must still do no harm.
    "balance_nan": loan(balances=(math.nan,), settings=TRACE),
    "balance_infinite": loan(balances=(math.inf, -math.inf), settings={"MSP:TpCalcInt": "D"}),
    "huge_amounts": loan(cuota=1.7976931348623157e308, i=1e308, valor_base=1e308,
                         porc_cargo=1e308, factor=1e308, settings=TRACE),
    "tiny_amounts": loan(cuota=5e-324, i=-5e-324, balances=(5e-324,), divisor=5e-324),
    "negative_everything": loan(amortizacion=-2147483648, per_i=-2147483648, i=-24.0,
                                cuota=-1.0, max_dias=-1e300, settings={**DUE, **TRACE}),
    "max_whole_fields": loan(amortizacion=2147483647, per_i=2147483647, max_dias=1e300,
                             settings={**DUE, "Msp:CuotasAtrasadas": "S", **TRACE}),
    "far_dates": loan(f_inicio=date(31, 12, 65535), f_ini=date(1, 1, 1), f_fin=date(31, 12, 65535),
                      f_ult_dscto=EMPTY, f_ult_int=EMPTY, per_i=0, settings={**DUE, **TRACE},
                      commercial=(-(2 ** 63), 2 ** 63 - 1)),
    "dates_that_name_no_day": loan(f_inicio=date(30, 2, 2021), f_ult_int=date(0, 13, 2021),
                                   f_fin=date(31, 4, 2021), per_i=0),
    "period_reversed": loan(f_ini=date(31, 3, 2021), f_fin=date(1, 3, 2021), max_dias=math.nan),
    "max_days_infinite": loan(max_dias=-math.inf, settings={"MSP:TpCalcInt": "D", **TRACE}),
    "settings_odd_numbers": loan(settings={"MSP:DEBUGDRAVO": "257", "Msp:DEBUG": " -1x",
                                           "MSP:NPer": "1e400", "MSP:TipInt": "A",
                                           "MSPDEBUGINT": "99999999999999999999"}),
    "settings_with_nul": loan(settings={"Msp:VerificaPag": b"S\0junk", "MSP:TpCalcInt": b"\0D",
                                        "GLO:ANO": b"20\x0021", **TRACE}),
    "settings_control_bytes": loan(settings={"GLO:MES": b"\x01\x7f\xff\n\r\t", **TRACE,
                                             "MSP:TipInt": b"\xc3\xa9"}),
    "trace_line_overflow": loan(empleado="E" * 21, prestamo="P" * 57,
                                settings={**TRACE, "GLO:ANO": "9" * 1600, "GLO:MES": "1" * 300}),
    "fields_without_nul": loan(empleado=b"\xff" * 21, prestamo=b"\xfe" * 57, pag_interes=b"AA",
                               tp_calendario=b"JJ", cpto_k=b"K" * 10, cpto_i=b"I" * 5,
                               cpto_a=b"A" * 13, settings=TRACE),
    # Records the host does not have, or has too short; NULL views.
    "msp_missing": loan(shape=0x01),
    "rru_missing": loan(shape=0x10, settings=TRACE),
    "cpr_short": loan(shape=0x44),
    "all_short": loan(shape=0x5f),
    "records_larger": loan(shape=0x80, settings=TRACE),
    "null_views": loan(shape=0x20, settings={"MSP:DEBUGDRAVO": "", "MSP:TpCalcInt": "",
                                             "GLO:ANO": "", "GLO:MES": ""}),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "corpus", "dravo_module_fuzzer")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
