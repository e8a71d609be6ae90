#!/usr/bin/env python3
"""Independent re-derivation of the example payroll runs.

Works out, for every loan of an example run file, the rows that the loan
deduction module appends, the three loan fields it may write back, and (for
a run with tracing on) the trace lines, using only the documented rules of
the module, the reference host and the runner.  Nothing here calls the
module or the runner, and nothing is taken from what they printed: dates are
counted with this file's own Rata Die arithmetic, amounts are eight-byte
IEEE reals combined in the documented order, and rounding to whole units is
done in decimal, half away from zero, on the 15-significant-digit form.

Usage:
    independent_calculation.py RUN.json                 print the output
    independent_calculation.py RUN.json --trace         print the trace lines
    independent_calculation.py --check                  compare with the
                                                        expected files
    independent_calculation.py --write                  (re)write them
"""

import json
import math
import sys
from decimal import Decimal, ROUND_HALF_UP
from pathlib import Path

# --------------------------------------------------------------------------
# Dates: Rata Die day serials (1 January of year 1 is day 1).
# --------------------------------------------------------------------------

def is_leap(y):
    return y % 4 == 0 and (y % 100 != 0 or y % 400 == 0)


def month_days(y, m):
    return [31, 29 if is_leap(y) else 28, 31, 30, 31, 30,
            31, 31, 30, 31, 30, 31][m - 1]


def days_before_year(y):
    """Days from 1 January of year 1 up to (not including) 1 January of y."""
    p = y - 1
    return p * 365 + p // 4 - p // 100 + p // 400


def serial(y, m, d):
    """Rata Die of a calendar date (proleptic Gregorian)."""
    n = days_before_year(y)
    for mm in range(1, m):
        n += month_days(y, mm)
    return n + d


def parts(s):
    """(year, month, day) of a day serial; serial 0 is 31 December of year 0."""
    s = int(s)  # truncation toward zero of a real-held serial
    y = s // 366
    while days_before_year(y + 1) < s:
        y += 1
    while days_before_year(y) >= s:
        y -= 1
    d = s - days_before_year(y)
    m = 1
    while d > month_days(y, m):
        d -= month_days(y, m)
        m += 1
    return y, m, d


def DATE(m, d, y):
    """Day serial of month m, day d, year y; overflow carries forward."""
    y += (m - 1) // 12
    m = (m - 1) % 12 + 1
    return serial(y, m, 1) + d - 1


def parse_date(text):
    """Run-file date "YYYY-MM-DD" to a day serial; empty or null is 0."""
    if not text:
        return 0
    y, m, d = (int(p) for p in text.split("-"))
    return serial(y, m, d)


def iso(s):
    """Day serial back to the run file's form; no date is ""."""
    if s <= 0:
        return ""
    y, m, d = parts(s)
    return "%04d-%02d-%02d" % (y, m, d)


def february_excess(f_fin):
    """Days that carry a period end on 28 or 29 February to a 30-day month."""
    y, m, d = parts(f_fin)
    return 30 - d if m == 2 and d >= 28 else 0


def count_30_360(a, b):
    """Commercial day count from b to a (no day added)."""
    ya, ma, da = parts(a)
    yb, mb, db = parts(b)
    return (ya - yb) * 360 + (ma - mb) * 30 + (da - db)


def commercial_add(s, n):
    """The host's commercial date arithmetic: n days on in 30-day months."""
    if s <= 0:
        return s + n
    y, m, d = parts(s)
    t = y * 360 + (m - 1) * 30 + (min(d, 30) - 1) + n
    y2 = t // 360
    m2 = (t % 360) // 30 + 1
    d2 = t % 30 + 1
    return DATE(m2, d2, y2)


# --------------------------------------------------------------------------
# Numbers.
# --------------------------------------------------------------------------

