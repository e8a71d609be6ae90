#!/usr/bin/env python3
"""Writes a realistic payroll run file for dravo-run: N loans of one
February payroll period, one loan per line.

    tools/generate_run.py 1000000 -o run-1m.json [--seed 7]

The loans vary as a payroll's do: interest paid in advance, in arrears or not
at all, installment every 15 or 30 days, dates already stored or left empty
for the module to fill, a charge on some, and about one loan in twenty with a
concept record of its own. The same N and seed always give the same file.
"""
import argparse
import random
import sys


def date_text(rng, first_year, last_year):
    y = rng.randint(first_year, last_year)
    m = rng.randint(1, 12)
    d = rng.randint(1, 28)
    return f"{y:04d}-{m:02d}-{d:02d}"


CALENDARS = ('"J"', '""')


def loan_line(rng, i):
    base = rng.randrange(500_000, 20_000_000, 50_000)
    months = rng.choice((12, 18, 24, 36, 48))
    cuota = round(base / months, rng.choice((0, 2)))
    balance = round(base * rng.uniform(0.05, 1.0), 2)
    pag = rng.choice(('"A"', '"V"', '"V"', '""'))
    rate = round(rng.uniform(9.0, 32.0), 2)
    f_ult_dscto = rng.choice(('"2026-01-31"', '"2026-01-15"', '"2026-02-13"', '""', f'"{date_text(rng, 2025, 2025)}"'))
    f_ult_int = rng.choice(('""', '"2026-01-31"', f'"{date_text(rng, 2025, 2025)}"'))
    msp = (
        f'"Empleado":"E{i % 400_000:06d}","Prestamo":"P{i:09d}",'
        f'"F_Inicio":"{date_text(rng, 2022, 2025)}","ValorBase":{base},'
        f'"Amortizacion":{rng.choice((15, 30, 30))},"Pag_Interes":{pag},"I":{rate},'
        f'"Per_I":{rng.choice((0, 30, 30))},"F_Ult_Dscto":{f_ult_dscto},"F_Ult_Int":{f_ult_int},'
        f'"Cuota":{cuota},"PorcCargo":{rng.choice((0, 0, 0.5, 1.25))},'
        f'"TpCalendario":{rng.choice(CALENDARS)}'
    )
    own_cmp = ""
    if rng.random() < 0.05:
        own_cmp = (',"CMP":{"CPTO_K":"K002","CPTO_I":"I002","CPTO_A":"",'
                   f'"RestaSaldo":{rng.choice((0, 1000))},"ValorMinimo":0}}')
    return f'{{"MSP":{{{msp}}},"balance":{balance}{own_cmp}}}'


HEADER = '''{
"ANO": "2026",
"MES": "02",
"system_variables": {"MSP:DEBUGDRAVO": "0", "MSP:TpCalcInt": "N", "MSPDEBUGINT": "0"},
"concept_variables": {
  "K001": {"Msp:DEBUG": "0", "Msp:VerificaPag": "S", "Msp:CuotasAtrasadas": "S", "Msp:CTTConstante": "N"},
  "K002": {"Msp:DEBUG": "0", "Msp:VerificaPag": "N"},
  "I001": {"MSP:TipInt": "A", "MSP:NPer": "12", "MSP:Debug": "0"},
  "I002": {"MSP:TipInt": "N", "MSP:NPer": "1", "MSP:Debug": "0"}
},
"CPR": {"F_Ini": "2026-02-01", "F_Fin": "2026-02-28"},
"TNM": {"MaxDias": 30, "Factor": 1, "Divisor": 1},
"CMP": {"CPTO_K": "K001", "CPTO_I": "I001", "CPTO_A": "A001", "RestaSaldo": 0, "ValorMinimo": 0},
"loans": [
'''


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("loans", type=int)
    parser.add_argument("-o", "--output", default="-")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    out = sys.stdout if args.output == "-" else open(args.output, "w", encoding="utf-8")
    with out:
        out.write(HEADER)
        batch = []
        for i in range(args.loans):
            batch.append(loan_line(rng, i + 1))
            if len(batch) == 10_000:
                out.write(",\n".join(batch))
                batch = []
                if i + 1 < args.loans:
                    out.write(",\n")
        if batch:
            out.write(",\n".join(batch))
        out.write("\n]\n}\n")


if __name__ == "__main__":
    main()
