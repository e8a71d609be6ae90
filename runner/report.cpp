#include "runner/report.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/code_text.h"
#include "common/day_serial.h"
#include "common/record_coding.h"
#include "common/stored_date.h"
#include "common/trace_render.h"

namespace dravo::runner {
namespace {

// Loans rendered by one thread at a time: a block of text of about a
// megabyte.
constexpr size_t kRenderLoans = 4096;

std::string_view text_field(const MspRecord& msp, size_t offset, size_t capacity) {
  return field_text(msp.data() + offset, capacity);
}

// "YYYY-MM-DD", or nothing for an empty date.
void append_date(std::string& out, const MspRecord& msp, size_t offset) {
  char text[32];
  out.append(text, render_iso_date(serial_from_stored(msp.data() + offset), text));
}

int32_t whole_field(const MspRecord& msp, size_t offset) {
  return decode_whole(msp.data() + offset);
}

void append_whole(std::string& out, int32_t value) {
  char text[16];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void json_loan(std::string& out, const Loan& loan, const LoanRows& rows, size_t i, bool last) {
  out += "    { \"Empleado\": ";
  append_json_string(out, text_field(loan.msp, DRAVO_MSP_Empleado, DRAVO_MSP_Empleado_SIZE));
  out += ", \"Prestamo\": ";
  append_json_string(out, text_field(loan.msp, DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE));
  out += ", \"rows\": [";
  for (size_t k = 0; k < rows.count(i); ++k) {
    const refhost::QueuedRow& row = rows.row(i, k);
    out += k == 0 ? "{ \"Cpto\": " : ", { \"Cpto\": ";
    append_json_string(out, row.cpto());
    out += ", \"Valor\": ";
    append_json_real(out, row.Valor);
    out += " }";
  }
  out += "], \"MSP\": { \"F_Ult_Dscto\": \"";
  append_date(out, loan.msp, DRAVO_MSP_F_Ult_Dscto);
  out += "\", \"F_Ult_Int\": \"";
  append_date(out, loan.msp, DRAVO_MSP_F_Ult_Int);
  out += "\", \"Per_I\": ";
  append_whole(out, whole_field(loan.msp, DRAVO_MSP_Per_I));
  out += last ? " } }\n" : " } },\n";
}

void csv_loan(std::string& out, const Loan& loan, const LoanRows& rows, size_t i) {
  for (size_t k = 0; k < rows.count(i); ++k) {
    const refhost::QueuedRow& row = rows.row(i, k);
    append_csv_field(out, text_field(loan.msp, DRAVO_MSP_Empleado, DRAVO_MSP_Empleado_SIZE));
    out += ',';
    append_csv_field(out, text_field(loan.msp, DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE));
    out += ',';
    append_csv_field(out, row.cpto());
    out += ',';
    append_csv_real(out, row.Valor);
    out += '\n';
  }
}

}  // namespace

bool write_report(const Run& run, const LoanRows& rows, Format format, unsigned threads,
                  Output& out, std::string& error) {
  const size_t n = run.loans.size();
  auto render = [&](size_t first, size_t end, std::string& text) {
    for (size_t i = first; i < end; ++i) {
      if (format == Format::json) {
        json_loan(text, run.loans[i], rows, i, i + 1 == n);
      } else {
        csv_loan(text, run.loans[i], rows, i);
      }
    }
  };

  out.buffer() += format == Format::json ? "{\n  \"loans\": [\n" : "Empleado,Prestamo,Cpto,Valor\n";
  // Rendering is shared among the threads, a block of loans each, in rounds
  // of one block per thread; the blocks are written in order. While this
  // thread writes one round, the workers render the next, so that writing
  // waits for rendering only at the start: two rounds of text are held at
  // once at most.
  const size_t workers = std::max(1u, threads);
  const size_t round_loans = workers * kRenderLoans;
  const size_t rounds = (n + round_loans - 1) / round_loans;
  std::vector<std::string> texts[2] = {std::vector<std::string>(workers),
                                       std::vector<std::string>(workers)};
  auto render_round = [&](size_t round, std::vector<std::string>& round_texts, size_t k) {
    const size_t first = round * round_loans + k * kRenderLoans;
    round_texts[k].clear();
    if (first < n) render(first, std::min(n, first + kRenderLoans), round_texts[k]);
  };
  std::vector<std::thread> pool;
  pool.reserve(workers);
  auto start_round = [&](size_t round) {
    std::vector<std::string>& round_texts = texts[round % 2];
    if (workers == 1) {
      render_round(round, round_texts, 0);
      return;
    }
    // A block whose thread cannot be started is rendered here instead, as
    // run_on_threads does: a run short of threads is slower, never stopped.
    for (size_t k = 0; k < workers; ++k) {
      try {
        pool.emplace_back(render_round, round, std::ref(round_texts), k);
      } catch (const std::system_error&) {
        render_round(round, round_texts, k);
      }
    }
  };
  auto finish_round = [&] {
    for (std::thread& t : pool) t.join();
    pool.clear();
  };
  if (rounds > 0) start_round(0);
  finish_round();
  bool written = true;
  for (size_t round = 0; round < rounds && written; ++round) {
    if (round + 1 < rounds) start_round(round + 1);
    for (const std::string& text : texts[round % 2]) {
      if (!out.write(text, error)) {
        written = false;
        break;
      }
    }
    finish_round();
  }
  if (!written) return false;
  if (format == Format::json) out.buffer() += "  ]\n}\n";
  return true;
}

}  // namespace dravo::runner
