// The working state of one call of DRAVO: the procedure's locals and its
// group of working variables, shared by every routine of the procedure, and
// the fields of the host's records that the call works with.
//
// It lives on the stack of the call, is created afresh with every number 0
// and every text empty, and is gone when the procedure returns: nothing
// survives from one call to the next. Names follow the host's data: locals
// carry the LOC prefix (loc.NPER for LOC:NPER), working variables keep their
// stem and take their kind as type (int32_t PAGAR for PAGAR#, double VlrInt
// for VlrInt$), record fields their record (msp.Pag_Interes for
// MSP:Pag_Interes).
#ifndef DRAVO_DEDUCTION_WORKING_STATE_H_
#define DRAVO_DEDUCTION_WORKING_STATE_H_

#include <cstdint>

#include "common/code_text.h"
#include "common/day_serial.h"
#include "common/trace_render.h"
#include "host/data_module.h"
#include "host/function_library.h"

namespace dravo {

// Procedure locals. The texts of the settings show only in trace lines: they
// are kept when the call is traced (LOC:DebugProc on), and what the
// procedure decides by them is kept beside them.
struct ProcedureLocals {
  uint8_t DebugProc = 0;              // the module's own trace switch
  uint8_t Debug = 0;                  // trace switch of the concept in charge
  FixedText<4> VerificaPag;           // "S": check that an installment is due
  FixedText<4> CuotasAtrasadas;       // "S": count overdue installments
  FixedText<4> CTTConstante;          // read; nothing depends on it
  FixedText<4> TpCalcInt;             // "N": normal interest method
  bool verify_payment = false;        // LOC:VerificaPag is "S", upper-cased
  bool count_overdue = false;         // LOC:CuotasAtrasadas is "S", upper-cased
  bool normal_method = false;         // LOC:TpCalcInt is "N", upper-cased
  char TIPINT = ' ';                  // "A": effective-rate interest
  double NPER = 0;                    // periods of the effective rate
  int32_t nrocuotas = 0;              // overdue installments counted
  double SaldoMsp = 0;                // balance as the host returns it
  double Saldo = 0;                   // balance used for interest
  double VlrCargo = 0;                // additional charge
};

// Fields of the loan record MSP as the call works with them. The codes are
// those of one character, which is all the call compares them with; the
// fields used only in trace lines are read there, from the record.
struct MspFields {
  explicit MspFields(const unsigned char* msp) noexcept
      : Prestamo(msp + DRAVO_MSP_Prestamo),
        Pag_Interes(single_character(host::field_bytes(msp, DRAVO_MSP_Pag_Interes,
                                                       DRAVO_MSP_Pag_Interes_SIZE))),
        TpCalendario(single_character(host::field_bytes(msp, DRAVO_MSP_TpCalendario,
                                                        DRAVO_MSP_TpCalendario_SIZE))) {}

  const host::CStringArgument<DRAVO_MSP_Prestamo_SIZE> Prestamo;  // as O_SLDMSP takes it
  const char Pag_Interes;   // 'A' in advance, 'V' in arrears; NUL for any other text
  const char TpCalendario;  // 'J' calendar days (compared as stored or upper-cased)
  // Read, and filled in the record when empty, by fill_empty_interest_fields
  // before any other use.
  CalendarDay F_Ult_Int = kNoCalendarDay;
  int32_t Per_I = 0;
};

// Fields of the concept codes record CMP.
struct CmpFields {
  explicit CmpFields(const unsigned char* cmp) noexcept
      : CPTO_K(cmp + DRAVO_CMP_CPTO_K),
        CPTO_K_blank(field_is_blank(cmp + DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE)),
        CPTO_I_blank(field_is_blank(cmp + DRAVO_CMP_CPTO_I, DRAVO_CMP_CPTO_I_SIZE)),
        CPTO_A_blank(field_is_blank(cmp + DRAVO_CMP_CPTO_A, DRAVO_CMP_CPTO_A_SIZE)) {}

  const host::CStringArgument<DRAVO_CMP_CPTO_K_SIZE> CPTO_K;  // as VARCPTGEN and O_SLDMSP take it
  const bool CPTO_K_blank;
  const bool CPTO_I_blank;
  const bool CPTO_A_blank;
};

// The payroll period CPR, read once: the module never writes it. Its first
// day is counted from its last, which mostly lie in one month.
struct CprFields {
  explicit CprFields(const unsigned char* cpr) noexcept
      : F_Fin(calendar_day_from_stored(cpr + DRAVO_CPR_F_Fin)),
        F_Ini(calendar_day_from_stored(cpr + DRAVO_CPR_F_Ini, F_Fin)) {}

  const CalendarDay F_Fin;
  const CalendarDay F_Ini;
};

struct WorkingState {
  // Over the calling thread's buffers, which fetch_records has checked.
  explicit WorkingState(const host::Records& records) noexcept
      : rec(records), msp(records.msp), cmp(records.cmp), cpr(records.cpr) {}
  WorkingState(const WorkingState&) = delete;
  WorkingState& operator=(const WorkingState&) = delete;

  const host::Records rec;            // the calling thread's host buffers
  MspFields msp;
  const CmpFields cmp;
  const CprFields cpr;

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

  // O_SLDMSP for the loan under its installment concept.
  double loan_balance() const noexcept {
    return host::loan_balance(msp.Prestamo.c_str(), cmp.CPTO_K.c_str());
  }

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

// A text setting held in a local of four characters (LOC:VerificaPag): its
// text is kept when the call is traced, the only place where it shows, and
// the result says whether the local, clipped and upper-cased, is the code
// `upper` ('S').
inline bool setting_is(FixedText<4>& local, std::string_view text, bool traced,
                       char upper) noexcept {
  if (traced) local.assign(up_to_nul(text));
  // Any other first byte, blank and NUL included, makes it another code.
  if (text.empty() || !is_letter_ignoring_case(text[0], upper)) return false;
  // The letter alone, but for blanks up to a NUL or the local's end.
  return single_character(first_bytes(text, local.capacity)) != '\0';
}

// The routines of the procedure; each works only on the working state.
void check_installment_due(WorkingState& ws) noexcept;
void compute_interest(WorkingState& ws) noexcept;        // settings and method choice
void interest_by_days(WorkingState& ws) noexcept;
void interest_normal(WorkingState& ws) noexcept;
void compute_additional_charge(WorkingState& ws) noexcept;

}  // namespace dravo

#endif  // DRAVO_DEDUCTION_WORKING_STATE_H_
