// The working state of one call of DRAVO: the procedure's locals and its
// group of working variables, shared by every routine of the procedure.
//
// It lives on the stack of the call, is created afresh with every number 0
// and every text empty, and is gone when the procedure returns: nothing
// survives from one call to the next. Names follow the host's data: locals
// carry the LOC prefix (loc.NPER for LOC:NPER), working variables keep their
// stem and take their kind as type (int32_t PAGAR for PAGAR#, double VlrInt
// for VlrInt$).
#ifndef DRAVO_DEDUCTION_WORKING_STATE_H_
#define DRAVO_DEDUCTION_WORKING_STATE_H_

#include <cstdint>

#include "common/code_text.h"
#include "common/trace_render.h"
#include "host/data_module.h"

namespace dravo {

// Procedure locals.
struct ProcedureLocals {
  uint8_t DebugProc = 0;              // the module's own trace switch
  uint8_t Debug = 0;                  // trace switch of the concept in charge
  FixedText<4> VerificaPag;           // "S": check that an installment is due
  FixedText<4> CuotasAtrasadas;       // "S": count overdue installments
  FixedText<4> CTTConstante;          // read; no amount depends on it
  FixedText<4> TpCalcInt;             // "N": normal interest method
  char TIPINT = ' ';                  // "A": effective-rate interest
  double NPER = 0;                    // periods of the effective rate
  int32_t nrocuotas = 0;              // overdue installments counted
  double SaldoMsp = 0;                // balance as the host returns it
  double Saldo = 0;                   // balance used for interest
  double VlrCargo = 0;                // additional charge
};

struct WorkingState {
  host::Records rec;                  // the calling thread's host buffers

  ProcedureLocals loc;
  double WINT = 0;                    // effective rate as a fraction, 8 decimals
  int32_t PAGAR = 0;                  // 1 when an installment is due
  double CuotaK = 0;                  // installment amount
  double VlrInt = 0;                  // interest amount

  // The working group.
  int32_t DiasExc = 0;                // days added to a February period end
  double Fdescto = 0;                 // day serial: next installment due
  double Flimite = 0;                 // day serial: period end + DiasExc
  double DiasP = 0;                   // days since the last deduction
  double Nrocuotas = 0;               // installments elapsed in DiasP
  int32_t DiaPrd = 0;                 // days of the period, capped
  double DiaInt = 0;                  // days of interest
  int32_t IntNoGen = 0;               // 1 when the normal method finds none due
  double DiaAno = 0;                  // days of the year basis
  double PrcInt = 0;                  // interest rate for the period
  double FchFnlInt = 0;               // day serial: last day interest runs

  // The payroll period, CPR:F_Ini and CPR:F_Fin as day serials, read once
  // when the records are fetched: the module never writes the period record.
  int64_t period_start = 0;
  int64_t period_end = 0;

  // A trace line over the calling thread's RRU:Linea; write() appends it.
  // A host without a trace record still gets its rows: the line is then
  // made over a scratch line of the call and dropped.
  struct Trace : TraceLine {
    Trace(unsigned char* rru, unsigned char* scratch) noexcept
        : TraceLine(rru != nullptr ? rru + DRAVO_RRU_Linea : scratch), appended_(rru != nullptr) {}
    void write() noexcept {
      if (appended_) host::append_trace_record();
    }

   private:
    bool appended_;
  };
  Trace trace() noexcept { return Trace(rec.rru, no_trace_record); }
  unsigned char no_trace_record[DRAVO_RRU_Linea_SIZE];  // blanked by each line made over it
};

// The routines of the procedure; each works only on the working state.
void check_installment_due(WorkingState& ws) noexcept;
void compute_interest(WorkingState& ws) noexcept;        // settings and method choice
void interest_by_days(WorkingState& ws) noexcept;
void interest_normal(WorkingState& ws) noexcept;
void compute_additional_charge(WorkingState& ws) noexcept;

}  // namespace dravo

#endif  // DRAVO_DEDUCTION_WORKING_STATE_H_