def ROUND(x):
    """Whole units, half away from zero, on the 15-digit decimal form."""
    if math.isnan(x) or math.isinf(x):
        return x
    if abs(x) < 1e15:
        r = float(Decimal("%.15g" % x).quantize(Decimal(1), ROUND_HALF_UP))
    else:
        r = float(Decimal(x).quantize(Decimal(1), ROUND_HALF_UP))
    return r + 0.0  # a zero result is +0


def setting_whole(text):
    """Settings text to a whole number: blanks, sign, digits, then stop."""
    i = 0
    while i < len(text) and text[i] == " ":
        i += 1
    sign = 1
    if i < len(text) and text[i] in "+-":
        sign = -1 if text[i] == "-" else 1
        i += 1
    v = 0
    while i < len(text) and text[i].isdigit() and text[i].isascii():
        v = v * 10 + int(text[i])
        i += 1
    return max(-2**31, min(2**31 - 1, sign * v))


def switch(text):
    return setting_whole(text) & 0xFF


def setting_real(text):
    """Settings text to a real (only plain decimals occur in the examples)."""
    t = text.lstrip(" ")
    j = 0
    if j < len(t) and t[j] in "+-":
        j += 1
    while j < len(t) and (t[j].isdigit() or t[j] == "."):
        j += 1
    try:
        return float(t[:j])
    except ValueError:
        return 0.0


def to_int32(x):
    if math.isnan(x):
        return 0
    return max(-2**31, min(2**31 - 1, int(x)))


def real_text(x):
    """Shortest round-trip decimal in plain notation (no exponent)."""
    if math.isnan(x):
        return "nan"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    r = repr(x)
    if "e" in r or "E" in r:
        r = format(Decimal(r), "f")
    if r.endswith(".0"):
        r = r[:-2]
    return r


def date_text(s):
    """Trace form of a date: dd.mm.yyyy, empty for no date."""
    s = int(s)
    if s <= 0:
        return ""
    y, m, d = parts(s)
    return "%02d.%02d.%04d" % (d, m, y)


def up(text):
    return text.rstrip(" ").upper()


def blank(text):
    return text.strip(" ") == ""


def same(a, b):
    return a.rstrip(" ") == b.rstrip(" ")


# --------------------------------------------------------------------------
# The procedure, one loan.
# --------------------------------------------------------------------------

