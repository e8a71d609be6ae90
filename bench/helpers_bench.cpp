// The shared helpers alone: day serials to date parts and back, ROUND to
// whole units, and the rendering of reals in trace lines. Each benchmark
// goes round a table of typical inputs, so that no single value is learnt.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>

#include "common/day_serial.h"
#include "common/rounding.h"
#include "common/trace_render.h"

namespace dravo::bench {
namespace {

constexpr size_t kTable = 4096;

std::array<int64_t, kTable> payroll_serials() {
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int64_t> day(serial_from_civil(1990, 1, 1),
                                             serial_from_civil(2060, 12, 31));
  std::array<int64_t, kTable> serials{};
  for (int64_t& s : serials) s = day(rng);
  return serials;
}

// Balance times rate, as the interest is worked out: cents times a rate.
std::array<double, kTable> interest_products() {
  std::mt19937_64 rng(12);
  std::uniform_int_distribution<int64_t> cents(1000000, 2000000000);
  std::uniform_real_distribution<double> rate(0.0005, 0.05);
  std::array<double, kTable> values{};
  for (double& v : values) v = static_cast<double>(cents(rng)) / 100 * rate(rng);
  return values;
}

// Amounts within a millionth of a half, where ROUND must look at the decimal.
std::array<double, kTable> near_halves() {
  std::mt19937_64 rng(13);
  std::uniform_int_distribution<int64_t> whole(0, 50000000);
  std::uniform_real_distribution<double> off(-1e-6, 1e-6);
  std::array<double, kTable> values{};
  for (double& v : values) v = static_cast<double>(whole(rng)) + 0.5 + off(rng);
  return values;
}

// What trace lines show: amounts with cents, rates, whole days.
std::array<double, kTable> trace_reals() {
  std::mt19937_64 rng(14);
  std::uniform_int_distribution<int64_t> cents(0, 2000000000);
  std::uniform_real_distribution<double> rate(0.0005, 0.05);
  std::uniform_int_distribution<int> days(0, 366);
  std::array<double, kTable> values{};
  for (size_t i = 0; i < kTable; ++i) {
    switch (i % 3) {
      case 0: values[i] = static_cast<double>(cents(rng)) / 100; break;
      case 1: values[i] = rate(rng); break;
      default: values[i] = days(rng); break;
    }
  }
  return values;
}

void bm_date_parts(benchmark::State& state) {
  const auto serials = payroll_serials();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(civil_from_serial(serials[i]));
    i = (i + 1) % kTable;
  }
  state.SetItemsProcessed(state.iterations());
}

void bm_day_serial(benchmark::State& state) {
  std::array<CivilDate, kTable> dates{};
  const auto serials = payroll_serials();
  for (size_t k = 0; k < kTable; ++k) dates[k] = civil_from_serial(serials[k]);
  size_t i = 0;
  for (auto _ : state) {
    const CivilDate& d = dates[i];
    benchmark::DoNotOptimize(serial_from_civil(d.year, d.month, d.day));
    i = (i + 1) % kTable;
  }
  state.SetItemsProcessed(state.iterations());
}

void bm_round(benchmark::State& state, std::array<double, kTable> (*table)()) {
  const auto values = table();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(round_to_whole(values[i]));
    i = (i + 1) % kTable;
  }
  state.SetItemsProcessed(state.iterations());
}

void bm_render_real(benchmark::State& state) {
  const auto values = trace_reals();
  char out[kRealTextMax];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(render_real(values[i], out));
    benchmark::ClobberMemory();
    i = (i + 1) % kTable;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(bm_date_parts)->Name("helpers/day_serial_to_date_parts");
BENCHMARK(bm_day_serial)->Name("helpers/date_parts_to_day_serial");
BENCHMARK_CAPTURE(bm_round, interest, interest_products)->Name("helpers/round/interest_amounts");
BENCHMARK_CAPTURE(bm_round, near_half, near_halves)->Name("helpers/round/near_a_half");
BENCHMARK(bm_render_real)->Name("helpers/render_real");

}  // namespace
}  // namespace dravo::bench
