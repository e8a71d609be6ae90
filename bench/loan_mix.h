// The loans the benchmarks call DRAVO with: a mix that takes every path of
// the procedure (installment due and not due, on calendar and commercial
// days; the normal interest method with a simple and an effective rate,
// interest due and not due; interest by days, due and not due; interest paid
// in advance and in arrears; the additional charge applied and not), and the
// reference host's settings they run under.
//
// The interest method is a system variable, so the mix comes in two groups
// with settings of their own: group 0 under the normal method, group 1 under
// interest by days. A benchmark installs a group's settings before calling
// its loans (SettingsSwitch, which allocates nothing).
#ifndef DRAVO_BENCH_LOAN_MIX_H_
#define DRAVO_BENCH_LOAN_MIX_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/lean_host.h"
#include "dravo/dravo_host.h"
#include "refhost/settings_store.h"

namespace dravo::bench {

inline constexpr int kGroups = 2;

struct MixLoan {
  const char* path;  // what the loan exercises
  int group;
  std::array<unsigned char, DRAVO_MSP_RECORD_SIZE> msp{};
  std::array<unsigned char, DRAVO_CMP_RECORD_SIZE> cmp{};
  std::array<unsigned char, DRAVO_CPR_RECORD_SIZE> cpr{};
  std::array<unsigned char, DRAVO_TNM_RECORD_SIZE> tnm{};
  double balance = 0;
};

struct Mix {
  std::vector<MixLoan> loans;  // those of group 0, then those of group 1
  // Each group's settings: as texts, in the reference host's store, and in
  // the lean host's table.
  std::array<std::vector<lean::Setting>, kGroups> setting_texts;
  std::array<refhost::SettingsStore, kGroups> settings;
  std::array<lean::Settings, kGroups> lean_settings;
  size_t group_begin(int group) const noexcept;
  size_t group_end(int group) const noexcept;
};

// Every trace switch off, or every one on.
Mix make_mix(bool trace);

// Which group's settings the reference host holds. install() hands the host
// the settings of a group by exchanging stores, which allocates nothing.
class SettingsSwitch {
 public:
  // Gives the host a copy of group 0's settings.
  explicit SettingsSwitch(const Mix& mix);
  void install(int group) noexcept;

 private:
  refhost::SettingsStore spare_;
  int installed_ = 0;
};

}  // namespace dravo::bench

#endif  // DRAVO_BENCH_LOAN_MIX_H_