class Loan:
    def __init__(self, run, entry):
        msp = entry["MSP"]
        cmp_ = entry.get("CMP", run["CMP"])
        self.run = run
        self.trace = []
        self.rows = []
        g = lambda o, k, z: z if o.get(k) is None else o[k]
        # loan record
        self.Empleado = g(msp, "Empleado", "")
        self.Prestamo = g(msp, "Prestamo", "")
        self.F_Inicio = parse_date(msp.get("F_Inicio"))
        self.ValorBase = float(g(msp, "ValorBase", 0))
        self.Amortizacion = g(msp, "Amortizacion", 0)
        self.Pag_Interes = g(msp, "Pag_Interes", "")
        self.I = float(g(msp, "I", 0))
        self.Per_I = g(msp, "Per_I", 0)
        self.F_Ult_Dscto = parse_date(msp.get("F_Ult_Dscto"))
        self.F_Ult_Int = parse_date(msp.get("F_Ult_Int"))
        self.Cuota = float(g(msp, "Cuota", 0))
        self.PorcCargo = float(g(msp, "PorcCargo", 0))
        self.TpCalendario = g(msp, "TpCalendario", "")
        # concept record
        self.CPTO_K = g(cmp_, "CPTO_K", "")
        self.CPTO_I = g(cmp_, "CPTO_I", "")
        self.CPTO_A = g(cmp_, "CPTO_A", "")
        self.RestaSaldo = float(g(cmp_, "RestaSaldo", 0))
        self.ValorMinimo = float(g(cmp_, "ValorMinimo", 0))
        # period and payroll type
        self.F_Ini = parse_date(run["CPR"].get("F_Ini"))
        self.F_Fin = parse_date(run["CPR"].get("F_Fin"))
        tnm = run["TNM"]
        self.MaxDias = float(g(tnm, "MaxDias", 0))
        self.Factor = float(g(tnm, "Factor", 0))
        self.Divisor = float(g(tnm, "Divisor", 0))
        self.balance = float(entry.get("balance") or 0)

    # host look-ups
    def sysvar(self, key, default):
        for k, v in self.run.get("system_variables", {}).items():
            if k.rstrip(" ").upper() == key.upper():
                return v
        return default

    def cptvar(self, concept, name):
        for c, vars_ in self.run.get("concept_variables", {}).items():
            if same(c, concept):
                for k, v in vars_.items():
                    if k.rstrip(" ").upper() == name.upper():
                        return v
        return ""

    def sldmsp(self):
        return self.balance  # asked for the loan's own installment concept

    def line(self, *pieces):
        text = "".join(pieces)[:1500].rstrip(" ")
        self.trace.append("".join("?" if ord(c) < 32 or ord(c) == 127 else c
                                  for c in text))

    def row(self, code, amount):
        if math.isfinite(amount):
            self.rows.append((code[:4], amount))

    def days_of_period(self):
        n = self.F_Fin - self.F_Ini + 1
        if self.MaxDias < n:
            n = to_int32(self.MaxDias)
        return n

    # ---- the call ----
    def call(self):
        self.CuotaK = self.Cuota
        self.VlrInt = 0.0
        self.SaldoMsp = 0.0
        self.WINT = 0.0
        self.DebugProc = switch(self.sysvar("MSP:DEBUGDRAVO", "0"))
        k = self.CPTO_K
        self.Debug = switch(self.cptvar(k, "Msp:DEBUG"))
        self.VerificaPag = self.cptvar(k, "Msp:VerificaPag")[:4]
        self.CuotasAtrasadas = self.cptvar(k, "Msp:CuotasAtrasadas")[:4]
        if self.Debug:
            self.DebugProc = 1
        if self.DebugProc:
            self.Debug = 1
            self.line(" INICIA DRAVO ", self.Prestamo, " EMPLEADO ",
                      self.Empleado, " MSP:Cuota ", real_text(self.Cuota),
                      " Ano ", self.run["ANO"], " Mes ", self.run["MES"],
                      " Msp:VerificaPag ", self.VerificaPag)
        if up(self.VerificaPag) == "S":
            self.due_check()
            if self.Debug:
                self.line(" PAGAR# ", str(self.PAGAR))
            if self.PAGAR == 0:
                return
        if not blank(self.CPTO_I) and self.Pag_Interes in ("A", "V"):
            self.interest()
            if self.VlrInt > 0:
                self.row(self.CPTO_I, self.VlrInt)
        if not blank(self.CPTO_K) and self.CuotaK > 0:
            self.row(self.CPTO_K, self.CuotaK)
        if not blank(self.CPTO_A) and self.PorcCargo > 0:
            charge = self.additional_charge()
            if charge > 0:
                self.row(self.CPTO_A, charge)

    def due_check(self):
        self.PAGAR = 0
        P, E = self.Prestamo.rstrip(" "), self.Empleado.rstrip(" ")
        if self.Debug:
            self.line(" Veri_pag Prestamo ", P, " empleado ", E,
                      " MSP:F_Ult_Dscto ", date_text(self.F_Ult_Dscto),
                      " MSP:F_Inicio ", date_text(self.F_Inicio),
                      " MSP:Amortizacion ", str(self.Amortizacion))
        if self.F_Ult_Dscto <= 0:
            self.F_Ult_Dscto = max(self.F_Inicio, 0)
        exc = february_excess(self.F_Fin)
        calendar = up(self.TpCalendario) == "J"
        if calendar:
            fdescto = self.F_Ult_Dscto + self.Amortizacion
        else:
            fdescto = commercial_add(self.F_Ult_Dscto, self.Amortizacion)
        flimite = self.F_Fin + exc
        if self.Debug:
            self.line(" Flimite$ ", date_text(flimite), " Fdescto$ ",
                      date_text(fdescto), " PAGAR# ", "0")
        if flimite >= fdescto:
            self.PAGAR = 1
        if self.PAGAR:
            if calendar:
                diasp = flimite - self.F_Ult_Dscto + 1
            else:
                diasp = count_30_360(flimite, self.F_Ult_Dscto) + 1
            nro, locnro = 0.0, 0
            if up(self.CuotasAtrasadas) == "S" and self.Amortizacion != 0:
                nro = float(math.trunc(float(diasp) / self.Amortizacion))
                if nro > 1:
                    locnro = int(nro)
            if self.Debug:
                self.line("Veri_pag Prestamo ", P, " empleado ", E,
                          " MSP:F_Ult_Dscto ", date_text(self.F_Ult_Dscto),
                          " MSP:Amortizacion ", str(self.Amortizacion),
                          " Flimite$ ", date_text(flimite),
                          " DiasP$ ", real_text(float(diasp)),
                          " Nrocuotas$ ", real_text(nro),
                          " loc:nrocuotas ", str(locnro),
                          " MSP:CuotasAtrasadas ", self.CuotasAtrasadas)
        elif self.Debug:
            self.line("Veri_pag Prestamo ", P, " empleado ", E,
                      " Cuota No Generada ", " MSP:F_Ult_Dscto ",
                      date_text(self.F_Ult_Dscto), " + MSP:Amortizacion ",
                      str(self.Amortizacion), " Fdescto$ ", date_text(fdescto),
                      " Mayor que CPR:F_Fin ", date_text(self.F_Fin),
                      " +  DiasExc# ", str(exc), " Flimite$ ",
                      date_text(flimite), " PAGAR# ", str(self.PAGAR),
                      " Msp:VerificaPag ", self.VerificaPag)

    def interest(self):
        i = self.CPTO_I
        self.TpCalcInt = self.sysvar("MSP:TpCalcInt", "N")[:4]
        self.TIPINT = (self.cptvar(i, "MSP:TipInt") + " ")[:1]
        self.NPER = setting_real(self.cptvar(i, "MSP:NPer"))
        self.Debug = switch(self.cptvar(i, "MSP:Debug"))
        if self.DebugProc:
            self.line(" PARA EL CONCEPTO DE iNTERES  CMP:CPTO_I ", self.CPTO_I,
                      " LOC:TpCalcInt ", self.TpCalcInt, " LOC:TIPINT ",
                      self.TIPINT, " LOC:NPER ", real_text(self.NPER))
        if up(self.TpCalcInt) == "N":
            self.interest_normal()
        else:
            self.interest_by_days()

    def interest_by_days(self):
        diaprd = self.days_of_period()
        if self.F_Ult_Int <= 0:
            self.F_Ult_Int = max(self.F_Inicio, 0)
        if self.Per_I == 0:
            self.Per_I = diaprd
        saldo = ROUND(self.sldmsp() - self.RestaSaldo)
        exc = february_excess(self.F_Fin)
        if self.F_Ult_Int + self.Per_I > self.F_Fin + exc:
            if self.Debug:
                self.line("Prestamo ", self.Prestamo.rstrip(" "), " empleado ",
                          self.Empleado.rstrip(" "), " Intereses No Generados ",
                          " MSP:F_Ult_Int ", date_text(self.F_Ult_Int),
                          " + MSP:Per_I ", str(self.Per_I),
                          " Mayor que CPR:F_Fin ", date_text(self.F_Fin),
                          " +  DiasExc# ", str(exc))
            return
        fin = min(self.F_Fin, self.F_Ini + diaprd - 1)
        if same(self.TpCalendario, "J"):
            y = parts(self.F_Fin)[0]
            diaano = float(DATE(12, 31, y) - DATE(1, 1, y) + 1)
            diaint = float(fin - self.F_Ult_Int)
        else:
            diaano = 360.0
            diaint = float(count_30_360(fin, self.F_Ult_Int))
        prcint = (self.I / 100 / diaano) * diaint
        if self.Pag_Interes == "V":
            saldo = saldo - self.CuotaK
        v = ROUND(saldo * prcint)
        self.VlrInt = v if v > 0 else 0.0

    def interest_normal(self):
        P, E = self.Prestamo.rstrip(" "), self.Empleado.rstrip(" ")
        diaint = float(self.Per_I)
        # interest days of the period
        diaprd = self.F_Fin - self.F_Ini + 1
        if self.Debug:
            self.line(" --------verificaper MSP:Per_I ", str(self.Per_I),
                      " DiaPrd# ", str(diaprd), " " + "-" * 29)
        if self.MaxDias < diaprd:
            diaprd = to_int32(self.MaxDias)
        if self.F_Ult_Int <= 0:
            self.F_Ult_Int = max(self.F_Inicio, 0)
        if self.Per_I == 0:
            self.Per_I = diaprd
        exc = february_excess(self.F_Fin)
        if self.Debug:
            self.line("Prestamo ", P, " empleado ", E, " Saldo ",
                      real_text(self.SaldoMsp), " MSP:F_Ult_Int ",
                      date_text(self.F_Ult_Int), " + MSP:Per_I ",
                      str(self.Per_I), " +  DiasExc# ", str(exc),
                      " MSP:Per_I ", str(self.Per_I), " DiaPrd# ", str(diaprd))
        if self.F_Ult_Int + self.Per_I > self.F_Fin + exc:
            self.Debug = switch(self.sysvar("MSPDEBUGINT", "0"))
            if self.Debug:
                self.line("Prestamo ", P, " empleado ", E,
                          " Intereses No Generados ", " MSP:F_Ult_Int ",
                          date_text(self.F_Ult_Int), " + MSP:Per_I ",
                          str(self.Per_I), " Mayor que CPR:F_Fin ",
                          date_text(self.F_Fin), " +  DiasExc# ", str(exc))
            return
        if self.Debug:
            self.line(" DiaInt$ ", real_text(diaint), " MSP:F_Ult_Int ",
                      date_text(self.F_Ult_Int), " CPR:F_Ini ",
                      date_text(self.F_Ini), " CPR:F_Fin ",
                      date_text(self.F_Fin), " DiaPrd# ", str(diaprd))
        fin = min(self.F_Fin, self.F_Ini + diaprd - 1)
        diaint = float(fin - self.F_Ult_Int)
        if self.Debug:
            self.line(" NUEVO DiaInt$ ", real_text(diaint), " MSP:F_Ult_Int ",
                      date_text(self.F_Ult_Int), " FchFnlInt$ ", date_text(fin))
        # the normal method proper
        if self.Per_I < diaint:
            diaint = float(self.Per_I)
        saldo = ROUND(self.sldmsp() - self.RestaSaldo)
        if same(self.TpCalendario, "J"):
            y = parts(self.F_Fin)[0]
            diaano = float(DATE(12, 31, y) - DATE(1, 1, y) + 1)
        else:
            diaano = 360.0
        if self.Debug:
            self.line(" SALDO ", real_text(saldo), " DIAS ANO ",
                      real_text(diaano), " MSP:I ", real_text(self.I),
                      " DiaAno$ ", real_text(diaano), " DiaInt$ ",
                      real_text(diaint))
        if up(self.TIPINT) == "A":
            if not self.NPER > 0:
                self.NPER = 2.0
            self.WINT = float("%.8f" % (self.I / 100))
            prcint = (1 + self.WINT) ** (1 / self.NPER) - 1
        else:
            prcint = (self.I / 100 / diaano) * diaint
        if self.Debug:
            self.line(" SALDO ", real_text(saldo), " PrcInt$ ",
                      real_text(prcint), " LOC:NPER ", real_text(self.NPER),
                      " WINT ", real_text(self.WINT), " CuotaK$ ",
                      real_text(self.CuotaK))
        v = ROUND(saldo * prcint)
        self.VlrInt = v if v > 0 else 0.0
        if saldo + self.VlrInt < self.CuotaK:
            self.CuotaK = saldo + self.VlrInt
        if self.DebugProc:
            self.line(" CuotaK$ ", real_text(self.CuotaK), " VlrInt$ ",
                      real_text(self.VlrInt), " PrcInt$ ", real_text(prcint),
                      " MSP:Pag_Interes ", self.Pag_Interes)
        if self.Pag_Interes == "V" and self.CuotaK > 0:
            self.VlrInt = self.VlrInt - ROUND((self.CuotaK - self.VlrInt) * prcint)
        if self.Debug:
            self.line(" VlrInt$ ", real_text(self.VlrInt), " CuotaK$ ",
                      real_text(self.CuotaK), " VlrInt$ ",
                      real_text(self.VlrInt), " PrcInt$ ", real_text(prcint))

    def additional_charge(self):
        if self.Divisor == 0:
            return 0.0
        if self.ValorMinimo >= self.ValorBase:
            return 0.0
        diaprd = self.days_of_period()
        if self.sldmsp() <= 0:
            return 0.0
        a = self.PorcCargo / 100
        a = a * self.ValorBase
        a = a * diaprd
        a = a * self.Factor
        b = self.Divisor * 1000
        return a / b


