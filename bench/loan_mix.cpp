/*
 * Builds the benchmark's loans and puts their settings into the reference host. A table of specs
 * gives what varies from loan to loan; make_mix() encodes each row into the byte records that a
 * host hands to the module. For each group it also derives a reference store and a lean table from
 * one list of texts, so that both hosts answer from the same settings. SettingsSwitch then copies
 * both stores once, and changing group afterwards is only an exchange of the two.
 */
#include "bench/loan_mix.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/record_coding.h"
#include "refhost/reference_host.h"

namespace dravo::bench {
namespace {

struct Day {
  int y, m, d;
};
// Stands for an empty date. The specs that use it leave both last dates empty and set per_i to 0
// as well.
constexpr Day kNoDay{0, 0, 0};

// One loan of the mix: the fields that vary, on a typical loan.
struct Spec {
  const char* path;
  int group;
  const char* cpto_k;
  const char* cpto_i;
  const char* cpto_a;
  const char* pag_interes;
  const char* calendario;
  Day ult_dscto;
  Day ult_int;
  int32_t per_i;
  double cuota;
  double balance;
  // The fields from here on have defaults, so a row may stop after its balance. Rows are
  // positional: the one that sets max_dias to 15.5 has to spell out the three zeros before it.
  double porc_cargo = 0;
  double valor_minimo = 0;
  double resta_saldo = 0;
  double max_dias = 30;
};

// The period is February 2026, so the due tests stretch its end to 2 March:
// a last deduction or interest charge on 31 January with 30 days is due, one
// on 15 or 20 February is not.
const Spec kSpecs[] = {
    // Normal interest method.
    {"due on calendar days; effective rate, in advance; charge", 0, "K001", "I001", "A001", "A",
     "J", {2026, 1, 31}, {2026, 1, 31}, 30, 150000, 3456789.12, 0.5},
    {"due on commercial days; simple rate, in arrears", 0, "K001", "I002", "", "V", "",
     {2026, 1, 31}, {2026, 1, 31}, 30, 200000, 2100000.55},
    {"installment not due: no rows", 0, "K001", "I001", "A001", "A", "J", {2026, 2, 20},
     {2026, 1, 31}, 30, 150000, 1500000},
    {"no due check; interest not due; charge", 0, "K002", "I001", "A001", "V", "", {2026, 1, 31},
     {2026, 2, 10}, 30, 120000, 2750000.4, 1.25},
    {"empty dates and period filled in; installment cut to balance plus interest", 0, "K001",
     "I002", "", "A", "J", kNoDay, kNoDay, 0, 150000, 100000.75},
    {"negative balance: no interest, installment or charge", 0, "K002", "I001", "A001", "V", "J",
     {2026, 1, 31}, {2026, 1, 31}, 30, 90000, -500, 0.5},
    {"blank installment concept: interest only", 0, "", "I002", "", "A", "", {2026, 1, 31},
     {2026, 1, 15}, 30, 80000, 900000.3},
    {"no interest; base amount under the charge's minimum", 0, "K002", "I001", "A001", "", "J",
     {2026, 1, 31}, {2026, 1, 31}, 30, 70000, 650000, 0.5, 9e9},
    // Interest by days.
    {"by days, due, calendar year; in advance; charge", 1, "K001", "I001", "A001", "A", "J",
     {2026, 1, 31}, {2026, 1, 31}, 30, 150000, 4123456.78, 0.5},
    {"by days, due, 30/360; in arrears, less the balance deducted", 1, "K001", "I002", "", "V", "",
     {2026, 1, 31}, {2026, 1, 15}, 30, 175000, 1999999.99, 0, 0, 1000},
    {"by days, interest not due", 1, "K002", "I001", "A001", "A", "J", {2026, 1, 31},
     {2026, 2, 10}, 30, 110000, 860000},
    {"by days, installment not due", 1, "K001", "I002", "A001", "V", "", {2026, 2, 15},
     {2026, 1, 31}, 30, 110000, 860000, 0.5},
    {"by days, empty dates and period filled in; in arrears; charge", 1, "K001", "I002", "A001",
     "V", "J", kNoDay, kNoDay, 0, 95000, 1234567.89, 1.25},
    {"by days, charge only", 1, "K002", "", "A001", "A", "", {2026, 1, 31}, {2026, 1, 31}, 30,
     60000, 720000, 0.5},
    {"by days, period capped by the payroll type's day limit", 1, "K002", "I001", "", "A", "",
     {2026, 1, 31}, {2026, 1, 31}, 30, 130000, 3000000, 0, 0, 0, 15.5},
    {"by days, zero balance: no interest, no charge", 1, "K002", "I002", "A001", "A", "J",
     {2026, 1, 31}, {2026, 1, 31}, 30, 50000, 0, 0.5},
};

// A text may fill its field exactly. A longer one throws before anything is written, so a mistyped
// spec stops the set-up.
void put_text(unsigned char* record, size_t offset, size_t capacity, const char* text) {
  const size_t n = std::strlen(text);
  if (n > capacity) throw std::logic_error("text longer than its field");
  encode_text(record + offset, capacity, text);
}

void put_real(unsigned char* record, size_t offset, double value) {
  encode_real(record + offset, value);
}

void put_whole(unsigned char* record, size_t offset, int32_t value) {
  encode_whole(record + offset, value);
}

void put_date(unsigned char* record, size_t offset, Day day) {
  encode_stored_date(record + offset, static_cast<uint16_t>(day.y), static_cast<uint8_t>(day.m),
                     static_cast<uint8_t>(day.d));
}

// Fields not set here keep the zero bytes that MixLoan starts with. The path is copied as a
// pointer, which holds because the specs use string literals.
MixLoan make_loan(const Spec& s, int number) {
  MixLoan loan;
  loan.path = s.path;
  loan.group = s.group;
  char code[32];
  unsigned char* msp = loan.msp.data();
  // The number keeps the codes distinct: loan 1 becomes employee E004101 and loan P007700001.
  std::snprintf(code, sizeof code, "E%06d", 4100 + number);
  put_text(msp, DRAVO_MSP_Empleado, DRAVO_MSP_Empleado_SIZE, code);
  std::snprintf(code, sizeof code, "P%09d", 7700000 + number);
  put_text(msp, DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE, code);
  put_date(msp, DRAVO_MSP_F_Inicio, {2024, 5, 10});
  put_real(msp, DRAVO_MSP_ValorBase, 5000000);
  put_whole(msp, DRAVO_MSP_Amortizacion, 30);
  put_text(msp, DRAVO_MSP_Pag_Interes, DRAVO_MSP_Pag_Interes_SIZE, s.pag_interes);
  put_real(msp, DRAVO_MSP_I, 18.5);
  put_whole(msp, DRAVO_MSP_Per_I, s.per_i);
  put_date(msp, DRAVO_MSP_F_Ult_Dscto, s.ult_dscto);
  put_date(msp, DRAVO_MSP_F_Ult_Int, s.ult_int);
  put_real(msp, DRAVO_MSP_Cuota, s.cuota);
  put_real(msp, DRAVO_MSP_PorcCargo, s.porc_cargo);
  put_text(msp, DRAVO_MSP_TpCalendario, DRAVO_MSP_TpCalendario_SIZE, s.calendario);

  unsigned char* cmp = loan.cmp.data();
  put_text(cmp, DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE, s.cpto_k);
  put_text(cmp, DRAVO_CMP_CPTO_I, DRAVO_CMP_CPTO_I_SIZE, s.cpto_i);
  put_text(cmp, DRAVO_CMP_CPTO_A, DRAVO_CMP_CPTO_A_SIZE, s.cpto_a);
  put_real(cmp, DRAVO_CMP_RestaSaldo, s.resta_saldo);
  put_real(cmp, DRAVO_CMP_ValorMinimo, s.valor_minimo);

  // The same month as the globals "2026" and "02" that the benchmarks set; the dates in kSpecs are
  // chosen around it.
  put_date(loan.cpr.data(), DRAVO_CPR_F_Ini, {2026, 2, 1});
  put_date(loan.cpr.data(), DRAVO_CPR_F_Fin, {2026, 2, 28});

  put_real(loan.tnm.data(), DRAVO_TNM_Divisor, 1);
  put_real(loan.tnm.data(), DRAVO_TNM_Factor, 1);
  put_real(loan.tnm.data(), DRAVO_TNM_MaxDias, s.max_dias);
  loan.balance = s.balance;
  return loan;
}

// Each pointer returned must outlive the mix, because the lean table keeps pointers and not
// copies; literals do. Names are matched byte for byte there, so Msp:DEBUG and MSP:Debug are
// different settings and their case matters. K001 and K002 differ in the due check, I001 and I002
// in the kind of rate.
std::vector<lean::Setting> setting_texts(const char* method, bool trace) {
  const char* on = trace ? "1" : "0";
  return {
      {nullptr, "MSP:DEBUGDRAVO", on},
      {nullptr, "MSP:TpCalcInt", method},
      {nullptr, "MSPDEBUGINT", on},
      {"K001", "Msp:DEBUG", on},
      {"K001", "Msp:VerificaPag", "S"},
      {"K001", "Msp:CuotasAtrasadas", "S"},
      {"K001", "Msp:CTTConstante", "N"},
      {"K002", "Msp:DEBUG", on},
      {"K002", "Msp:VerificaPag", "N"},
      {"I001", "MSP:TipInt", "A"},
      {"I001", "MSP:NPer", "12"},
      {"I001", "MSP:Debug", on},
      {"I002", "MSP:TipInt", "N"},
      {"I002", "MSP:NPer", "1"},
      {"I002", "MSP:Debug", on},
  };
}

refhost::SettingsStore store_of(const std::vector<lean::Setting>& texts) {
  refhost::SettingsStore store;
  for (const lean::Setting& t : texts) {
    const bool ok = t.concept_code == nullptr ? store.add_system(t.name, t.value).ok
                                              : store.add_concept(t.concept_code, t.name, t.value).ok;
    // Going on after a refused setting would let the store differ from the lean table made from
    // the same texts.
    if (!ok) throw std::logic_error("setting given twice");
  }
  return store;
}

}  // namespace

// Relies on the loans being sorted by group. With eight specs in each group, group 0 begins at 0
// and group 1 at 8.
size_t Mix::group_begin(int group) const noexcept {
  size_t i = 0;
  while (i < loans.size() && loans[i].group < group) ++i;
  return i;
}

// One past the group's last loan. For the last group the scan finds no higher one and stops at
// loans.size(), here 16.
size_t Mix::group_end(int group) const noexcept { return group_begin(group + 1); }

Mix make_mix(bool trace) {
  Mix mix;
  int number = 0;
  // Going group by group gives the order that group_begin() needs, wherever a row stands in
  // kSpecs. Numbering does not depend on the trace, so the mixes with trace on and off hold
  // identical loans.
  for (int group = 0; group < kGroups; ++group) {
    for (const Spec& s : kSpecs) {
      if (s.group == group) mix.loans.push_back(make_loan(s, ++number));
    }
  }
  mix.setting_texts[0] = setting_texts("N", trace);
  mix.setting_texts[1] = setting_texts("D", trace);
  for (int group = 0; group < kGroups; ++group) {
    const std::vector<lean::Setting>& texts = mix.setting_texts[group];
    mix.settings[group] = store_of(texts);
    // The table links its entries by index and points at literals, so it stays valid when it is
    // assigned here and when the mix is moved.
    mix.lean_settings[group] = lean::Settings(texts.data(), texts.size());
  }
  return mix;
}

// From here on the host holds the settings of group installed_ and spare_ those of the other.
// Assigning the host's settings elsewhere, or making a second switch, breaks this for the first,
// so make a new switch afterwards.
SettingsSwitch::SettingsSwitch(const Mix& mix) : spare_(mix.settings[1]) {
  refhost::host().settings() = mix.settings[0];
}

// Takes 0 or 1 only, as there is a single spare. The host's settings are shared by all threads, so
// call it only while none is calling the module.
void SettingsSwitch::install(int group) noexcept {
  // Without this return, asking twice for the same group would exchange the stores again and bring
  // back the other group's settings.
  if (group == installed_) return;
  std::swap(refhost::host().settings(), spare_);
  installed_ = group;
}

}  // namespace dravo::bench