# --------------------------------------------------------------------------
# The run and its output.
# --------------------------------------------------------------------------

def calculate(run):
    loans = []
    for entry in run["loans"]:
        loan = Loan(run, entry)
        loan.call()
        loans.append(loan)
    return loans


def amount_text(x):
    return real_text(x)


def output_json(loans):
    """The runner's output layout (see runner documentation)."""
    out = ['{\n  "loans": [\n']
    for n, loan in enumerate(loans):
        rows = ", ".join('{ "Cpto": %s, "Valor": %s }'
                         % (json.dumps(c, ensure_ascii=False), amount_text(v))
                         for c, v in loan.rows)
        out.append('    { "Empleado": %s, "Prestamo": %s, "rows": [%s], '
                   '"MSP": { "F_Ult_Dscto": "%s", "F_Ult_Int": "%s", '
                   '"Per_I": %d } }%s\n'
                   % (json.dumps(loan.Empleado, ensure_ascii=False),
                      json.dumps(loan.Prestamo, ensure_ascii=False), rows,
                      iso(loan.F_Ult_Dscto), iso(loan.F_Ult_Int), loan.Per_I,
                      "," if n + 1 < len(loans) else ""))
    out.append("  ]\n}\n")
    return "".join(out)


def trace_text(loans):
    return "".join(l + "\n" for loan in loans for l in loan.trace)


HERE = Path(__file__).resolve().parent.parent
RUNS = ["payroll-2026-02", "payroll-2026-02-by-days", "payroll-2026-02-traced"]


def expected_files(name):
    run = json.loads((HERE / (name + ".json")).read_text())
    loans = calculate(run)
    files = {name + ".expected.json": output_json(loans)}
    if switch(run["system_variables"].get("MSP:DEBUGDRAVO", "0")):
        files[name + ".expected.rru"] = trace_text(loans)
    return files


def main(argv):
    if argv[1:2] in (["--check"], ["--write"]):
        bad = 0
        for name in RUNS:
            for fname, text in expected_files(name).items():
                path = HERE / fname
                if argv[1] == "--write":
                    path.write_text(text)
                elif not path.exists() or path.read_text() != text:
                    print("differs:", fname)
                    bad = 1
        return bad
    run = json.loads(Path(argv[1]).read_text())
    loans = calculate(run)
    sys.stdout.write(trace_text(loans) if "--trace" in argv
                     else output_json(loans))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
